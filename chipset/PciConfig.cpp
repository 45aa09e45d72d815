// The memory-mapped PCI configuration registers of the register map.
#include "chipset/Chipset.h"
#include "platform/HardwareAccess.h"

UINT8 PciRead8(PciRegister8 Register) { return MmioRead8(Register.Address); }
UINT16 PciRead16(PciRegister16 Register) { return MmioRead16(Register.Address); }

void RegisterAccess::PciAndThenOr8(PciRegister8 Register, UINT8 AndMask, UINT8 OrValue) {
  UINT8 Value = MmioRead8(Register.Address);
  MmioWrite8(Register.Address, static_cast<UINT8>((Value & AndMask) | OrValue));
}
