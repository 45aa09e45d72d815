// The seam between the board and what runs the driver. The firmware core
// implements every service once, against guest addresses and the memory
// interface below; an engine supplies the memory, an address for each
// service's function pointer, and the calls into the driver. The native engine
// runs the driver linked into the host; an emulated engine runs the firmware
// image in a CPU emulator on the same board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Uefi.h"
#include "sim/Service.h"

namespace smmsim {

class FirmwareCore;

// Where, in the faulting page of a hostile CommBuffer, its size pointer
// points: a fault at or above it was a touch of CommBufferSize.
constexpr uint64_t HOSTILE_COMM_BUFFER_SIZE_OFFSET = 0x800;

class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  virtual void Read(uint64_t Address, void* Data, size_t Size) = 0;
  virtual void Write(uint64_t Address, const void* Data, size_t Size) = 0;
  // Whether Size bytes at Address can be read without a fault.
  virtual bool Readable(uint64_t Address, size_t Size) = 0;
  // Firmware-owned memory (tables, pool): 16-byte aligned, never given back.
  virtual uint64_t Allocate(size_t Size) = 0;
};

// The driver's module-level records that the state shows.
enum class DriverRecord { PchSetup, ServerSetupData };

struct DriverCall {
  std::optional<EFI_STATUS> status;  // nullopt: the call faulted
  std::string fault;                 // what happened, when it faulted
};

class Engine : public GuestMemory {
 public:
  // Where the engine sends every service call it carries in.
  void SetFirmware(FirmwareCore* Firmware) { firmware_ = Firmware; }

  // The value to store in a table's function pointer for this service.
  virtual uint64_t ServiceAddress(Service Which) = 0;
  // Puts every module-level variable of the driver back as a freshly loaded
  // image has it.
  virtual void LoadDriver() = 0;
  virtual DriverCall CallEntry(uint64_t ImageHandle, uint64_t SystemTable) = 0;
  virtual DriverCall CallHandler(uint64_t Handler, uint64_t DispatchHandle, uint64_t Context,
                                 uint64_t CommBuffer, uint64_t CommBufferSize) = 0;
  // A CommBuffer and CommBufferSize pointer into SMRAM whose every touch faults
  // and is reported as a touch of the CommBuffer.
  virtual std::pair<uint64_t, uint64_t> HostileCommBuffer() = 0;
  virtual std::vector<uint8_t> ReadDriverRecord(DriverRecord Which) = 0;

 protected:
  FirmwareCore* firmware_ = nullptr;
};

}  // namespace smmsim
