// The ACPI power-management I/O block: its base, read once at start-up, and
// the accessors through which every handler reaches its registers.
#include "chipset/Chipset.h"
#include "platform/HardwareAccess.h"

UINT16 PmBase;

// A power-management controller that does not answer leaves PmBase at 0.
// The base is kept as read; whether it places a usable block is
// PmBlockDecoded's.
void ReadPmBase() {
  if (PciRead16(PCH_PMC_VENDOR_ID) == V_PCI_VENDOR_ID_NONE) {
    return;
  }
  PmBase = PciRead16(PCH_PMC_PM_BASE) & B_PCH_PMC_PM_BASE_ADDRESS;
}

// A base above 0xFF00 leaves no room for the block below port 0x10000: the
// 16-bit port PmBase + 0x30 of base 0xFFFC is port 0x2C, another device's.
// Such a base is handled as no block at all, as 0 is.
bool PmBlockDecoded() { return PmBase != 0 && PmBase <= IO_PORT_SPACE_SIZE - PM_BLOCK_LENGTH; }

UINT16 PmIoPort(PmRegister16 Register) { return static_cast<UINT16>(PmBase + Register.Offset); }
UINT16 PmIoPort(PmRegister32 Register) { return static_cast<UINT16>(PmBase + Register.Offset); }

namespace {

// One shape for both paths: the port routine does the access, and nothing is
// accessed while no block is decoded.
template <typename Value, typename Register>
Value Read(Value (*PortRead)(UINT16), Register Which) {
  return PmBlockDecoded() ? PortRead(PmIoPort(Which)) : 0;
}

template <typename Value, typename Register>
void Write(void (*PortWrite)(UINT16, Value), Register Which, Value Written) {
  if (PmBlockDecoded()) PortWrite(PmIoPort(Which), Written);
}

template <typename Value, typename Register>
void AndThenOr(Value (*PortRead)(UINT16), void (*PortWrite)(UINT16, Value), Register Which,
               Value AndMask, Value OrValue) {
  if (PmBlockDecoded()) {
    Value Current = PortRead(PmIoPort(Which));
    PortWrite(PmIoPort(Which), static_cast<Value>((Current & AndMask) | OrValue));
  }
}

}  // namespace

// --- Direct port instructions ---------------------------------------------------

UINT16 PmIoRead16(PmRegister16 Register) { return Read(IoRead16, Register); }
UINT32 PmIoRead32(PmRegister32 Register) { return Read(IoRead32, Register); }
void RegisterAccess::PmIoWrite16(PmRegister16 Register, UINT16 Value) {
  Write(IoWrite16, Register, Value);
}

void RegisterAccess::PmIoAndThenOr16(PmRegister16 Register, UINT16 AndMask, UINT16 OrValue) {
  AndThenOr(IoRead16, IoWrite16, Register, AndMask, OrValue);
}

void RegisterAccess::PmIoAndThenOr32(PmRegister32 Register, UINT32 AndMask, UINT32 OrValue) {
  AndThenOr(IoRead32, IoWrite32, Register, AndMask, OrValue);
}

// --- Through SmmIo ----------------------------------------------------------------

namespace {

// The SmmIo service can fail a read; the value is then not known.
template <typename Value, typename Register>
EFI_STATUS CheckedRead(EFI_STATUS (*PortRead)(UINT16, Value*), Register Which, Value* Result) {
  return PmBlockDecoded() ? PortRead(PmIoPort(Which), Result) : EFI_UNSUPPORTED;
}

template <typename Value, typename Register>
void CheckedAndThenOr(EFI_STATUS (*PortRead)(UINT16, Value*), void (*PortWrite)(UINT16, Value),
                      Register Which, Value AndMask, Value OrValue) {
  Value Current;
  if (!EFI_ERROR(CheckedRead(PortRead, Which, &Current))) {
    PortWrite(PmIoPort(Which), static_cast<Value>((Current & AndMask) | OrValue));
  }
}

}  // namespace

void RegisterAccess::PmSmmIoWrite16(PmRegister16 Register, UINT16 Value) {
  Write(SmmIoWrite16, Register, Value);
}

void RegisterAccess::PmSmmIoAndThenOr16(PmRegister16 Register, UINT16 AndMask, UINT16 OrValue) {
  CheckedAndThenOr(SmmIoRead16, SmmIoWrite16, Register, AndMask, OrValue);
}

void RegisterAccess::PmSmmIoAndThenOr32(PmRegister32 Register, UINT32 AndMask, UINT32 OrValue) {
  CheckedAndThenOr(SmmIoRead32, SmmIoWrite32, Register, AndMask, OrValue);
}

void PmSmmIoEnterSleep(FieldValue<Pm1ControlSleepType> SleepType) {
  UINT32 Control;
  if (EFI_ERROR(CheckedRead(SmmIoRead32, R_PM1_CNT, &Control))) {
    return;
  }
  Control = (Control & ~B_PM1_CNT_SLP_TYP.Mask()) | PlaceIn(B_PM1_CNT_SLP_TYP, SleepType);
  Write(SmmIoWrite32, R_PM1_CNT, Control);
  Write(SmmIoWrite32, R_PM1_CNT, Control | B_PM1_CNT_SLP_EN);
}
