// PCI configuration space in the text form that `lspci -xxxx` prints: per
// function a header line "BB:DD.F description" (or "DDDD:BB:DD.F ..." with the
// domain), then lines "OOO: XX XX ... XX" of 16 bytes each, offsets rising in
// steps of 0x10 up to 0xFF0. Blank lines separate functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/Scenario.h"

namespace smmsim {

// A dump of every function's 4 KiB as lspci prints them takes about 13 KiB;
// this leaves room for a few hundred functions.
constexpr size_t MAX_LSPCI_DUMP_BYTES = 4 << 20;

struct LspciFunction {
  PciFunction Address;
  size_t Line = 0;                      // of its header, 1-based
  std::map<uint16_t, uint32_t> Dwords;  // offset (a multiple of 4) -> the dword, little-endian
};

struct LspciError {
  size_t Line = 0;  // 1-based
  std::string Expected;
  std::string Got;
};

// "[DDDD:]BB:DD.F" as lspci and sysfs name a function (domain, bus and
// device in hex); nullopt when Text is not of that form.
struct LspciAddress {
  uint32_t Domain = 0;
  PciFunction Function;
};
std::optional<LspciAddress> ParseLspciAddress(std::string_view Text);

// Every function of the dump, in the order of the file. Only domain 0 is
// accepted: the board has one PCI segment.
std::variant<std::vector<LspciFunction>, LspciError> ParseLspciDump(std::string_view Text);

// The dump of one function's configuration bytes (a multiple of 16 of them,
// at most 4096) in the same format, header line included.
std::string LspciFunctionText(const PciFunction& Address, std::string_view Description,
                              const std::vector<uint8_t>& Bytes);

}  // namespace smmsim
