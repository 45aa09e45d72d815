// Power-button SMI: turn the machine off to S5 at once.
#include "chipset/Chipset.h"
#include "handlers/Handlers.h"

EFI_STATUS EFIAPI PowerButtonHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  ApplyAfterG3Policy();
  // Without a PM base there is no PM1 block to clear the status in or to
  // sleep through; ports relative to 0 are the legacy DMA controller's.
  if (!PmBlockDecoded()) {
    return EFI_SUCCESS;
  }
  // Write-1-to-clear: the zeros leave every other status bit as it is.
  SmmIoWrite16(PmBase + R_PM1_STS, PWRBTN_STS);
  // The sleep type must be in place before SLP_EN starts the transition.
  UINT32 Pm1Control = SmmIoRead32(PmBase + R_PM1_CNT) | SLP_TYP_S5;
  SmmIoWrite32(PmBase + R_PM1_CNT, Pm1Control);
  SmmIoWrite32(PmBase + R_PM1_CNT, Pm1Control | SLP_EN);
  return EFI_SUCCESS;
}
