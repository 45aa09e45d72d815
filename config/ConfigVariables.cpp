// Placeholder until the configuration variables land.
#include "config/Config.h"

ConfigVariableEntry ConfigVariableTable[] = {{nullptr, nullptr, 0}};
UINT8 ServerSetupData[SERVER_SETUP_SIZE];
UINTN FindConfigVariable(const EFI_GUID*) { return CONFIG_VARIABLE_NOT_FOUND; }
void LoadServerSetupData() {}
