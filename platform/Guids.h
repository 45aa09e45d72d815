// GUIDs of the protocols, tables and variables the driver uses.
#pragma once

#include "platform/Uefi.h"

extern const EFI_GUID gEfiSmmBase2ProtocolGuid;
extern const EFI_GUID gEfiHobListGuid;
extern const EFI_GUID gEfiS3SmmSaveStateProtocolGuid;
extern const EFI_GUID gLockBoxContextGuid;
extern const EFI_GUID gPciSaveProtocolGuid;
extern const EFI_GUID gEfiSmmPowerButtonDispatch2ProtocolGuid;
extern const EFI_GUID gEfiSmmSxDispatch2ProtocolGuid;
extern const EFI_GUID gEfiSmmSwDispatch2ProtocolGuid;
extern const EFI_GUID gSmmReservedRegionHobGuid;  // EFI_SMRAM_HOB_DESCRIPTOR_BLOCK
extern const EFI_GUID gServerSetupVariableGuid;   // "ServerSetup" and "Setup"
extern const EFI_GUID gSocketCommonRcConfigGuid;
