// The defaults phase of the PchSetup build: every row of the layout, written
// for as many entries as its bound allows.
#include "config/PchSetupLayout.h"

namespace {

// Entries 14 and 15 of the array at 0x0025 hold 0 whatever the series, so they
// are cleared after the array has been written.
constexpr PchSetupLayoutRow PchSetupWrittenLast = {0x0033,  0x0034, 1, 2, PchSetupBounds::All,
                                                   Each8<0>};

// Each entry is Width bytes. One value for every entry repeats those bytes;
// a value per entry is a plain copy of the list.
void WriteDefaults(UINT8* Field, UINTN Arrays, UINTN Count, PchSetupBound Bound,
                   PchSetupValues Values) {
  UINTN Width = PchSetupValueWidth(Values);
  UINTN Given = PchSetupValueCount(Values);
  if (Given == 0) return;
  const UINT8* Value = Values.Encoded + PCH_SETUP_VALUES_HEADER;
  UINTN Entries = PchSetupEntriesWritten(Bound, Count);
  for (UINTN Array = 0; Array < Arrays; ++Array) {
    UINT8* Destination = Field + Array * Count * Width;
    if (Given != 1) {
      for (UINTN Byte = 0; Byte < Entries * Width; ++Byte) Destination[Byte] = Value[Byte];
    } else if (Width == 1) {
      for (UINTN Entry = 0; Entry < Entries; ++Entry) Destination[Entry] = Value[0];
    } else {
      for (UINTN Entry = 0; Entry < Entries; ++Entry, Destination += Width) {
        for (UINTN Byte = 0; Byte < Width; ++Byte) Destination[Byte] = Value[Byte];
      }
    }
  }
}

void WriteRow(UINT8* Record, const PchSetupLayoutRow& Row) {
  WriteDefaults(Record + Row.First, Row.Arrays, Row.Count, Row.Bound, Row.Values);
}

}  // namespace

void WritePchSetupDefaults(UINT8* Record) {
  for (UINTN Index = 0; Index < PchSetupLayoutRowCount; ++Index) {
    WriteRow(Record, PchSetupLayout[Index]);
  }
  for (UINTN Table = 0; Table < PchSetupBlockTableCount; ++Table) {
    const PchSetupBlockTable& Blocks = PchSetupBlockTables[Table];
    for (UINTN Block = 0; Block < PCH_SETUP_BLOCKS; ++Block) {
      UINT8* BlockStart = Record + Blocks.Base + Block * Blocks.Size;
      for (UINTN Index = 0; Index < Blocks.RowCount; ++Index) {
        const PchSetupBlockRow& Row = Blocks.Rows[Index];
        WriteDefaults(BlockStart + Row.First, 1, Row.Count, Row.Bound, Row.Values[Block]);
      }
    }
  }
  WriteRow(Record, PchSetupWrittenLast);
}
