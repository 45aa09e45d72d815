// Module-level state and routines of the driver core: image entry, start-up,
// handler registration and the reserved-memory hand-off.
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

// Circular doubly linked list head; empty (both links at itself) from load on.
struct LOCK_BOX_LIST_HEAD {
  LOCK_BOX_LIST_HEAD* ForwardLink;
  LOCK_BOX_LIST_HEAD* BackLink;
};

// Published as the SMM configuration table entry under the lock-box GUID.
struct LOCK_BOX_CONTEXT {
  UINT8 Signature[8];  // "LOCKB_64", first character lowest
  EFI_PHYSICAL_ADDRESS ListHeadAddress;
};
static_assert(sizeof(LOCK_BOX_CONTEXT) == 16);
constexpr UINT8 LOCK_BOX_SIGNATURE[8] = {'L', 'O', 'C', 'K', 'B', '_', '6', '4'};

extern LOCK_BOX_CONTEXT LockBoxContext;
extern LOCK_BOX_LIST_HEAD LockBoxListHead;

// Dispatch handles returned by the seven registrations.
extern EFI_HANDLE PowerButtonHandle;
extern EFI_HANDLE AcpiEnableHandle;
extern EFI_HANDLE AcpiDisableHandle;
extern EFI_HANDLE S1EntryHandle;
extern EFI_HANDLE S3EntryHandle;
extern EFI_HANDLE S4EntryHandle;
extern EFI_HANDLE S5EntryHandle;

// Software SMI values with which the OS enters and leaves ACPI mode.
constexpr UINTN ACPI_ENABLE_SW_SMI = 0xA0;
constexpr UINTN ACPI_DISABLE_SW_SMI = 0xA1;

extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
void RegisterSmiHandlers();

EFI_STATUS FindSystemConfigurationTable(const EFI_GUID* Guid, VOID** Table);
VOID* FindSmmConfigurationTable(const EFI_GUID* Guid);

void FillReservedMemoryMailbox();

// SmmLocateProtocol that yields null unless the protocol was really found, so
// that no caller ever calls through an interface the firmware does not have.
// Needs Smst.
VOID* LocateSmmProtocol(const EFI_GUID* Guid);
