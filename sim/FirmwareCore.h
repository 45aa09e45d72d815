// The firmware around the driver: system table, boot and runtime services,
// the SMM system table with SmmIo, the SMM base protocol, the three child
// dispatchers, the S3 save-state protocol and the PCI save protocol. Every
// service is implemented once, against guest addresses; the engine only
// carries calls in and out. Nothing kept or traced depends on host pointers.
//
// One class, one file per job:
//   FirmwareCore.cpp         service dispatch, guest-memory helpers, call records
//   FirmwareTables.cpp       the guest tables and protocols, protocol lookup,
//                            the SMM configuration table
//   FirmwareMemory.cpp       AllocatePages, SmmAllocatePool, SmmIo
//   FirmwareVariables.cpp    the variable store (GetVariable)
//   FirmwareDispatchers.cpp  the three SMM child dispatchers and their registrations
//   FirmwareRecorders.cpp    the S3 save-state and PCI save recorders
//   FirmwareState.cpp        what the firmware contributes to the state record
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Engine.h"
#include "sim/Scenario.h"
#include "sim/Trace.h"

namespace smmsim {

class Bus;
class ChipsetModel;
class PhysicalMemory;
class TraceLog;

struct Registration {
  enum class Kind { PowerButton, Sw, Sx };
  Kind kind;
  uint64_t handler;     // as the engine calls it
  uint32_t handler_id;  // equal for the same function, numbered from 1
  uint64_t context;     // the registered context pointer
  uint32_t phase = 0;   // power button, sx
  uint64_t value = 0;   // sw
  uint32_t type = 0;    // sx
  uint64_t handle = 0;
};

// "power-button", "sw" or "sx", as the trace and the state name them.
const char* RegistrationProtocolName(Registration::Kind Kind);
// The context fields of a registration as the Register record and the state
// list them; null when the context could not be read.
void AddContextFields(TraceFields& Record, const Registration& Entry, bool Known);

struct BootScriptRecord {
  uint64_t opcode;
  unsigned width;  // bits
  uint64_t address;
  uint64_t count;
  uint64_t value;
};

struct PciSaveRecord {
  uint32_t address;
  uint32_t flags;
  uint32_t value;
};

struct Grant {
  uint64_t address;
  uint64_t pages;
};

class FirmwareCore {
 public:
  FirmwareCore(const FirmwareConfig& Config, Engine& Engine, Bus& Bus, ChipsetModel& Chipset,
               PhysicalMemory& Memory, TraceLog& Trace);

  // Builds every table, protocol and the HOB list in guest memory; returns
  // the system table's address.
  uint64_t InstallTables();

  // One call of a service; Args in the service's argument order (Engine.h).
  EFI_STATUS Dispatch(Service Which, const uint64_t* Args, size_t Count);

  // How many times each service has been called since start-up began.
  const std::array<uint64_t, SERVICE_COUNT>& CallCounts() const { return calls_; }
  // Every service call since start-up began, in order.
  const std::vector<Service>& CallOrder() const { return call_order_; }

  // While an SMI handler runs, boot and runtime services must not be called.
  void SetInHandler(bool InHandler) { in_handler_ = InHandler; }

  // The guest address of a protocol's interface; 0 when the firmware lacks it.
  uint64_t Interface(Protocol Which) const {
    auto Found = interfaces_.find(Which);
    return Found != interfaces_.end() ? Found->second : 0;
  }
  const std::vector<Registration>& Registrations() const { return registrations_; }
  // A context whose Type differs from the registered one, for "sleep_raw".
  uint64_t ForgedSxContext(uint32_t Type, uint32_t Phase);

  // The state record's firmware fields, each an array as the state shows it,
  // through a JsonTextWriter or a JsonValueWriter (JsonText.h).
  template <class Writer>
  void WriteGrantedPagesState(Writer& Out) const;
  // "registrations", "smm_config_tables", "boot_script" and "pci_saves", keys
  // and values; the configuration tables are read in guest memory.
  template <class Writer>
  void WriteLaterState(Writer& Out);

 private:
  static constexpr uint64_t SW_SMI_MAXIMUM = 0xFF;

  EFI_STATUS LocateProtocol(bool Smm, uint64_t Guid, uint64_t Interface);
  EFI_STATUS AllocatePages(uint32_t Type, uint32_t MemoryType, uint64_t Pages, uint64_t Memory);
  EFI_STATUS GetVariable(uint64_t Name, uint64_t Guid, uint64_t Attributes, uint64_t DataSize,
                         uint64_t Data);
  EFI_STATUS SmmInstallConfigurationTable(uint64_t Guid, uint64_t Table, uint64_t TableSize);
  EFI_STATUS SmmIo(bool Write, uint64_t Width, uint64_t Address, uint64_t Count, uint64_t Buffer);
  EFI_STATUS SmmAllocatePool(uint32_t PoolType, uint64_t Size, uint64_t Buffer);
  EFI_STATUS GetSmstLocation(uint64_t Smst);
  EFI_STATUS Register(Registration::Kind Kind, uint64_t Handler, uint64_t Context, uint64_t Handle);
  EFI_STATUS BootScriptWrite(uint64_t OpCode, uint64_t Width, uint64_t Address, uint64_t Count,
                             uint64_t Buffer);
  EFI_STATUS PciSave(bool Save, uint64_t Record, uint64_t Buffer);

  // The status that firmware.fail gives the Nth call of the service, if any.
  std::optional<EFI_STATUS> InjectedStatus(Service Which, uint64_t Nth) const;

  bool SwValueTaken(uint64_t Value) const;
  void ReadContext(Registration& Entry);
  EFI_STATUS CheckContext(const Registration& Entry) const;
  void CheckCallOut(const char* Service);
  // A call's trace record: "kind": "call" and the service; the fields follow.
  static TraceFields CallRecord(const char* Service);
  // Closes a call: its status goes into Record, Record into the trace.
  EFI_STATUS EndCall(TraceFields& Record, EFI_STATUS Status);
  std::optional<EFI_GUID> ReadGuid(uint64_t Address);
  uint64_t ReadU64(uint64_t Address);
  uint32_t ReadU32(uint64_t Address);
  void WriteU64(uint64_t Address, uint64_t Value);
  uint64_t AllocateFilled(size_t Size);
  uint64_t Place(const void* Data, size_t Size);
  // The pieces of InstallTables, in the order their guest addresses are given.
  void InstallSmmTables();
  void InstallForeignLockBox();
  uint64_t InstallSystemTable();
  template <typename ProtocolTable>
  uint64_t PlaceProtocol(ProtocolTable& Table);
  void WriteSmmTableCount();
  uint32_t HandlerId(uint64_t Handler);

  struct ConfigTableEntry {
    EFI_GUID guid;
    uint64_t table;
    uint64_t size;
  };

  const FirmwareConfig& config_;
  Engine& engine_;
  Bus& bus_;
  ChipsetModel& chipset_;
  PhysicalMemory& memory_;
  TraceLog& trace_;
  bool in_handler_ = false;
  std::array<uint64_t, SERVICE_COUNT> calls_{};
  std::vector<Service> call_order_;
  // The status injected into the call in progress: the call then does nothing
  // but record itself.
  std::optional<EFI_STATUS> injected_;

  uint64_t smst_ = 0;
  uint64_t smm_table_array_ = 0;
  std::map<Protocol, uint64_t> interfaces_;  // present protocols only
  std::vector<ConfigTableEntry> smm_tables_;
  std::vector<Registration> registrations_;
  std::map<uint64_t, uint32_t> handler_ids_;
  std::vector<BootScriptRecord> boot_script_;
  std::vector<PciSaveRecord> pci_saves_;
  std::vector<Grant> grants_;
};

}  // namespace smmsim
