// What every part of the driver shares: the firmware tables and protocols that
// start-up finds, and the dispatch handles its registrations return.
#pragma once

#include "platform/PciSaveProtocol.h"
#include "platform/PiSmm.h"
#include "platform/Uefi.h"

// Set by the library-level set-up in ModuleEntry; read-only afterwards.
extern EFI_SYSTEM_TABLE* SystemTable;
extern EFI_BOOT_SERVICES* BootServices;
extern EFI_RUNTIME_SERVICES* RuntimeServices;
extern EFI_SMM_SYSTEM_TABLE2* Smst;
extern VOID* HobList;
extern EFI_S3_SMM_SAVE_STATE_PROTOCOL* S3SmmSaveState;
extern PCI_SAVE_PROTOCOL* PciSaveProtocol;

// Dispatch handles returned by the seven registrations.
extern EFI_HANDLE PowerButtonHandle;
extern EFI_HANDLE AcpiEnableHandle;
extern EFI_HANDLE AcpiDisableHandle;
extern EFI_HANDLE S1EntryHandle;
extern EFI_HANDLE S3EntryHandle;
extern EFI_HANDLE S4EntryHandle;
extern EFI_HANDLE S5EntryHandle;
