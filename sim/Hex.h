// How the board, its trace and the command line write a number for people:
// 0x-prefixed upper-case hex, the form a firmware engineer reads registers in.
#pragma once

#include <cstdint>
#include <string>

namespace smmsim {

// Digits pads with zeros to at least that many hex digits.
std::string Hex(uint64_t Value, int Digits = 0);

}  // namespace smmsim
