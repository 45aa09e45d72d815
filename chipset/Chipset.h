// Chipset access routines: the PCI configuration registers of the map, PmBase
// and the PM block, private configuration, SmmIo port access, RTC registers
// and PCH identification.
#pragma once

#include "chipset/ChipsetRegisters.h"
#include "platform/Uefi.h"

// The memory-mapped configuration registers of the map.
UINT8 PciRead8(PciRegister8 Register);
UINT16 PciRead16(PciRegister16 Register);
void PciWrite8(PciRegister8 Register, UINT8 Value);

// I/O base of the ACPI power-management block; 0 until start-up sets it.
extern UINT16 PmBase;
void ReadPmBase();

// False while PmBase is 0, when the power-management controller did not answer.
// The block's registers are then not reachable, and ports relative to 0 belong
// to the legacy DMA controller and interrupt controller. So no access to the
// block is made: the accessors below then read 0 and write nothing, and a
// caller that records a port for later (the S3 boot script) checks this first.
bool PmBlockDecoded();

// The I/O port of a register of the block.
UINT16 PmIoPort(PmRegister16 Register);
UINT16 PmIoPort(PmRegister32 Register);

// The block's registers through direct port instructions. A modify is a read,
// the bits in ClearBits cleared, those in SetBits set, and a write-back.
UINT16 PmIoRead16(PmRegister16 Register);
UINT32 PmIoRead32(PmRegister32 Register);
void PmIoWrite16(PmRegister16 Register, UINT16 Value);
void PmIoModify16(PmRegister16 Register, UINT16 ClearBits, UINT16 SetBits);
void PmIoModify32(PmRegister32 Register, UINT32 ClearBits, UINT32 SetBits);

// The block's registers through the SmmIo service. An OR is a read, the bits
// in SetBits set, and a write-back. A read whose SmmIo call fails, or that
// finds no block decoded, returns an error and leaves *Value untouched, and an
// OR whose read fails writes nothing: a value that was never read must not
// reach a register.
EFI_STATUS PmSmmIoRead32(PmRegister32 Register, UINT32* Value);
void PmSmmIoWrite16(PmRegister16 Register, UINT16 Value);
void PmSmmIoWrite32(PmRegister32 Register, UINT32 Value);
void PmSmmIoOr16(PmRegister16 Register, UINT16 SetBits);
void PmSmmIoOr32(PmRegister32 Register, UINT32 SetBits);

EFI_STATUS ReadPrivateConfig(UINT8 PortId, UINT16 Offset, UINTN Width, VOID* Destination);
EFI_STATUS ModifyPrivateConfig32(UINT8 PortId, UINT16 Offset, UINT32 AndMask, UINT32 OrMask);

// Port access through the SmmIo service of the SMM system table (count 1). A
// read returns the service's status; after a failure *Value holds what it held.
EFI_STATUS SmmIoRead8(UINT16 Port, UINT8* Value);
EFI_STATUS SmmIoRead16(UINT16 Port, UINT16* Value);
EFI_STATUS SmmIoRead32(UINT16 Port, UINT32* Value);
void SmmIoWrite8(UINT16 Port, UINT8 Value);
void SmmIoWrite16(UINT16 Port, UINT16 Value);
void SmmIoWrite32(UINT16 Port, UINT32 Value);

// A read reports an error, and a write writes nothing, when a port read that
// the access depends on fails (the index port's kept bit, the data port).
EFI_STATUS ReadRtcRegister(UINT8 Index, UINT8* Value);
void WriteRtcRegister(UINT8 Index, UINT8 Value);

// Series and generation: 1, 2, or PCH_UNKNOWN (3, also "not yet known").
constexpr UINT32 PCH_SERIES_1 = 1;
constexpr UINT32 PCH_SERIES_2 = 2;
constexpr UINT32 PCH_GENERATION_1 = 1;
constexpr UINT32 PCH_GENERATION_2 = 2;
constexpr UINT32 PCH_UNKNOWN = 3;
extern UINT32 PchSeriesCache;
extern UINT32 PchGenerationCache;
UINT32 GetPchSeries();
UINT32 GetPchGeneration();
UINT8 GetPchMaxRootPorts();
