// Software SMIs 0xA0 and 0xA1: hand the power-management events to the
// operating system (SCI) and take them back.
#include "chipset/Chipset.h"
#include "handlers/Handlers.h"
#include "platform/HardwareAccess.h"

EFI_STATUS EFIAPI AcpiEnableHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  // In ACPI mode the OS owns USB legacy emulation and timing; keep the sleep
  // SMI so that sleep entry still reaches the firmware.
  PmIoModify32(R_SMI_EN, B_SMI_EN_LEGACY_USB | B_SMI_EN_SWSMI_TMR | B_SMI_EN_LEGACY_USB2,
               B_SMI_EN_APMC_SLP);
  // Only the power button stays enabled; the OS arms the rest itself.
  PmIoWrite16(R_PM1_EN, B_PM1_EN_PWRBTN);
  IoWrite8(RTC_INDEX_PORT, RTC_REGISTER_D);
  IoWrite8(RTC_DATA_PORT, 0);
  PmIoModify16(R_PM1_CNT_LOW16, 0, B_PM1_CNT_SCI_EN);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiDisableHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  PmIoModify16(R_PM1_CNT_LOW16, B_PM1_CNT_SCI_EN, 0);
  return EFI_SUCCESS;
}
