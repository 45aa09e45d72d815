// The native engine: the driver linked into this process. Guest addresses are
// host addresses, the firmware tables' function pointers are Microsoft-x64
// thunks into the firmware core, and every call into the driver runs under
// the fault guard.
#pragma once

#include <memory>
#include <vector>

#include "sim/DriverFaults.h"
#include "sim/Engine.h"

namespace smmsim {

class PhysicalMemory;

class NativeEngine final : public Engine {
 public:
  explicit NativeEngine(const PhysicalMemory& Memory);
  ~NativeEngine() override;

  void Read(uint64_t Address, void* Data, size_t Size) override;
  void Write(uint64_t Address, const void* Data, size_t Size) override;
  bool Readable(uint64_t Address, size_t Size) override;
  uint64_t Allocate(size_t Size) override;

  uint64_t ServiceAddress(Service Which) override;
  void LoadDriver() override;
  DriverCall CallEntry(uint64_t ImageHandle, uint64_t SystemTable) override;
  DriverCall CallHandler(uint64_t Handler, uint64_t DispatchHandle, uint64_t Context,
                         uint64_t CommBuffer, uint64_t CommBufferSize) override;
  std::pair<uint64_t, uint64_t> HostileCommBuffer() override;
  std::vector<uint8_t> ReadDriverRecord(DriverRecord Which) override;

  // For the thunks: the engine of the live board.
  static NativeEngine& Current();
  FirmwareCore& Firmware() { return *firmware_; }

 private:
  std::string DescribeFault(int Signal, uint64_t Address, MemoryAccess Access) const;

  const PhysicalMemory& memory_;
  bool Known(uint64_t Address, size_t Size) const;

  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  uint8_t* hostile_page_ = nullptr;
};

}  // namespace smmsim
