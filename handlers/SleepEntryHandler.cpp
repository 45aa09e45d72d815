// Placeholder until the sleep-entry handler lands.
#include "handlers/Handlers.h"

EFI_STATUS EFIAPI SleepEntryHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  return EFI_INVALID_PARAMETER;
}
