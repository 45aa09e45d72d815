// The I/O base of the ACPI power-management block, read once at start-up.
#include "chipset/Chipset.h"
#include "platform/HardwareAccess.h"

UINT16 PmBase;

// A power-management controller that does not answer leaves PmBase at 0.
void ReadPmBase() {
  if (MmioRead16(PCH_PMC_VENDOR_ID) == PCI_VENDOR_ID_NONE) {
    return;
  }
  PmBase = MmioRead16(PCH_PMC_PM_BASE) & PM_BASE_ADDRESS_MASK;
}

bool PmBlockDecoded() { return PmBase != 0; }
