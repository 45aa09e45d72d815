// Placeholder until PCH identification lands.
#include "chipset/Chipset.h"

UINT32 PchSeriesCache = PCH_UNKNOWN;
UINT32 PchGenerationCache = PCH_UNKNOWN;
UINT32 GetPchSeries() { return PCH_UNKNOWN; }
UINT32 GetPchGeneration() { return PCH_UNKNOWN; }
UINT8 GetPchMaxRootPorts() { return 0; }
