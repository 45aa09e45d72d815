// The PE/COFF layout in the format's own names: what both the loader of the
// emulated engine and the firmware-file builder read from an image.
#pragma once

#include <cstdint>

namespace pe {

// The DOS header, whose word at 0x3C points at the PE signature.
constexpr std::uint16_t IMAGE_DOS_SIGNATURE = 0x5A4D;  // "MZ"
constexpr std::uint32_t DOS_HEADER_SIZE = 64;
constexpr std::uint32_t DOS_NEW_HEADER_OFFSET = 0x3C;
constexpr std::uint32_t IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr std::uint32_t PE_SIGNATURE_SIZE = 4;

// The COFF file header, which follows the signature.
constexpr std::uint32_t COFF_HEADER_SIZE = 20;
constexpr std::uint32_t COFF_MACHINE = 0;
constexpr std::uint32_t COFF_NUMBER_OF_SECTIONS = 2;
constexpr std::uint32_t COFF_SIZE_OF_OPTIONAL_HEADER = 16;
constexpr std::uint16_t IMAGE_FILE_MACHINE_X64 = 0x8664;
constexpr std::uint16_t IMAGE_FILE_MACHINE_I386 = 0x014C;

// The optional header, which follows the file header (field offsets as
// PE32+ has them).
constexpr std::uint32_t OPTIONAL_MAGIC = 0;
constexpr std::uint32_t OPTIONAL_ADDRESS_OF_ENTRY_POINT = 16;
constexpr std::uint32_t OPTIONAL_IMAGE_BASE = 24;
constexpr std::uint32_t OPTIONAL_SIZE_OF_IMAGE = 56;
constexpr std::uint32_t OPTIONAL_SIZE_OF_HEADERS = 60;
constexpr std::uint32_t OPTIONAL_NUMBER_OF_RVA_AND_SIZES = 108;
constexpr std::uint32_t OPTIONAL_DATA_DIRECTORIES = 112;
constexpr std::uint16_t IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x020B;
constexpr std::uint16_t IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x010B;  // PE32, as an IA32 image has
constexpr std::uint32_t DATA_DIRECTORY_SIZE = 8;                 // an RVA, then a size
constexpr std::uint32_t IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;

// A section header of the table that follows the optional header.
constexpr std::uint32_t SECTION_HEADER_SIZE = 40;
constexpr std::uint32_t SECTION_VIRTUAL_SIZE = 8;
constexpr std::uint32_t SECTION_VIRTUAL_ADDRESS = 12;
constexpr std::uint32_t SECTION_SIZE_OF_RAW_DATA = 16;
constexpr std::uint32_t SECTION_POINTER_TO_RAW_DATA = 20;
constexpr std::uint32_t SECTION_CHARACTERISTICS = 36;
constexpr std::uint32_t IMAGE_SCN_MEM_EXECUTE = 0x20000000;
constexpr std::uint32_t IMAGE_SCN_MEM_WRITE = 0x80000000;

// A base relocation block: the page's RVA and the block's size, then 16-bit
// entries, the type in the top four bits and the offset in the page below.
constexpr std::uint32_t RELOCATION_BLOCK_HEADER = 8;
constexpr std::uint32_t RELOCATION_ENTRY_SIZE = sizeof(std::uint16_t);
constexpr unsigned RELOCATION_TYPE_SHIFT = 12;
constexpr std::uint16_t RELOCATION_OFFSET_MASK = 0x0FFF;
constexpr unsigned IMAGE_REL_BASED_ABSOLUTE = 0;  // padding at the end of a block
constexpr unsigned IMAGE_REL_BASED_DIR64 = 10;

}  // namespace pe
