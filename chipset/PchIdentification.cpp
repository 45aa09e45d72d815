// PCH identification: the series, the generation and the number of PCI Express
// root ports, from the device and revision identifiers of the LPC bridge. The
// per-port arrays of the PCH setup record are as long as these say.
#include "chipset/Chipset.h"

// PCH_UNKNOWN also means "not yet known", so an unrecognised PCH is classified
// afresh at every call.
UINT32 PchSeriesCache = PCH_UNKNOWN;
UINT32 PchGenerationCache = PCH_UNKNOWN;

namespace {

// Every revision from this one on is a series-1, generation-1 part, whatever
// its device identifier.
constexpr UINT8 PCH_REVISION_SERIES_1 = 0x20;

constexpr UINT16 PchSeries1DeviceIds[] = {
    0xA141, 0xA142, 0xA143, 0xA144, 0xA145, 0xA146, 0xA147, 0xA148, 0xA149, 0xA14A, 0xA14B, 0xA14D,
    0xA14E, 0xA14F, 0xA150, 0xA151, 0xA152, 0xA153, 0xA154, 0xA155, 0xA156, 0xA2C0, 0xA2C1, 0xA2C3,
    0xA2C4, 0xA2C5, 0xA2C6, 0xA2C7, 0xA2C8, 0xA2CE, 0xA2CF, 0xA2D1, 0xA2D2, 0xA2D3, 0xA2D4,
};

constexpr UINT16 PchSeries2DeviceIds[] = {
    0x9D41, 0x9D42, 0x9D43, 0x9D46, 0x9D48, 0x9D4B, 0x9D4E,
    0x9D50, 0x9D51, 0x9D52, 0x9D53, 0x9D56, 0x9D58,
};

constexpr UINT16 PchGeneration2DeviceIds[] = {
    0xA2C1, 0xA2C3, 0xA2C4, 0xA2C5, 0xA2C6, 0xA2C7, 0xA2C8,
    0xA2CE, 0xA2CF, 0xA2D1, 0xA2D2, 0xA2D3, 0xA2D4,
};

constexpr UINT8 ROOT_PORTS_SERIES_1_GENERATION_1 = 20;
constexpr UINT8 ROOT_PORTS_SERIES_1_GENERATION_2 = 24;
constexpr UINT8 ROOT_PORTS_SERIES_2 = 12;
constexpr UINT8 ROOT_PORTS_UNKNOWN = 0;  // the per-port loops then do nothing

template <UINTN Count>
bool IsListed(const UINT16 (&List)[Count], UINT16 DeviceId) {
  for (UINT16 Listed : List) {
    if (Listed == DeviceId) return true;
  }
  return false;
}

}  // namespace

UINT32 GetPchSeries() {
  if (PchSeriesCache != PCH_UNKNOWN) return PchSeriesCache;
  UINT16 DeviceId = PciRead16(PCH_LPC_DEVICE_ID);
  UINT8 RevisionId = PciRead8(PCH_LPC_REVISION_ID);
  if (RevisionId >= PCH_REVISION_SERIES_1 || IsListed(PchSeries1DeviceIds, DeviceId)) {
    PchSeriesCache = PCH_SERIES_1;
  } else if (IsListed(PchSeries2DeviceIds, DeviceId)) {
    PchSeriesCache = PCH_SERIES_2;
  } else {
    PchSeriesCache = PCH_UNKNOWN;
  }
  return PchSeriesCache;
}

UINT32 GetPchGeneration() {
  if (PchGenerationCache != PCH_UNKNOWN) return PchGenerationCache;
  UINT8 RevisionId = PciRead8(PCH_LPC_REVISION_ID);
  UINT16 DeviceId = PciRead16(PCH_LPC_DEVICE_ID);
  if (RevisionId >= PCH_REVISION_SERIES_1) {
    PchGenerationCache = PCH_GENERATION_1;
  } else if (IsListed(PchGeneration2DeviceIds, DeviceId)) {
    PchGenerationCache = PCH_GENERATION_2;
  } else {
    PchGenerationCache = PCH_UNKNOWN;
  }
  return PchGenerationCache;
}

UINT8 GetPchMaxRootPorts() {
  switch (GetPchSeries()) {
    case PCH_SERIES_1:
      switch (GetPchGeneration()) {
        case PCH_GENERATION_1: return ROOT_PORTS_SERIES_1_GENERATION_1;
        case PCH_GENERATION_2: return ROOT_PORTS_SERIES_1_GENERATION_2;
        default: return ROOT_PORTS_UNKNOWN;
      }
    case PCH_SERIES_2: return ROOT_PORTS_SERIES_2;
    default: return ROOT_PORTS_UNKNOWN;
  }
}
