#include "tools/ffs/FirmwareFile.h"

#include <cstdio>

#include "platform/Guids.h"

namespace firmwarefile {

const EFI_GUID gEfiFirmwareFileSystem2Guid = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
const EFI_GUID gEfiFirmwareFileSystem3Guid = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};
const EFI_GUID gSmmPlatformDriverFileGuid = {
    0x3546316D, 0xC140, 0x4D72, {0x9B, 0x22, 0xE6, 0xCE, 0x96, 0x94, 0x00, 0x47}};

namespace {

// Offsets in EFI_FFS_FILE_HEADER of the fields written after the rest.
constexpr std::uint64_t kHeaderChecksumOffset = 16;
constexpr std::uint64_t kFileChecksumOffset = 17;
constexpr std::uint64_t kAttributesOffset = 19;
constexpr std::uint64_t kStateOffset = 23;
// Offset of Checksum in EFI_FIRMWARE_VOLUME_HEADER.
constexpr std::uint64_t kVolumeChecksumOffset = 50;

// What a PE32+ image starts with: a DOS header whose word at 0x3C points at
// the PE signature, the COFF file header, and the optional header's magic.
constexpr std::uint64_t IMAGE_DOS_SIGNATURE = 0x5A4D;  // "MZ"
constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kDosNewHeaderOffset = 0x3C;
constexpr std::uint64_t IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr std::uint64_t kPeSignatureSize = 4;
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr unsigned IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;
constexpr unsigned IMAGE_FILE_MACHINE_X64 = 0x8664;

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

// A NUL-terminated UCS-2 string.
void PutUcs2(Bytes& Out, const char16_t* Text) {
  for (; *Text != 0; ++Text) PutLittleEndian(Out, *Text, 2);
  PutLittleEndian(Out, 0, 2);
}

std::uint64_t AlignUp(std::uint64_t Value, std::uint64_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// Appends a section to File at its next 4-byte boundary (zero padding).
// The caller has checked that Body fits a section.
void PutSection(Bytes& File, std::uint8_t Type, const Bytes& Body) {
  File.resize(AlignUp(File.size(), kSectionAlignment), 0);
  const std::uint64_t Short = kSectionHeaderSize + Body.size();
  if (Short < kMaxSize24) {
    PutLittleEndian(File, Short, 3);
    Put8(File, Type);
  } else {
    PutLittleEndian(File, kMaxSize24, 3);
    Put8(File, Type);
    PutLittleEndian(File, kSectionHeader2Size + Body.size(), 4);
  }
  File.insert(File.end(), Body.begin(), Body.end());
}

}  // namespace

std::uint8_t Sum8(const std::uint8_t* Data, std::uint64_t Size) {
  std::uint8_t Sum = 0;
  for (std::uint64_t Index = 0; Index < Size; ++Index) Sum += Data[Index];
  return Sum;
}

std::uint16_t Sum16(const std::uint8_t* Data, std::uint64_t Size) {
  std::uint16_t Sum = 0;
  for (std::uint64_t Index = 0; Index + 1 < Size; Index += 2) {
    Sum += static_cast<std::uint16_t>(Data[Index] | Data[Index + 1] << 8);
  }
  return Sum;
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
  const EFI_GUID* Required[] = {&gEfiSmmSwDispatch2ProtocolGuid, &gEfiSmmSxDispatch2ProtocolGuid,
                                &gEfiSmmPowerButtonDispatch2ProtocolGuid};
  bool First = true;
  for (const EFI_GUID* Protocol : Required) {
    Put8(Expression, EFI_DEP_PUSH);
    PutGuid(Expression, *Protocol);
    if (!First) Put8(Expression, EFI_DEP_AND);
    First = false;
  }
  Put8(Expression, EFI_DEP_END);
  return Expression;
}

std::string CheckImageSize(std::uint64_t Size) {
  if (Size <= kMaxImageSize) return {};
  return "too large: " + std::to_string(Size) + " bytes, and a PE32 section's 32-bit size " +
         "holds at most " + std::to_string(kMaxImageSize) + " bytes of image";
}

std::string CheckPe32PlusImage(const Bytes& Image) {
  auto Read = [&Image](std::uint64_t Offset, int Size) {
    std::uint64_t Value = 0;
    for (int Byte = Size - 1; Byte >= 0; --Byte) Value = Value << 8 | Image[Offset + Byte];
    return Value;
  };
  if (Image.size() < kDosHeaderSize || Read(0, 2) != IMAGE_DOS_SIGNATURE) {
    return "not a PE32+ image: no MZ header";
  }
  const std::uint64_t Pe = Read(kDosNewHeaderOffset, 4);
  if (Pe > Image.size() || Image.size() - Pe < kPeSignatureSize + kCoffHeaderSize + 2 ||
      Read(Pe, 4) != IMAGE_NT_SIGNATURE) {
    return "not a PE32+ image: no PE signature where the MZ header points";
  }
  const std::uint64_t Machine = Read(Pe + kPeSignatureSize, 2);
  const std::uint64_t Magic = Read(Pe + kPeSignatureSize + kCoffHeaderSize, 2);
  char Text[96];
  if (Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    std::snprintf(Text, sizeof(Text), "not a PE32+ image: optional header magic 0x%llX, not 0x%X",
                  static_cast<unsigned long long>(Magic), IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    return Text;
  }
  if (Machine != IMAGE_FILE_MACHINE_X64) {
    std::snprintf(Text, sizeof(Text), "not a PE32+ image for x86-64: machine 0x%llX, not 0x%X",
                  static_cast<unsigned long long>(Machine), IMAGE_FILE_MACHINE_X64);
    return Text;
  }
  return {};
}

std::variant<Bytes, std::string> BuildSmmFile(const Bytes& Image, Dependency Choice) {
  if (std::string Refusal = CheckImageSize(Image.size()); !Refusal.empty()) return Refusal;
  Bytes Name;
  PutUcs2(Name, kDriverName);
  Bytes Version;
  PutLittleEndian(Version, kDriverBuildNumber, 2);
  PutUcs2(Version, kDriverVersion);

  // The sections first, after a header of the short size; the header is then
  // written, or the sections moved behind a long one.
  Bytes File(kFileHeaderSize, 0);
  PutSection(File, EFI_SECTION_SMM_DEPEX, DependencyExpression(Choice));
  PutSection(File, EFI_SECTION_PE32, Image);
  PutSection(File, EFI_SECTION_USER_INTERFACE, Name);
  PutSection(File, EFI_SECTION_VERSION, Version);

  const bool Large = File.size() > kMaxSize24;
  const std::uint64_t HeaderSize = Large ? kFileHeader2Size : kFileHeaderSize;
  if (Large) File.insert(File.begin() + kFileHeaderSize, kFileHeader2Size - kFileHeaderSize, 0);
  const std::uint64_t Size = File.size();

  Bytes Header;
  PutGuid(Header, gSmmPlatformDriverFileGuid);
  PutLittleEndian(Header, 0, 2);  // IntegrityCheck, below
  Put8(Header, EFI_FV_FILETYPE_SMM);
  Put8(Header, FFS_ATTRIB_CHECKSUM | (Large ? FFS_ATTRIB_LARGE_FILE : 0));
  PutLittleEndian(Header, Large ? 0 : Size, 3);
  Put8(Header, 0);  // State, below
  if (Large) PutLittleEndian(Header, Size, 8);
  std::copy(Header.begin(), Header.end(), File.begin());

  // The header sums to 0 with State and the file checksum taken as 0; the
  // data after the header sums to 0 with the file checksum.
  File[kHeaderChecksumOffset] = static_cast<std::uint8_t>(-Sum8(File.data(), HeaderSize));
  File[kFileChecksumOffset] =
      static_cast<std::uint8_t>(-Sum8(File.data() + HeaderSize, Size - HeaderSize));
  // A complete file in flash whose erased bits read as 1: its state bits are
  // set by clearing them.
  File[kStateOffset] = static_cast<std::uint8_t>(
      ~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
  return File;
}

Bytes BuildVolume(const Bytes& File) {
  const bool LargeFile = (File[kAttributesOffset] & FFS_ATTRIB_LARGE_FILE) != 0;
  const std::uint64_t Blocks =
      AlignUp(kVolumeHeaderSize + AlignUp(File.size(), kFileAlignment), kVolumeBlockSize) /
      kVolumeBlockSize;

  Bytes Volume(16, 0);  // ZeroVector
  PutGuid(Volume, LargeFile ? gEfiFirmwareFileSystem3Guid : gEfiFirmwareFileSystem2Guid);
  PutLittleEndian(Volume, Blocks * kVolumeBlockSize, 8);
  PutLittleEndian(Volume, EFI_FVH_SIGNATURE, 4);
  PutLittleEndian(Volume,
                  EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                      EFI_FVB2_ERASE_POLARITY | EFI_FVB2_ALIGNMENT_8,
                  4);
  PutLittleEndian(Volume, kVolumeHeaderSize, 2);
  PutLittleEndian(Volume, 0, 2);  // Checksum, below
  PutLittleEndian(Volume, 0, 2);  // ExtHeaderOffset: no extended header
  Put8(Volume, 0);                // Reserved
  Put8(Volume, EFI_FVH_REVISION);
  PutLittleEndian(Volume, Blocks, 4);  // BlockMap[0]
  PutLittleEndian(Volume, kVolumeBlockSize, 4);
  PutLittleEndian(Volume, 0, 8);  // the block map's terminator
  const std::uint16_t Checksum = static_cast<std::uint16_t>(-Sum16(Volume.data(), Volume.size()));
  Volume[kVolumeChecksumOffset] = static_cast<std::uint8_t>(Checksum);
  Volume[kVolumeChecksumOffset + 1] = static_cast<std::uint8_t>(Checksum >> 8);

  Volume.insert(Volume.end(), File.begin(), File.end());
  Volume.resize(Blocks * kVolumeBlockSize, 0xFF);
  return Volume;
}

}  // namespace firmwarefile
