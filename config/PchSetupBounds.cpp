// What both phases of the PchSetup build share: how many entries a bounded
// row reaches, and which bytes are never written.
#include "chipset/Chipset.h"
#include "config/PchSetupLayout.h"

UINTN PchSetupEntriesWritten(PchSetupBound Bound, UINTN Count) {
  switch (Bound.Kind) {
    case PchSetupBoundAll: return Count;
    case PchSetupBoundSeries:
      switch (GetPchSeries()) {
        case PCH_SERIES_1: return Bound.Series1Entries;
        case PCH_SERIES_2: return Bound.Series2Entries;
        default: return 0;
      }
    case PchSetupBoundRootPorts: {
      UINTN RootPorts = GetPchMaxRootPorts();
      return RootPorts < Count ? RootPorts : Count;
    }
    default: return 0;
  }
}

// The spans are in offset order and never overlap, so the first one that
// ends at or after From is the only candidate.
PchSetupSpan NextNeverWrittenSpan(UINTN From, UINTN Last) {
  for (UINTN Index = 0; Index < PchSetupNeverWrittenSpanCount; ++Index) {
    const PchSetupSpan& Span = PchSetupNeverWrittenSpans[Index];
    if (Span.Last < From) continue;
    if (Span.First > Last) break;
    return {Span.First < From ? From : Span.First, Span.Last};
  }
  return {Last + 1, Last};
}
