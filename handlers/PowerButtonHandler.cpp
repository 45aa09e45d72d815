// Power-button SMI: turn the machine off to S5 at once.
#include "chipset/Chipset.h"
#include "handlers/Handlers.h"

EFI_STATUS EFIAPI PowerButtonHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  ApplyAfterG3Policy();
  // Write-1-to-clear: the zeros leave every other status bit as it is.
  PmSmmIoWrite16(R_PM1_STS, B_PM1_STS_PWRBTN);
  PmSmmIoEnterSleep(V_PM1_CNT_SLP_TYP_S5);
  return EFI_SUCCESS;
}
