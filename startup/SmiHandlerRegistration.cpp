// Registering the SMI handlers with the SMM child dispatchers, once the
// configuration they read is loaded.
#include "config/Config.h"
#include "handlers/Handlers.h"
#include "platform/Guids.h"
#include "startup/Startup.h"

// The dispatchers keep pointers to the contexts, so they live in SMRAM pool
// memory that is never freed.
struct DISPATCH_CONTEXT_BLOCK {
  EFI_SMM_SX_REGISTER_CONTEXT S1Entry;
  EFI_SMM_SX_REGISTER_CONTEXT S3Entry;
  EFI_SMM_SX_REGISTER_CONTEXT S4Entry;
  EFI_SMM_SX_REGISTER_CONTEXT S5Entry;
  EFI_SMM_SW_REGISTER_CONTEXT AcpiDisable;
  EFI_SMM_SW_REGISTER_CONTEXT AcpiEnable;
};
static_assert(sizeof(DISPATCH_CONTEXT_BLOCK) == 48);

static DISPATCH_CONTEXT_BLOCK* DispatchContextBlock;

static void RegisterPowerButtonHandler() {
  auto* Dispatch = static_cast<EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL*>(
      LocateSmmProtocol(&gEfiSmmPowerButtonDispatch2ProtocolGuid));
  if (Dispatch == nullptr) {
    return;
  }
  EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT Context = {EfiPowerButtonEntry};
  Dispatch->Register(Dispatch, PowerButtonHandler, &Context, &PowerButtonHandle);
}

static DISPATCH_CONTEXT_BLOCK* AllocateDispatchContextBlock() {
  VOID* Block = nullptr;
  EFI_STATUS Status =
      Smst->SmmAllocatePool(EfiRuntimeServicesData, sizeof(DISPATCH_CONTEXT_BLOCK), &Block);
  if (EFI_ERROR(Status) || Block == nullptr) {
    return nullptr;
  }
  __builtin_memset(Block, 0, sizeof(DISPATCH_CONTEXT_BLOCK));
  return static_cast<DISPATCH_CONTEXT_BLOCK*>(Block);
}

// Each context is written just before its own registration.
static void RegisterAcpiSwitch(EFI_SMM_SW_DISPATCH2_PROTOCOL* Dispatch,
                               EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                               EFI_SMM_SW_REGISTER_CONTEXT* Context, UINTN SwSmiValue,
                               EFI_HANDLE* Handle) {
  Context->SwSmiInputValue = SwSmiValue;
  Dispatch->Register(Dispatch, Handler, Context, Handle);
}

static void RegisterSleepEntry(EFI_SMM_SX_DISPATCH2_PROTOCOL* Dispatch,
                               EFI_SMM_SX_REGISTER_CONTEXT* Context, EFI_SLEEP_TYPE Type,
                               EFI_HANDLE* Handle) {
  Context->Type = Type;
  Context->Phase = SxEntry;
  Dispatch->Register(Dispatch, SleepEntryHandler, Context, Handle);
}

// Registration ends early, keeping what is in place, when the Sx or software
// dispatcher is missing or the context block cannot be allocated.
void RegisterSmiHandlers() {
  if (Smst == nullptr) {
    return;
  }
  RegisterPowerButtonHandler();
  auto* SxDispatch = static_cast<EFI_SMM_SX_DISPATCH2_PROTOCOL*>(
      LocateSmmProtocol(&gEfiSmmSxDispatch2ProtocolGuid));
  if (SxDispatch == nullptr) {
    return;
  }
  auto* SwDispatch = static_cast<EFI_SMM_SW_DISPATCH2_PROTOCOL*>(
      LocateSmmProtocol(&gEfiSmmSwDispatch2ProtocolGuid));
  if (SwDispatch == nullptr) {
    return;
  }

  LoadConfiguration();

  DispatchContextBlock = AllocateDispatchContextBlock();
  if (DispatchContextBlock == nullptr) {
    return;
  }
  RegisterAcpiSwitch(SwDispatch, AcpiEnableHandler, &DispatchContextBlock->AcpiEnable,
                     ACPI_ENABLE_SW_SMI, &AcpiEnableHandle);
  RegisterAcpiSwitch(SwDispatch, AcpiDisableHandler, &DispatchContextBlock->AcpiDisable,
                     ACPI_DISABLE_SW_SMI, &AcpiDisableHandle);
  RegisterSleepEntry(SxDispatch, &DispatchContextBlock->S1Entry, SxS1, &S1EntryHandle);
  RegisterSleepEntry(SxDispatch, &DispatchContextBlock->S3Entry, SxS3, &S3EntryHandle);
  RegisterSleepEntry(SxDispatch, &DispatchContextBlock->S4Entry, SxS4, &S4EntryHandle);
  RegisterSleepEntry(SxDispatch, &DispatchContextBlock->S5Entry, SxS5, &S5EntryHandle);
}
