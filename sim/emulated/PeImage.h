// The firmware image as the emulated engine loads it: sections laid out at a
// base the board chooses, base relocations applied for that base, and the
// sections' rights and sizes remembered so that every run starts from the
// image's load state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace smmsim::emulated {

struct PeImage {
  uint64_t base = 0;
  uint32_t entry_rva = 0;
  // SizeOfImage bytes, as the image stands in memory once loaded at base.
  std::vector<uint8_t> bytes;
  // Every section, its size rounded up to whole pages, and what the image
  // may do with it.
  struct Section {
    uint32_t rva;
    uint32_t size;
    bool write;
    bool execute;
  };
  std::vector<Section> sections;
};

struct PeLoadResult {
  PeImage image;
  std::string error;  // empty: loaded
};

// Reads a PE32+ x86-64 image and lays it out for Base (page aligned); an
// image whose SizeOfImage exceeds SizeLimit is refused before any memory is
// taken for it.
PeLoadResult LoadPeImage(const std::string& Path, uint64_t Base, uint64_t SizeLimit);

// Where the image's link map lies: beside it, under the image's file name
// with its extension replaced by ".map" (SmmPlatformDriver.map for
// SmmPlatformDriver.efi), or with ".map" added to a name that has none.
std::string LinkMapPath(const std::string& ImagePath);

// The image's public symbols from that link map: RVA by undecorated name. The
// image itself carries no symbols.
std::map<std::string, uint32_t> ReadLinkMapSymbols(const std::string& MapPath, std::string& Error);

}  // namespace smmsim::emulated
