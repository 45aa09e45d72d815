// What both phases of the PchSetup build share: how many entries a bounded
// row reaches, and which bytes are never written.
#include "chipset/Chipset.h"
#include "config/PchSetupLayout.h"

// Turns a row's bound into a number of entries, and tells whether a record offset lies in a row
// marked Never. The count comes from the bound and the PCH queries, the offset test from a walk
// over the main table and then the block tables. Never, Kept, Rule and an unrecognized series all
// count as 0 entries.
UINTN PchSetupEntriesWritten(PchSetupBound Bound, UINTN Count) {
  switch (Bound.Kind) {
    case PchSetupBoundAll:
      return Count;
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
    default:
      return 0;
  }
}

bool PchSetupNeverWritten(UINTN Offset) {
  for (UINTN Index = 0; Index < PchSetupLayoutRowCount; ++Index) {
    const PchSetupLayoutRow& Row = PchSetupLayout[Index];
    if (Row.Bound.Kind == PchSetupBoundNever && Offset >= Row.First && Offset <= Row.Last) {
      return true;
    }
  }
  for (UINTN Table = 0; Table < PchSetupBlockTableCount; ++Table) {
    const PchSetupBlockTable& Blocks = PchSetupBlockTables[Table];
    if (Offset < Blocks.Base || Offset >= Blocks.Base + PCH_SETUP_BLOCKS * Blocks.Size) continue;
    // Block rows hold offsets within one block, so the block number is dropped: 0x083A is 201
    // bytes past 0x0771, and 201 % 106 = 0x5F.
    UINTN InBlock = (Offset - Blocks.Base) % Blocks.Size;
    for (UINTN Index = 0; Index < Blocks.RowCount; ++Index) {
      const PchSetupBlockRow& Row = Blocks.Rows[Index];
      if (Row.Bound.Kind == PchSetupBoundNever && InBlock >= Row.First && InBlock <= Row.Last) {
        return true;
      }
    }
  }
  return false;
}
