// Placeholder until the ACPI mode switch lands.
#include "handlers/Handlers.h"

EFI_STATUS EFIAPI AcpiEnableHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI AcpiDisableHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) { return EFI_SUCCESS; }
