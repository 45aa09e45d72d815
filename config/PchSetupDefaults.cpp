// The defaults phase of the PchSetup build: every row of the layout, written
// for as many entries as its bound allows.
#include "config/PchSetupLayout.h"

namespace {

// Entries 14 and 15 of the array at 0x0025 hold 0 whatever the series, so they
// are cleared after the array has been written.
constexpr PchSetupLayoutRow PchSetupWrittenLast = {0x0033,  0x0034, 1, 2, PchSetupBounds::All,
                                                   Each8<0>};

// Each entry is Width bytes. A value per entry is a plain copy of the list;
// one value for every entry is written once and then doubled in place, so
// that no byte loop re-reads the value after each store to the record.
void WriteDefaults(UINT8* Field, UINTN Arrays, UINTN Count, PchSetupBound Bound,
                   PchSetupValues Values) {
  UINTN Width = PchSetupValueWidth(Values);
  UINTN Given = PchSetupValueCount(Values);
  if (Given == 0) return;
  const UINT8* Value = Values.Encoded + PCH_SETUP_VALUES_HEADER;
  UINTN Bytes = PchSetupEntriesWritten(Bound, Count) * Width;
  if (Bytes == 0) return;
  for (UINTN Array = 0; Array < Arrays; ++Array) {
    UINT8* Destination = Field + Array * Count * Width;
    if (Given != 1) {
      __builtin_memcpy(Destination, Value, Bytes);
    } else if (Width == 1) {
      __builtin_memset(Destination, Value[0], Bytes);
    } else {
      __builtin_memcpy(Destination, Value, Width);
      for (UINTN Done = Width; Done < Bytes; Done *= 2) {
        __builtin_memcpy(Destination + Done, Destination,
                         Done < Bytes - Done ? Done : Bytes - Done);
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
  ForEachBlockRow(PchSetupBlockTables, PchSetupBlockTableCount,
                  [Record](const PchSetupBlockTable&, const PchSetupBlockRow& Row, UINTN Block,
                           UINTN BlockStart) {
                    WriteDefaults(Record + BlockStart + Row.First, 1, Row.Count, Row.Bound,
                                  Row.Values[Block]);
                  });
  WriteRow(Record, PchSetupWrittenLast);
}
