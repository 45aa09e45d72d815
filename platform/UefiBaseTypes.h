// The UEFI types whose size is the same in every processor mode: the
// fixed-width integers, characters, physical addresses, the GUID and the
// table header. Those
// that follow the mode (UINTN, pointers, EFI_STATUS) are in platform/Uefi.h,
// for x86-64; the q35 test firmware's IA32 PEIM defines them for itself.
#pragma once

#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
typedef uint8_t BOOLEAN;
typedef char16_t CHAR16;
typedef char CHAR8;
typedef void VOID;

static_assert(sizeof(CHAR16) == 2);

typedef UINT64 EFI_PHYSICAL_ADDRESS;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
