// The shape of the PchSetup tables: the layout with its defaults, and the map
// that imports the user's settings from Setup. Each kind of table has one short
// routine that applies it; the rows themselves are data.
#pragma once

#include "config/Config.h"

constexpr UINTN PCH_SETUP_ROOT_PORT_ENTRIES = 24;  // room in every root-port array

template <typename T, UINTN Count>
constexpr UINTN CountOf(const T (&)[Count]) {
  return Count;
}

// How many entries of an array a row writes.
enum PchSetupBoundKind : UINT8 {
  PchSetupBoundAll,        // every entry
  PchSetupBoundSeries,     // as many as the PCH series calls for
  PchSetupBoundRootPorts,  // one per PCI Express root port
  PchSetupBoundNever,      // never written, by either phase
  PchSetupBoundKept,       // not imported: keeps its default
  PchSetupBoundRule,       // not imported: set by a rule of its own
};

struct PchSetupBound {
  PchSetupBoundKind Kind;
  UINT8 Series1Entries;
  UINT8 Series2Entries;
};

// The bounds as the tables write them, one word each.
namespace PchSetupBounds {
constexpr PchSetupBound All = {PchSetupBoundAll, 0, 0};
constexpr PchSetupBound RootPorts = {PchSetupBoundRootPorts, 0, 0};
constexpr PchSetupBound Never = {PchSetupBoundNever, 0, 0};
constexpr PchSetupBound Kept = {PchSetupBoundKept, 0, 0};
constexpr PchSetupBound Rule = {PchSetupBoundRule, 0, 0};
constexpr PchSetupBound Series(UINT8 Series1Entries, UINT8 Series2Entries) {
  return {PchSetupBoundSeries, Series1Entries, Series2Entries};
}
}  // namespace PchSetupBounds

// The default values of a row: one value for every entry, or one per entry.
// They are kept as bytes: the width, the number of values, then each value
// little-endian, as the record stores it.
struct PchSetupValues {
  const UINT8* Encoded;
};
constexpr UINTN PCH_SETUP_VALUES_HEADER = 2;
constexpr UINTN PchSetupValueWidth(PchSetupValues Values) { return Values.Encoded[0]; }
constexpr UINTN PchSetupValueCount(PchSetupValues Values) { return Values.Encoded[1]; }

template <typename T, T... Values>
struct PchSetupValueBytes {
  UINT8 Bytes[PCH_SETUP_VALUES_HEADER + sizeof(T) * sizeof...(Values)];
  consteval PchSetupValueBytes() : Bytes{sizeof(T), sizeof...(Values)} {
    const T List[sizeof...(Values) + 1] = {Values...};
    for (UINTN Entry = 0; Entry < sizeof...(Values); ++Entry) {
      for (UINTN Byte = 0; Byte < sizeof(T); ++Byte) {
        Bytes[PCH_SETUP_VALUES_HEADER + Entry * sizeof(T) + Byte] =
            static_cast<UINT8>(List[Entry] >> (8 * Byte));
      }
    }
  }
};
template <typename T, T... Values>
constexpr PchSetupValueBytes<T, Values...> PchSetupEncodedValues{};
template <typename T, T... Values>
constexpr PchSetupValues PchSetupValueList = {PchSetupEncodedValues<T, Values...>.Bytes};

template <UINT8 Value>
constexpr PchSetupValues Each8 = PchSetupValueList<UINT8, Value>;
template <UINT16 Value>
constexpr PchSetupValues Each16 = PchSetupValueList<UINT16, Value>;
template <UINT32 Value>
constexpr PchSetupValues Each32 = PchSetupValueList<UINT32, Value>;
template <UINT8... Values>
constexpr PchSetupValues List8 = PchSetupValueList<UINT8, Values...>;
template <UINT16... Values>
constexpr PchSetupValues List16 = PchSetupValueList<UINT16, Values...>;
// No value: a field that the defaults phase does not write.
constexpr PchSetupValues None8 = PchSetupValueList<UINT8>;
constexpr PchSetupValues None16 = PchSetupValueList<UINT16>;

// One row of the layout: Arrays arrays of Count entries each, back to back from
// First to Last, written as Bound says with Values.
struct PchSetupLayoutRow {
  UINT16 First;
  UINT16 Last;
  UINT8 Arrays;
  UINT8 Count;
  PchSetupBound Bound;
  PchSetupValues Values;
};

// One row of a block table: offsets relative to the start of the block, one
// column of values per block.
constexpr UINTN PCH_SETUP_BLOCKS = 4;
struct PchSetupBlockRow {
  UINT8 First;
  UINT8 Last;
  UINT8 Count;
  PchSetupBound Bound;
  PchSetupValues Values[PCH_SETUP_BLOCKS];
};

struct PchSetupBlockTable {
  UINT16 Base;  // block b starts at Base + b * Size
  UINT16 Size;
  const PchSetupBlockRow* Rows;
  UINTN RowCount;
};

// One row of the import map: the fields from First to Last (Arrays arrays of
// Width-byte entries) take the Setup bytes from Source to SourceLast.
struct PchSetupImportRow {
  UINT16 First;
  UINT16 Last;
  UINT8 Arrays;
  UINT8 Width;
  PchSetupBound Bound;
  UINT16 Source;
  UINT16 SourceLast;
};

extern const PchSetupLayoutRow PchSetupLayout[];
extern const UINTN PchSetupLayoutRowCount;
extern const PchSetupBlockTable PchSetupBlockTables[];
extern const UINTN PchSetupBlockTableCount;
extern const PchSetupImportRow PchSetupImport[];
extern const UINTN PchSetupImportRowCount;
// Bytes that an import row copies from Setup and a rule of the import then
// settles (the core-count and port-20 rules; the socket-setting rule's byte
// has a Rule row of its own).
extern const UINT16 PchSetupRuleSettledBytes[];
extern const UINTN PchSetupRuleSettledByteCount;

// Where the rules of the import act, named once for the rules and for the
// checks that hold the tables to them: the socket-setting rule's byte (the
// import's Rule row) and its Setup byte, and the root-port arrays (layout rows
// of one-byte entries) whose entry 20 the core-count and port-20 rules set.
constexpr UINTN PCH_SETUP_SOCKET_SETTING = 0x0021;
constexpr UINTN SETUP_SOCKET_SETTING = 0x08A0;
constexpr UINTN ROOT_PORT_20 = 20;
constexpr UINTN PCH_SETUP_CORE_RULE_ARRAY_A = 0x00C2;
constexpr UINTN PCH_SETUP_CORE_RULE_ARRAY_B = 0x0212;
constexpr UINTN PCH_SETUP_PORT_20_RULE_ARRAY = 0x0630;

// The one walk over the blocks: Visit(Table, Row, Block, BlockStart) for every
// row of every block of every block table, in that order, where BlockStart is
// the offset in the record at which block number Block starts. The tables are
// PchSetupBlockTables, passed in so that the layout's compile-time checks can
// walk them where their length is known.
template <typename Visit>
constexpr void ForEachBlockRow(const PchSetupBlockTable* Tables, UINTN TableCount,
                               Visit&& Visitor) {
  for (UINTN Table = 0; Table < TableCount; ++Table) {
    const PchSetupBlockTable& Blocks = Tables[Table];
    for (UINTN Block = 0; Block < PCH_SETUP_BLOCKS; ++Block) {
      UINTN BlockStart = Blocks.Base + Block * Blocks.Size;
      for (UINTN Index = 0; Index < Blocks.RowCount; ++Index) {
        Visitor(Blocks, Blocks.Rows[Index], Block, BlockStart);
      }
    }
  }
}

// How many of an array's Count entries a row with this bound writes.
UINTN PchSetupEntriesWritten(PchSetupBound Bound, UINTN Count);
// Bytes First..Last of the record; empty when First > Last.
struct PchSetupSpan {
  UINTN First;
  UINTN Last;
};
// The spans of the record that the layout marks as never written, main table
// and blocks alike, in offset order; the build derives them from the rows.
extern const PchSetupSpan* const PchSetupNeverWrittenSpans;
extern const UINTN PchSetupNeverWrittenSpanCount;
// The first span of bytes that the layout marks as never written which lies
// in From..Last, cut to start at From at the earliest; {Last + 1, Last} when
// there is none.
PchSetupSpan NextNeverWrittenSpan(UINTN From, UINTN Last);
