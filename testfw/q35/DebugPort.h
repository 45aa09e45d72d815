// Lines for the host on QEMU's debug console, an I/O port that writes every
// byte it is given to a file of the host. Used by the q35 test firmware
// only; a board has no such port.
#pragma once

#include <stdint.h>

namespace debugport {

constexpr uint16_t DEBUG_PORT = 0x402;

inline void PutChar(char Character) {
  asm volatile("outb %0, %1" : : "a"(Character), "Nd"(DEBUG_PORT));
}

inline void Put(const char* Text) {
  for (; *Text != 0; ++Text) PutChar(*Text);
}

// 0x and the value's Digits low hexadecimal digits.
inline void PutHex(uint64_t Value, int Digits) {
  Put("0x");
  for (int Digit = Digits - 1; Digit >= 0; --Digit) {
    PutChar("0123456789ABCDEF"[(Value >> (4 * Digit)) & 0xF]);
  }
}

}  // namespace debugport
