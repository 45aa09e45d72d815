// Lookups in the system and SMM configuration tables, and of SMM protocols.
#include "startup/Startup.h"

// First entry whose VendorGuid matches in all 16 bytes, or null.
static const EFI_CONFIGURATION_TABLE* FindTableEntry(const EFI_CONFIGURATION_TABLE* Tables,
                                                     UINTN Count, const EFI_GUID* Guid) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (GuidEquals(Tables[Index].VendorGuid, *Guid)) {
      return &Tables[Index];
    }
  }
  return nullptr;
}

EFI_STATUS FindSystemConfigurationTable(const EFI_GUID* Guid, VOID** Table) {
  *Table = nullptr;
  const EFI_CONFIGURATION_TABLE* Entry =
      FindTableEntry(SystemTable->ConfigurationTable, SystemTable->NumberOfTableEntries, Guid);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Table = Entry->VendorTable;
  return EFI_SUCCESS;
}

VOID* FindSmmConfigurationTable(const EFI_GUID* Guid) {
  if (Smst == nullptr) {
    return nullptr;
  }
  const EFI_CONFIGURATION_TABLE* Entry =
      FindTableEntry(Smst->SmmConfigurationTable, Smst->NumberOfTableEntries, Guid);
  return Entry == nullptr ? nullptr : Entry->VendorTable;
}

VOID* LocateSmmProtocol(const EFI_GUID* Guid) {
  VOID* Interface = nullptr;
  EFI_STATUS Status = Smst->SmmLocateProtocol(Guid, nullptr, &Interface);
  return EFI_ERROR(Status) ? nullptr : Interface;
}
