// The driver's image as firmware holds it: an FFS file of type SMM with its
// dependency expression, name and version beside the PE32 image, and a
// firmware volume that holds just that file. The same packaging serves the
// test firmware's own files (a PEIM for IA32, an SMM dispatcher). Every structure is laid out byte
// by byte, little-endian, as the firmware file system defines it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/Uefi.h"
#include "tools/pi/PiFormats.h"

namespace firmwarefile {

using Bytes = pi::Bytes;

// The firmware-storage formats (volumes, files, sections, checksums) are
// tools/pi's; what is here is what only the driver's file needs.
constexpr std::uint8_t EFI_DEP_PUSH = 0x02;
constexpr std::uint8_t EFI_DEP_AND = 0x03;
constexpr std::uint8_t EFI_DEP_TRUE = 0x06;
constexpr std::uint8_t EFI_DEP_END = 0x08;

// A section's 32-bit ExtendedSize bounds it; the largest image a PE32
// section can hold, with its long header.
constexpr std::uint64_t MAX_SECTION_SIZE = 0xFFFFFFFF;
constexpr std::uint64_t MAX_IMAGE_SIZE = MAX_SECTION_SIZE - pi::SECTION_HEADER2_SIZE;

// The volume's attributes besides the erase polarity, and its block size.
constexpr std::uint32_t EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
constexpr std::uint32_t EFI_FVB2_READ_STATUS = 0x00000004;
constexpr std::uint32_t EFI_FVB2_MEMORY_MAPPED = 0x00000400;
constexpr std::uint32_t EFI_FVB2_ALIGNMENT_8 = 0x00030000;
constexpr std::uint64_t VOLUME_BLOCK_SIZE = 0x1000;

// The project's own name for the driver's file.
extern const EFI_GUID gSmmPlatformDriverFileGuid;
constexpr const char16_t* DRIVER_NAME = u"SmmPlatformDriver";
constexpr const char16_t* DRIVER_VERSION = u"1.0";
constexpr std::uint16_t DRIVER_BUILD_NUMBER = 0;

enum class Dependency {
  // The SMM core dispatches the driver once the software, Sx and power-button
  // dispatch protocols are installed.
  DispatchProtocols,
  // Dispatched at once (TRUE END): only for test firmware that has none of the
  // dispatchers; never for a board.
  AlwaysTrue,
  // A PEIM (file type PEIM, PEI dependency section, IA32 image) dispatched
  // once the PEI SMM access PPI is installed and permanent memory is found:
  // the q35 test firmware's board support; never for a board.
  SmmAccessAndMemory,
};

// The file's name in the volume and the text of its UI section.
struct FileIdentity {
  pi::Guid Name;
  std::u16string Text;
};
FileIdentity DriverIdentity();

// The dependency expression's opcodes, END included.
Bytes DependencyExpression(Dependency Choice);

// Why an image of Size bytes cannot be packaged; empty when it can.
std::string CheckImageSize(std::uint64_t Size);

// Why Image is not a PE32+ image for x86-64; empty when it is one.
std::string CheckPe32PlusImage(const Bytes& Image);
// Why Image is not a PE32 image for IA32; empty when it is one.
std::string CheckPe32Ia32Image(const Bytes& Image);
// The check for the image a file of that dependency holds: a PEIM's runs in
// the PEI phase, IA32 on x86 boards; the rest in SMM, x86-64.
std::string CheckImage(const Bytes& Image, Dependency Choice);

// The FFS file around Image, or what makes that impossible.
std::variant<Bytes, std::string> BuildSmmFile(const Bytes& Image, Dependency Choice,
                                              const FileIdentity& Identity = DriverIdentity());

// A volume of whole blocks holding File at its start, the rest erased (0xFF).
Bytes BuildVolume(const Bytes& File);

}  // namespace firmwarefile
