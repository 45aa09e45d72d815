// The section and relocation walk is LLVM's COFF reader; only the layout into
// memory and the DIR64 fix-up are ours.
#include "sim/emulated/PeImage.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include <llvm/BinaryFormat/Magic.h>
#include <llvm/Object/COFF.h>
#include <llvm/Support/MemoryBuffer.h>

namespace smmsim::emulated {
namespace {

constexpr uint64_t PAGE_SIZE = 0x1000;

std::string Describe(llvm::Error Error) { return llvm::toString(std::move(Error)); }

bool Fits(uint64_t Offset, uint64_t Size, uint64_t Limit) {
  return Offset <= Limit && Size <= Limit - Offset;
}

}  // namespace

PeLoadResult LoadPeImage(const std::string& Path, uint64_t Base) {
  PeLoadResult Result;
  auto Fail = [&](const std::string& What) {
    Result.error = Path + ": " + What;
    return Result;
  };

  auto Buffer = llvm::MemoryBuffer::getFile(Path);
  if (!Buffer) {
    return Fail(Buffer.getError().message());
  }
  if (llvm::identify_magic((*Buffer)->getBuffer()) != llvm::file_magic::pecoff_executable) {
    return Fail("not a PE image");
  }
  auto Coff = llvm::object::COFFObjectFile::create((*Buffer)->getMemBufferRef());
  if (!Coff) {
    return Fail(Describe(Coff.takeError()));
  }
  const llvm::object::COFFObjectFile& File = **Coff;
  const llvm::object::pe32plus_header* Header = File.getPE32PlusHeader();
  if (Header == nullptr || File.getMachine() != llvm::COFF::IMAGE_FILE_MACHINE_AMD64) {
    return Fail("not a PE32+ image for x86-64");
  }
  if (Base % PAGE_SIZE != 0 || Header->SizeOfImage == 0 ||
      Header->AddressOfEntryPoint >= Header->SizeOfImage) {
    return Fail("image size or entry point out of range");
  }

  PeImage& Image = Result.image;
  Image.base = Base;
  Image.entry_rva = Header->AddressOfEntryPoint;
  Image.bytes.assign(Header->SizeOfImage, 0);

  llvm::StringRef Raw = (*Buffer)->getBuffer();
  if (Header->SizeOfHeaders > Raw.size() || Header->SizeOfHeaders > Header->SizeOfImage) {
    return Fail("headers out of range");
  }
  std::copy_n(Raw.bytes_begin(), Header->SizeOfHeaders, Image.bytes.begin());

  for (const llvm::object::SectionRef& Section : File.sections()) {
    const llvm::object::coff_section* Coff = File.getCOFFSection(Section);
    uint64_t Extent = std::max<uint64_t>(Coff->VirtualSize, Coff->SizeOfRawData);
    if (!Fits(Coff->VirtualAddress, Extent, Image.bytes.size())) {
      return Fail("a section lies outside SizeOfImage");
    }
    llvm::ArrayRef<uint8_t> Contents;
    if (llvm::Error Error = File.getSectionContents(Coff, Contents)) {
      return Fail(Describe(std::move(Error)));
    }
    // Raw data beyond VirtualSize is file padding; what lies beyond the raw
    // data up to VirtualSize (the .bss tail) stays zero.
    size_t Copied = std::min<size_t>(Contents.size(), Coff->VirtualSize);
    std::copy_n(Contents.begin(), Copied, Image.bytes.begin() + Coff->VirtualAddress);
    const uint64_t Size = (Extent + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
    if (Coff->VirtualAddress % PAGE_SIZE != 0 ||
        !Fits(Coff->VirtualAddress, Size, Image.bytes.size())) {
      return Fail("a section is not page aligned within SizeOfImage");
    }
    Image.sections.push_back({Coff->VirtualAddress, static_cast<uint32_t>(Size),
                              (Coff->Characteristics & llvm::COFF::IMAGE_SCN_MEM_WRITE) != 0,
                              (Coff->Characteristics & llvm::COFF::IMAGE_SCN_MEM_EXECUTE) != 0});
  }

  uint64_t Delta = Base - File.getImageBase();
  for (const llvm::object::BaseRelocRef& Reloc : File.base_relocs()) {
    uint8_t Type;
    uint32_t Rva;
    if (llvm::Error Error = Reloc.getType(Type)) {
      return Fail(Describe(std::move(Error)));
    }
    if (llvm::Error Error = Reloc.getRVA(Rva)) {
      return Fail(Describe(std::move(Error)));
    }
    if (Type == llvm::COFF::IMAGE_REL_BASED_ABSOLUTE) {
      continue;  // block padding
    }
    if (Type != llvm::COFF::IMAGE_REL_BASED_DIR64 ||
        !Fits(Rva, sizeof(uint64_t), Image.bytes.size())) {
      return Fail("unsupported or out-of-range base relocation at RVA " + std::to_string(Rva));
    }
    uint64_t Value;
    std::memcpy(&Value, &Image.bytes[Rva], sizeof(Value));
    Value += Delta;
    std::memcpy(&Image.bytes[Rva], &Value, sizeof(Value));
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
