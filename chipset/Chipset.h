// Chipset access routines: PmBase, private configuration, SmmIo port access,
// RTC registers and PCH identification.
#pragma once

#include "chipset/ChipsetRegisters.h"
#include "platform/Uefi.h"

// I/O base of the ACPI power-management block; 0 until start-up sets it.
extern UINT16 PmBase;
void ReadPmBase();
// False while PmBase is 0: the power-management registers are then not
// reachable, and ports relative to 0 belong to the legacy DMA controller and
// interrupt controller.
bool PmBlockDecoded();

EFI_STATUS ReadPrivateConfig(UINT8 PortId, UINT16 Offset, UINTN Width, VOID* Destination);
EFI_STATUS ModifyPrivateConfig32(UINT8 PortId, UINT16 Offset, UINT32 AndMask, UINT32 OrMask);

// Port access through the SmmIo service of the SMM system table (count 1).
UINT8 SmmIoRead8(UINT16 Port);
UINT16 SmmIoRead16(UINT16 Port);
UINT32 SmmIoRead32(UINT16 Port);
void SmmIoWrite8(UINT16 Port, UINT8 Value);
void SmmIoWrite16(UINT16 Port, UINT16 Value);
void SmmIoWrite32(UINT16 Port, UINT32 Value);

UINT8 ReadRtcRegister(UINT8 Index);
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
