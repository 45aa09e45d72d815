// The firmware services the board implements for the driver, each of which a
// scenario can make fail.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace smmsim {

// The services the firmware tables point at, in the order of their arguments
// as FirmwareCore::Dispatch takes them (the Microsoft x64 argument order).
enum class Service {
  LocateProtocol,                // Guid, Registration, Interface
  AllocatePages,                 // Type, MemoryType, Pages, Memory
  GetVariable,                   // Name, Guid, Attributes, DataSize, Data
  SmmInstallConfigurationTable,  // SystemTable, Guid, Table, TableSize
  SmmIoRead,                     // This, Width, Address, Count, Buffer
  SmmIoWrite,                    // This, Width, Address, Count, Buffer
  SmmAllocatePool,               // PoolType, Size, Buffer
  SmmLocateProtocol,             // Guid, Registration, Interface
  GetSmstLocation,               // This, Smst
  PowerButtonRegister,           // This, Handler, Context, Handle
  SwRegister,                    // This, Handler, Context, Handle
  SxRegister,                    // This, Handler, Context, Handle
  BootScriptWrite,               // This, OpCode, then for io-write: Width, Address, Count, Buffer
  PciSaveReadRegister,           // Record, Buffer
  PciSaveSaveRegister,           // Record, Buffer
  Count,
};

constexpr size_t SERVICE_COUNT = static_cast<size_t>(Service::Count);

// The name a scenario's firmware.fail and the fault sweep give the service:
// "LocateProtocol", "Sx.Register", "SmmIo.Read", ...
const char* ServiceName(Service Which);
std::optional<Service> ServiceNamed(std::string_view Name);

}  // namespace smmsim
