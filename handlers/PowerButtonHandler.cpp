// Placeholder until the power-button handler lands.
#include "handlers/Handlers.h"

EFI_STATUS EFIAPI PowerButtonHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) { return EFI_SUCCESS; }
