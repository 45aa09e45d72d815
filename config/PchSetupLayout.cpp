// The layout of PchSetup with its defaults: the main table in offset order,
// then the four 27-byte and the four 106-byte blocks. Rows marked Never are
// bytes that the build leaves as they are, in both phases.
#include "config/PchSetupLayout.h"

using namespace PchSetupBounds;

// Each row must span Arrays * Count * value width bytes: 0x00F2..0x01C9 is 216 bytes, or 9 arrays
// of 24 one-byte entries. The bound limits only how many entries are written, not the room they
// take. The row at 0x009D has room for 8 two-byte entries, yet Series(8, 3) fills just
// 0x009D..0x00A2 on the second series, and the other bytes keep what the record held before. List
// values are positional, so inserting one shifts the defaults of the entries after it.
constexpr PchSetupLayoutRow PchSetupLayout[] = {
    {0x0000, 0x0004, 1, 5, Never, None8},
    {0x0005, 0x001A, 1, 22, All,
     List8<0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0>},
    {0x001B, 0x001B, 1, 1, All, Each8<0>},  // AfterG3Policy
    {0x001C, 0x0024, 1, 9, All, List8<1, 0, 1, 255, 1, 1, 0, 0, 0>},
    {0x0025, 0x0034, 1, 16, Series(16, 12), Each8<1>},  // entries 14 and 15 are cleared last
    {0x0035, 0x003E, 1, 10, Series(10, 6), Each8<1>},
    {0x003F, 0x0045, 1, 7, All, List8<0, 1, 1, 0, 0, 1, 0>},
    {0x0046, 0x004D, 1, 8, Series(8, 3), Each8<1>},
    {0x004E, 0x0055, 1, 8, Series(8, 3), Each8<0>},
    {0x0056, 0x005D, 1, 8, Series(8, 3), Each8<1>},
    {0x005E, 0x0065, 1, 8, Series(8, 3), Each8<0>},
    {0x0066, 0x006D, 1, 8, Series(8, 3), Each8<0>},
    {0x006E, 0x0075, 1, 8, Series(8, 3), Each8<0>},
    {0x0076, 0x007D, 1, 8, Series(8, 3), Each8<0>},
    {0x007E, 0x008C, 1, 15, All, List8<1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0>},
    {0x008D, 0x0094, 1, 8, Series(8, 3), Each8<0>},
    {0x0095, 0x009C, 1, 8, Series(8, 3), Each8<0>},
    {0x009D, 0x00AC, 1, 8, Series(8, 3), Each16<625>},
    {0x00AD, 0x00B4, 1, 8, Series(8, 3), Each8<15>},
    {0x00B5, 0x00C1, 1, 13, All, Each8<0>},
    {0x00C2, 0x00D9, 1, 24, RootPorts, Each8<1>},
    {0x00DA, 0x00F1, 1, 24, RootPorts, Each8<4>},
    {0x00F2, 0x01C9, 9, 24, RootPorts, Each8<0>},
    {0x01CA, 0x01E1, 1, 24, RootPorts, Each8<1>},
    {0x01E2, 0x01F9, 1, 24, RootPorts, Each8<0>},
    {0x01FA, 0x0211, 1, 24, RootPorts, Each8<1>},
    {0x0212, 0x0241, 2, 24, RootPorts, Each8<0>},
    {0x0242, 0x0259, 1, 24, RootPorts, Each8<3>},
    {0x025A, 0x0271, 1, 24, RootPorts, Each8<1>},
    {0x0272, 0x0289, 1, 24, RootPorts, Each8<2>},
    {0x028A, 0x02A1, 1, 24, RootPorts, Each8<5>},
    {0x02A2, 0x02B9, 1, 24, RootPorts, Each8<7>},
    {0x02BA, 0x02D1, 1, 24, RootPorts, Each8<6>},
    {0x02D2, 0x02E9, 1, 24, RootPorts, Each8<2>},
    {0x02EA, 0x0301, 1, 24, RootPorts, Each8<0>},
    {0x0302, 0x030D, 1, 12, All, List8<1, 0, 6, 4, 8, 2, 10, 2, 2, 2, 2, 2>},
    {0x030E, 0x0325, 1, 24, RootPorts, Each8<0>},
    {0x0326, 0x033D, 1, 24, RootPorts, Each8<1>},
    {0x033E, 0x0355, 1, 24, RootPorts, Each8<0>},
    {0x0356, 0x03B5, 4, 24, RootPorts, Each8<2>},
    {0x03B6, 0x0415, 2, 24, RootPorts, Each16<60>},
    {0x0416, 0x045D, 3, 24, RootPorts, Each8<0>},
    {0x045E, 0x045E, 1, 1, All, Each8<1>},
    {0x045F, 0x0476, 1, 24, RootPorts, Each8<0>},
    {0x0477, 0x04A6, 1, 24, RootPorts, Each16<10>},
    {0x04A7, 0x04BE, 1, 24, RootPorts, Each8<4>},
    {0x04BF, 0x04CD, 1, 15, All, List8<2, 1, 0, 0, 0, 0, 0, 2, 4, 0, 0, 0, 2, 0, 0>},
    {0x04CE, 0x04D6, 1, 9, All, Each8<0>},
    {0x04D7, 0x04F6, 1, 32, All, Each8<0>},
    {0x04F7, 0x05D4, 1, 222, Never, None8},
    {0x05D5, 0x05EE, 1, 26, All,
     List8<1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0>},
    {0x05EF, 0x05F9, 1, 11, All, List8<1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0>},
    {0x05FA, 0x05FC, 1, 3, All, List8<1, 14, 0>},
    {0x05FD, 0x05FE, 1, 1, All, Each16<0>},
    {0x05FF, 0x05FF, 1, 1, All, Each8<0>},
    {0x0600, 0x0605, 1, 6, All, List8<0, 0, 1, 1, 0, 0>},
    {0x0606, 0x060E, 1, 9, All, List8<1, 0, 1, 1, 1, 0, 1, 1, 1>},
    {0x060F, 0x0614, 1, 3, All, Each16<0>},
    {0x0615, 0x062F, 1, 27, All,
     List8<0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 2, 3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 0>},
    {0x0630, 0x0647, 1, 24, RootPorts, Each8<0>},
    {0x0648, 0x0648, 1, 1, Never, None8},
    {0x0649, 0x0678, 1, 24, RootPorts, Each16<0>},
    {0x0679, 0x067B, 1, 3, All, Each8<0>},
    {0x067C, 0x067C, 1, 1, Never, None8},
    {0x067D, 0x067F, 1, 3, All, Each8<0>},
    {0x0680, 0x0697, 1, 24, RootPorts, Each8<1>},
    {0x0698, 0x06C7, 1, 24, RootPorts, Each16<10>},
    {0x06C8, 0x06DF, 1, 24, RootPorts, Each8<1>},
    {0x06E0, 0x06E0, 1, 1, Never, None8},
    {0x06E1, 0x06EB, 1, 11, All, List8<0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1>},
    {0x06EC, 0x06F1, 1, 3, All, List16<0xBBBB, 0xBBBB, 0xCCCC>},
    {0x06F2, 0x06FB, 1, 10, All, List8<14, 14, 14, 13, 13, 13, 10, 10, 9, 10>},
    {0x06FC, 0x0704, 1, 9, All, Each8<0>},
    // 0x0705..0x0770: four 27-byte blocks, below.
    // 0x0771..0x0918: four 106-byte blocks, below.
    {0x0919, 0x0919, 1, 1, All, Each8<0>},
    {0x091A, 0x091D, 1, 4, All, List8<1, 0, 1, 0>},
    {0x091E, 0x091F, 1, 1, All, Each16<0>},
    {0x0920, 0x0920, 1, 1, All, Each8<0>},
    {0x0921, 0x0921, 1, 1, Never, None8},
    {0x0922, 0x0932, 1, 17, All, List8<0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0>},
    {0x0933, 0x0950, 1, 15, All,
     List16<528, 640, 30, 128, 160, 30, 48, 64, 30, 200, 2000, 200, 2000, 200, 200>},
    {0x0951, 0x0969, 1, 25, All,
     List8<0, 0, 0, 55, 71, 75, 100, 95, 119, 1, 5, 10, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 72, 65, 0>},
    {0x096A, 0x096A, 1, 1, Never, None8},
    {0x096B, 0x0976, 1, 12, All, List8<0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 2, 0>},
};
// Taken from the array, so adding a row needs no second edit. The header's earlier extern
// declaration gives this constant external linkage; a constexpr variable without one would be
// private to this file.
constexpr UINTN PchSetupLayoutRowCount = CountOf(PchSetupLayout);

// Offsets count from the start of a block, and the four values in a row belong to blocks 0 to 3.
// Byte 0x03 thus defaults to 2 at 0x0708 in block 0, and to 3 at 0x0723 in block 1, which starts
// 27 bytes later.
constexpr PchSetupBlockRow PchSetup27ByteBlock[] = {
    {0x00, 0x00, 1, All, {Each8<2>, Each8<2>, Each8<2>, Each8<2>}},
    {0x01, 0x01, 1, All, {Each8<48>, Each8<48>, Each8<48>, Each8<48>}},
    {0x02, 0x02, 1, All, {Each8<2>, Each8<2>, Each8<2>, Each8<2>}},
    {0x03, 0x03, 1, All, {Each8<2>, Each8<3>, Each8<3>, Each8<3>}},
    {0x04, 0x05, 1, All, {Each16<77>, Each16<73>, Each16<73>, Each16<73>}},
    {0x06, 0x06, 1, All, {Each8<33>, Each8<41>, Each8<41>, Each8<41>}},
    {0x07, 0x07, 1, All, {Each8<22>, Each8<22>, Each8<22>, Each8<22>}},
    {0x08, 0x0A, 3, All, {Each8<11>, Each8<11>, Each8<11>, Each8<11>}},
    {0x0B, 0x0E, 4, All, {Each8<3>, Each8<3>, Each8<3>, Each8<3>}},
    {0x0F, 0x12, 4, All, {List8<0, 0, 12, 0>, Each8<0>, Each8<0>, Each8<0>}},
    {0x13, 0x16, 4, All, {Each8<1>, Each8<1>, Each8<1>, Each8<1>}},
    {0x17, 0x1A, 4, All, {Each8<0>, Each8<0>, Each8<0>, Each8<0>}},
};

// A None value under the bound All differs from a Never row: the defaults phase skips it, but the
// import may still write those bytes. The Never row at 0x5F holds for all four blocks, so it
// yields four separate spans in the record, the first at 0x07D0..0x07D3.
constexpr PchSetupBlockRow PchSetup106ByteBlock[] = {
    {0x00, 0x00, 1, All, {Each8<0>, Each8<1>, Each8<0>, Each8<1>}},
    {0x01, 0x12, 9, All, {Each16<0>, Each16<0>, Each16<0>, Each16<0>}},
    {0x13, 0x13, 1, All, {Each8<105>, Each8<97>, Each8<105>, Each8<105>}},
    {0x14, 0x33, 16, All, {Each16<0>, Each16<0>, Each16<0>, Each16<0>}},
    {0x34, 0x34, 1, All, {Each8<6>, Each8<6>, Each8<6>, Each8<6>}},
    {0x35, 0x35, 1, All, {Each8<2>, Each8<3>, Each8<2>, Each8<3>}},
    {0x36,
     0x4D,
     12,
     All,
     {List16<16, 14, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89>,
      List16<16, 12, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89>,
      List16<16, 14, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89>,
      None16}},  // block 3: taken from Setup only
    {0x4E,
     0x59,
     12,
     All,
     {List8<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0>, List8<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12>,
      List8<0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0>, None8}},  // block 3: taken from Setup only
    {0x5A, 0x5A, 1, All, {Each8<0>, Each8<48>, Each8<0>, Each8<0>}},
    {0x5B, 0x5B, 1, All, {Each8<48>, Each8<48>, Each8<48>, Each8<48>}},
    {0x5C, 0x5C, 1, All, {Each8<4>, Each8<2>, Each8<4>, Each8<4>}},
    {0x5D, 0x5D, 1, All, {Each8<8>, Each8<8>, Each8<8>, Each8<8>}},
    {0x5E, 0x5E, 1, All, {Each8<3>, Each8<1>, Each8<3>, Each8<3>}},
    {0x5F, 0x62, 4, Never, {None8, None8, None8, None8}},
    {0x63, 0x66, 1, All, {Each32<24000000>, Each32<19200000>, Each32<24000000>, Each32<24000000>}},
    {0x67, 0x67, 1, All, {Each8<255>, Each8<255>, Each8<255>, Each8<255>}},
    {0x68, 0x68, 1, All, {Each8<0>, Each8<0>, Each8<0>, Each8<0>}},
    {0x69, 0x69, 1, All, {Each8<0>, Each8<0>, Each8<0>, Each8<0>}},
};

// The two tables fill the gap that the main table leaves: 0x0705 + 4 * 27 = 0x0771, where the
// second begins, and 0x0771 + 4 * 106 = 0x0919, where the main table resumes. Changing a base or a
// size breaks that fit and fails the layout check below.
constexpr PchSetupBlockTable PchSetupBlockTables[] = {
    {0x0705, 27, PchSetup27ByteBlock, CountOf(PchSetup27ByteBlock)},
    {0x0771, 106, PchSetup106ByteBlock, CountOf(PchSetup106ByteBlock)},
};
constexpr UINTN PchSetupBlockTableCount = CountOf(PchSetupBlockTables);

// A typing slip in a row would move every field after it, so the build checks
// that each row's layout spans exactly its offsets and that the rows together
// name every byte of the record once.
namespace {

constexpr bool RowIsConsistent(UINTN First, UINTN Last, UINTN Arrays, UINTN Count,
                               PchSetupBound Bound, const PchSetupValues& Values) {
  UINTN Width = PchSetupValueWidth(Values);
  UINTN Given = PchSetupValueCount(Values);
  bool Spans = Last >= First && Last - First + 1 == Arrays * Count * Width;
  bool ValuesFit = Given == 0 || Given == 1 || Given == Count;
  bool SeriesFits = Bound.Kind != PchSetupBoundSeries ||
                    (Bound.Series1Entries <= Count && Bound.Series2Entries <= Count);
  bool PortsFit = Bound.Kind != PchSetupBoundRootPorts || Count == PCH_SETUP_ROOT_PORT_ENTRIES;
  bool NeverHasNoValues = Bound.Kind != PchSetupBoundNever || Given == 0;
  return Spans && ValuesFit && SeriesFits && PortsFit && NeverHasNoValues;
}

consteval bool LayoutNamesEveryByteOnce() {
  bool Named[PCH_SETUP_SIZE] = {};
  auto Name = [&Named](UINTN First, UINTN Last) {
    for (UINTN Offset = First; Offset <= Last; ++Offset) {
      if (Offset >= PCH_SETUP_SIZE || Named[Offset]) return false;
      Named[Offset] = true;
    }
    return true;
  };
  for (const PchSetupLayoutRow& Row : PchSetupLayout) {
    if (Row.Bound.Kind == PchSetupBoundRule || Row.Bound.Kind == PchSetupBoundKept) return false;
    if (!RowIsConsistent(Row.First, Row.Last, Row.Arrays, Row.Count, Row.Bound, Row.Values))
      return false;
    if (!Name(Row.First, Row.Last)) return false;
  }
  bool BlocksFit = true;
  ForEachBlockRow(
      PchSetupBlockTables, PchSetupBlockTableCount,
      [&](const PchSetupBlockTable& Table, const PchSetupBlockRow& Row, UINTN Block,
          UINTN BlockStart) {
        BlocksFit =
            BlocksFit && Row.Last < Table.Size && Row.Bound.Kind != PchSetupBoundRule &&
            Row.Bound.Kind != PchSetupBoundKept &&
            PchSetupValueWidth(Row.Values[Block]) == PchSetupValueWidth(Row.Values[0]) &&
            RowIsConsistent(Row.First, Row.Last, 1, Row.Count, Row.Bound, Row.Values[Block]) &&
            Name(BlockStart + Row.First, BlockStart + Row.Last);
      });
  if (!BlocksFit) return false;
  for (bool IsNamed : Named) {
    if (!IsNamed) return false;
  }
  return true;
}

static_assert(LayoutNamesEveryByteOnce(), "the PchSetup layout rows must name each byte once");

// The core-count and port-20 rules set entry 20 of these arrays: each must be
// the first array of a root-port row of one-byte entries.
consteval bool IsRootPortByteArray(UINTN First) {
  for (const PchSetupLayoutRow& Row : PchSetupLayout) {
    if (Row.First == First) {
      return Row.Bound.Kind == PchSetupBoundRootPorts && PchSetupValueWidth(Row.Values) == 1 &&
             ROOT_PORT_20 < Row.Count;
    }
  }
  return false;
}

static_assert(IsRootPortByteArray(PCH_SETUP_CORE_RULE_ARRAY_A) &&
                  IsRootPortByteArray(PCH_SETUP_CORE_RULE_ARRAY_B) &&
                  IsRootPortByteArray(PCH_SETUP_PORT_20_RULE_ARRAY),
              "the import's rules must set entry 20 of root-port arrays of the layout");

}  // namespace

// The never-written spans in offset order, so that the import finds the next
// one without walking every row for each run of bytes it copies.
namespace {

template <typename Visit>
consteval void VisitNeverWrittenSpans(Visit&& Span) {
  for (const PchSetupLayoutRow& Row : PchSetupLayout) {
    if (Row.Bound.Kind == PchSetupBoundNever) Span(Row.First, Row.Last);
  }
  ForEachBlockRow(
      PchSetupBlockTables, PchSetupBlockTableCount,
      [&Span](const PchSetupBlockTable&, const PchSetupBlockRow& Row, UINTN, UINTN BlockStart) {
        if (Row.Bound.Kind == PchSetupBoundNever)
          Span(BlockStart + Row.First, BlockStart + Row.Last);
      });
}

consteval UINTN CountNeverWrittenSpans() {
  UINTN Count = 0;
  VisitNeverWrittenSpans([&Count](UINTN, UINTN) { ++Count; });
  return Count;
}

// Has to be a constant because it sizes the array below: 7 main-table rows plus one block row in
// four blocks make 11.
constexpr UINTN NeverWrittenSpanCount = CountNeverWrittenSpans();

// A function cannot return a bare array, so the spans travel inside a struct.
struct NeverWrittenTable {
  PchSetupSpan Spans[NeverWrittenSpanCount];
};

// Insertion by First; the layout check above guarantees the spans are disjoint.
consteval NeverWrittenTable SortNeverWrittenSpans() {
  NeverWrittenTable Table = {};
  UINTN Filled = 0;
  VisitNeverWrittenSpans([&Table, &Filled](UINTN First, UINTN Last) {
    UINTN At = Filled++;
    // Moves later spans up one place until the right slot is free. When 0x07D0 arrives as the
    // eighth span, 0x096A and 0x0921 move up, 0x06E0 stays, and the new span lands at index 5.
    for (; At > 0 && Table.Spans[At - 1].First > First; --At) Table.Spans[At] = Table.Spans[At - 1];
    Table.Spans[At] = {First, Last};
  });
  return Table;
}

// Sorted during the build and kept in static storage, so the pointer below stays valid for the
// whole run.
constexpr NeverWrittenTable NeverWritten = SortNeverWrittenSpans();

}  // namespace

// NextNeverWrittenSpan takes the first span that ends at or after its start and gives up at one
// beyond its range, so it depends on this order.
constexpr const PchSetupSpan* PchSetupNeverWrittenSpans = NeverWritten.Spans;
constexpr UINTN PchSetupNeverWrittenSpanCount = NeverWrittenSpanCount;
