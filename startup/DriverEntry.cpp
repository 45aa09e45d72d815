// The driver's start-up: PmBase, the memory hand-off, then the handlers.
#include "chipset/Chipset.h"
#include "startup/Startup.h"

// Whatever start-up finds or misses, the driver stays resident.
EFI_STATUS DriverEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ReadPmBase();
  FillReservedMemoryMailbox();
  RegisterSmiHandlers();
  return EFI_SUCCESS;
}
