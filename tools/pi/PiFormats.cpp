#include "tools/pi/PiFormats.h"
#include "sim/Hex.h"

#include <cstdio>

namespace pi {

uint16_t Read16(const uint8_t* At) { return static_cast<uint16_t>(At[0] | At[1] << 8); }
uint32_t Read24(const uint8_t* At) {
  return At[0] | At[1] << 8 | static_cast<uint32_t>(At[2]) << 16;
}
uint32_t Read32(const uint8_t* At) {
  return Read16(At) | static_cast<uint32_t>(Read16(At + 2)) << 16;
}
uint64_t Read64(const uint8_t* At) {
  return Read32(At) | static_cast<uint64_t>(Read32(At + 4)) << 32;
}

void Write16(uint8_t* At, uint16_t Value) {
  At[0] = static_cast<uint8_t>(Value);
  At[1] = static_cast<uint8_t>(Value >> 8);
}
void Write24(uint8_t* At, uint32_t Value) {
  Write16(At, static_cast<uint16_t>(Value));
  At[2] = static_cast<uint8_t>(Value >> 16);
}
void Write32(uint8_t* At, uint32_t Value) {
  Write16(At, static_cast<uint16_t>(Value));
  Write16(At + 2, static_cast<uint16_t>(Value >> 16));
}
void Write64(uint8_t* At, uint64_t Value) {
  Write32(At, static_cast<uint32_t>(Value));
  Write32(At + 4, static_cast<uint32_t>(Value >> 32));
}

namespace {

// The byte positions of the hex digit pairs of the text form, in memory order:
// Data1..Data3 are little endian, Data4 is a byte array.
constexpr int TEXT_POSITIONS[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};

Guid MakeGuid(const char* Text) { return *Guid::Parse(Text); }

}  // namespace

Guid Guid::Read(const uint8_t* At) {
  Guid Result;
  for (size_t I = 0; I < Result.Bytes.size(); ++I) Result.Bytes[I] = At[I];
  return Result;
}

std::optional<Guid> Guid::Parse(std::string_view Text) {
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-')
    return std::nullopt;
  Guid Result;
  for (int I = 0; I < 16; ++I) {
    int High = smmsim::HexDigit(Text[TEXT_POSITIONS[I]]);
    int Low = smmsim::HexDigit(Text[TEXT_POSITIONS[I] + 1]);
    if (High < 0 || Low < 0) return std::nullopt;
    Result.Bytes[I] = static_cast<uint8_t>(High << 4 | Low);
  }
  return Result;
}

void Guid::Write(uint8_t* At) const {
  for (size_t I = 0; I < Bytes.size(); ++I) At[I] = Bytes[I];
}

std::string Guid::ToString() const {
  std::string Text = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
  for (int I = 0; I < 16; ++I) {
    char Pair[3];
    std::snprintf(Pair, sizeof Pair, "%02X", Bytes[I]);
    Text[TEXT_POSITIONS[I]] = Pair[0];
    Text[TEXT_POSITIONS[I] + 1] = Pair[1];
  }
  return Text;
}

const Guid EFI_FIRMWARE_FILE_SYSTEM2_GUID = MakeGuid("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
const Guid EFI_FIRMWARE_FILE_SYSTEM3_GUID = MakeGuid("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");
const Guid LzmaCompressedSectionGuid = MakeGuid("EE4E5898-3914-4259-9D6E-DC7BD79403CF");

uint8_t Sum8(ByteView Data) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Data) Sum = static_cast<uint8_t>(Sum + Byte);
  return Sum;
}

uint16_t Sum16(ByteView Data) {
  uint16_t Sum = 0;
  for (size_t I = 0; I + 1 < Data.size(); I += 2)
    Sum = static_cast<uint16_t>(Sum + Read16(Data.data() + I));
  return Sum;
}

uint8_t FfsHeaderChecksum(ByteView Header) {
  uint8_t Sum = Sum8(Header);
  Sum = static_cast<uint8_t>(Sum - Header[FFS_HEADER_CHECKSUM] - Header[FFS_FILE_CHECKSUM] -
                             Header[FFS_STATE]);
  return static_cast<uint8_t>(0x100 - Sum);
}

uint8_t FfsDataChecksum(ByteView Data) { return static_cast<uint8_t>(0x100 - Sum8(Data)); }

uint16_t FvHeaderChecksum(ByteView Header) {
  uint16_t Sum = static_cast<uint16_t>(Sum16(Header) - Read16(Header.data() + FV_CHECKSUM));
  return static_cast<uint16_t>(0x10000 - Sum);
}

size_t FfsDataAlignment(uint8_t Attributes) {
  // FFS_ATTRIB_DATA_ALIGNMENT's eight values, and the eight larger ones it
  // selects together with FFS_ATTRIB_DATA_ALIGNMENT_2.
  constexpr size_t ALIGNMENTS[8] = {1, 16, 128, 512, 1024, 4 * 1024, 32 * 1024, 64 * 1024};
  constexpr size_t ALIGNMENTS2[8] = {128 * 1024,  256 * 1024,  512 * 1024,  1024 * 1024,
                                     2048 * 1024, 4096 * 1024, 8192 * 1024, 16384 * 1024};
  size_t Index = (Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  size_t Alignment =
      (Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) ? ALIGNMENTS2[Index] : ALIGNMENTS[Index];
  return Alignment < FFS_FILE_ALIGNMENT ? FFS_FILE_ALIGNMENT : Alignment;
}

}  // namespace pi
