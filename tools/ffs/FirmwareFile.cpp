#include "tools/ffs/FirmwareFile.h"

#include <cstdio>
#include <span>

#include "platform/Guids.h"
#include "tools/pi/PeFormat.h"

namespace firmwarefile {

const EFI_GUID gSmmPlatformDriverFileGuid = {
    0x3546316D, 0xC140, 0x4D72, {0x9B, 0x22, 0xE6, 0xCE, 0x96, 0x94, 0x00, 0x47}};

// The two PPIs the q35 board-support PEIM waits for.
const EFI_GUID gEfiPeiSmmAccessPpiGuid = {
    0x268F33A9, 0xCCCD, 0x48BE, {0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6}};
const EFI_GUID gEfiPeiMemoryDiscoveredPpiGuid = {
    0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}};

namespace {

using namespace pe;

void Put8(Bytes& Out, std::uint8_t Value) { Out.push_back(Value); }

void PutLittleEndian(Bytes& Out, std::uint64_t Value, int Size) {
  for (int Byte = 0; Byte < Size; ++Byte)
    Out.push_back(static_cast<std::uint8_t>(Value >> (8 * Byte)));
}

void PutGuid(Bytes& Out, const EFI_GUID& Guid) {
  PutLittleEndian(Out, Guid.Data1, 4);
  PutLittleEndian(Out, Guid.Data2, 2);
  PutLittleEndian(Out, Guid.Data3, 2);
  Out.insert(Out.end(), Guid.Data4, Guid.Data4 + sizeof(Guid.Data4));
}

void PutGuid(Bytes& Out, const pi::Guid& Guid) {
  Out.insert(Out.end(), Guid.Bytes.begin(), Guid.Bytes.end());
}

// A NUL-terminated UCS-2 string.
void PutUcs2(Bytes& Out, const char16_t* Text) {
  for (; *Text != 0; ++Text) PutLittleEndian(Out, *Text, 2);
  PutLittleEndian(Out, 0, 2);
}

// Appends a section to File at its next 4-byte boundary (zero padding).
// The caller has checked that Body fits a section.
void PutSection(Bytes& File, std::uint8_t Type, const Bytes& Body) {
  File.resize(pi::AlignUp(File.size(), pi::SECTION_ALIGNMENT), 0);
  const std::uint64_t Short = pi::SECTION_HEADER_SIZE + Body.size();
  if (Short < pi::SECTION_MAX_SMALL_SIZE) {
    PutLittleEndian(File, Short, 3);
    Put8(File, Type);
  } else {
    PutLittleEndian(File, pi::SECTION_MAX_SMALL_SIZE, 3);
    Put8(File, Type);
    PutLittleEndian(File, pi::SECTION_HEADER2_SIZE + Body.size(), 4);
  }
  File.insert(File.end(), Body.begin(), Body.end());
}

}  // namespace

FileIdentity DriverIdentity() {
  Bytes Name;
  PutGuid(Name, gSmmPlatformDriverFileGuid);
  return {pi::Guid::Read(Name.data()), DRIVER_NAME};
}

Bytes DependencyExpression(Dependency Choice) {
  Bytes Expression;
  if (Choice == Dependency::AlwaysTrue) {
    Put8(Expression, EFI_DEP_TRUE);
    Put8(Expression, EFI_DEP_END);
    return Expression;
  }
  // Postfix, each AND as soon as it has two operands, so that an evaluator
  // never holds more than two values.
  const EFI_GUID* DispatchProtocols[] = {&gEfiSmmSwDispatch2ProtocolGuid,
                                         &gEfiSmmSxDispatch2ProtocolGuid,
                                         &gEfiSmmPowerButtonDispatch2ProtocolGuid};
  const EFI_GUID* PeiSmmAccessAndMemory[] = {&gEfiPeiSmmAccessPpiGuid,
                                             &gEfiPeiMemoryDiscoveredPpiGuid};
  bool First = true;
  for (const EFI_GUID* Protocol : Choice == Dependency::SmmAccessAndMemory
                                      ? std::span<const EFI_GUID* const>(PeiSmmAccessAndMemory)
                                      : std::span<const EFI_GUID* const>(DispatchProtocols)) {
    Put8(Expression, EFI_DEP_PUSH);
    PutGuid(Expression, *Protocol);
    if (!First) Put8(Expression, EFI_DEP_AND);
    First = false;
  }
  Put8(Expression, EFI_DEP_END);
  return Expression;
}

std::string CheckImageSize(std::uint64_t Size) {
  if (Size <= MAX_IMAGE_SIZE) return {};
  return "too large: " + std::to_string(Size) + " bytes, and a PE32 section's 32-bit size " +
         "holds at most " + std::to_string(MAX_IMAGE_SIZE) + " bytes of image";
}

namespace {

// Why Image is not a PE image with that optional-header magic and machine.
std::string CheckPeImage(const Bytes& Image, const char* Kind, unsigned ExpectedMagic,
                         unsigned ExpectedMachine, const char* MachineName) {
  if (Image.size() < DOS_HEADER_SIZE || pi::Read16(Image.data()) != IMAGE_DOS_SIGNATURE) {
    return std::string("not a ") + Kind + " image: no MZ header";
  }
  const std::uint64_t Pe = pi::Read32(Image.data() + DOS_NEW_HEADER_OFFSET);
  if (Pe > Image.size() || Image.size() - Pe < PE_SIGNATURE_SIZE + COFF_HEADER_SIZE + 2 ||
      pi::Read32(Image.data() + Pe) != IMAGE_NT_SIGNATURE) {
    return std::string("not a ") + Kind + " image: no PE signature where the MZ header points";
  }
  const std::uint64_t Machine = pi::Read16(Image.data() + Pe + PE_SIGNATURE_SIZE);
  const std::uint64_t Magic = pi::Read16(Image.data() + Pe + PE_SIGNATURE_SIZE + COFF_HEADER_SIZE);
  char Text[96];
  if (Magic != ExpectedMagic) {
    std::snprintf(Text, sizeof(Text), "not a %s image: optional header magic 0x%llX, not 0x%X",
                  Kind, static_cast<unsigned long long>(Magic), ExpectedMagic);
    return Text;
  }
  if (Machine != ExpectedMachine) {
    std::snprintf(Text, sizeof(Text), "not a %s image for %s: machine 0x%llX, not 0x%X", Kind,
                  MachineName, static_cast<unsigned long long>(Machine), ExpectedMachine);
    return Text;
  }
  return {};
}

}  // namespace

std::string CheckPe32PlusImage(const Bytes& Image) {
  return CheckPeImage(Image, "PE32+", IMAGE_NT_OPTIONAL_HDR64_MAGIC, IMAGE_FILE_MACHINE_X64,
                      "x86-64");
}

std::string CheckPe32Ia32Image(const Bytes& Image) {
  return CheckPeImage(Image, "PE32", IMAGE_NT_OPTIONAL_HDR32_MAGIC, IMAGE_FILE_MACHINE_I386,
                      "IA32");
}

std::string CheckImage(const Bytes& Image, Dependency Choice) {
  return Choice == Dependency::SmmAccessAndMemory ? CheckPe32Ia32Image(Image)
                                                  : CheckPe32PlusImage(Image);
}

std::variant<Bytes, std::string> BuildSmmFile(const Bytes& Image, Dependency Choice,
                                              const FileIdentity& Identity) {
  if (std::string Refusal = CheckImageSize(Image.size()); !Refusal.empty()) return Refusal;
  const bool Peim = Choice == Dependency::SmmAccessAndMemory;
  Bytes Name;
  PutUcs2(Name, Identity.Text.c_str());
  Bytes Version;
  PutLittleEndian(Version, DRIVER_BUILD_NUMBER, 2);
  PutUcs2(Version, DRIVER_VERSION);

  // The sections first, after a header of the short size; the header is then
  // written, or the sections moved behind a long one.
  Bytes File(pi::FFS_HEADER_SIZE, 0);
  PutSection(File, Peim ? pi::EFI_SECTION_PEI_DEPEX : pi::EFI_SECTION_SMM_DEPEX,
             DependencyExpression(Choice));
  PutSection(File, pi::EFI_SECTION_PE32, Image);
  PutSection(File, pi::EFI_SECTION_USER_INTERFACE, Name);
  PutSection(File, pi::EFI_SECTION_VERSION, Version);

  const bool Large = File.size() > pi::FFS_MAX_SMALL_SIZE;
  const std::uint64_t HeaderSize = Large ? pi::FFS_HEADER2_SIZE : pi::FFS_HEADER_SIZE;
  if (Large)
    File.insert(File.begin() + pi::FFS_HEADER_SIZE, pi::FFS_HEADER2_SIZE - pi::FFS_HEADER_SIZE, 0);
  const std::uint64_t Size = File.size();

  Bytes Header;
  PutGuid(Header, Identity.Name);
  PutLittleEndian(Header, 0, 2);  // IntegrityCheck, below
  Put8(Header, Peim ? pi::EFI_FV_FILETYPE_PEIM : pi::EFI_FV_FILETYPE_SMM);
  Put8(Header, pi::FFS_ATTRIB_CHECKSUM | (Large ? pi::FFS_ATTRIB_LARGE_FILE : 0));
  PutLittleEndian(Header, Large ? 0 : Size, 3);
  Put8(Header, 0);  // State, below
  if (Large) PutLittleEndian(Header, Size, 8);
  std::copy(Header.begin(), Header.end(), File.begin());

  const pi::ByteView Whole(File);
  File[pi::FFS_HEADER_CHECKSUM] = pi::FfsHeaderChecksum(Whole.first(HeaderSize));
  File[pi::FFS_FILE_CHECKSUM] = pi::FfsDataChecksum(Whole.subspan(HeaderSize));
  // A complete file in flash whose erased bits read as 1: its state bits are
  // set by clearing them.
  File[pi::FFS_STATE] = pi::StoredFileState(pi::FILE_STATE_VALID, true);
  return File;
}

Bytes BuildVolume(const Bytes& File) {
  const bool LargeFile = (File[pi::FFS_ATTRIBUTES] & pi::FFS_ATTRIB_LARGE_FILE) != 0;
  const std::uint64_t Blocks =
      pi::AlignUp(pi::FV_MINIMUM_HEADER_LENGTH + pi::AlignUp(File.size(), pi::FFS_FILE_ALIGNMENT),
                  VOLUME_BLOCK_SIZE) /
      VOLUME_BLOCK_SIZE;

  Bytes Volume(16, 0);  // ZeroVector
  PutGuid(Volume,
          LargeFile ? pi::EFI_FIRMWARE_FILE_SYSTEM3_GUID : pi::EFI_FIRMWARE_FILE_SYSTEM2_GUID);
  PutLittleEndian(Volume, Blocks * VOLUME_BLOCK_SIZE, 8);
  PutLittleEndian(Volume, pi::EFI_FVH_SIGNATURE, 4);
  PutLittleEndian(Volume,
                  EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                      pi::EFI_FVB2_ERASE_POLARITY | EFI_FVB2_ALIGNMENT_8,
                  4);
  PutLittleEndian(Volume, pi::FV_MINIMUM_HEADER_LENGTH, 2);
  PutLittleEndian(Volume, 0, 2);  // Checksum, below
  PutLittleEndian(Volume, 0, 2);  // ExtHeaderOffset: no extended header
  Put8(Volume, 0);                // Reserved
  Put8(Volume, pi::EFI_FVH_REVISION);
  PutLittleEndian(Volume, Blocks, 4);  // BlockMap[0]
  PutLittleEndian(Volume, VOLUME_BLOCK_SIZE, 4);
  PutLittleEndian(Volume, 0, 8);  // the block map's terminator
  pi::Write16(Volume.data() + pi::FV_CHECKSUM, pi::FvHeaderChecksum(Volume));

  Volume.insert(Volume.end(), File.begin(), File.end());
  // The rest erased, as the attributes' ERASE_POLARITY says: all ones.
  Volume.resize(Blocks * VOLUME_BLOCK_SIZE, pi::ErasedByte(true));
  return Volume;
}

}  // namespace firmwarefile
