// Image entry: the library-level set-up that finds the firmware services,
// then the driver's own start-up.
#include "platform/Guids.h"
#include "startup/Startup.h"

LOCK_BOX_CONTEXT LockBoxContext;
// Empty from load on; only its address is published, so it lives here and
// never moves.
LOCK_BOX_LIST_HEAD LockBoxListHead = {&LockBoxListHead, &LockBoxListHead};

// Without the SMM base protocol there is no Smst, and everything that needs
// one is skipped.
static void LocateSmst() {
  EFI_SMM_BASE2_PROTOCOL* SmmBase = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr,
                                                   reinterpret_cast<VOID**>(&SmmBase));
  if (EFI_ERROR(Status) || SmmBase == nullptr) {
    return;
  }
  EFI_SMM_SYSTEM_TABLE2* Table = nullptr;
  Status = SmmBase->GetSmstLocation(SmmBase, &Table);
  if (!EFI_ERROR(Status)) {
    Smst = Table;
  }
}

// Another image may have published the context already; there must be only
// one entry under the GUID.
static void PublishLockBoxContext() {
  if (Smst == nullptr || FindSmmConfigurationTable(&gLockBoxContextGuid) != nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < sizeof(LOCK_BOX_SIGNATURE); ++Index) {
    LockBoxContext.Signature[Index] = LOCK_BOX_SIGNATURE[Index];
  }
  LockBoxContext.ListHeadAddress = reinterpret_cast<UINTN>(&LockBoxListHead);
  Smst->SmmInstallConfigurationTable(Smst, &gLockBoxContextGuid, &LockBoxContext,
                                     sizeof(LockBoxContext));
}

static void SetUpFirmwareServices(EFI_SYSTEM_TABLE* Table) {
  SystemTable = Table;
  BootServices = Table->BootServices;
  RuntimeServices = Table->RuntimeServices;
  LocateSmst();
  FindSystemConfigurationTable(&gEfiHobListGuid, &HobList);
  if (Smst == nullptr) {
    return;
  }
  S3SmmSaveState = static_cast<EFI_S3_SMM_SAVE_STATE_PROTOCOL*>(
      LocateSmmProtocol(&gEfiS3SmmSaveStateProtocolGuid));
  PublishLockBoxContext();
  PciSaveProtocol = static_cast<PCI_SAVE_PROTOCOL*>(LocateSmmProtocol(&gPciSaveProtocolGuid));
}

extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* Table) {
  SetUpFirmwareServices(Table);
  return DriverEntry(ImageHandle, Table);
}
