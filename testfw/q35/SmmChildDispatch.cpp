// q35 board support, SMM phase (test firmware only): the software, Sx and
// power-button child dispatchers that a board's silicon code provides and
// that the q35 firmware lacks. It installs the three dispatch protocols and
// one root SMI handler. On every SMI the root handler reads the command that
// was written to APM_CNT and calls the software-SMI handler registered for
// that value, with the register context it was registered with and the
// EFI_SMM_SW_CONTEXT as its communication buffer.
//
// q35 raises no SMI for sleep entry or the power button (QEMU carries out
// an SLP_EN write itself), so Sx and power-button registrations are kept
// and can be removed again, but nothing ever calls them.
//
// Every registration and every dispatch writes one line to the debug port,
// with the status returned, for the boot test to read.
#include "platform/Guids.h"
#include "platform/PiSmm.h"
#include "platform/Uefi.h"
#include "testfw/q35/DebugPort.h"

namespace {

// The advanced power-management control and status ports: software writes a
// command to APM_CNT, which raises the SMI, and may leave a datum in APM_STS.
constexpr UINT16 APM_CNT = 0xB2;
constexpr UINT16 APM_STS = 0xB3;
constexpr UINTN MAXIMUM_SWI_VALUE = 0xFF;
// A software-SMI registration that asks the dispatcher to choose the value.
constexpr UINTN SW_SMI_VALUE_ANY = ~UINTN{0};

// What the DXE core's placeholder runtime services return until the driver
// that provides the service has installed it (an OEM-range error code).
constexpr EFI_STATUS EFI_NOT_AVAILABLE_YET = EFI_ERROR_BIT | EFI_ERROR_BIT >> 2 | 2;

// What a software-SMI handler gets as its communication buffer.
struct EFI_SMM_SW_CONTEXT {
  UINTN SwSmiCpuIndex;
  UINT8 CommandPort;
  UINT8 DataPort;
};
static_assert(sizeof(EFI_SMM_SW_CONTEXT) == 16);

// A slot is free while its Handler is null; a registration's handle is the
// address of its slot. The room is a little more than the driver needs.
template <typename Context>
struct Registration {
  EFI_SMM_HANDLER_ENTRY_POINT2 Handler;
  const Context* RegisteredContext;  // handed back to the handler
  Context Value;                     // what matches, copied at registration
};

constexpr UINTN SLOTS = 16;
Registration<EFI_SMM_SW_REGISTER_CONTEXT> SwRegistrations[SLOTS];
Registration<EFI_SMM_SX_REGISTER_CONTEXT> SxRegistrations[SLOTS];
Registration<EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT> PowerButtonRegistrations[SLOTS];

EFI_SMM_SYSTEM_TABLE2* Smst;
EFI_SYSTEM_TABLE* SystemTable;

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  asm volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

const char* StatusName(EFI_STATUS Status) {
  switch (Status) {
    case EFI_SUCCESS: return "EFI_SUCCESS";
    case EFI_INVALID_PARAMETER: return "EFI_INVALID_PARAMETER";
    case EFI_UNSUPPORTED: return "EFI_UNSUPPORTED";
    case EFI_OUT_OF_RESOURCES: return "EFI_OUT_OF_RESOURCES";
    case EFI_NOT_FOUND: return "EFI_NOT_FOUND";
    case EFI_NOT_AVAILABLE_YET: return "EFI_NOT_AVAILABLE_YET";
    default: return "status";
  }
}

// "q35-smm: WHAT VALUE STATUS-NAME (STATUS)"
void PutLine(const char* What, UINT64 Value, EFI_STATUS Status) {
  debugport::Put("q35-smm: ");
  debugport::Put(What);
  debugport::Put(" ");
  debugport::PutHex(Value, 2);
  debugport::Put(" ");
  debugport::Put(StatusName(Status));
  debugport::Put(" (");
  debugport::PutHex(Status, 16);
  debugport::Put(")\n");
}

template <typename Context>
Registration<Context>* FreeSlot(Registration<Context> (&Slots)[SLOTS]) {
  for (auto& Slot : Slots) {
    if (Slot.Handler == nullptr) return &Slot;
  }
  return nullptr;
}

template <typename Context>
EFI_STATUS Keep(Registration<Context> (&Slots)[SLOTS], EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                const Context* RegisterContext, EFI_HANDLE* DispatchHandle) {
  Registration<Context>* Slot = FreeSlot(Slots);
  if (Slot == nullptr) return EFI_OUT_OF_RESOURCES;
  Slot->Handler = Handler;
  Slot->RegisteredContext = RegisterContext;
  Slot->Value = *RegisterContext;
  *DispatchHandle = Slot;
  return EFI_SUCCESS;
}

template <typename Context>
EFI_STATUS Forget(Registration<Context> (&Slots)[SLOTS], EFI_HANDLE DispatchHandle) {
  for (auto& Slot : Slots) {
    if (&Slot == DispatchHandle && Slot.Handler != nullptr) {
      Slot.Handler = nullptr;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

bool SwValueTaken(UINTN Value) {
  for (const auto& Slot : SwRegistrations) {
    if (Slot.Handler != nullptr && Slot.Value.SwSmiInputValue == Value) return true;
  }
  return false;
}

// A value no registration holds; 0 stays out, the firmware's own SMIs use it.
UINTN FreeSwValue() {
  for (UINTN Value = 1; Value <= MAXIMUM_SWI_VALUE; ++Value) {
    if (!SwValueTaken(Value)) return Value;
  }
  return SW_SMI_VALUE_ANY;
}

// What the firmware's services answer while the driver registers its first
// software SMI, that is just after its start-up made the same requests: its
// setup variable, the two SMM protocols it looks up besides the
// dispatchers, and the configuration table entry it installs. Only for the
// boot test's findings; a dispatcher of a board has no such report.
void ReportWhatTheDriverFound() {
  UINTN Size = 0;
  PutLine("GetVariable Setup, asked with no room", 0,
          SystemTable->RuntimeServices->GetVariable(u"Setup", &gServerSetupVariableGuid, nullptr,
                                                    &Size, nullptr));
  VOID* Interface = nullptr;
  PutLine("SmmLocateProtocol S3 SMM save state", 0,
          Smst->SmmLocateProtocol(&gEfiS3SmmSaveStateProtocolGuid, nullptr, &Interface));
  PutLine("SmmLocateProtocol PCI save", 0,
          Smst->SmmLocateProtocol(&gPciSaveProtocolGuid, nullptr, &Interface));
  EFI_STATUS Found = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Smst->NumberOfTableEntries; ++Index) {
    if (GuidEquals(Smst->SmmConfigurationTable[Index].VendorGuid, gLockBoxContextGuid)) {
      Found = EFI_SUCCESS;
    }
  }
  PutLine("SMM configuration table entries, lock box context among them",
          Smst->NumberOfTableEntries, Found);
}

EFI_STATUS EFIAPI SwRegister(const EFI_SMM_SW_DISPATCH2_PROTOCOL*,
                             EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                             EFI_SMM_SW_REGISTER_CONTEXT* RegisterContext,
                             EFI_HANDLE* DispatchHandle) {
  if (DispatchFunction == nullptr || RegisterContext == nullptr || DispatchHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  static bool Reported = false;
  if (!Reported) ReportWhatTheDriverFound();
  Reported = true;
  EFI_STATUS Status;
  if (RegisterContext->SwSmiInputValue == SW_SMI_VALUE_ANY) {
    const UINTN Value = FreeSwValue();
    if (Value == SW_SMI_VALUE_ANY) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      RegisterContext->SwSmiInputValue = Value;
      Status = Keep(SwRegistrations, DispatchFunction, RegisterContext, DispatchHandle);
    }
  } else if (RegisterContext->SwSmiInputValue > MAXIMUM_SWI_VALUE ||
             SwValueTaken(RegisterContext->SwSmiInputValue)) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    Status = Keep(SwRegistrations, DispatchFunction, RegisterContext, DispatchHandle);
  }
  PutLine("register software SMI", RegisterContext->SwSmiInputValue, Status);
  return Status;
}

EFI_STATUS EFIAPI SwUnRegister(const EFI_SMM_SW_DISPATCH2_PROTOCOL*, EFI_HANDLE DispatchHandle) {
  return Forget(SwRegistrations, DispatchHandle);
}

EFI_STATUS EFIAPI SxRegister(const EFI_SMM_SX_DISPATCH2_PROTOCOL*,
                             EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                             const EFI_SMM_SX_REGISTER_CONTEXT* RegisterContext,
                             EFI_HANDLE* DispatchHandle) {
  EFI_STATUS Status;
  if (DispatchFunction == nullptr || RegisterContext == nullptr || DispatchHandle == nullptr ||
      RegisterContext->Type > SxS5 || RegisterContext->Phase > SxExit) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    Status = Keep(SxRegistrations, DispatchFunction, RegisterContext, DispatchHandle);
  }
  // The value shown is the sleep type, the phase in the high nibble.
  const UINT64 Shown =
      RegisterContext == nullptr ? 0 : RegisterContext->Type | RegisterContext->Phase << 4;
  PutLine("register Sx (phase, type)", Shown, Status);
  return Status;
}

EFI_STATUS EFIAPI SxUnRegister(const EFI_SMM_SX_DISPATCH2_PROTOCOL*, EFI_HANDLE DispatchHandle) {
  return Forget(SxRegistrations, DispatchHandle);
}

EFI_STATUS EFIAPI PowerButtonRegister(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL*,
                                      EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                      EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT* RegisterContext,
                                      EFI_HANDLE* DispatchHandle) {
  EFI_STATUS Status;
  if (DispatchFunction == nullptr || RegisterContext == nullptr || DispatchHandle == nullptr ||
      RegisterContext->Phase > EfiPowerButtonExit) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    Status = Keep(PowerButtonRegistrations, DispatchFunction, RegisterContext, DispatchHandle);
  }
  PutLine("register power button (phase)", RegisterContext == nullptr ? 0 : RegisterContext->Phase,
          Status);
  return Status;
}

EFI_STATUS EFIAPI PowerButtonUnRegister(const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL*,
                                        EFI_HANDLE DispatchHandle) {
  return Forget(PowerButtonRegistrations, DispatchHandle);
}

EFI_SMM_SW_DISPATCH2_PROTOCOL SwDispatch = {SwRegister, SwUnRegister, MAXIMUM_SWI_VALUE};
EFI_SMM_SX_DISPATCH2_PROTOCOL SxDispatch = {SxRegister, SxUnRegister};
EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL PowerButtonDispatch = {PowerButtonRegister,
                                                               PowerButtonUnRegister};

// Every SMI comes here, the firmware's own too (they write 0 to APM_CNT, for
// which nothing is registered here); only a registered value is dispatched.
EFI_STATUS EFIAPI RootSmiHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  const UINT8 Command = IoRead8(APM_CNT);
  for (auto& Slot : SwRegistrations) {
    if (Slot.Handler == nullptr || Slot.Value.SwSmiInputValue != Command) continue;
    EFI_SMM_SW_CONTEXT SwContext = {Smst->CurrentlyExecutingCpu, Command, IoRead8(APM_STS)};
    UINTN SwContextSize = sizeof(SwContext);
    const EFI_STATUS Status =
        Slot.Handler(&Slot, Slot.RegisteredContext, &SwContext, &SwContextSize);
    PutLine("dispatch software SMI", Command, Status);
    break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Install(EFI_HANDLE* Handle, const EFI_GUID* Protocol, VOID* Interface,
                   const char* What) {
  const EFI_STATUS Status =
      Smst->SmmInstallProtocolInterface(Handle, Protocol, EFI_NATIVE_INTERFACE, Interface);
  debugport::Put("q35-smm: install ");
  debugport::Put(What);
  debugport::Put(" ");
  debugport::Put(StatusName(Status));
  debugport::Put("\n");
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI DispatcherEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* Table) {
  SystemTable = Table;
  EFI_SMM_BASE2_PROTOCOL* SmmBase = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr,
                                                                reinterpret_cast<VOID**>(&SmmBase));
  if (EFI_ERROR(Status)) return Status;
  Status = SmmBase->GetSmstLocation(SmmBase, &Smst);
  if (EFI_ERROR(Status)) return Status;

  EFI_HANDLE RootHandle = nullptr;
  Status = Smst->SmiHandlerRegister(RootSmiHandler, nullptr, &RootHandle);
  PutLine("register root SMI handler", 0, Status);
  if (EFI_ERROR(Status)) return Status;

  // The driver waits for all three; they go on one handle.
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Status = Install(&Handle, &gEfiSmmSwDispatch2ProtocolGuid, &SwDispatch,
                                 "software SMI dispatch")) ||
      EFI_ERROR(
          Status = Install(&Handle, &gEfiSmmSxDispatch2ProtocolGuid, &SxDispatch, "Sx dispatch")) ||
      EFI_ERROR(Status = Install(&Handle, &gEfiSmmPowerButtonDispatch2ProtocolGuid,
                                 &PowerButtonDispatch, "power-button dispatch"))) {
    return Status;
  }
  return EFI_SUCCESS;
}
