// The chipset's private configuration (sideband) register window.
#include "chipset/Chipset.h"
#include "platform/HardwareAccess.h"

// Port id and offset are ORed into the window, not added.
static UINT64 PrivateConfigAddress(UINT8 PortId, UINT16 Offset) {
  return PCH_PCR_BASE_ADDRESS | (static_cast<UINT64>(PortId) << PCR_PORT_ID_SHIFT) | Offset;
}

// Widths other than 1, 2 and 4 load nothing and leave Destination as it is.
EFI_STATUS ReadPrivateConfig(UINT8 PortId, UINT16 Offset, UINTN Width, VOID* Destination) {
  UINT64 Address = PrivateConfigAddress(PortId, Offset);
  switch (Width) {
    case 1: *static_cast<UINT8*>(Destination) = MmioRead8(Address); break;
    case 2: *static_cast<UINT16*>(Destination) = MmioRead16(Address); break;
    case 4: *static_cast<UINT32*>(Destination) = MmioRead32(Address); break;
    default: break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ModifyPrivateConfig32(UINT8 PortId, UINT16 Offset, UINT32 AndMask, UINT32 OrMask) {
  UINT32 Value = 0;
  EFI_STATUS Status = ReadPrivateConfig(PortId, Offset, sizeof(UINT32), &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MmioWrite32(PrivateConfigAddress(PortId, Offset), (Value & AndMask) | OrMask);
  // Sideband writes are posted; this read makes sure the write has landed
  // before the caller relies on it.
  MmioRead32(PrivateConfigAddress(PID_WRITE_POSTING_FENCE, R_PCR_WRITE_POSTING_FENCE));
  return EFI_SUCCESS;
}
