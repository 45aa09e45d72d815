// A PE32+ reader of its own, for what the engine needs: the headers, the
// section table and the base relocations. Every offset, size and count comes
// from the file, so each is checked against the file or the image before it
// is used.
#include "sim/emulated/PeImage.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "platform/Uefi.h"

namespace smmsim::emulated {
namespace {

static_assert(std::endian::native == std::endian::little, "PE fields are read in place");

constexpr uint16_t DOS_MAGIC = 0x5A4D;         // "MZ"
constexpr uint32_t DOS_NEW_HEADER = 0x3C;      // where the offset of the PE header lies
constexpr uint32_t PE_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr uint16_t MACHINE_AMD64 = 0x8664;
constexpr uint16_t PE32_PLUS_MAGIC = 0x020B;
constexpr uint32_t FILE_HEADER_SIZE = 20;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t OPTIONAL_HEADER_DIRECTORIES = 112;  // the data directories start here
constexpr uint32_t BASE_RELOCATION_DIRECTORY = 5;
constexpr uint32_t DATA_DIRECTORY_SIZE = 8;  // an RVA, then a size
constexpr uint32_t SECTION_WRITE = 0x80000000;
constexpr uint32_t SECTION_EXECUTE = 0x20000000;
constexpr uint32_t RELOCATION_BLOCK_HEADER = 8;
constexpr unsigned RELOCATION_ABSOLUTE = 0;  // padding at the end of a block
constexpr unsigned RELOCATION_DIR64 = 10;
// A relocation entry: 16 bits, the type in the top four, the offset in the
// block's page in the rest.
constexpr uint32_t RELOCATION_ENTRY_SIZE = sizeof(uint16_t);
constexpr unsigned RELOCATION_TYPE_SHIFT = 12;
constexpr uint16_t RELOCATION_OFFSET_MASK = 0x0FFF;

bool Fits(uint64_t Offset, uint64_t Size, uint64_t Limit) {
  return Offset <= Limit && Size <= Limit - Offset;
}

// A little-endian field at Offset; false when it does not lie within Bytes.
template <typename T>
bool Field(const std::vector<uint8_t>& Bytes, uint64_t Offset, T& Value) {
  if (!Fits(Offset, sizeof(T), Bytes.size())) {
    return false;
  }
  std::memcpy(&Value, Bytes.data() + Offset, sizeof(T));
  return true;
}

std::string HexValue(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace

PeLoadResult LoadPeImage(const std::string& Path, uint64_t Base, uint64_t SizeLimit) {
  PeLoadResult Result;
  auto Fail = [&](const std::string& What) {
    Result.error = Path + ": " + What;
    return Result;
  };

  // Only a regular file is opened: reading a folder throws, a pipe waits for a
  // writer and a device may never end.
  std::error_code Ignored;
  if (std::filesystem::exists(Path, Ignored) && !std::filesystem::is_regular_file(Path, Ignored)) {
    return Fail(std::string("expected a regular file holding the image, got ") +
                (std::filesystem::is_directory(Path, Ignored) ? "a folder" : "a special file"));
  }
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    return Fail(std::strerror(errno));
  }
  const std::vector<uint8_t> File{std::istreambuf_iterator<char>(Stream),
                                  std::istreambuf_iterator<char>()};
  if (Stream.bad()) {
    return Fail("cannot read the file");
  }

  uint16_t DosMagic = 0;
  uint32_t PeOffset = 0;
  uint32_t Signature = 0;
  if (!Field(File, 0, DosMagic) || DosMagic != DOS_MAGIC ||
      !Field(File, DOS_NEW_HEADER, PeOffset) || !Field(File, PeOffset, Signature) ||
      Signature != PE_SIGNATURE) {
    return Fail("not a PE image");
  }
  const uint64_t FileHeader = uint64_t{PeOffset} + 4;
  const uint64_t Optional = FileHeader + FILE_HEADER_SIZE;
  uint16_t Machine = 0, SectionCount = 0, OptionalSize = 0, Magic = 0;
  if (!Field(File, FileHeader, Machine) || !Field(File, FileHeader + 2, SectionCount) ||
      !Field(File, FileHeader + 16, OptionalSize) || !Field(File, Optional, Magic) ||
      Machine != MACHINE_AMD64 || Magic != PE32_PLUS_MAGIC) {
    return Fail("not a PE32+ image for x86-64");
  }
  uint32_t EntryRva = 0, SizeOfImage = 0, SizeOfHeaders = 0, DirectoryCount = 0;
  uint64_t PreferredBase = 0;
  if (OptionalSize < OPTIONAL_HEADER_DIRECTORIES || !Fits(Optional, OptionalSize, File.size()) ||
      !Field(File, Optional + 16, EntryRva) || !Field(File, Optional + 24, PreferredBase) ||
      !Field(File, Optional + 56, SizeOfImage) || !Field(File, Optional + 60, SizeOfHeaders) ||
      !Field(File, Optional + 108, DirectoryCount)) {
    return Fail("optional header out of range");
  }
  if (Base % EFI_PAGE_SIZE != 0 || SizeOfImage == 0 || EntryRva >= SizeOfImage) {
    return Fail("image size or entry point out of range");
  }
  if (SizeOfImage > SizeLimit) {
    return Fail("SizeOfImage " + HexValue(SizeOfImage) + " is larger than the " +
                HexValue(SizeLimit) + " bytes the image may take");
  }

  PeImage& Image = Result.image;
  Image.base = Base;
  Image.entry_rva = EntryRva;
  Image.bytes.assign(SizeOfImage, 0);
  if (SizeOfHeaders > File.size() || SizeOfHeaders > SizeOfImage) {
    return Fail("headers out of range");
  }
  std::copy_n(File.begin(), SizeOfHeaders, Image.bytes.begin());

  const uint64_t SectionTable = Optional + OptionalSize;
  if (!Fits(SectionTable, uint64_t{SectionCount} * SECTION_HEADER_SIZE, File.size())) {
    return Fail("the section table lies outside the file");
  }
  // Sections follow the headers and one another in ascending order, so that
  // no byte of the image belongs to two of them (with two sets of rights).
  uint64_t Free = SizeOfHeaders;
  // Where each section's bytes from the file lie in the image.
  std::vector<std::pair<uint64_t, uint64_t>> FromFile;
  for (uint32_t Index = 0; Index < SectionCount; ++Index) {
    const uint64_t Header = SectionTable + uint64_t{Index} * SECTION_HEADER_SIZE;
    uint32_t VirtualSize = 0, Rva = 0, RawSize = 0, RawOffset = 0, Characteristics = 0;
    Field(File, Header + 8, VirtualSize);
    Field(File, Header + 12, Rva);
    Field(File, Header + 16, RawSize);
    Field(File, Header + 20, RawOffset);
    Field(File, Header + 36, Characteristics);
    const uint64_t Extent = std::max(VirtualSize, RawSize);
    if (!Fits(Rva, Extent, Image.bytes.size())) {
      return Fail("a section lies outside SizeOfImage");
    }
    if (RawSize != 0 && !Fits(RawOffset, RawSize, File.size())) {
      return Fail("a section's raw data lies outside the file");
    }
    // Raw data beyond VirtualSize is file padding; what lies beyond the raw
    // data up to VirtualSize (the .bss tail) stays zero.
    const uint32_t Copied = std::min(RawSize, VirtualSize);
    if (Copied != 0) {
      std::copy_n(File.begin() + RawOffset, Copied, Image.bytes.begin() + Rva);
    }
    const uint64_t Size = (Extent + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);
    if (Rva % EFI_PAGE_SIZE != 0 || !Fits(Rva, Size, Image.bytes.size())) {
      return Fail("a section is not page aligned within SizeOfImage");
    }
    if (Rva < Free) {
      return Fail("a section overlaps the headers or the section before it");
    }
    Free = Rva + Size;
    FromFile.emplace_back(Rva, Copied);
    Image.sections.push_back({Rva, static_cast<uint32_t>(Size),
                              (Characteristics & SECTION_WRITE) != 0,
                              (Characteristics & SECTION_EXECUTE) != 0});
  }

  uint32_t RelocRva = 0, RelocSize = 0;
  const uint64_t Directory =
      Optional + OPTIONAL_HEADER_DIRECTORIES + DATA_DIRECTORY_SIZE * BASE_RELOCATION_DIRECTORY;
  if (DirectoryCount > BASE_RELOCATION_DIRECTORY &&
      Directory + DATA_DIRECTORY_SIZE <= Optional + OptionalSize) {
    Field(File, Directory, RelocRva);
    Field(File, Directory + 4, RelocSize);
  }
  // The relocations are read as loaded: they must be bytes a section brought
  // from the file, not the zeros the image holds elsewhere.
  const bool RelocationsLoaded =
      RelocSize == 0 || std::any_of(FromFile.begin(), FromFile.end(), [&](const auto& Loaded) {
        return RelocRva >= Loaded.first && Fits(RelocRva - Loaded.first, RelocSize, Loaded.second);
      });
  if (!RelocationsLoaded) {
    return Fail("the base relocations lie outside the sections' data");
  }
  // Read from a copy: a fix-up never changes the relocations still to come.
  const std::vector<uint8_t> Relocations(Image.bytes.begin() + RelocRva,
                                         Image.bytes.begin() + RelocRva + RelocSize);
  const uint64_t Delta = Base - PreferredBase;
  for (uint64_t Block = 0; Block < Relocations.size();) {
    uint32_t PageRva = 0, BlockSize = 0;
    if (!Field(Relocations, Block, PageRva) || !Field(Relocations, Block + 4, BlockSize) ||
        BlockSize < RELOCATION_BLOCK_HEADER || BlockSize % RELOCATION_ENTRY_SIZE != 0 ||
        !Fits(Block, BlockSize, Relocations.size())) {
      return Fail("a base relocation block at offset " + HexValue(Block) +
                  " of the relocations is out of range");
    }
    for (uint64_t Entry = Block + RELOCATION_BLOCK_HEADER; Entry < Block + BlockSize;
         Entry += RELOCATION_ENTRY_SIZE) {
      uint16_t Word = 0;
      Field(Relocations, Entry, Word);
      const unsigned Type = Word >> RELOCATION_TYPE_SHIFT;
      const uint64_t Rva = uint64_t{PageRva} + (Word & RELOCATION_OFFSET_MASK);
      if (Type == RELOCATION_ABSOLUTE) {
        continue;
      }
      if (Type != RELOCATION_DIR64 || !Fits(Rva, sizeof(uint64_t), Image.bytes.size())) {
        return Fail("unsupported or out-of-range base relocation at RVA " + std::to_string(Rva));
      }
      uint64_t Value;
      std::memcpy(&Value, &Image.bytes[Rva], sizeof(Value));
      Value += Delta;
      std::memcpy(&Image.bytes[Rva], &Value, sizeof(Value));
    }
    Block += BlockSize;
  }
  return Result;
}

std::string LinkMapPath(const std::string& ImagePath) {
  return std::filesystem::path(ImagePath).replace_extension(".map").string();
}

std::map<std::string, uint32_t> ReadLinkMapSymbols(const std::string& MapPath, std::string& Error) {
  std::map<std::string, uint32_t> Symbols;
  std::ifstream Map(MapPath);
  if (!Map) {
    Error = MapPath + ": cannot read the link map";
    return Symbols;
  }
  // " 0003:00000c60  ?SystemTable@@3PEAU...@@EA  0000000180003c60  Object.obj"
  // A decorated C++ name is "?Name@@..."; an extern "C" one is the name itself.
  static const std::regex Line(
      R"(^\s*[0-9a-fA-F]{4}:[0-9a-fA-F]+\s+\??([A-Za-z_][A-Za-z0-9_]*)\S*\s+([0-9a-fA-F]{16})\s)");
  static const std::regex Base(R"(Preferred load address is ([0-9a-fA-F]+))");
  uint64_t PreferredBase = 0;
  bool HaveBase = false;
  std::string Text;
  std::smatch Match;
  while (std::getline(Map, Text)) {
    if (!HaveBase && std::regex_search(Text, Match, Base)) {
      PreferredBase = std::stoull(Match[1], nullptr, 16);
      HaveBase = true;
    } else if (HaveBase && std::regex_search(Text, Match, Line)) {
      Symbols.emplace(Match[1],
                      static_cast<uint32_t>(std::stoull(Match[2], nullptr, 16) - PreferredBase));
    }
  }
  if (!HaveBase) {
    Error = MapPath + ": not a link map";
  }
  return Symbols;
}

}  // namespace smmsim::emulated
