// The driver's only way to the hardware: memory-mapped registers, I/O ports,
// CPUID, and plain memory at a physical address that firmware handed over.
// The firmware build implements these with the real instructions; the
// simulated board implements them on its chipset model. The SmmIo service of
// the SMM system table is the other path to ports and is not behind this.
#pragma once

#include "platform/Uefi.h"

// Exact-width volatile accesses, never split or merged.
UINT8 MmioRead8(UINT64 Address);
UINT16 MmioRead16(UINT64 Address);
UINT32 MmioRead32(UINT64 Address);
void MmioWrite8(UINT64 Address, UINT8 Value);
void MmioWrite16(UINT64 Address, UINT16 Value);
void MmioWrite32(UINT64 Address, UINT32 Value);

// Port instructions (in/out).
UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
void IoWrite8(UINT16 Port, UINT8 Value);
void IoWrite16(UINT16 Port, UINT16 Value);
void IoWrite32(UINT16 Port, UINT32 Value);

struct CpuidResult {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
};
CpuidResult ExecuteCpuid(UINT32 Leaf, UINT32 SubLeaf);

// Plain memory that firmware handed over by physical address (granted pages,
// an SMRAM region): the identity in firmware, the board's mapping on the host,
// where physical address 0 is as valid as any other.
VOID* PhysicalAddressToPointer(EFI_PHYSICAL_ADDRESS Address);
