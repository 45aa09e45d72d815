// Placeholder until the PchSetup record lands.
#include "config/Config.h"

UINT8 PchSetup[PCH_SETUP_SIZE];
const PCH_SETUP_UPDATE PchSetupUpdateList[] = {BuildPchSetup, nullptr};
void RunPchSetupUpdates(EFI_RUNTIME_SERVICES*, UINT8*, const UINT8*) {}
void BuildPchSetup(EFI_RUNTIME_SERVICES*, UINT8*, const UINT8*) {}
void WritePchSetupDefaults(UINT8*) {}
void ImportPchSetupFromSetup(EFI_RUNTIME_SERVICES*, UINT8*, const UINT8*) {}
UINT32 ReadCpuid(UINT32 Leaf, UINT32, UINT32*, UINT32*, UINT32*, UINT32*) { return Leaf; }
