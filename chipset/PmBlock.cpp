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
void Modify(Value (*PortRead)(UINT16), void (*PortWrite)(UINT16, Value), Register Which,
            Value ClearBits, Value SetBits) {
  if (PmBlockDecoded()) {
    Value Current = PortRead(PmIoPort(Which));
    PortWrite(PmIoPort(Which), static_cast<Value>((Current & ~ClearBits) | SetBits));
  }
}

}  // namespace

// --- Direct port instructions ---------------------------------------------------

UINT16 PmIoRead16(PmRegister16 Register) { return Read(IoRead16, Register); }
UINT32 PmIoRead32(PmRegister32 Register) { return Read(IoRead32, Register); }
void PmIoWrite16(PmRegister16 Register, UINT16 Value) { Write(IoWrite16, Register, Value); }

void PmIoModify16(PmRegister16 Register, UINT16 ClearBits, UINT16 SetBits) {
  Modify(IoRead16, IoWrite16, Register, ClearBits, SetBits);
}

void PmIoModify32(PmRegister32 Register, UINT32 ClearBits, UINT32 SetBits) {
  Modify(IoRead32, IoWrite32, Register, ClearBits, SetBits);
}

// --- Through SmmIo ----------------------------------------------------------------

namespace {

// The SmmIo service can fail a read; the value is then not known.
template <typename Value, typename Register>
EFI_STATUS CheckedRead(EFI_STATUS (*PortRead)(UINT16, Value*), Register Which, Value* Result) {
  return PmBlockDecoded() ? PortRead(PmIoPort(Which), Result) : EFI_UNSUPPORTED;
}

template <typename Value, typename Register>
void CheckedOr(EFI_STATUS (*PortRead)(UINT16, Value*), void (*PortWrite)(UINT16, Value),
               Register Which, Value SetBits) {
  Value Current;
  if (!EFI_ERROR(CheckedRead(PortRead, Which, &Current))) {
    PortWrite(PmIoPort(Which), static_cast<Value>(Current | SetBits));
  }
}

}  // namespace

EFI_STATUS PmSmmIoRead32(PmRegister32 Register, UINT32* Value) {
  return CheckedRead(SmmIoRead32, Register, Value);
}
void PmSmmIoWrite16(PmRegister16 Register, UINT16 Value) { Write(SmmIoWrite16, Register, Value); }
void PmSmmIoWrite32(PmRegister32 Register, UINT32 Value) { Write(SmmIoWrite32, Register, Value); }

void PmSmmIoOr16(PmRegister16 Register, UINT16 SetBits) {
  CheckedOr(SmmIoRead16, SmmIoWrite16, Register, SetBits);
}

void PmSmmIoOr32(PmRegister32 Register, UINT32 SetBits) {
  CheckedOr(SmmIoRead32, SmmIoWrite32, Register, SetBits);
}
