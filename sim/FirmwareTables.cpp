// The guest tables: the system table with its boot and runtime services, the
// SMM system table, the protocols and the HOB list; the two protocol lookups,
// GetSmstLocation and the SMM configuration table they lead to.
#include <algorithm>
#include <type_traits>

#include "platform/Guids.h"
#include "platform/PciSaveProtocol.h"
#include "platform/PiSmm.h"
#include "sim/FirmwareCore.h"
#include "sim/HobList.h"
#include "sim/Trace.h"

namespace smmsim {
namespace {

// Builds in guest memory the tables and protocols a driver starts from, and answers the lookups
// that lead to them. InstallTables must run first: it sets smst_, smm_table_array_ and
// interfaces_, which the lookups and the configuration-table code depend on. Function pointers in
// the tables are addresses supplied by the engine for each service. The SMM configuration table
// exists twice: smm_tables_ is the master copy, and WriteSmmTableCount copies it to the guest
// after a change.
constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249;      // "IBI SYST"
constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544F4F42;     // "BOOTSERV"
constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544E5552;  // "RUNTSERV"
constexpr uint64_t SMM_SMST_SIGNATURE = 0x54534D53;                      // "SMST"
// The major version sits in the upper 16 bits and the minor one in the lower: 2 and 70 stand for
// UEFI 2.7.
constexpr uint32_t TABLE_REVISION = (2u << 16) | 70;
// Fixes the size of the guest array, which is allocated once; SmmInstallConfigurationTable refuses
// a new entry beyond it.
constexpr size_t SMM_TABLE_CAPACITY = 32;
constexpr uint64_t LOCK_BOX_SIGNATURE = 0x34365F424B434F4C;  // "LOCKB_64"

struct ProtocolGuid {
  Protocol Which;
  const EFI_GUID* Guid;
  bool Smm;  // found through SmmLocateProtocol, else through LocateProtocol
};

// A new protocol needs a row here as well as an entry in Built; without the row LocateProtocol
// cannot match its GUID.
constexpr ProtocolGuid PROTOCOLS[] = {
    {Protocol::SmmBase2, &gEfiSmmBase2ProtocolGuid, false},
    {Protocol::S3SaveState, &gEfiS3SmmSaveStateProtocolGuid, true},
    {Protocol::PciSave, &gPciSaveProtocolGuid, true},
    {Protocol::PowerButtonDispatch, &gEfiSmmPowerButtonDispatch2ProtocolGuid, true},
    {Protocol::SxDispatch, &gEfiSmmSxDispatch2ProtocolGuid, true},
    {Protocol::SwDispatch, &gEfiSmmSwDispatch2ProtocolGuid, true},
};

// Gives a guest address the pointer type a table field wants. The result is a value to store and
// must not be dereferenced on the host.
template <typename Pointer>
Pointer As(uint64_t Address) {
  return reinterpret_cast<Pointer>(static_cast<uintptr_t>(Address));
}

// The tables the board builds; each service's row names one of them.
template <typename Table>
constexpr bool BUILT =
    std::is_same_v<Table, EFI_BOOT_SERVICES> || std::is_same_v<Table, EFI_RUNTIME_SERVICES> ||
    std::is_same_v<Table, EFI_SMM_SYSTEM_TABLE2> || std::is_same_v<Table, EFI_SMM_BASE2_PROTOCOL> ||
    std::is_same_v<Table, EFI_S3_SMM_SAVE_STATE_PROTOCOL> ||
    std::is_same_v<Table, PCI_SAVE_PROTOCOL> ||
    std::is_same_v<Table, EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL> ||
    std::is_same_v<Table, EFI_SMM_SX_DISPATCH2_PROTOCOL> ||
    std::is_same_v<Table, EFI_SMM_SW_DISPATCH2_PROTOCOL>;
#define SERVICE(Id, Name, Owner, Field, Tail) \
  static_assert(BUILT<Owner>, #Id "'s table is one the board does not build");
#include "sim/Services.def"

// Sets every pointer of Into that a service's row names to that service.
template <typename Table>
void PointAtServices(Table& Into, Engine& Calls) {
#define SERVICE(Id, Name, Owner, Field, Tail)                                 \
  if constexpr (std::is_same_v<Table, Owner>) {                               \
    Into.Field = As<decltype(Into.Field)>(Calls.ServiceAddress(Service::Id)); \
  }
#include "sim/Services.def"
}

}  // namespace

// --- Tables -------------------------------------------------------------------------

// One protocol interface with its services pointed at, placed in guest memory.
template <typename ProtocolTable>
uint64_t FirmwareCore::PlaceProtocol(ProtocolTable& Table) {
  PointAtServices(Table, engine_);
  return Place(&Table, sizeof Table);
}

uint64_t FirmwareCore::InstallTables() {
  InstallSmmTables();
  if (config_.lockbox_preinstalled) InstallForeignLockBox();
  return InstallSystemTable();
}

void FirmwareCore::InstallSmmTables() {
  auto Present = [this](Protocol Which) {
    return std::find(config_.absent_protocols.begin(), config_.absent_protocols.end(), Which) ==
           config_.absent_protocols.end();
  };

  // The SMM system table first: the SMM base protocol hands out its address.
  smm_table_array_ = engine_.Allocate(SMM_TABLE_CAPACITY * sizeof(EFI_CONFIGURATION_TABLE));
  EFI_SMM_SYSTEM_TABLE2 Smst{};
  Smst.Hdr.Signature = SMM_SMST_SIGNATURE;
  Smst.Hdr.Revision = TABLE_REVISION;
  Smst.Hdr.HeaderSize = sizeof Smst;
  PointAtServices(Smst, engine_);
  Smst.NumberOfCpus = 1;
  Smst.SmmConfigurationTable = As<EFI_CONFIGURATION_TABLE*>(smm_table_array_);
  smst_ = Place(&Smst, sizeof Smst);

  // Every protocol is built, so that guest addresses do not depend on which
  // ones a scenario leaves out; only the present ones can be located.
  std::map<Protocol, uint64_t> Built;
  EFI_SMM_BASE2_PROTOCOL Base{};
  Built[Protocol::SmmBase2] = PlaceProtocol(Base);
  EFI_S3_SMM_SAVE_STATE_PROTOCOL SaveState{};
  Built[Protocol::S3SaveState] = PlaceProtocol(SaveState);
  PCI_SAVE_PROTOCOL PciSave{};
  Built[Protocol::PciSave] = PlaceProtocol(PciSave);
  EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL PowerButton{};
  Built[Protocol::PowerButtonDispatch] = PlaceProtocol(PowerButton);
  EFI_SMM_SX_DISPATCH2_PROTOCOL Sx{};
  Built[Protocol::SxDispatch] = PlaceProtocol(Sx);
  EFI_SMM_SW_DISPATCH2_PROTOCOL Sw{};
  Sw.MaximumSwiValue = SW_SMI_MAXIMUM;
  Built[Protocol::SwDispatch] = PlaceProtocol(Sw);
  for (const auto& [Which, Address] : Built) {
    if (Present(Which)) {
      interfaces_[Which] = Address;
    }
  }
}

void FirmwareCore::InstallForeignLockBox() {
  // Another image's lock-box context: a signature and an empty list head.
  const uint64_t ListHead = engine_.Allocate(16);
  WriteU64(ListHead, ListHead);
  WriteU64(ListHead + 8, ListHead);
  const uint64_t Context[2] = {LOCK_BOX_SIGNATURE, ListHead};
  smm_tables_.push_back({gLockBoxContextGuid, Place(Context, sizeof Context), sizeof Context});
  WriteSmmTableCount();
}

uint64_t FirmwareCore::InstallSystemTable() {
  EFI_BOOT_SERVICES BootServices{};
  BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices.Hdr.Revision = TABLE_REVISION;
  BootServices.Hdr.HeaderSize = sizeof BootServices;
  PointAtServices(BootServices, engine_);

  EFI_RUNTIME_SERVICES RuntimeServices{};
  RuntimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices.Hdr.Revision = TABLE_REVISION;
  RuntimeServices.Hdr.HeaderSize = sizeof RuntimeServices;
  PointAtServices(RuntimeServices, engine_);

  EFI_SYSTEM_TABLE System{};
  System.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  System.Hdr.Revision = TABLE_REVISION;
  System.Hdr.HeaderSize = sizeof System;
  const std::u16string Vendor = u"smmsim";
  System.FirmwareVendor =
      As<CHAR16*>(Place(Vendor.c_str(), (Vendor.size() + 1) * sizeof(char16_t)));
  System.BootServices = As<EFI_BOOT_SERVICES*>(Place(&BootServices, sizeof BootServices));
  System.RuntimeServices =
      As<EFI_RUNTIME_SERVICES*>(Place(&RuntimeServices, sizeof RuntimeServices));
  const std::vector<uint8_t> Hobs = BuildHobList(config_.hobs, memory_);
  if (config_.hob_list) {
    EFI_CONFIGURATION_TABLE Entry{};
    Entry.VendorGuid = gEfiHobListGuid;
    Entry.VendorTable = As<VOID*>(Place(Hobs.data(), Hobs.size()));
    System.NumberOfTableEntries = 1;
    System.ConfigurationTable = As<EFI_CONFIGURATION_TABLE*>(Place(&Entry, sizeof Entry));
  }
  return Place(&System, sizeof System);
}

// Rewrites all entries from smm_tables_ and then the count. After one of three entries is erased,
// slots 0 and 1 are rewritten and the count becomes 2; slot 2 keeps its old bytes, which the count
// now excludes.
void FirmwareCore::WriteSmmTableCount() {
  for (size_t Index = 0; Index < smm_tables_.size(); ++Index) {
    EFI_CONFIGURATION_TABLE Entry{};
    Entry.VendorGuid = smm_tables_[Index].guid;
    Entry.VendorTable = As<VOID*>(smm_tables_[Index].table);
    engine_.Write(smm_table_array_ + Index * sizeof Entry, &Entry, sizeof Entry);
  }
  WriteU64(smst_ + offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries), smm_tables_.size());
}

// --- Protocol lookup --------------------------------------------------------------------

EFI_STATUS FirmwareCore::LocateProtocol(bool Smm, uint64_t GuidAddress, uint64_t Interface) {
  // The SMM lookup may be used inside a handler; only the boot service counts as a call-out.
  if (!Smm) {
    CheckCallOut("LocateProtocol");
  }
  TraceFields Record = CallRecord(Smm ? "SmmLocateProtocol" : "LocateProtocol");
  const std::optional<EFI_GUID> Guid = ReadGuid(GuidAddress);
  Record.Guid("guid", Guid);
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (injected_) {
    // a failed call finds nothing and writes nothing
  } else if (!Guid || Interface == 0) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    uint64_t Found = 0;
    for (const ProtocolGuid& Entry : PROTOCOLS) {
      // The Smm flag keeps the two lookups apart: asking SmmLocateProtocol for the SMM base
      // protocol finds nothing, even when it is present.
      if (Entry.Smm == Smm && GuidEquals(*Entry.Guid, *Guid) && interfaces_.count(Entry.Which)) {
        Found = interfaces_[Entry.Which];
      }
    }
    // A protocol that is not found writes 0 over the caller's pointer, whereas an injected failure
    // or a bad argument leaves it untouched.
    WriteU64(Interface, Found);
    Status = Found != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  return EndCall(Record, Status);
}

EFI_STATUS FirmwareCore::GetSmstLocation(uint64_t SmstOut) {
  TraceFields Record = CallRecord("GetSmstLocation");
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  // Under an injected failure nothing is written, and EndCall replaces the EFI_INVALID_PARAMETER
  // set above with the injected status.
  if (SmstOut != 0 && !injected_) {
    WriteU64(SmstOut, smst_);
    Status = EFI_SUCCESS;
  }
  return EndCall(Record, Status);
}

// --- SMM configuration table ------------------------------------------------------------------

EFI_STATUS FirmwareCore::SmmInstallConfigurationTable(uint64_t GuidAddress, uint64_t Table,
                                                      uint64_t TableSize) {
  TraceFields Record = CallRecord("SmmInstallConfigurationTable");
  const std::optional<EFI_GUID> Guid = ReadGuid(GuidAddress);
  Record.Guid("guid", Guid).Number("size", TableSize);
  EFI_STATUS Status = EFI_SUCCESS;
  // Testing Guid inside the predicate keeps an empty optional from being dereferenced; the search
  // then simply finds nothing.
  auto Existing = std::find_if(
      smm_tables_.begin(), smm_tables_.end(),
      [&](const ConfigTableEntry& Entry) { return Guid && GuidEquals(Entry.guid, *Guid); });
  if (injected_) {
    // Set here although EndCall would apply it anyway, because the test of Status below decides
    // whether the guest copy is rewritten.
    Status = *injected_;  // the table stays as it is
  } else if (!Guid) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Existing != smm_tables_.end()) {
    // A null Table for a known GUID removes the entry. Any other value replaces it in place, which
    // keeps its slot and works even when the table is full.
    if (Table == 0) {
      smm_tables_.erase(Existing);
    } else {
      *Existing = {*Guid, Table, TableSize};
    }
  } else if (Table == 0) {
    // There is nothing to remove: a null Table came with a GUID that is not installed.
    Status = EFI_NOT_FOUND;
  } else if (smm_tables_.size() == SMM_TABLE_CAPACITY) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    smm_tables_.push_back({*Guid, Table, TableSize});  // the pointer is kept, not the data
  }
  // Failed calls changed nothing in smm_tables_, so the guest copy still matches and is left
  // alone.
  if (Status == EFI_SUCCESS) {
    WriteSmmTableCount();
  }
  return EndCall(Record, Status);
}

}  // namespace smmsim
