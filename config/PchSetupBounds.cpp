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

// Each candidate span is cut to start no earlier than From; the earliest wins.
static void KeepEarlier(PchSetupSpan& Best, UINTN SpanFirst, UINTN SpanLast, UINTN From) {
  if (SpanLast < From || SpanFirst > Best.Last) return;
  UINTN First = SpanFirst < From ? From : SpanFirst;
  if (First < Best.First) Best = {First, SpanLast};
}

PchSetupSpan NextNeverWrittenSpan(UINTN From, UINTN Last) {
  PchSetupSpan Best = {Last + 1, Last};
  for (UINTN Index = 0; Index < PchSetupLayoutRowCount; ++Index) {
    const PchSetupLayoutRow& Row = PchSetupLayout[Index];
    if (Row.Bound.Kind == PchSetupBoundNever) KeepEarlier(Best, Row.First, Row.Last, From);
  }
  for (UINTN Table = 0; Table < PchSetupBlockTableCount; ++Table) {
    const PchSetupBlockTable& Blocks = PchSetupBlockTables[Table];
    for (UINTN Block = 0; Block < PCH_SETUP_BLOCKS; ++Block) {
      UINTN BlockBase = Blocks.Base + Block * Blocks.Size;
      for (UINTN Index = 0; Index < Blocks.RowCount; ++Index) {
        const PchSetupBlockRow& Row = Blocks.Rows[Index];
        if (Row.Bound.Kind == PchSetupBoundNever) {
          KeepEarlier(Best, BlockBase + Row.First, BlockBase + Row.Last, From);
        }
      }
    }
  }
  return Best;
}
