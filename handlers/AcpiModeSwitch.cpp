// Software SMIs 0xA0 and 0xA1: hand the power-management events to the
// operating system (SCI) and take them back.
#include "chipset/Chipset.h"
#include "handlers/Handlers.h"

EFI_STATUS EFIAPI AcpiEnableHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  // In ACPI mode the OS owns USB legacy emulation and timing; keep the sleep
  // SMI so that sleep entry still reaches the firmware.
  PmIoAndThenOr32(R_SMI_EN, ~(B_SMI_EN_LEGACY_USB | B_SMI_EN_SWSMI_TMR | B_SMI_EN_LEGACY_USB2),
                  B_SMI_EN_APMC_SLP);
  // Only the power button stays enabled; the OS arms the rest itself.
  PmIoWrite16(R_PM1_EN, B_PM1_EN_PWRBTN);
  RtcIoWrite(RTC_REGISTER_D, 0);
  PmIoAndThenOr16(R_PM1_CNT_LOW16, KEEP_ALL_BITS, B_PM1_CNT_SCI_EN);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiDisableHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  PmIoAndThenOr16(R_PM1_CNT_LOW16, ~B_PM1_CNT_SCI_EN, NO_BITS);
  return EFI_SUCCESS;
}
