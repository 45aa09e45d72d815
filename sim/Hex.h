// How the board, its trace, the command line and the firmware tools write a
// number for people, 0x-prefixed upper-case hex, the form a firmware engineer
// reads registers in; and how they read one hex digit. Header-only, so that
// the tools that link nothing of the board can share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace smmsim {

// Digits pads with zeros to at least that many hex digits.
inline std::string Hex(uint64_t Value, int Digits = 0) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

// The value of one hex digit of either case; -1 for any other character.
constexpr int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace smmsim
