// The driver's shared state, declared in Driver.h: null until start-up sets it.
#include "core/Driver.h"

EFI_SYSTEM_TABLE* SystemTable;
EFI_BOOT_SERVICES* BootServices;
EFI_RUNTIME_SERVICES* RuntimeServices;
EFI_SMM_SYSTEM_TABLE2* Smst;
VOID* HobList;
EFI_S3_SMM_SAVE_STATE_PROTOCOL* S3SmmSaveState;
PCI_SAVE_PROTOCOL* PciSaveProtocol;

EFI_HANDLE PowerButtonHandle;
EFI_HANDLE AcpiEnableHandle;
EFI_HANDLE AcpiDisableHandle;
EFI_HANDLE S1EntryHandle;
EFI_HANDLE S3EntryHandle;
EFI_HANDLE S4EntryHandle;
EFI_HANDLE S5EntryHandle;
