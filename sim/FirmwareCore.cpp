// Service dispatch: every call an engine carries in, by Service, with the
// guest-memory helpers and the call record all services share.
#include "sim/FirmwareCore.h"

#include <string>

#include "sim/PhysicalMemory.h"
#include "sim/ServiceSignature.h"
#include "sim/Trace.h"

namespace smmsim {

// Routes service calls to the methods that implement them, and supplies what those methods share
// for guest memory and tracing. Dispatch logs and counts the call, asks whether the configuration
// makes it fail, checks the argument count and passes the arguments on as guest addresses and
// plain numbers. A configured failure sits in injected_ until the next dispatch; the services test
// it to leave out their effects, and EndCall puts it in place of their own result. The object
// keeps references only, so what is passed in here must outlive it.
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
  // Address 0 means the caller passed no GUID; the empty result lets a service trace that as a
  // null field and choose its own error.
  if (Address == 0) {
    return std::nullopt;
  }
  EFI_GUID Guid;
  engine_.Read(Address, &Guid, sizeof Guid);
  return Guid;
}

// There is no null test here, unlike in ReadGuid: callers test the address first, as AllocatePages
// does with Memory.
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

// Sets every byte of the new block to MEMORY_FILL_PATTERN, so its contents do not depend on what
// Allocate leaves there.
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

// --- Call records ---------------------------------------------------------------

TraceFields FirmwareCore::CallRecord(const char* Service) {
  return TraceFields(TraceKind::Call, Service);
}

// An injected status wins over the computed one in both the trace and the return value: a service
// that reached EFI_SUCCESS under an injected EFI_NOT_FOUND records and returns EFI_NOT_FOUND.
EFI_STATUS FirmwareCore::EndCall(TraceFields& Record, EFI_STATUS Status) {
  Status = injected_.value_or(Status);
  trace_.Add(Record.Finish(Status));
  return Status;
}

// Returns no status, so the calling service carries on and still records itself. Services call it
// first, which puts the violation ahead of the call's own record.
void FirmwareCore::CheckCallOut(const char* Service) {
  if (in_handler_) {
    trace_.Violation(std::string("an SMM call-out: the SMI handler called ") + Service +
                     ", a service outside SMM");
  }
}

// --- Dispatch -------------------------------------------------------------------------

std::optional<EFI_STATUS> FirmwareCore::InjectedStatus(Service Which, uint64_t Nth) const {
  // The first matching entry wins, and an entry without nth matches every call of its service.
  // With nth 2, call 1 passes this entry by and call 2 gets its status.
  for (const CallFault& Entry : config_.fail) {
    if (Entry.call == Which && (!Entry.nth || *Entry.nth == Nth)) {
      return Entry.status;
    }
  }
  // The two plain switches come after the list, so a matching list entry decides the status when
  // both apply.
  if ((Which == Service::SmmAllocatePool && config_.fail_smm_allocate_pool) ||
      (Which == Service::AllocatePages && config_.fail_allocate_pages)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return std::nullopt;
}

EFI_STATUS FirmwareCore::Dispatch(Service Which, const uint64_t* A, size_t Count) {
  if (Which >= Service::Count) {
    return EFI_UNSUPPORTED;
  }
  call_order_.push_back(Which);
  injected_ = InjectedStatus(Which, ++calls_[static_cast<size_t>(Which)]);
  // Every call brings at least the arguments the published type fixes; the
  // rest of a variadic call is read only as far as it came.
  if (Count < ShapeOf(Which).fixed) {
    return EFI_INVALID_PARAMETER;
  }
  auto Has = [Count](size_t N) { return Count >= N; };
  switch (Which) {
    case Service::LocateProtocol: return LocateProtocol(false, A[0], A[2]);
    case Service::AllocatePages:
      return AllocatePages(static_cast<uint32_t>(A[0]), static_cast<uint32_t>(A[1]), A[2], A[3]);
    case Service::GetVariable: return GetVariable(A[0], A[1], A[2], A[3], A[4]);
    case Service::SmmInstallConfigurationTable:
      return SmmInstallConfigurationTable(A[1], A[2], A[3]);
    case Service::SmmIoRead:
    case Service::SmmIoWrite:
      return SmmIo(Which == Service::SmmIoWrite, static_cast<uint32_t>(A[1]), A[2], A[3], A[4]);
    case Service::SmmAllocatePool: return SmmAllocatePool(static_cast<uint32_t>(A[0]), A[1], A[2]);
    case Service::SmmLocateProtocol: return LocateProtocol(true, A[0], A[2]);
    case Service::GetSmstLocation: return GetSmstLocation(A[1]);
    case Service::PowerButtonRegister:
      return Register(Registration::Kind::PowerButton, A[1], A[2], A[3]);
    case Service::SwRegister: return Register(Registration::Kind::Sw, A[1], A[2], A[3]);
    case Service::SxRegister: return Register(Registration::Kind::Sx, A[1], A[2], A[3]);
    case Service::BootScriptWrite:
      return BootScriptWrite(A[1], Has(3) ? static_cast<uint32_t>(A[2]) : 0, Has(4) ? A[3] : 0,
                             Has(5) ? A[4] : 0, Has(6) ? A[5] : 0);
    case Service::PciSaveReadRegister:
    case Service::PciSaveSaveRegister:
      return PciSave(Which == Service::PciSaveSaveRegister, A[0], A[1]);
    case Service::Count: break;
  }
  return EFI_UNSUPPORTED;
}

}  // namespace smmsim
