// Placeholder until the chipset access lands.
#include "chipset/Chipset.h"

UINT16 PmBase;
void ReadPmBase() {}
EFI_STATUS ReadPrivateConfig(UINT8, UINT16, UINTN, VOID*) { return EFI_SUCCESS; }
EFI_STATUS ModifyPrivateConfig32(UINT8, UINT16, UINT32, UINT32) { return EFI_SUCCESS; }
UINT8 SmmIoRead8(UINT16) { return 0; }
UINT16 SmmIoRead16(UINT16) { return 0; }
UINT32 SmmIoRead32(UINT16) { return 0; }
void SmmIoWrite8(UINT16, UINT8) {}
void SmmIoWrite16(UINT16, UINT16) {}
void SmmIoWrite32(UINT16, UINT32) {}
