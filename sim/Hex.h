// How the board, its trace, the command line and the firmware tools write a
// number for people, 0x-prefixed upper-case hex, the form a firmware engineer
// reads registers in; and how they read one hex digit. Header-only, so that
// the tools that link nothing of the board can share it.
#pragma once

#include <cstdint>
#include <string>

namespace smmsim {

// Digits pads with zeros to at least that many hex digits (64 at most).
inline std::string Hex(uint64_t Value, int Digits = 0) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  constexpr int MOST_DIGITS = 64;
  char Text[2 + MOST_DIGITS];
  char* const End = Text + sizeof Text;
  char* At = End;
  const int Least = Digits < 1 ? 1 : Digits > MOST_DIGITS ? MOST_DIGITS : Digits;
  for (int Made = 0; Value != 0 || Made < Least; ++Made) {
    *--At = DIGITS[Value & 0xF];
    Value >>= 4;
  }
  *--At = 'x';
  *--At = '0';
  return std::string(At, End);
}

// The value of one hex digit of either case; -1 for any other character.
constexpr int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace smmsim
