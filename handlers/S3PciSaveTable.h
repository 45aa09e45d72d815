// The PCI configuration registers that resume from S3 must restore, one
// packed 11-byte record per PCI function, ended by a single 0xFF byte.
#pragma once

#include "platform/Uefi.h"

// Bit k of mask byte j selects the 32-bit register at offset 32 * j + 4 * k of
// the function's first 256 bytes of configuration space.
struct S3PciSaveEntry {
  UINT8 Bus;
  UINT8 Device;    // low 5 bits used
  UINT8 Function;  // low 3 bits used
  UINT8 RegisterMask[8];
};
static_assert(sizeof(S3PciSaveEntry) == 11);

constexpr UINT8 S3_PCI_SAVE_TABLE_END = 0xFF;  // first byte of the end marker
constexpr UINTN S3_PCI_SAVE_ENTRY_COUNT = 31;

struct S3PciSaveTableLayout {
  S3PciSaveEntry Entries[S3_PCI_SAVE_ENTRY_COUNT];
  UINT8 EndMarker;
};
static_assert(sizeof(S3PciSaveTableLayout) ==
              S3_PCI_SAVE_ENTRY_COUNT * sizeof(S3PciSaveEntry) + sizeof(UINT8));

extern const S3PciSaveTableLayout S3PciSaveTable;
