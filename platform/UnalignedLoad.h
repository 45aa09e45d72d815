// Loads of firmware-produced structures that may sit at any address. A HOB
// list is laid out by its producer's lengths: a HOB whose length is not a
// multiple of 8 leaves every HOB after it misaligned, and a load through a
// typed pointer to it would be undefined. Copying the bytes is defined at any
// alignment and compiles to plain loads.
#pragma once

#include "platform/Uefi.h"

template <class T>
inline T LoadUnaligned(const VOID* Address) {
  T Value;
  __builtin_memcpy(&Value, Address, sizeof Value);
  return Value;
}

template <class T>
inline T LoadUnaligned(const VOID* Base, UINTN Offset) {
  return LoadUnaligned<T>(static_cast<const UINT8*>(Base) + Offset);
}
