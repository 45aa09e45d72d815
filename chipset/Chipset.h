// Chipset access routines: the PCI configuration registers of the map, PmBase
// and the PM block, private configuration, SmmIo port access, RTC registers
// and PCH identification.
//
// One read-modify-write convention throughout, and-then-or: the register is
// read, ANDed with AndMask (so the bits the mask clears are cleared), ORed with
// OrValue (so the bits it sets are set) and written back. ~B_x clears bit x,
// KEEP_ALL_BITS and NO_BITS leave the one or the other step out. The masks are
// Bits of the register itself (ChipsetRegisters.h), so another register's bits
// do not compile.
#pragma once

#include "chipset/ChipsetRegisters.h"
#include "platform/Uefi.h"

// The routines beneath the typed ones, by register kind and width alone; only
// chipset/ and its tests call these directly.
namespace RegisterAccess {
void PciAndThenOr8(PciRegister8 Register, UINT8 AndMask, UINT8 OrValue);
void PmIoWrite16(PmRegister16 Register, UINT16 Value);
void PmIoAndThenOr16(PmRegister16 Register, UINT16 AndMask, UINT16 OrValue);
void PmIoAndThenOr32(PmRegister32 Register, UINT32 AndMask, UINT32 OrValue);
void PmSmmIoWrite16(PmRegister16 Register, UINT16 Value);
void PmSmmIoAndThenOr16(PmRegister16 Register, UINT16 AndMask, UINT16 OrValue);
void PmSmmIoAndThenOr32(PmRegister32 Register, UINT32 AndMask, UINT32 OrValue);
// Widths other than 1, 2 and 4 load nothing and leave Destination as it is.
EFI_STATUS ReadPrivateConfig(UINT8 PortId, UINT16 Offset, UINTN Width, VOID* Destination);
EFI_STATUS PrivateConfigAndThenOr32(PcrRegister32 Register, UINT32 AndMask, UINT32 OrValue);
void RtcAndThenOr(RtcRegister8 Register, UINT8 AndMask, UINT8 OrValue);
}  // namespace RegisterAccess

// --- PCI configuration registers of the map ---------------------------------------

UINT8 PciRead8(PciRegister8 Register);
UINT16 PciRead16(PciRegister16 Register);

template <RegisterOf<PciRegister8> R>
void PciAndThenOr8(R Register, BitsOf<R> AndMask, BitsOf<R> OrValue) {
  RegisterAccess::PciAndThenOr8(Register, AndMask, OrValue);
}

// --- The ACPI power-management block ------------------------------------------------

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

// The block's registers through direct port instructions.
UINT16 PmIoRead16(PmRegister16 Register);
UINT32 PmIoRead32(PmRegister32 Register);

template <RegisterOf<PmRegister16> R>
void PmIoWrite16(R Register, BitsOf<R> Value) {
  RegisterAccess::PmIoWrite16(Register, Value);
}
template <RegisterOf<PmRegister16> R>
void PmIoAndThenOr16(R Register, BitsOf<R> AndMask, BitsOf<R> OrValue) {
  RegisterAccess::PmIoAndThenOr16(Register, AndMask, OrValue);
}
template <RegisterOf<PmRegister32> R>
void PmIoAndThenOr32(R Register, BitsOf<R> AndMask, BitsOf<R> OrValue) {
  RegisterAccess::PmIoAndThenOr32(Register, AndMask, OrValue);
}

// The block's registers through the SmmIo service. A read whose SmmIo call
// fails, or that finds no block decoded, leaves the value unknown, and an
// and-then-or whose read fails writes nothing: a value that was never read
// must not reach a register.
template <RegisterOf<PmRegister16> R>
void PmSmmIoWrite16(R Register, BitsOf<R> Value) {
  RegisterAccess::PmSmmIoWrite16(Register, Value);
}
template <RegisterOf<PmRegister16> R>
void PmSmmIoAndThenOr16(R Register, BitsOf<R> AndMask, BitsOf<R> OrValue) {
  RegisterAccess::PmSmmIoAndThenOr16(Register, AndMask, OrValue);
}
template <RegisterOf<PmRegister32> R>
void PmSmmIoAndThenOr32(R Register, BitsOf<R> AndMask, BitsOf<R> OrValue) {
  RegisterAccess::PmSmmIoAndThenOr32(Register, AndMask, OrValue);
}

// Sleep entry through SmmIo: PM1_CNT read once, then written with the sleep
// type in place of the one it held, then once more with SLP_EN, which starts
// the transition; the type must be in place before. Both writes keep the other
// control bits as read, so when the read fails nothing is written.
void PmSmmIoEnterSleep(FieldValue<Pm1ControlSleepType> SleepType);

// --- Private configuration ------------------------------------------------------------

UINT16 PrivateConfigRead16(PcrRegister16 Register);

// Sideband writes are posted: the write is followed by a read that makes sure
// it has landed before the caller relies on it.
template <RegisterOf<PcrRegister32> R>
EFI_STATUS PrivateConfigAndThenOr32(R Register, BitsOf<R> AndMask, BitsOf<R> OrValue) {
  return RegisterAccess::PrivateConfigAndThenOr32(Register, AndMask, OrValue);
}

// --- SmmIo port access --------------------------------------------------------------

// Port access through the SmmIo service of the SMM system table (count 1). A
// read returns the service's status; after a failure *Value holds what it held.
EFI_STATUS SmmIoRead8(UINT16 Port, UINT8* Value);
EFI_STATUS SmmIoRead16(UINT16 Port, UINT16* Value);
EFI_STATUS SmmIoRead32(UINT16 Port, UINT32* Value);
void SmmIoWrite8(UINT16 Port, UINT8 Value);
void SmmIoWrite16(UINT16 Port, UINT16 Value);
void SmmIoWrite32(UINT16 Port, UINT32 Value);

// --- RTC registers --------------------------------------------------------------------

// Through SmmIo, keeping the index port's bit 7. A read reports an error, and
// a write writes nothing, when a port read that the access depends on fails
// (the index port's kept bit, the data port). Callers see plain numbers for
// the time, alarm and date registers; the clock holds them in BCD.
EFI_STATUS ReadRtcRegister(RtcRegister8 Register, UINT8* Value);
void WriteRtcRegister(RtcRegister8 Register, UINT8 Value);

// A read and a write-back through the two above; nothing is written when the
// read fails.
template <RegisterOf<RtcRegister8> R>
void RtcAndThenOr(R Register, BitsOf<R> AndMask, BitsOf<R> OrValue) {
  RegisterAccess::RtcAndThenOr(Register, AndMask, OrValue);
}

// Through the port instructions: the index, with bit 7 clear, then the byte as
// given, with no BCD conversion; for the status registers (A to D).
void RtcIoWrite(RtcRegister8 Register, UINT8 Value);

// --- PCH identification ---------------------------------------------------------------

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
