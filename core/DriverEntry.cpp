// Placeholder until the driver core lands.
#include "core/Driver.h"

EFI_HANDLE PowerButtonHandle;
EFI_HANDLE AcpiEnableHandle;
EFI_HANDLE AcpiDisableHandle;
EFI_HANDLE S1EntryHandle;
EFI_HANDLE S3EntryHandle;
EFI_HANDLE S4EntryHandle;
EFI_HANDLE S5EntryHandle;

EFI_STATUS DriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) { return EFI_SUCCESS; }
void RegisterSmiHandlers() {}
EFI_STATUS FindSystemConfigurationTable(const EFI_GUID*, VOID** Table) {
  *Table = nullptr;
  return EFI_NOT_FOUND;
}
VOID* FindSmmConfigurationTable(const EFI_GUID*) { return nullptr; }
void FillReservedMemoryMailbox() {}
