// The board's side of the driver's hardware-access layer: every access goes
// to the live board's bus, which routes, traces and checks it.
#include "platform/HardwareAccess.h"

#include "sim/Board.h"
#include "sim/Bus.h"

namespace {

smmsim::Bus& LiveBus() { return smmsim::Board::Current().GetBus(); }

}  // namespace

UINT8 MmioRead8(UINT64 Address) { return static_cast<UINT8>(LiveBus().MmioRead(8, Address)); }
UINT16 MmioRead16(UINT64 Address) { return static_cast<UINT16>(LiveBus().MmioRead(16, Address)); }
UINT32 MmioRead32(UINT64 Address) { return LiveBus().MmioRead(32, Address); }
void MmioWrite8(UINT64 Address, UINT8 Value) { LiveBus().MmioWrite(8, Address, Value); }
void MmioWrite16(UINT64 Address, UINT16 Value) { LiveBus().MmioWrite(16, Address, Value); }
void MmioWrite32(UINT64 Address, UINT32 Value) { LiveBus().MmioWrite(32, Address, Value); }

UINT8 IoRead8(UINT16 Port) {
  return static_cast<UINT8>(LiveBus().IoRead(smmsim::IoPath::Direct, 8, Port));
}
UINT16 IoRead16(UINT16 Port) {
  return static_cast<UINT16>(LiveBus().IoRead(smmsim::IoPath::Direct, 16, Port));
}
UINT32 IoRead32(UINT16 Port) { return LiveBus().IoRead(smmsim::IoPath::Direct, 32, Port); }
void IoWrite8(UINT16 Port, UINT8 Value) {
  LiveBus().IoWrite(smmsim::IoPath::Direct, 8, Port, Value);
}
void IoWrite16(UINT16 Port, UINT16 Value) {
  LiveBus().IoWrite(smmsim::IoPath::Direct, 16, Port, Value);
}
void IoWrite32(UINT16 Port, UINT32 Value) {
  LiveBus().IoWrite(smmsim::IoPath::Direct, 32, Port, Value);
}

CpuidResult ExecuteCpuid(UINT32 Leaf, UINT32 SubLeaf) { return LiveBus().Cpuid(Leaf, SubLeaf); }

VOID* PhysicalAddressToPointer(EFI_PHYSICAL_ADDRESS Address) {
  return smmsim::Board::Current().PhysicalToHost(Address);
}
