/*
 * Formats numbers as 0x-prefixed upper-case hex: Hex(0x1F, 4) gives 0x001F.
 */
#include "sim/Hex.h"

#include <cstdio>

namespace smmsim {

std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace smmsim
