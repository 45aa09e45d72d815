/*
 * Turns each access into a device lookup followed by one of two outcomes: a trace record, or a
 * violation when nothing decodes the address. A read that nothing decodes returns all ones in its
 * width, and such a write is dropped, so the driver carries on either way. Memory-mapped addresses
 * are tried in a fixed order: the PCI Express window, the private configuration window, then
 * physical memory. The Bus keeps no state of its own beyond references to the chipset, memory and
 * trace.
 */
#include "sim/Bus.h"

#include <cstring>
#include <string>

#include "chipset/ChipsetRegisters.h"
#include "sim/ChipsetModel.h"
#include "sim/Hex.h"
#include "sim/PhysicalMemory.h"
#include "sim/Trace.h"

namespace smmsim {
namespace {

// What an access that no device answers returns: an undriven bus.
uint32_t Floating(unsigned Width) { return WidthMask(Width); }

bool InWindow(uint64_t Address, unsigned Width, uint64_t Base, uint64_t Size) {
  // The whole access must fit, not just its first byte: in a window of 0x1000 bytes a 32-bit
  // access passes at offset 0xFFC and fails at 0xFFD. Comparing offsets instead of end addresses
  // keeps an Address near the top of the 64-bit range from wrapping, but Size must be at least
  // Width / 8.
  return Address >= Base && Address - Base <= Size - Width / 8;
}

}  // namespace

void Bus::TraceIo(const char* Op, IoPath Path, unsigned Width, uint16_t Port,
                  std::optional<uint32_t> Value, std::optional<EFI_STATUS> Status) {
  // Checked before the record is built, so an unwanted trace costs no formatting.
  if (!trace_.Wanted()) {
    return;
  }
  trace_.Add(IoRecord(Op, Path == IoPath::Direct ? "direct" : "smmio", Width, Port, Value, Status));
}

void Bus::IoFailed(IoPath Path, bool Write, unsigned Width, uint16_t Port, EFI_STATUS Status) {
  TraceIo(Write ? "write" : "read", Path, Width, Port, std::nullopt, Status);
}

void Bus::TraceMmio(const char* Op, unsigned Width, uint64_t Address, uint32_t Value) {
  if (!trace_.Wanted()) {
    return;
  }
  trace_.Add(MmioRecord(Op, Width, Address, Value));
}

uint32_t Bus::IoRead(IoPath Path, unsigned Width, uint16_t Port) {
  std::optional<uint32_t> Value = chipset_.IoRead(Port, Width);
  if (!Value) {
    trace_.Violation("a " + std::to_string(Width) + "-bit read of I/O port " + Hex(Port) +
                     ", which no device of the board decodes");
    // Returning here skips TraceIo, so the violation stands in place of an ordinary read record.
    return Floating(Width);
  }
  TraceIo("read", Path, Width, Port, *Value);
  return *Value;
}

void Bus::IoWrite(IoPath Path, unsigned Width, uint16_t Port, uint32_t Value) {
  if (!chipset_.IoWrite(Port, Width, Value)) {
    trace_.Violation("a " + std::to_string(Width) + "-bit write of " + Hex(Value) +
                     " to I/O port " + Hex(Port) + ", which no device of the board decodes");
    return;
  }
  TraceIo("write", Path, Width, Port, Value);
}

uint32_t Bus::MmioRead(unsigned Width, uint64_t Address) {
  uint32_t Value = 0;
  if (InWindow(Address, Width, PCI_EXPRESS_BASE_ADDRESS, PCI_EXPRESS_WINDOW_SIZE)) {
    // The window offset is already the address word PciRead takes: 0xF8002 means bus 0, device 31,
    // function 0, register 2. An absent function still counts as decoded, so its all-ones answer
    // is traced as a normal read.
    Value = chipset_.PciRead(static_cast<uint32_t>(Address - PCI_EXPRESS_BASE_ADDRESS), Width);
  } else if (InWindow(Address, Width, PCH_PCR_BASE_ADDRESS, PRIVATE_CONFIG_WINDOW_SIZE)) {
    Value =
        chipset_.PrivateConfigRead(static_cast<uint32_t>(Address - PCH_PCR_BASE_ADDRESS), Width);
  } else if (const MemoryRegion* Region = memory_.Find(Address, Width / 8)) {
    // Only Width / 8 bytes are copied; on a little-endian host they land in the low end of the
    // zeroed Value, which leaves a narrow load zero-extended.
    std::memcpy(&Value, Region->host + (Address - Region->address), Width / 8);
    if (Region->kind == MemoryRegion::Kind::Granted) {
      return Value;  // plain memory is not traced
    }
  } else {
    trace_.Violation("a " + std::to_string(Width) + "-bit load from physical address " +
                     Hex(Address) + ", outside the board's register map and memory");
    return Floating(Width);
  }
  TraceMmio("read", Width, Address, Value);
  return Value;
}

void Bus::MmioWrite(unsigned Width, uint64_t Address, uint32_t Value) {
  if (InWindow(Address, Width, PCI_EXPRESS_BASE_ADDRESS, PCI_EXPRESS_WINDOW_SIZE)) {
    chipset_.PciWrite(static_cast<uint32_t>(Address - PCI_EXPRESS_BASE_ADDRESS), Width, Value);
  } else if (InWindow(Address, Width, PCH_PCR_BASE_ADDRESS, PRIVATE_CONFIG_WINDOW_SIZE)) {
    chipset_.PrivateConfigWrite(static_cast<uint32_t>(Address - PCH_PCR_BASE_ADDRESS), Width,
                                Value);
  } else if (const MemoryRegion* Region = memory_.Find(Address, Width / 8)) {
    std::memcpy(Region->host + (Address - Region->address), &Value, Width / 8);
    // The store has already happened; only its record is skipped. Regions of another kind go on to
    // TraceMmio.
    if (Region->kind == MemoryRegion::Kind::Granted) {
      return;
    }
  } else {
    trace_.Violation("a " + std::to_string(Width) + "-bit store of " + Hex(Value) +
                     " to physical address " + Hex(Address) +
                     ", outside the board's register map and memory");
    return;
  }
  TraceMmio("write", Width, Address, Value);
}

CpuidResult Bus::Cpuid(uint32_t Leaf, uint32_t SubLeaf) {
  const CpuidResult Result = chipset_.Cpuid(Leaf, SubLeaf);
  // A leaf the chipset does not model comes back as zeros and is recorded like the rest, not as a
  // violation.
  trace_.Add(TraceFields(TraceKind::Cpuid)
                 .Number("leaf", Leaf)
                 .Number("subleaf", SubLeaf)
                 .Number("eax", Result.Eax)
                 .Number("ebx", Result.Ebx)
                 .Number("ecx", Result.Ecx)
                 .Number("edx", Result.Edx)
                 .Finish());
  return Result;
}

}  // namespace smmsim
