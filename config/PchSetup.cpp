// PchSetup, the PCH configuration record, and the update list that builds it
// at start-up: the defaults first, then the user's settings when Setup could
// be read.
#include "config/Config.h"

UINT8 PchSetup[PCH_SETUP_SIZE];

const PCH_SETUP_UPDATE PchSetupUpdateList[] = {BuildPchSetup, nullptr};

void RunPchSetupUpdates(EFI_RUNTIME_SERVICES* RuntimeServices, UINT8* Record,
                        const UINT8* SetupData) {
  for (const PCH_SETUP_UPDATE* Update = PchSetupUpdateList; *Update != nullptr; ++Update) {
    (*Update)(RuntimeServices, Record, SetupData);
  }
}

void BuildPchSetup(EFI_RUNTIME_SERVICES* RuntimeServices, UINT8* Record, const UINT8* SetupData) {
  WritePchSetupDefaults(Record);
  if (SetupData == nullptr) return;
  ImportPchSetupFromSetup(RuntimeServices, Record, SetupData);
}
