// The driver's image as firmware holds it: an FFS file of type SMM with its
// dependency expression, name and version beside the PE32 image, and a
// firmware volume that holds just that file. Every structure is laid out byte
// by byte, little-endian, as the firmware file system defines it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/Uefi.h"

namespace firmwarefile {

using Bytes = std::vector<std::uint8_t>;

// File types, section types and dependency opcodes by their published names.
constexpr std::uint8_t EFI_FV_FILETYPE_SMM = 0x0A;
constexpr std::uint8_t EFI_SECTION_PE32 = 0x10;
constexpr std::uint8_t EFI_SECTION_VERSION = 0x14;
constexpr std::uint8_t EFI_SECTION_USER_INTERFACE = 0x15;
constexpr std::uint8_t EFI_SECTION_SMM_DEPEX = 0x1C;
constexpr std::uint8_t EFI_DEP_PUSH = 0x02;
constexpr std::uint8_t EFI_DEP_AND = 0x03;
constexpr std::uint8_t EFI_DEP_TRUE = 0x06;
constexpr std::uint8_t EFI_DEP_END = 0x08;

// File attributes and state bits.
constexpr std::uint8_t FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr std::uint8_t FFS_ATTRIB_CHECKSUM = 0x40;
constexpr std::uint8_t EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr std::uint8_t EFI_FILE_HEADER_VALID = 0x02;
constexpr std::uint8_t EFI_FILE_DATA_VALID = 0x04;

// Header sizes: EFI_FFS_FILE_HEADER and EFI_FFS_FILE_HEADER2 (with a 64-bit
// ExtendedSize), EFI_COMMON_SECTION_HEADER and EFI_COMMON_SECTION_HEADER2
// (with a 32-bit ExtendedSize). A 24-bit size field holds sizes up to
// 0xFFFFFF; for a section that value itself means "see ExtendedSize".
constexpr std::uint64_t kFileHeaderSize = 24;
constexpr std::uint64_t kFileHeader2Size = 32;
constexpr std::uint64_t kSectionHeaderSize = 4;
constexpr std::uint64_t kSectionHeader2Size = 8;
constexpr std::uint64_t kMaxSize24 = 0xFFFFFF;
constexpr std::uint64_t kMaxSectionSize = 0xFFFFFFFF;
// The largest image a PE32 section can hold, with its long header.
constexpr std::uint64_t kMaxImageSize = kMaxSectionSize - kSectionHeader2Size;

// Files start on 8-byte boundaries in a volume, sections on 4-byte
// boundaries from the start of the file.
constexpr std::uint64_t kFileAlignment = 8;
constexpr std::uint64_t kSectionAlignment = 4;

// Volume header values.
constexpr std::uint32_t EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr std::uint8_t EFI_FVH_REVISION = 0x02;
constexpr std::uint32_t EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
constexpr std::uint32_t EFI_FVB2_READ_STATUS = 0x00000004;
constexpr std::uint32_t EFI_FVB2_MEMORY_MAPPED = 0x00000400;
constexpr std::uint32_t EFI_FVB2_ERASE_POLARITY = 0x00000800;
constexpr std::uint32_t EFI_FVB2_ALIGNMENT_8 = 0x00030000;
constexpr std::uint64_t kVolumeBlockSize = 0x1000;
// The volume header with a block map of one entry and its terminator.
constexpr std::uint64_t kVolumeHeaderSize = 56 + 2 * 8;

// Volumes whose files all have 24-bit sizes, and volumes that may also hold
// files with EFI_FFS_FILE_HEADER2.
extern const EFI_GUID gEfiFirmwareFileSystem2Guid;
extern const EFI_GUID gEfiFirmwareFileSystem3Guid;

// The project's own name for the driver's file.
extern const EFI_GUID gSmmPlatformDriverFileGuid;
constexpr const char16_t* kDriverName = u"SmmPlatformDriver";
constexpr const char16_t* kDriverVersion = u"1.0";
constexpr std::uint16_t kDriverBuildNumber = 0;

enum class Dependency {
  // The SMM core dispatches the driver once the software, Sx and power-button
  // dispatch protocols are installed.
  DispatchProtocols,
  // Dispatched at once (TRUE END): only for test firmware that has none of the
  // dispatchers; never for a board.
  AlwaysTrue,
};

// The dependency expression's opcodes, END included.
Bytes DependencyExpression(Dependency Choice);

// Why an image of Size bytes cannot be packaged; empty when it can.
std::string CheckImageSize(std::uint64_t Size);

// Why Image is not a PE32+ image for x86-64; empty when it is one.
std::string CheckPe32PlusImage(const Bytes& Image);

// The FFS file around Image, or what makes that impossible.
std::variant<Bytes, std::string> BuildSmmFile(const Bytes& Image, Dependency Choice);

// A volume of whole blocks holding File at its start, the rest erased (0xFF).
Bytes BuildVolume(const Bytes& File);

// 8-bit and 16-bit sums, the checksums' arithmetic.
std::uint8_t Sum8(const std::uint8_t* Data, std::uint64_t Size);
std::uint16_t Sum16(const std::uint8_t* Data, std::uint64_t Size);

}  // namespace firmwarefile
