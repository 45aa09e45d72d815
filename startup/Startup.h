// The driver's start-up: the image entry and the steps it wires together (the
// firmware services, PmBase, the memory hand-off, the configuration and the
// handler registrations), and the lookups in the firmware's tables they use.
#pragma once

#include "core/Driver.h"

extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
void RegisterSmiHandlers();

EFI_STATUS FindSystemConfigurationTable(const EFI_GUID* Guid, VOID** Table);
VOID* FindSmmConfigurationTable(const EFI_GUID* Guid);

// SmmLocateProtocol that yields null unless the protocol was really found, so
// that no caller ever calls through an interface the firmware does not have.
// Needs Smst.
VOID* LocateSmmProtocol(const EFI_GUID* Guid);

void FillReservedMemoryMailbox();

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

// Software SMI values with which the OS enters and leaves ACPI mode.
constexpr UINTN ACPI_ENABLE_SW_SMI = 0xA0;
constexpr UINTN ACPI_DISABLE_SW_SMI = 0xA1;
