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
#include "tools/pi/PeFormat.h"

namespace smmsim::emulated {
namespace {

static_assert(std::endian::native == std::endian::little, "PE fields are read in place");

using namespace pe;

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

// The header fields the loader works from, each read within the file.
struct Headers {
  uint64_t optional = 0;  // file offset of the optional header
  uint16_t section_count = 0;
  uint16_t optional_size = 0;
  uint32_t entry_rva = 0;
  uint32_t size_of_image = 0;
  uint32_t size_of_headers = 0;
  uint32_t directory_count = 0;
  uint64_t preferred_base = 0;
};

// Only a regular file is opened: reading a folder throws, a pipe waits for a
// writer and a device may never end. Empty on success.
std::string ReadImageFile(const std::string& Path, std::vector<uint8_t>& File) {
  std::error_code Ignored;
  if (std::filesystem::exists(Path, Ignored) && !std::filesystem::is_regular_file(Path, Ignored)) {
    return std::string("expected a regular file holding the image, got ") +
           (std::filesystem::is_directory(Path, Ignored) ? "a folder" : "a special file");
  }
  std::ifstream Stream(Path, std::ios::binary);
  if (!Stream) {
    return std::strerror(errno);
  }
  File.assign(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
  if (Stream.bad()) {
    return "cannot read the file";
  }
  return {};
}

// The DOS header, the PE signature, the file header and the optional header
// of a PE32+ image for x86-64.
std::string ReadHeaders(const std::vector<uint8_t>& File, Headers& Out) {
  uint16_t DosMagic = 0;
  uint32_t PeOffset = 0;
  uint32_t Signature = 0;
  if (!Field(File, 0, DosMagic) || DosMagic != IMAGE_DOS_SIGNATURE ||
      !Field(File, DOS_NEW_HEADER_OFFSET, PeOffset) || !Field(File, PeOffset, Signature) ||
      Signature != IMAGE_NT_SIGNATURE) {
    return "not a PE image";
  }
  const uint64_t FileHeader = uint64_t{PeOffset} + PE_SIGNATURE_SIZE;
  const uint64_t Optional = FileHeader + COFF_HEADER_SIZE;
  uint16_t Machine = 0, Magic = 0;
  if (!Field(File, FileHeader + COFF_MACHINE, Machine) ||
      !Field(File, FileHeader + COFF_NUMBER_OF_SECTIONS, Out.section_count) ||
      !Field(File, FileHeader + COFF_SIZE_OF_OPTIONAL_HEADER, Out.optional_size) ||
      !Field(File, Optional + OPTIONAL_MAGIC, Magic) || Machine != IMAGE_FILE_MACHINE_X64 ||
      Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return "not a PE32+ image for x86-64";
  }
  Out.optional = Optional;
  if (Out.optional_size < OPTIONAL_DATA_DIRECTORIES ||
      !Fits(Optional, Out.optional_size, File.size()) ||
      !Field(File, Optional + OPTIONAL_ADDRESS_OF_ENTRY_POINT, Out.entry_rva) ||
      !Field(File, Optional + OPTIONAL_IMAGE_BASE, Out.preferred_base) ||
      !Field(File, Optional + OPTIONAL_SIZE_OF_IMAGE, Out.size_of_image) ||
      !Field(File, Optional + OPTIONAL_SIZE_OF_HEADERS, Out.size_of_headers) ||
      !Field(File, Optional + OPTIONAL_NUMBER_OF_RVA_AND_SIZES, Out.directory_count)) {
    return "optional header out of range";
  }
  return {};
}

// Lays each section out in the image. Sections follow the headers and one
// another in ascending order, so that no byte of the image belongs to two of
// them (with two sets of rights). FromFile gets where each section's bytes
// from the file lie in the image.
std::string LoadSections(const std::vector<uint8_t>& File, const Headers& At, PeImage& Image,
                         std::vector<std::pair<uint64_t, uint64_t>>& FromFile) {
  const uint64_t SectionTable = At.optional + At.optional_size;
  if (!Fits(SectionTable, uint64_t{At.section_count} * SECTION_HEADER_SIZE, File.size())) {
    return "the section table lies outside the file";
  }
  uint64_t Free = At.size_of_headers;
  for (uint32_t Index = 0; Index < At.section_count; ++Index) {
    const uint64_t Header = SectionTable + uint64_t{Index} * SECTION_HEADER_SIZE;
    uint32_t VirtualSize = 0, Rva = 0, RawSize = 0, RawOffset = 0, Characteristics = 0;
    Field(File, Header + SECTION_VIRTUAL_SIZE, VirtualSize);
    Field(File, Header + SECTION_VIRTUAL_ADDRESS, Rva);
    Field(File, Header + SECTION_SIZE_OF_RAW_DATA, RawSize);
    Field(File, Header + SECTION_POINTER_TO_RAW_DATA, RawOffset);
    Field(File, Header + SECTION_CHARACTERISTICS, Characteristics);
    const uint64_t Extent = std::max(VirtualSize, RawSize);
    if (!Fits(Rva, Extent, Image.bytes.size())) {
      return "a section lies outside SizeOfImage";
    }
    if (RawSize != 0 && !Fits(RawOffset, RawSize, File.size())) {
      return "a section's raw data lies outside the file";
    }
    // Raw data beyond VirtualSize is file padding; what lies beyond the raw
    // data up to VirtualSize (the .bss tail) stays zero.
    const uint32_t Copied = std::min(RawSize, VirtualSize);
    if (Copied != 0) {
      std::copy_n(File.begin() + RawOffset, Copied, Image.bytes.begin() + Rva);
    }
    const uint64_t Size = (Extent + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);
    if (Rva % EFI_PAGE_SIZE != 0 || !Fits(Rva, Size, Image.bytes.size())) {
      return "a section is not page aligned within SizeOfImage";
    }
    if (Rva < Free) {
      return "a section overlaps the headers or the section before it";
    }
    Free = Rva + Size;
    FromFile.emplace_back(Rva, Copied);
    Image.sections.push_back({Rva, static_cast<uint32_t>(Size),
                              (Characteristics & IMAGE_SCN_MEM_WRITE) != 0,
                              (Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0});
  }
  return {};
}

// The base relocations' place in the image, from the data directory. They
// are read as loaded: they must be bytes a section brought from the file, not
// the zeros the image holds elsewhere.
std::string FindRelocations(const std::vector<uint8_t>& File, const Headers& At,
                            const std::vector<std::pair<uint64_t, uint64_t>>& FromFile,
                            uint32_t& RelocRva, uint32_t& RelocSize) {
  const uint64_t Directory = At.optional + OPTIONAL_DATA_DIRECTORIES +
                             DATA_DIRECTORY_SIZE * IMAGE_DIRECTORY_ENTRY_BASERELOC;
  if (At.directory_count > IMAGE_DIRECTORY_ENTRY_BASERELOC &&
      Directory + DATA_DIRECTORY_SIZE <= At.optional + At.optional_size) {
    Field(File, Directory, RelocRva);
    Field(File, Directory + 4, RelocSize);
  }
  const bool RelocationsLoaded =
      RelocSize == 0 || std::any_of(FromFile.begin(), FromFile.end(), [&](const auto& Loaded) {
        return RelocRva >= Loaded.first && Fits(RelocRva - Loaded.first, RelocSize, Loaded.second);
      });
  return RelocationsLoaded ? std::string() : "the base relocations lie outside the sections' data";
}

// Moves every 64-bit address the relocations name by Delta, the distance from
// the preferred base to the real one.
std::string ApplyRelocations(PeImage& Image, uint32_t RelocRva, uint32_t RelocSize,
                             uint64_t Delta) {
  // Read from a copy: a fix-up never changes the relocations still to come.
  const std::vector<uint8_t> Relocations(Image.bytes.begin() + RelocRva,
                                         Image.bytes.begin() + RelocRva + RelocSize);
  for (uint64_t Block = 0; Block < Relocations.size();) {
    uint32_t PageRva = 0, BlockSize = 0;
    if (!Field(Relocations, Block, PageRva) || !Field(Relocations, Block + 4, BlockSize) ||
        BlockSize < RELOCATION_BLOCK_HEADER || BlockSize % RELOCATION_ENTRY_SIZE != 0 ||
        !Fits(Block, BlockSize, Relocations.size())) {
      return "a base relocation block at offset " + HexValue(Block) +
             " of the relocations is out of range";
    }
    for (uint64_t Entry = Block + RELOCATION_BLOCK_HEADER; Entry < Block + BlockSize;
         Entry += RELOCATION_ENTRY_SIZE) {
      uint16_t Word = 0;
      Field(Relocations, Entry, Word);
      const unsigned Type = Word >> RELOCATION_TYPE_SHIFT;
      const uint64_t Rva = uint64_t{PageRva} + (Word & RELOCATION_OFFSET_MASK);
      if (Type == IMAGE_REL_BASED_ABSOLUTE) {
        continue;
      }
      if (Type != IMAGE_REL_BASED_DIR64 || !Fits(Rva, sizeof(uint64_t), Image.bytes.size())) {
        return "unsupported or out-of-range base relocation at RVA " + std::to_string(Rva);
      }
      uint64_t Value;
      std::memcpy(&Value, &Image.bytes[Rva], sizeof(Value));
      Value += Delta;
      std::memcpy(&Image.bytes[Rva], &Value, sizeof(Value));
    }
    Block += BlockSize;
  }
  return {};
}

// What the headers say must agree with where the image goes and how much
// room it has, before any memory is taken for it.
std::string CheckPlacement(const Headers& At, uint64_t Base, uint64_t SizeLimit) {
  if (Base % EFI_PAGE_SIZE != 0 || At.size_of_image == 0 || At.entry_rva >= At.size_of_image) {
    return "image size or entry point out of range";
  }
  if (At.size_of_image > SizeLimit) {
    return "SizeOfImage " + HexValue(At.size_of_image) + " is larger than the " +
           HexValue(SizeLimit) + " bytes the image may take";
  }
  return {};
}

// The image laid out for Base; empty on success.
std::string Load(const std::string& Path, uint64_t Base, uint64_t SizeLimit, PeImage& Image) {
  std::vector<uint8_t> File;
  Headers At;
  std::string Error = ReadImageFile(Path, File);
  if (Error.empty()) Error = ReadHeaders(File, At);
  if (Error.empty()) Error = CheckPlacement(At, Base, SizeLimit);
  if (!Error.empty()) {
    return Error;
  }
  Image.base = Base;
  Image.entry_rva = At.entry_rva;
  Image.bytes.assign(At.size_of_image, 0);
  if (At.size_of_headers > File.size() || At.size_of_headers > At.size_of_image) {
    return "headers out of range";
  }
  std::copy_n(File.begin(), At.size_of_headers, Image.bytes.begin());
  std::vector<std::pair<uint64_t, uint64_t>> FromFile;
  uint32_t RelocRva = 0, RelocSize = 0;
  Error = LoadSections(File, At, Image, FromFile);
  if (Error.empty()) Error = FindRelocations(File, At, FromFile, RelocRva, RelocSize);
  if (Error.empty()) Error = ApplyRelocations(Image, RelocRva, RelocSize, Base - At.preferred_base);
  return Error;
}

}  // namespace

PeLoadResult LoadPeImage(const std::string& Path, uint64_t Base, uint64_t SizeLimit) {
  PeLoadResult Result;
  const std::string Error = Load(Path, Base, SizeLimit, Result.image);
  if (!Error.empty()) {
    Result.error = Path + ": " + Error;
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
