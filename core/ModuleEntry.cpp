// Placeholder until the driver core lands.
#include "core/Driver.h"

EFI_SYSTEM_TABLE* SystemTable;
EFI_BOOT_SERVICES* BootServices;
EFI_RUNTIME_SERVICES* RuntimeServices;
EFI_SMM_SYSTEM_TABLE2* Smst;
VOID* HobList;
EFI_S3_SMM_SAVE_STATE_PROTOCOL* S3SmmSaveState;
PCI_SAVE_PROTOCOL* PciSaveProtocol;
LOCK_BOX_CONTEXT LockBoxContext;
LOCK_BOX_LIST_HEAD LockBoxListHead = {&LockBoxListHead, &LockBoxListHead};

extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* Table) {
  return DriverEntry(ImageHandle, Table);
}
