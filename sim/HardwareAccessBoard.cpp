// The board's side of the driver's hardware-access layer: every access goes
// to the live board's bus, which routes, traces and checks it. Each one is
// board work done for the driver (FromDriver), so a call that runs out of its
// budget meanwhile ends when the access returns.
#include "platform/HardwareAccess.h"

#include "sim/Board.h"
#include "sim/Bus.h"
#include "sim/FaultGuard.h"

namespace {

using smmsim::FromDriver;

smmsim::Bus& LiveBus() { return smmsim::Board::Current().GetBus(); }

uint32_t MmioRead(unsigned Width, UINT64 Address) {
  return FromDriver([&] { return LiveBus().MmioRead(Width, Address); });
}
void MmioWrite(unsigned Width, UINT64 Address, uint32_t Value) {
  FromDriver([&] { LiveBus().MmioWrite(Width, Address, Value); });
}
uint32_t IoRead(unsigned Width, UINT16 Port) {
  return FromDriver([&] { return LiveBus().IoRead(smmsim::IoPath::Direct, Width, Port); });
}
void IoWrite(unsigned Width, UINT16 Port, uint32_t Value) {
  FromDriver([&] { LiveBus().IoWrite(smmsim::IoPath::Direct, Width, Port, Value); });
}

}  // namespace

UINT8 MmioRead8(UINT64 Address) { return static_cast<UINT8>(MmioRead(8, Address)); }
UINT16 MmioRead16(UINT64 Address) { return static_cast<UINT16>(MmioRead(16, Address)); }
UINT32 MmioRead32(UINT64 Address) { return MmioRead(32, Address); }
void MmioWrite8(UINT64 Address, UINT8 Value) { MmioWrite(8, Address, Value); }
void MmioWrite16(UINT64 Address, UINT16 Value) { MmioWrite(16, Address, Value); }
void MmioWrite32(UINT64 Address, UINT32 Value) { MmioWrite(32, Address, Value); }

UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(IoRead(8, Port)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(IoRead(16, Port)); }
UINT32 IoRead32(UINT16 Port) { return IoRead(32, Port); }
void IoWrite8(UINT16 Port, UINT8 Value) { IoWrite(8, Port, Value); }
void IoWrite16(UINT16 Port, UINT16 Value) { IoWrite(16, Port, Value); }
void IoWrite32(UINT16 Port, UINT32 Value) { IoWrite(32, Port, Value); }

CpuidResult ExecuteCpuid(UINT32 Leaf, UINT32 SubLeaf) {
  return FromDriver([&] { return LiveBus().Cpuid(Leaf, SubLeaf); });
}

VOID* PhysicalAddressToPointer(EFI_PHYSICAL_ADDRESS Address) {
  return FromDriver([&] { return smmsim::Board::Current().PhysicalToHost(Address); });
}
