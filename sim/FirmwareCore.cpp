#include "sim/FirmwareCore.h"

#include <algorithm>
#include <cstring>

#include "platform/Guids.h"
#include "platform/PciSaveProtocol.h"
#include "platform/PiSmm.h"
#include "sim/Bus.h"
#include "sim/ChipsetModel.h"
#include "sim/HobList.h"
#include "sim/PhysicalMemory.h"
#include "sim/Trace.h"

namespace smmsim {
namespace {

constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249;      // "IBI SYST"
constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544F4F42;     // "BOOTSERV"
constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544E5552;  // "RUNTSERV"
constexpr uint64_t SMM_SMST_SIGNATURE = 0x54534D53;                      // "SMST"
constexpr uint32_t TABLE_REVISION = (2u << 16) | 70;

constexpr uint64_t DISPATCH_HANDLE_BASE = 0x4000;  // handles are 0x4010, 0x4020, ...
constexpr uint64_t DISPATCH_HANDLE_STEP = 0x10;
constexpr size_t SMM_TABLE_CAPACITY = 32;
constexpr uint64_t POOL_LIMIT = 16u << 20;
constexpr uint64_t GRANT_PAGES_LIMIT = 0x40000;  // 1 GiB
constexpr uint64_t MAX_ADDRESS_BELOW_4G = 0xFFFFFFFF;
constexpr size_t VARIABLE_NAME_LIMIT = 1024;  // characters read before giving up on a name
constexpr UINT32 VARIABLE_ATTRIBUTES = 0x7;   // non-volatile, boot-service and runtime access
constexpr uint64_t SW_SMI_MAXIMUM = 0xFF;
constexpr uint64_t SW_SMI_ANY = ~uint64_t{0};
constexpr uint32_t PCI_FLAGS_WIDTH_SHIFT = 8;
constexpr uint32_t PCI_FLAGS_WIDTH_MASK = 0xF;
constexpr uint32_t PCI_ADDRESS_MASK = 0x0FFFFFFF;
constexpr uint64_t LOCK_BOX_SIGNATURE = 0x34365F424B434F4C;  // "LOCKB_64"

struct ProtocolGuid {
  Protocol Which;
  const EFI_GUID* Guid;
  bool Smm;  // found through SmmLocateProtocol, else through LocateProtocol
};

const ProtocolGuid Protocols[] = {
    {Protocol::SmmBase2, &gEfiSmmBase2ProtocolGuid, false},
    {Protocol::S3SaveState, &gEfiS3SmmSaveStateProtocolGuid, true},
    {Protocol::PciSave, &gPciSaveProtocolGuid, true},
    {Protocol::PowerButtonDispatch, &gEfiSmmPowerButtonDispatch2ProtocolGuid, true},
    {Protocol::SxDispatch, &gEfiSmmSxDispatch2ProtocolGuid, true},
    {Protocol::SwDispatch, &gEfiSmmSwDispatch2ProtocolGuid, true},
};

template <typename Pointer>
Pointer As(uint64_t Address) {
  return reinterpret_cast<Pointer>(static_cast<uintptr_t>(Address));
}

unsigned SmmIoWidthBits(uint64_t Width) {
  switch (Width) {
    case SMM_IO_UINT8: return 8;
    case SMM_IO_UINT16: return 16;
    case SMM_IO_UINT32: return 32;
    default: return 0;
  }
}

unsigned BootScriptWidthBits(uint64_t Width) {
  switch (Width) {
    case EfiBootScriptWidthUint8: return 8;
    case EfiBootScriptWidthUint16: return 16;
    case EfiBootScriptWidthUint32: return 32;
    case EfiBootScriptWidthUint64: return 64;
    default: return 0;
  }
}

std::u16string Utf16(const std::string& Ascii) {
  return std::u16string(Ascii.begin(), Ascii.end());
}

std::string Narrow(const std::u16string& Wide) {
  std::string Text;
  for (char16_t Char : Wide) {
    Text.push_back(Char < 0x80 ? static_cast<char>(Char) : '?');
  }
  return Text;
}

TraceRecord CallRecord(const char* Service) {
  TraceRecord Record;
  Record["kind"] = "call";
  Record["service"] = Service;
  return Record;
}

TraceRecord GuidJson(const std::optional<EFI_GUID>& Guid) {
  return Guid ? TraceRecord(GuidText(*Guid)) : TraceRecord(nullptr);
}

}  // namespace

const char* RegistrationProtocolName(Registration::Kind Kind) {
  switch (Kind) {
    case Registration::Kind::PowerButton: return "power-button";
    case Registration::Kind::Sw: return "sw";
    case Registration::Kind::Sx: return "sx";
  }
  return "";
}

void AddContextFields(nlohmann::ordered_json& Record, const Registration& Entry, bool Known) {
  auto Field = [Known](uint64_t Value) {
    return Known ? TraceRecord(Value) : TraceRecord(nullptr);
  };
  switch (Entry.kind) {
    case Registration::Kind::PowerButton: Record["phase"] = Field(Entry.phase); break;
    case Registration::Kind::Sw: Record["value"] = Field(Entry.value); break;
    case Registration::Kind::Sx:
      Record["type"] = Field(Entry.type);
      Record["phase"] = Field(Entry.phase);
      break;
  }
}

FirmwareCore::FirmwareCore(const FirmwareConfig& Config, Engine& Engine, Bus& Bus,
                           ChipsetModel& Chipset, PhysicalMemory& Memory, TraceLog& Trace)
    : config_(Config),
      engine_(Engine),
      bus_(Bus),
      chipset_(Chipset),
      memory_(Memory),
      trace_(Trace) {}

// --- Guest memory helpers ---------------------------------------------------------

std::optional<EFI_GUID> FirmwareCore::ReadGuid(uint64_t Address) {
  if (Address == 0) {
    return std::nullopt;
  }
  EFI_GUID Guid;
  engine_.Read(Address, &Guid, sizeof Guid);
  return Guid;
}

uint64_t FirmwareCore::ReadU64(uint64_t Address) {
  uint64_t Value;
  engine_.Read(Address, &Value, sizeof Value);
  return Value;
}

uint32_t FirmwareCore::ReadU32(uint64_t Address) {
  uint32_t Value;
  engine_.Read(Address, &Value, sizeof Value);
  return Value;
}

void FirmwareCore::WriteU64(uint64_t Address, uint64_t Value) {
  engine_.Write(Address, &Value, sizeof Value);
}

uint64_t FirmwareCore::AllocateFilled(size_t Size) {
  const uint64_t Address = engine_.Allocate(Size);
  std::vector<uint8_t> Fill(Size, MEMORY_FILL_PATTERN);
  engine_.Write(Address, Fill.data(), Size);
  return Address;
}

uint64_t FirmwareCore::Place(const void* Data, size_t Size) {
  const uint64_t Address = engine_.Allocate(Size);
  engine_.Write(Address, Data, Size);
  return Address;
}

// --- Tables -------------------------------------------------------------------------

uint64_t FirmwareCore::InstallTables() {
  auto Slot = [this](Service Which) { return engine_.ServiceAddress(Which); };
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
  Smst.SmmInstallConfigurationTable =
      As<EFI_SMM_INSTALL_CONFIGURATION_TABLE2>(Slot(Service::SmmInstallConfigurationTable));
  Smst.SmmIo.Io.Read = As<EFI_SMM_CPU_IO2>(Slot(Service::SmmIoRead));
  Smst.SmmIo.Io.Write = As<EFI_SMM_CPU_IO2>(Slot(Service::SmmIoWrite));
  Smst.SmmAllocatePool = As<EFI_ALLOCATE_POOL>(Slot(Service::SmmAllocatePool));
  Smst.NumberOfCpus = 1;
  Smst.SmmConfigurationTable = As<EFI_CONFIGURATION_TABLE*>(smm_table_array_);
  Smst.SmmLocateProtocol = As<EFI_LOCATE_PROTOCOL>(Slot(Service::SmmLocateProtocol));
  smst_ = Place(&Smst, sizeof Smst);

  std::map<Protocol, uint64_t> Built;
  EFI_SMM_BASE2_PROTOCOL Base{};
  Base.GetSmstLocation = As<EFI_SMM_GET_SMST_LOCATION2>(Slot(Service::GetSmstLocation));
  Built[Protocol::SmmBase2] = Place(&Base, sizeof Base);
  EFI_S3_SMM_SAVE_STATE_PROTOCOL SaveState{};
  SaveState.Write = As<EFI_S3_SAVE_STATE_WRITE>(Slot(Service::BootScriptWrite));
  Built[Protocol::S3SaveState] = Place(&SaveState, sizeof SaveState);
  PCI_SAVE_PROTOCOL PciSave{};
  PciSave.ReadRegister = As<PCI_SAVE_READ_REGISTER>(Slot(Service::PciSaveReadRegister));
  PciSave.SaveRegister = As<PCI_SAVE_SAVE_REGISTER>(Slot(Service::PciSaveSaveRegister));
  Built[Protocol::PciSave] = Place(&PciSave, sizeof PciSave);
  EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL PowerButton{};
  PowerButton.Register = As<EFI_SMM_POWER_BUTTON_REGISTER2>(Slot(Service::PowerButtonRegister));
  Built[Protocol::PowerButtonDispatch] = Place(&PowerButton, sizeof PowerButton);
  EFI_SMM_SX_DISPATCH2_PROTOCOL Sx{};
  Sx.Register = As<EFI_SMM_SX_REGISTER2>(Slot(Service::SxRegister));
  Built[Protocol::SxDispatch] = Place(&Sx, sizeof Sx);
  EFI_SMM_SW_DISPATCH2_PROTOCOL Sw{};
  Sw.Register = As<EFI_SMM_SW_REGISTER2>(Slot(Service::SwRegister));
  Sw.MaximumSwiValue = SW_SMI_MAXIMUM;
  Built[Protocol::SwDispatch] = Place(&Sw, sizeof Sw);
  for (const auto& [Which, Address] : Built) {
    if (Present(Which)) {
      interfaces_[Which] = Address;
    }
  }

  if (config_.lockbox_preinstalled) {
    // Another image's lock-box context: a signature and an empty list head.
    const uint64_t ListHead = engine_.Allocate(16);
    WriteU64(ListHead, ListHead);
    WriteU64(ListHead + 8, ListHead);
    const uint64_t Context[2] = {LOCK_BOX_SIGNATURE, ListHead};
    smm_tables_.push_back({gLockBoxContextGuid, Place(Context, sizeof Context), sizeof Context});
    WriteSmmTableCount();
  }

  EFI_BOOT_SERVICES BootServices{};
  BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices.Hdr.Revision = TABLE_REVISION;
  BootServices.Hdr.HeaderSize = sizeof BootServices;
  BootServices.AllocatePages = As<EFI_ALLOCATE_PAGES>(Slot(Service::AllocatePages));
  BootServices.LocateProtocol = As<EFI_LOCATE_PROTOCOL>(Slot(Service::LocateProtocol));

  EFI_RUNTIME_SERVICES RuntimeServices{};
  RuntimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices.Hdr.Revision = TABLE_REVISION;
  RuntimeServices.Hdr.HeaderSize = sizeof RuntimeServices;
  RuntimeServices.GetVariable = As<EFI_GET_VARIABLE>(Slot(Service::GetVariable));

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

void FirmwareCore::WriteSmmTableCount() {
  for (size_t Index = 0; Index < smm_tables_.size(); ++Index) {
    EFI_CONFIGURATION_TABLE Entry{};
    Entry.VendorGuid = smm_tables_[Index].guid;
    Entry.VendorTable = As<VOID*>(smm_tables_[Index].table);
    engine_.Write(smm_table_array_ + Index * sizeof Entry, &Entry, sizeof Entry);
  }
  WriteU64(smst_ + offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries), smm_tables_.size());
}

// --- Dispatch -------------------------------------------------------------------------

EFI_STATUS FirmwareCore::Dispatch(Service Which, const uint64_t* A, size_t Count) {
  auto Need = [Count](size_t N) { return Count >= N; };
  switch (Which) {
    case Service::LocateProtocol:
      return Need(3) ? LocateProtocol(false, A[0], A[2]) : EFI_INVALID_PARAMETER;
    case Service::AllocatePages:
      return Need(4) ? AllocatePages(static_cast<uint32_t>(A[0]), static_cast<uint32_t>(A[1]), A[2],
                                     A[3])
                     : EFI_INVALID_PARAMETER;
    case Service::GetVariable:
      return Need(5) ? GetVariable(A[0], A[1], A[2], A[3], A[4]) : EFI_INVALID_PARAMETER;
    case Service::SmmInstallConfigurationTable:
      return Need(4) ? SmmInstallConfigurationTable(A[1], A[2], A[3]) : EFI_INVALID_PARAMETER;
    case Service::SmmIoRead:
    case Service::SmmIoWrite:
      return Need(5) ? SmmIo(Which == Service::SmmIoWrite, static_cast<uint32_t>(A[1]), A[2], A[3],
                             A[4])
                     : EFI_INVALID_PARAMETER;
    case Service::SmmAllocatePool:
      return Need(3) ? SmmAllocatePool(static_cast<uint32_t>(A[0]), A[1], A[2])
                     : EFI_INVALID_PARAMETER;
    case Service::SmmLocateProtocol:
      return Need(3) ? LocateProtocol(true, A[0], A[2]) : EFI_INVALID_PARAMETER;
    case Service::GetSmstLocation: return Need(2) ? GetSmstLocation(A[1]) : EFI_INVALID_PARAMETER;
    case Service::PowerButtonRegister:
      return Need(4) ? Register(Registration::Kind::PowerButton, A[1], A[2], A[3])
                     : EFI_INVALID_PARAMETER;
    case Service::SwRegister:
      return Need(4) ? Register(Registration::Kind::Sw, A[1], A[2], A[3]) : EFI_INVALID_PARAMETER;
    case Service::SxRegister:
      return Need(4) ? Register(Registration::Kind::Sx, A[1], A[2], A[3]) : EFI_INVALID_PARAMETER;
    case Service::BootScriptWrite:
      if (!Need(2)) {
        return EFI_INVALID_PARAMETER;
      }
      return BootScriptWrite(static_cast<uint16_t>(A[1]), Need(3) ? static_cast<uint32_t>(A[2]) : 0,
                             Need(4) ? A[3] : 0, Need(5) ? A[4] : 0, Need(6) ? A[5] : 0);
    case Service::PciSaveReadRegister:
    case Service::PciSaveSaveRegister:
      return Need(2) ? PciSave(Which == Service::PciSaveSaveRegister, A[0], A[1])
                     : EFI_INVALID_PARAMETER;
    case Service::Count: break;
  }
  return EFI_UNSUPPORTED;
}

void FirmwareCore::CheckCallOut(const char* Service) {
  if (in_handler_) {
    trace_.Violation(std::string("an SMM call-out: the SMI handler called ") + Service +
                     ", a service outside SMM");
  }
}

// --- Protocol lookup --------------------------------------------------------------------

EFI_STATUS FirmwareCore::LocateProtocol(bool Smm, uint64_t GuidAddress, uint64_t Interface) {
  if (!Smm) {
    CheckCallOut("LocateProtocol");
  }
  TraceRecord Record = CallRecord(Smm ? "SmmLocateProtocol" : "LocateProtocol");
  const std::optional<EFI_GUID> Guid = ReadGuid(GuidAddress);
  Record["guid"] = GuidJson(Guid);
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (!Guid || Interface == 0) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    uint64_t Found = 0;
    for (const ProtocolGuid& Entry : Protocols) {
      if (Entry.Smm == Smm && GuidEquals(*Entry.Guid, *Guid) && interfaces_.count(Entry.Which)) {
        Found = interfaces_[Entry.Which];
      }
    }
    WriteU64(Interface, Found);
    Status = Found != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  Record["status"] = StatusJson(Status);
  trace_.Add(std::move(Record));
  return Status;
}

EFI_STATUS FirmwareCore::GetSmstLocation(uint64_t SmstOut) {
  TraceRecord Record = CallRecord("GetSmstLocation");
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (SmstOut != 0) {
    WriteU64(SmstOut, smst_);
    Status = EFI_SUCCESS;
  }
  Record["status"] = StatusJson(Status);
  trace_.Add(std::move(Record));
  return Status;
}

// --- Memory -------------------------------------------------------------------------------

EFI_STATUS FirmwareCore::AllocatePages(uint32_t Type, uint32_t MemoryType, uint64_t Pages,
                                       uint64_t Memory) {
  CheckCallOut("AllocatePages");
  TraceRecord Record = CallRecord("AllocatePages");
  Record["type"] = Type;
  Record["memory_type"] = MemoryType;
  Record["pages"] = Pages;
  const std::optional<uint64_t> AddressIn =
      Memory != 0 ? std::optional<uint64_t>(ReadU64(Memory)) : std::nullopt;
  Record["address_in"] = AddressIn ? TraceRecord(*AddressIn) : TraceRecord(nullptr);

  EFI_STATUS Status = EFI_SUCCESS;
  const MemoryRegion* Region = nullptr;
  if (!AddressIn || Type > AllocateAddress) {
    Status = EFI_INVALID_PARAMETER;
  } else if (config_.fail_allocate_pages || Pages == 0 || Pages > GRANT_PAGES_LIMIT) {
    Status = EFI_OUT_OF_RESOURCES;
  } else if (config_.allocate_pages_zero) {
    Region = &memory_.GrantAt(0, Pages);
  } else if (Type == AllocateAddress) {
    Status = EFI_NOT_FOUND;  // the board hands out addresses of its own choosing only
  } else {
    Region = memory_.Grant(Pages, Type == AllocateMaxAddress ? *AddressIn : MAX_ADDRESS_BELOW_4G);
    Status = Region ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  if (Region) {
    WriteU64(Memory, Region->address);
    grants_.push_back({Region->address, Pages});
  }
  Record["address_out"] =
      AddressIn ? TraceRecord(Region ? Region->address : *AddressIn) : TraceRecord(nullptr);
  Record["status"] = StatusJson(Status);
  trace_.Add(std::move(Record));
  return Status;
}

EFI_STATUS FirmwareCore::SmmAllocatePool(uint32_t PoolType, uint64_t Size, uint64_t Buffer) {
  TraceRecord Record = CallRecord("SmmAllocatePool");
  Record["pool_type"] = PoolType;
  Record["size"] = Size;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Buffer == 0) {
    Status = EFI_INVALID_PARAMETER;
  } else if (config_.fail_smm_allocate_pool || Size > POOL_LIMIT) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    WriteU64(Buffer, AllocateFilled(Size == 0 ? 1 : Size));
  }
  Record["status"] = StatusJson(Status);
  trace_.Add(std::move(Record));
  return Status;
}

// --- Variables ------------------------------------------------------------------------------

EFI_STATUS FirmwareCore::GetVariable(uint64_t NameAddress, uint64_t GuidAddress,
                                     uint64_t Attributes, uint64_t DataSize, uint64_t Data) {
  CheckCallOut("GetVariable");
  TraceRecord Record = CallRecord("GetVariable");
  std::u16string Name;
  bool Terminated = false;
  for (size_t Index = 0; NameAddress != 0 && Index < VARIABLE_NAME_LIMIT; ++Index) {
    char16_t Char;
    engine_.Read(NameAddress + Index * sizeof Char, &Char, sizeof Char);
    if (Char == 0) {
      Terminated = true;
      break;
    }
    Name.push_back(Char);
  }
  const std::optional<EFI_GUID> Guid = ReadGuid(GuidAddress);
  Record["name"] = NameAddress != 0 ? TraceRecord(Narrow(Name)) : TraceRecord(nullptr);
  Record["guid"] = GuidJson(Guid);
  const bool HasSize = DataSize != 0;
  const uint64_t Capacity = HasSize ? ReadU64(DataSize) : 0;
  Record["size_in"] = HasSize ? TraceRecord(Capacity) : TraceRecord(nullptr);

  EFI_STATUS Status = EFI_NOT_FOUND;
  uint64_t SizeOut = Capacity;
  if (!Terminated || !Guid || !HasSize) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    for (const VariableConfig& Variable : config_.variables) {
      if (Utf16(Variable.name) != Name || !GuidEquals(Variable.guid, *Guid)) {
        continue;
      }
      const uint64_t Size = Variable.data.size();
      if (Capacity < Size) {
        Status = EFI_BUFFER_TOO_SMALL;
      } else if (Data == 0 && Size != 0) {
        Status = EFI_INVALID_PARAMETER;
        break;
      } else {
        engine_.Write(Data, Variable.data.data(), Size);
        if (Attributes != 0) {
          engine_.Write(Attributes, &VARIABLE_ATTRIBUTES, sizeof VARIABLE_ATTRIBUTES);
        }
        Status = EFI_SUCCESS;
      }
      SizeOut = Size;
      WriteU64(DataSize, Size);
      break;
    }
  }
  Record["size_out"] = HasSize ? TraceRecord(SizeOut) : TraceRecord(nullptr);
  Record["status"] = StatusJson(Status);
  trace_.Add(std::move(Record));
  return Status;
}

// --- SMM configuration table ------------------------------------------------------------------

EFI_STATUS FirmwareCore::SmmInstallConfigurationTable(uint64_t GuidAddress, uint64_t Table,
                                                      uint64_t TableSize) {
  TraceRecord Record = CallRecord("SmmInstallConfigurationTable");
  const std::optional<EFI_GUID> Guid = ReadGuid(GuidAddress);
  Record["guid"] = GuidJson(Guid);
  Record["size"] = TableSize;
  EFI_STATUS Status = EFI_SUCCESS;
  auto Existing = std::find_if(
      smm_tables_.begin(), smm_tables_.end(),
      [&](const ConfigTableEntry& Entry) { return Guid && GuidEquals(Entry.guid, *Guid); });
  if (!Guid) {
    Status = EFI_INVALID_PARAMETER;
  } else if (Existing != smm_tables_.end()) {
    if (Table == 0) {
      smm_tables_.erase(Existing);
    } else {
      *Existing = {*Guid, Table, TableSize};
    }
  } else if (Table == 0) {
    Status = EFI_NOT_FOUND;
  } else if (smm_tables_.size() == SMM_TABLE_CAPACITY) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    smm_tables_.push_back({*Guid, Table, TableSize});  // the pointer is kept, not the data
  }
  if (Status == EFI_SUCCESS) {
    WriteSmmTableCount();
  }
  Record["status"] = StatusJson(Status);
  trace_.Add(std::move(Record));
  return Status;
}

nlohmann::ordered_json FirmwareCore::SmmConfigTables() {
  nlohmann::ordered_json Tables = nlohmann::ordered_json::array();
  for (const ConfigTableEntry& Entry : smm_tables_) {
    nlohmann::ordered_json Item;
    Item["guid"] = GuidText(Entry.guid);
    Item["size"] = Entry.size;
    Item["signature"] = nullptr;
    Item["list_head_empty"] = nullptr;
    uint8_t Context[16];
    if (Entry.size >= sizeof Context && engine_.Readable(Entry.table, sizeof Context)) {
      engine_.Read(Entry.table, Context, sizeof Context);
      std::string Signature;
      for (int Index = 0; Index < 8; ++Index) {
        const char Char = static_cast<char>(Context[Index]);
        Signature.push_back(Char >= 0x20 && Char < 0x7F ? Char : '?');
      }
      Item["signature"] = Signature;
      uint64_t Head;
      std::memcpy(&Head, Context + 8, sizeof Head);
      uint64_t Links[2];
      if (engine_.Readable(Head, sizeof Links)) {
        engine_.Read(Head, Links, sizeof Links);
        Item["list_head_empty"] = Links[0] == Head && Links[1] == Head;
      }
    }
    Tables.push_back(std::move(Item));
  }
  return Tables;
}

// --- SmmIo ---------------------------------------------------------------------------------------

EFI_STATUS FirmwareCore::SmmIo(bool Write, uint64_t Width, uint64_t Address, uint64_t Count,
                               uint64_t Buffer) {
  const unsigned Bits = SmmIoWidthBits(Width);
  const uint64_t Bytes = Bits / 8;
  constexpr uint64_t PORT_SPACE = 0x10000;
  if (Bits == 0 || Buffer == 0 || Address >= PORT_SPACE || Count > (PORT_SPACE - Address) / Bytes) {
    return EFI_INVALID_PARAMETER;
  }
  for (uint64_t Index = 0; Index < Count; ++Index) {
    const uint16_t Port = static_cast<uint16_t>(Address + Index * Bytes);
    uint32_t Value = 0;
    if (Write) {
      engine_.Read(Buffer + Index * Bytes, &Value, Bytes);
      bus_.IoWrite(IoPath::SmmIo, Bits, Port, Value);
    } else {
      Value = bus_.IoRead(IoPath::SmmIo, Bits, Port);
      engine_.Write(Buffer + Index * Bytes, &Value, Bytes);
    }
  }
  return EFI_SUCCESS;
}

// --- Dispatchers
// ------------------------------------------------------------------------------------

uint32_t FirmwareCore::HandlerId(uint64_t Handler) {
  auto [Entry, Added] =
      handler_ids_.emplace(Handler, static_cast<uint32_t>(handler_ids_.size() + 1));
  return Entry->second;
}

bool FirmwareCore::SwValueTaken(uint64_t Value) const {
  return std::any_of(registrations_.begin(), registrations_.end(),
                     [Value](const Registration& Entry) {
                       return Entry.kind == Registration::Kind::Sw && Entry.value == Value;
                     });
}

void FirmwareCore::ReadContext(Registration& Entry) {
  switch (Entry.kind) {
    case Registration::Kind::PowerButton: Entry.phase = ReadU32(Entry.context); break;
    case Registration::Kind::Sw: Entry.value = ReadU64(Entry.context); break;
    case Registration::Kind::Sx:
      Entry.type = ReadU32(Entry.context + offsetof(EFI_SMM_SX_REGISTER_CONTEXT, Type));
      Entry.phase = ReadU32(Entry.context + offsetof(EFI_SMM_SX_REGISTER_CONTEXT, Phase));
      break;
  }
}

EFI_STATUS FirmwareCore::CheckContext(const Registration& Entry) const {
  switch (Entry.kind) {
    case Registration::Kind::PowerButton:
      return Entry.phase > EfiPowerButtonExit ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    case Registration::Kind::Sw:
      return (Entry.value > SW_SMI_MAXIMUM && Entry.value != SW_SMI_ANY) ||
                     SwValueTaken(Entry.value)
                 ? EFI_INVALID_PARAMETER
                 : EFI_SUCCESS;
    case Registration::Kind::Sx:
      return Entry.type == SxS0 || Entry.type > SxS5 || Entry.phase > SxExit ? EFI_UNSUPPORTED
                                                                             : EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS FirmwareCore::Register(Registration::Kind Kind, uint64_t Handler, uint64_t Context,
                                  uint64_t Handle) {
  Registration Entry{Kind, Handler, Handler != 0 ? HandlerId(Handler) : 0, Context};
  EFI_STATUS Status =
      Handler == 0 || Context == 0 || Handle == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  if (Context != 0) {
    ReadContext(Entry);  // kept as read now: later changes to the caller's record do not count
  }
  if (Status == EFI_SUCCESS) {
    Status = CheckContext(Entry);
  }
  if (Status == EFI_SUCCESS) {
    if (Kind == Registration::Kind::Sw && Entry.value == SW_SMI_ANY) {
      for (Entry.value = 1; SwValueTaken(Entry.value); ++Entry.value) {
      }
      WriteU64(Context, Entry.value);  // the dispatcher tells the caller the value it chose
    }
    Entry.handle = DISPATCH_HANDLE_BASE + DISPATCH_HANDLE_STEP * (registrations_.size() + 1);
    WriteU64(Handle, Entry.handle);
    registrations_.push_back(Entry);
  }
  TraceRecord Record = CallRecord("Register");
  Record["protocol"] = RegistrationProtocolName(Kind);
  Record["handler"] = Handler != 0 ? TraceRecord(Entry.handler_id) : TraceRecord(nullptr);
  AddContextFields(Record, Entry, Context != 0);
  Record["status"] = StatusJson(Status);
  trace_.Add(std::move(Record));
  return Status;
}

uint64_t FirmwareCore::ForgedSxContext(uint32_t Type, uint32_t Phase) {
  const uint32_t Context[2] = {Type, Phase};
  return Place(Context, sizeof Context);
}

// --- S3 boot script
// -----------------------------------------------------------------------------------

EFI_STATUS FirmwareCore::BootScriptWrite(uint16_t OpCode, uint64_t Width, uint64_t Address,
                                         uint64_t Count, uint64_t Buffer) {
  TraceRecord Record = CallRecord("BootScriptWrite");
  if (OpCode != EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "0x%02X", OpCode);
    Record["opcode"] = Text;
    Record["status"] = StatusJson(EFI_UNSUPPORTED);
    trace_.Add(std::move(Record));
    return EFI_UNSUPPORTED;
  }
  const unsigned Bits = BootScriptWidthBits(Width);
  Record["opcode"] = "io-write";
  Record["width"] = Bits != 0 ? TraceRecord(Bits) : TraceRecord(Width);
  Record["address"] = Address;
  Record["count"] = Count;
  EFI_STATUS Status = EFI_SUCCESS;
  uint64_t Value = 0;
  if (Bits == 0 || Buffer == 0 || Count == 0) {
    Status = EFI_INVALID_PARAMETER;
    Record["value"] = nullptr;
  } else {
    engine_.Read(Buffer, &Value, Bits / 8);
    Record["value"] = Value;
    boot_script_.push_back({OpCode, Bits, Address, Count, Value});
  }
  Record["status"] = StatusJson(Status);
  trace_.Add(std::move(Record));
  return Status;
}

// --- PCI save protocol
// ------------------------------------------------------------------------------------

EFI_STATUS FirmwareCore::PciSave(bool Save, uint64_t RecordAddress, uint64_t Buffer) {
  TraceRecord Record = CallRecord(Save ? "PciSave.SaveRegister" : "PciSave.ReadRegister");
  if (RecordAddress == 0 || Buffer == 0) {
    Record["status"] = StatusJson(EFI_INVALID_PARAMETER);
    trace_.Add(std::move(Record));
    return EFI_INVALID_PARAMETER;
  }
  PciRegisterRecord Register;
  engine_.Read(RecordAddress, &Register, sizeof Register);
  Record["address"] = Register.Address;
  Record["flags"] = Register.Flags;
  static const unsigned WidthBits[] = {8, 16, 32};
  const uint32_t WidthCode = (Register.Flags >> PCI_FLAGS_WIDTH_SHIFT) & PCI_FLAGS_WIDTH_MASK;
  EFI_STATUS Status = EFI_SUCCESS;
  if (WidthCode >= std::size(WidthBits)) {
    Status = EFI_INVALID_PARAMETER;
    Record["value"] = nullptr;
  } else {
    const unsigned Bits = WidthBits[WidthCode];
    uint32_t Value = 0;
    if (Save) {
      engine_.Read(Buffer, &Value, Bits / 8);
      pci_saves_.push_back({Register.Address, Register.Flags, Value});
    } else {
      Value = chipset_.PciRead(Register.Address & PCI_ADDRESS_MASK, Bits);
      engine_.Write(Buffer, &Value, Bits / 8);
    }
    Record["value"] = Value;
  }
  Record["status"] = StatusJson(Status);
  trace_.Add(std::move(Record));
  return Status;
}

}  // namespace smmsim
