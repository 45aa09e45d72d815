// The PchSetup defaults on boards without Setup: the fixed fields, the arrays
// bounded by the PCH series and by the root-port count, and the bytes that
// the build never writes.
#include <gtest/gtest.h>

#include "tests/pch_fixture.h"

namespace {

using namespace pchtest;
using Bytes = std::vector<uint8_t>;

struct FixedDefault {
  size_t Offset;
  Bytes Expected;
};

// Blocks 1 to 3 of the 27-byte blocks: the same values, which differ from
// block 0 at +0x03, +0x04, +0x06 and +0x11.
const Bytes Later27ByteBlock = {2, 48, 2, 3, 73, 0, 41, 22, 11, 11, 11, 3, 3, 3,
                                3, 0,  0, 0, 0,  1, 1,  1,  1,  0,  0,  0, 0};

// The 12 x 16-bit array at +0x36 of the 106-byte blocks, blocks 0 and 2.
const Bytes Array36Blocks0And2 = {16, 0, 14, 0, 80, 0, 81, 0, 82, 0, 83, 0,
                                  84, 0, 85, 0, 86, 0, 87, 0, 88, 0, 89, 0};

// Rows of the layout whose defaults do not depend on the PCH, spelled out as
// little-endian bytes.
const FixedDefault FixedDefaults[] = {
    {0x0005, {0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0}},
    {0x001B, {0}},  // AfterG3Policy
    {0x001C, {1, 0, 1, 255, 1, 1, 0, 0, 0}},
    {0x003F, {0, 1, 1, 0, 0, 1, 0}},
    {0x007E, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0}},
    {0x0302, {1, 0, 6, 4, 8, 2, 10, 2, 2, 2, 2, 2}},
    {0x045E, {1}},
    {0x04BF, {2, 1, 0, 0, 0, 0, 0, 2, 4, 0, 0, 0, 2, 0, 0}},
    {0x05D5, {1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {0x05EF, {1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
    {0x05FA, {1, 14, 0}},
    {0x0600, {0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1}},
    {0x0615, {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1, 2, 3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 0}},
    {0x06E1, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1}},
    {0x06EC, {0xBB, 0xBB, 0xBB, 0xBB, 0xCC, 0xCC}},
    {0x06F2, {14, 14, 14, 13, 13, 13, 10, 10, 9, 10}},
    // 27-byte blocks: block 0, then the fields in which block 1 differs.
    {0x0705,
     {2, 48, 2, 2, 77, 0, 33, 22, 11, 11, 11, 3, 3, 3, 3, 0, 0, 12, 0, 1, 1, 1, 1, 0, 0, 0, 0}},
    {0x0720 + 0x03, {3, 73, 0, 41}},
    {0x0720 + 0x0F, {0, 0, 0, 0}},
    {0x0756 + 0x0F, {0, 0, 0, 0}},
    {0x0720, Later27ByteBlock},
    {0x073B, Later27ByteBlock},
    {0x0756, Later27ByteBlock},
    // 106-byte blocks.
    {0x0771 + 0x13, {105}},
    {0x07DB + 0x13, {97}},
    {0x0771 + 0x34, {6, 2, 16, 0, 14, 0, 80, 0}},
    {0x07DB + 0x35, {3, 16, 0, 12, 0, 80, 0}},
    {0x0845 + 0x4E, {0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0}},
    {0x07DB + 0x4E, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 48, 48, 2, 8, 1}},
    {0x07D4, {0x00, 0x36, 0x6E, 0x01}},  // 24000000 in block 0
    {0x083E, {0x00, 0xF8, 0x24, 0x01}},  // 19200000 in block 1
    {0x08AF + 0x63, {0x00, 0x36, 0x6E, 0x01, 255, 0, 0}},
    // With the rows above, every 106-byte block whole but for its zero runs at
    // +0x01 and +0x14 and the four bytes never written at +0x5F.
    {0x0771 + 0x00, {0}},
    {0x0771 + 0x36, Array36Blocks0And2},
    {0x0771 + 0x4E, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, 48, 4, 8, 3}},
    {0x0771 + 0x63, {0x00, 0x36, 0x6E, 0x01, 255, 0, 0}},
    {0x07DB + 0x00, {1}},
    {0x07DB + 0x34,
     {6, 3, 16, 0, 12, 0, 80, 0, 81, 0, 82, 0, 83, 0, 84, 0, 85, 0, 86, 0, 87, 0, 88, 0, 89, 0}},
    {0x07DB + 0x63, {0x00, 0xF8, 0x24, 0x01, 255, 0, 0}},
    {0x0845 + 0x00, {0}},
    {0x0845 + 0x13, {105}},
    {0x0845 + 0x34, {6, 2}},
    {0x0845 + 0x36, Array36Blocks0And2},
    {0x0845 + 0x5A, {0, 48, 4, 8, 3}},
    {0x0845 + 0x63, {0x00, 0x36, 0x6E, 0x01, 255, 0, 0}},
    {0x08AF + 0x00, {1}},
    {0x08AF + 0x13, {105}},
    {0x08AF + 0x34, {6, 3}},
    {0x08AF + 0x5A, {0, 48, 4, 8, 3}},
    // Block 3 has no defaults for its two arrays.
    {0x08E5, Bytes(24, 0)},
    {0x08FD, Bytes(12, 0)},
    {0x091A, {1, 0, 1, 0}},
    {0x0922, {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0}},
    {0x0933, {0x10, 0x02, 0x80, 0x02, 30, 0,    128,  0,   160, 0,    30,   0,   48, 0,   64,
              0,    30,   0,    200,  0,  0xD0, 0x07, 200, 0,   0xD0, 0x07, 200, 0,  200, 0}},
    {0x0951,
     {0, 0, 0, 55, 71, 75, 100, 95, 119, 1, 5, 10, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 72, 65, 0}},
    {0x096B, {0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 2, 0}},
};

TEST(PchSetupDefaults, FixedFieldsHoldTheirDefaultsWithoutSetup) {
  const Bytes Record = PchSetupAfterBoot(BoardWith(SERIES_1_WITH_24_PORTS));
  ASSERT_EQ(Record.size(), PCH_SETUP_BYTES);
  for (const FixedDefault& Row : FixedDefaults) {
    EXPECT_EQ(Slice(Record, Row.Offset, Row.Expected.size()), Row.Expected)
        << "at 0x" << std::hex << Row.Offset;
  }
}

struct BoundedBoard {
  const char* Name;
  Pch Part;
  size_t Entries0025;  // written entries of the 16-entry array, before 14 and 15 are cleared
  size_t Entries0035;
  size_t EightEntryArrays;
  size_t RootPorts;
};

void PrintTo(const BoundedBoard& Case, std::ostream* Out) { *Out << Case.Name; }

class PchSetupBoundedDefaults : public testing::TestWithParam<BoundedBoard> {};

struct BoundedArray {
  size_t Offset;
  size_t Width;
  uint32_t Default;
};

const BoundedArray EightEntryArrays[] = {
    {0x0046, 1, 1}, {0x004E, 1, 0},   {0x0056, 1, 1},
    {0x008D, 1, 0}, {0x009D, 2, 625}, {0x00AD, 1, 15},
};

const BoundedArray RootPortArrays[] = {
    {0x00C2, 1, 1},  {0x00DA, 1, 4},  {0x01CA, 1, 1}, {0x01FA, 1, 1}, {0x0242, 1, 3},
    {0x025A, 1, 1},  {0x0272, 1, 2},  {0x028A, 1, 5}, {0x02A2, 1, 7}, {0x02BA, 1, 6},
    {0x02D2, 1, 2},  {0x0326, 1, 1},  {0x0356, 1, 2}, {0x039E, 1, 2}, {0x03B6, 2, 60},
    {0x03E6, 2, 60}, {0x0477, 2, 10}, {0x04A7, 1, 4}, {0x0680, 1, 1}, {0x0698, 2, 10},
    {0x06C8, 1, 1},
};

TEST_P(PchSetupBoundedDefaults, ArraysHoldDefaultsOnlyAsFarAsThePchReaches) {
  const BoundedBoard& Board = GetParam();
  const Bytes Record = PchSetupAfterBoot(BoardWith(Board.Part));

  // Entries 14 and 15 of the array at 0x0025 are 0 whatever the series.
  Bytes Expected0025 = Entries(16, 1, Board.Entries0025, 1);
  Expected0025[14] = Expected0025[15] = 0;
  EXPECT_EQ(Slice(Record, 0x0025, 16), Expected0025);
  EXPECT_EQ(Slice(Record, 0x0035, 10), Entries(10, 1, Board.Entries0035, 1));
  for (const BoundedArray& Array : EightEntryArrays) {
    EXPECT_EQ(Slice(Record, Array.Offset, 8 * Array.Width),
              Entries(8, Array.Width, Board.EightEntryArrays, Array.Default))
        << "array at 0x" << std::hex << Array.Offset;
  }
  for (const BoundedArray& Array : RootPortArrays) {
    EXPECT_EQ(Slice(Record, Array.Offset, 24 * Array.Width),
              Entries(24, Array.Width, Board.RootPorts, Array.Default))
        << "root-port array at 0x" << std::hex << Array.Offset;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pchs, PchSetupBoundedDefaults,
    testing::Values(BoundedBoard{"Series1With24Ports", SERIES_1_WITH_24_PORTS, 16, 10, 8, 24},
                    BoundedBoard{"Series1With20Ports", SERIES_1_WITH_20_PORTS, 16, 10, 8, 20},
                    BoundedBoard{"Series1UnknownGeneration", {0xA2C0, 0x00}, 16, 10, 8, 0},
                    BoundedBoard{"Series2", SERIES_2_WITH_12_PORTS, 12, 6, 3, 12},
                    BoundedBoard{"Unrecognised", UNRECOGNISED, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<BoundedBoard>& Info) { return std::string(Info.param.Name); });

struct ByteRange {
  size_t First;
  size_t Last;
};

const ByteRange NeverWritten[] = {
    {0x0000, 0x0004},
    {0x04F7, 0x05D4},
    {0x0648, 0x0648},
    {0x067C, 0x067C},
    {0x06E0, 0x06E0},
    {0x0921, 0x0921},
    {0x096A, 0x096A},
    {0x0771 + 0x5F, 0x0771 + 0x62},
    {0x07DB + 0x5F, 0x07DB + 0x62},
    {0x0845 + 0x5F, 0x0845 + 0x62},
    {0x08AF + 0x5F, 0x08AF + 0x62},
};

TEST(PchSetupNeverWritten, RangesStayZeroWithAndWithoutSetup) {
  const Bytes WithoutSetup = PchSetupAfterBoot(BoardWith(SERIES_1_WITH_24_PORTS));
  const Bytes WithSetup =
      PchSetupAfterBoot(BoardWith(SERIES_1_WITH_24_PORTS, Bytes(SETUP_SIZE, 0xFF)));
  for (const ByteRange& Range : NeverWritten) {
    for (size_t Offset = Range.First; Offset <= Range.Last; ++Offset) {
      EXPECT_EQ(WithoutSetup[Offset], 0) << "without Setup at 0x" << std::hex << Offset;
      EXPECT_EQ(WithSetup[Offset], 0) << "with Setup at 0x" << std::hex << Offset;
    }
  }
  // The bytes on either side of the gaps inside the 106-byte blocks are imported.
  for (size_t Block : {0x0771, 0x07DB, 0x0845, 0x08AF}) {
    EXPECT_EQ(WithSetup[Block + 0x5E], 0xFF);
    EXPECT_EQ(WithSetup[Block + 0x63], 0xFF);
  }
}

}  // namespace
