// What stands between the driver and the board's devices: every port,
// memory-mapped and CPUID access is routed to the chipset model or to physical
// memory here, traced, and checked against the board's map. Both engines and
// the SmmIo service come through it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/HardwareAccess.h"

namespace smmsim {

class ChipsetModel;
class PhysicalMemory;
class TraceLog;

enum class IoPath { Direct, SmmIo };

class Bus {
 public:
  Bus(ChipsetModel& Chipset, PhysicalMemory& Memory, TraceLog& Trace)
      : chipset_(Chipset), memory_(Memory), trace_(Trace) {}

  // Widths in bits: 8, 16 or 32.
  uint32_t IoRead(IoPath Path, unsigned Width, uint16_t Port);
  void IoWrite(IoPath Path, unsigned Width, uint16_t Port, uint32_t Value);
  // An access that failed before it reached any device (an injected SmmIo
  // failure): traced with its status and no value.
  void IoFailed(IoPath Path, bool Write, unsigned Width, uint16_t Port, EFI_STATUS Status);
  uint32_t MmioRead(unsigned Width, uint64_t Address);
  void MmioWrite(unsigned Width, uint64_t Address, uint32_t Value);
  CpuidResult Cpuid(uint32_t Leaf, uint32_t SubLeaf);

 private:
  // Value null: the access failed with Status.
  void TraceIo(const char* Op, IoPath Path, unsigned Width, uint16_t Port,
               std::optional<uint32_t> Value, std::optional<EFI_STATUS> Status = std::nullopt);
  void TraceMmio(const char* Op, unsigned Width, uint64_t Address, uint32_t Value);

  ChipsetModel& chipset_;
  PhysicalMemory& memory_;
  TraceLog& trace_;
};

}  // namespace smmsim
