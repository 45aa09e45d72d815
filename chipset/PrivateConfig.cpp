// The chipset's private configuration (sideband) register window.
#include "chipset/Chipset.h"
#include "platform/HardwareAccess.h"

// Port id and offset are ORed into the window, not added.
static UINT64 PrivateConfigAddress(UINT8 PortId, UINT16 Offset) {
  return PCH_PCR_BASE_ADDRESS | (static_cast<UINT64>(PortId) << PCR_PORT_ID_SHIFT) | Offset;
}

EFI_STATUS RegisterAccess::ReadPrivateConfig(UINT8 PortId, UINT16 Offset, UINTN Width,
                                             VOID* Destination) {
  UINT64 Address = PrivateConfigAddress(PortId, Offset);
  switch (Width) {
    case 1: *static_cast<UINT8*>(Destination) = MmioRead8(Address); break;
    case 2: *static_cast<UINT16*>(Destination) = MmioRead16(Address); break;
    case 4: *static_cast<UINT32*>(Destination) = MmioRead32(Address); break;
    default: break;
  }
  return EFI_SUCCESS;
}

UINT16 PrivateConfigRead16(PcrRegister16 Register) {
  UINT16 Value = 0;
  RegisterAccess::ReadPrivateConfig(Register.PortId, Register.Offset, sizeof(Value), &Value);
  return Value;
}

EFI_STATUS RegisterAccess::PrivateConfigAndThenOr32(PcrRegister32 Register, UINT32 AndMask,
                                                    UINT32 OrValue) {
  UINT32 Value = 0;
  EFI_STATUS Status = ReadPrivateConfig(Register.PortId, Register.Offset, sizeof(Value), &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MmioWrite32(PrivateConfigAddress(Register.PortId, Register.Offset), (Value & AndMask) | OrValue);
  MmioRead32(
      PrivateConfigAddress(R_PCR_WRITE_POSTING_FENCE.PortId, R_PCR_WRITE_POSTING_FENCE.Offset));
  return EFI_SUCCESS;
}
