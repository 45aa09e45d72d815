// Power-button SMI: turn the machine off to S5 at once.
#include "chipset/Chipset.h"
#include "handlers/Handlers.h"

EFI_STATUS EFIAPI PowerButtonHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  ApplyAfterG3Policy();
  // Write-1-to-clear: the zeros leave every other status bit as it is.
  PmSmmIoWrite16(R_PM1_STS, B_PM1_STS_PWRBTN);
  // Both writes keep the other control bits as read, so without the read
  // there is nothing safe to write.
  UINT32 Pm1Control;
  if (EFI_ERROR(PmSmmIoRead32(R_PM1_CNT, &Pm1Control))) {
    return EFI_SUCCESS;
  }
  // The sleep type must be in place before SLP_EN starts the transition.
  Pm1Control = (Pm1Control & ~B_PM1_CNT_SLP_TYP) | V_PM1_CNT_SLP_TYP_S5;
  PmSmmIoWrite32(R_PM1_CNT, Pm1Control);
  PmSmmIoWrite32(R_PM1_CNT, Pm1Control | B_PM1_CNT_SLP_EN);
  return EFI_SUCCESS;
}
