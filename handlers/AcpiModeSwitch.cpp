// Software SMIs 0xA0 and 0xA1: hand the power-management events to the
// operating system (SCI) and take them back.
#include "chipset/Chipset.h"
#include "handlers/Handlers.h"
#include "platform/HardwareAccess.h"

// Without a PM base the PM-block steps are skipped: their ports would fall on
// the legacy DMA and interrupt controllers.
EFI_STATUS EFIAPI AcpiEnableHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  if (PmBlockDecoded()) {
    // In ACPI mode the OS owns USB legacy emulation and timing; keep the
    // sleep SMI so that sleep entry still reaches the firmware.
    UINT32 SmiEnable = IoRead32(PmBase + R_SMI_EN);
    SmiEnable &= ~(LEGACY_USB_EN | SWSMI_TMR_EN | LEGACY_USB2_EN);
    SmiEnable |= APMC_SLP_SMI_EN;
    IoWrite32(PmBase + R_SMI_EN, SmiEnable);
    // Only the power button stays enabled; the OS arms the rest itself.
    IoWrite16(PmBase + R_PM1_EN, PWRBTN_EN);
  }
  IoWrite8(RTC_INDEX_PORT, RTC_REGISTER_D);
  IoWrite8(RTC_DATA_PORT, 0);
  if (PmBlockDecoded()) {
    UINT16 Pm1Control = IoRead16(PmBase + R_PM1_CNT);
    IoWrite16(PmBase + R_PM1_CNT, static_cast<UINT16>(Pm1Control | SCI_EN));
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AcpiDisableHandler(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  if (PmBlockDecoded()) {
    UINT16 Pm1Control = IoRead16(PmBase + R_PM1_CNT);
    IoWrite16(PmBase + R_PM1_CNT, static_cast<UINT16>(Pm1Control & ~SCI_EN));
  }
  return EFI_SUCCESS;
}
