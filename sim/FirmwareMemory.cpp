// The memory and I/O services: AllocatePages (the pages the board grants),
// SmmAllocatePool and SmmIo, which reaches the ports through the bus.
#include "platform/PiSmm.h"
#include "sim/Bus.h"
#include "sim/FirmwareCore.h"
#include "sim/PhysicalMemory.h"
#include "sim/Trace.h"

namespace smmsim {
namespace {

// Grants pages, hands out pool and carries SMM port accesses to the bus, with sizes and port
// ranges bounded before anything is touched. The two allocation services write their result
// through a guest pointer and close with a trace record; SmmIo makes no call record and leaves its
// accesses to the bus. Under an injected failure the allocations are skipped, while SmmIo still
// reports each access to the bus as failed.
constexpr uint64_t POOL_LIMIT = 16u << 20;
constexpr uint64_t GRANT_PAGES_LIMIT = 0x40000;  // 1 GiB

unsigned SmmIoWidthBits(uint64_t Width) {
  switch (Width) {
    case SMM_IO_UINT8: return 8;
    case SMM_IO_UINT16: return 16;
    case SMM_IO_UINT32: return 32;
    default: return 0;
  }
}

}  // namespace

// --- Memory -------------------------------------------------------------------------------

EFI_STATUS FirmwareCore::AllocatePages(uint32_t Type, uint32_t MemoryType, uint64_t Pages,
                                       uint64_t Memory) {
  CheckCallOut("AllocatePages");
  TraceFields Record = CallRecord("AllocatePages");
  Record.Number("type", Type).Number("memory_type", MemoryType).Number("pages", Pages);
  // The word at Memory is input as well as output: for AllocateMaxAddress it holds the highest
  // address allowed.
  const std::optional<uint64_t> AddressIn =
      Memory != 0 ? std::optional<uint64_t>(ReadU64(Memory)) : std::nullopt;
  Record.Maybe("address_in", AddressIn);

  EFI_STATUS Status = EFI_SUCCESS;
  const MemoryRegion* Region = nullptr;
  if (injected_) {
    // nothing is granted, and the address goes back as it came
  } else if (!AddressIn || Type > AllocateAddress) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Pages == 0 || Pages > GRANT_PAGES_LIMIT) {
    Status = EFI_OUT_OF_RESOURCES;
  } else if (config_.allocate_pages_zero) {
    // Tested before AllocateAddress is refused, so with this setting that type is granted too, and
    // the status stays EFI_SUCCESS.
    Region = &memory_.GrantAt(0, Pages);
  } else if (Type == AllocateAddress) {
    Status = EFI_NOT_FOUND;  // the board hands out addresses of its own choosing only
  } else {
    // Only AllocateMaxAddress uses the caller's word as the limit; for AllocateAnyPages it is
    // ignored and the limit is MAX_ADDRESS_BELOW_4G.
    Region = memory_.Grant(Pages, Type == AllocateMaxAddress ? *AddressIn : MAX_ADDRESS_BELOW_4G);
    Status = Region ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  // A region is set only on paths where AddressIn was read, so Memory is not null here.
  if (Region) {
    WriteU64(Memory, Region->address);
    grants_.push_back({Region->address, Pages});
  }
  // Without a grant the caller's word is unchanged, so the address that came in is also the one
  // recorded as going out.
  Record.Maybe("address_out", AddressIn
                                  ? std::optional<uint64_t>(Region ? Region->address : *AddressIn)
                                  : std::nullopt);
  return EndCall(Record, Status);
}

EFI_STATUS FirmwareCore::SmmAllocatePool(uint32_t PoolType, uint64_t Size, uint64_t Buffer) {
  TraceFields Record = CallRecord("SmmAllocatePool");
  Record.Number("pool_type", PoolType).Number("size", Size);
  EFI_STATUS Status = EFI_SUCCESS;
  if (injected_) {
    // no pool is handed out
  } else if (Buffer == 0) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Size > POOL_LIMIT) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    // A request for 0 bytes gets a block of 1 byte, so a successful call still yields an allocated
    // address.
    WriteU64(Buffer, AllocateFilled(Size == 0 ? 1 : Size));
  }
  return EndCall(Record, Status);
}

// --- SmmIo ---------------------------------------------------------------------------------------

EFI_STATUS FirmwareCore::SmmIo(bool Write, uint64_t Width, uint64_t Address, uint64_t Count,
                               uint64_t Buffer) {
  const unsigned Bits = SmmIoWidthBits(Width);
  const uint64_t Bytes = Bits / 8;
  constexpr uint64_t PORT_SPACE = 0x10000;
  // The order matters: Bits == 0 stops before the division by zero, and the Address test keeps the
  // subtraction from wrapping. At port 0xFFFE one 16-bit access fits (2 / 2 = 1) but no 32-bit one
  // (2 / 4 = 0). A Count of 0 passes and does nothing.
  if (Bits == 0 || Buffer == 0 || Address >= PORT_SPACE || Count > (PORT_SPACE - Address) / Bytes) {
    return injected_.value_or(EFI_INVALID_PARAMETER);
  }
  for (uint64_t Index = 0; Index < Count; ++Index) {
    const uint16_t Port = static_cast<uint16_t>(Address + Index * Bytes);
    // Starts at zero because an 8- or 16-bit write fills only the low bytes from the guest buffer.
    uint32_t Value = 0;
    if (injected_) {
      bus_.IoFailed(IoPath::SmmIo, Write, Bits, Port, *injected_);  // the access reaches no device
    } else if (Write) {
      engine_.Read(Buffer + Index * Bytes, &Value, Bytes);
      bus_.IoWrite(IoPath::SmmIo, Bits, Port, Value);
    } else {
      Value = bus_.IoRead(IoPath::SmmIo, Bits, Port);
      engine_.Write(Buffer + Index * Bytes, &Value, Bytes);
    }
  }
  return injected_.value_or(EFI_SUCCESS);
}

}  // namespace smmsim
