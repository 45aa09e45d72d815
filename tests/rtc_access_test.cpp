// RTC register access on the board: kept index bit, read-back control, UIP
// wait and BCD conversion, observed as the driver's port accesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chipset/Chipset.h"
#include "tests/sleep_entry_fixture.h"

namespace {

using namespace smmtest;

// ReadRtcRegister's value, the read expected to succeed.
uint8_t ReadRtc(uint8_t Index) {
  uint8_t Value = 0;
  EXPECT_EQ(ReadRtcRegister(RtcRegister8{Index}, &Value), EFI_SUCCESS);
  return Value;
}

struct PortWrite {
  uint16_t Port;
  uint8_t Value;
  bool operator==(const PortWrite&) const = default;
};

struct RtcCase {
  const char* Name;
  bool Write;  // WriteRtcRegister, else ReadRtcRegister
  uint8_t Index;
  uint8_t StoredOrValue;  // the clock's byte for a read, the caller's value for a write
  uint8_t KeptBit;        // bit 7 of the index port at power-on
  std::vector<PortWrite> ExpectedWrites;
  uint8_t Expected;  // the read's result, or the register's byte after the write
};

void PrintTo(const RtcCase& Case, std::ostream* Out) { *Out << Case.Name; }

class RtcAccessTest : public testing::TestWithParam<RtcCase> {};

std::vector<PortWrite> RtcPortWrites(const std::vector<TraceRecord>& Records) {
  std::vector<PortWrite> Writes;
  for (const TraceRecord& Record : Records) {
    if (Record["kind"] == "io" && Record["op"] == "write" &&
        (Record["port"] == 0x70 || Record["port"] == 0x71)) {
      Writes.push_back({Record["port"].get<uint16_t>(), Record["value"].get<uint8_t>()});
    }
  }
  return Writes;
}

TEST_P(RtcAccessTest, PortWritesAndResult) {
  const RtcCase& Case = GetParam();
  smmsim::Scenario Scenario;
  Scenario.platform.rtc.registers[Case.Index] = Case.Write ? 0 : Case.StoredOrValue;
  Scenario.platform.rtc.index_bit7 = Case.KeptBit;
  LiveBoard Run(Scenario);
  size_t Start = Run.Machine.Trace().size();

  uint8_t Result = 0;
  if (Case.Write) {
    WriteRtcRegister(RtcRegister8{Case.Index}, Case.StoredOrValue);
    Result = Run.Machine.State()["rtc"]["registers"][Case.Index];
  } else {
    Result = ReadRtc(Case.Index);
  }

  Trace During = Run.Since(Start);
  EXPECT_EQ(RtcPortWrites(During), Case.ExpectedWrites);
  EXPECT_EQ(Result, Case.Expected);
  for (const TraceRecord& Record : During) {
    if (Record["kind"] == "io") {
      EXPECT_EQ(Record["path"], "smmio") << Record.dump();
      EXPECT_EQ(Record["width"], 8) << Record.dump();
    }
  }
  EXPECT_FALSE(Run.Machine.ViolationRecorded());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcAccessTest,
    testing::Values(
        RtcCase{
            "ReadSecondsWaitsAndConverts", false, 0x00, 0x59, 0, {{0x70, 0x0A}, {0x70, 0x00}}, 59},
        RtcCase{"ReadYearWaitsAndConverts", false, 0x09, 0x26, 0, {{0x70, 0x0A}, {0x70, 0x09}}, 26},
        RtcCase{"ReadNonBcdByteByTheSameArithmetic",
                false,
                0x07,
                0xFF,
                0,
                {{0x70, 0x0A}, {0x70, 0x07}},
                165},
        RtcCase{"ReadRegisterANeitherWaitsNorConverts", false, 0x0A, 0x26, 0, {{0x70, 0x0A}}, 0x26},
        RtcCase{"ReadRegisterBUnchanged", false, 0x0B, 0x26, 0, {{0x70, 0x0B}}, 0x26},
        RtcCase{"ReadKeepsIndexBit7", false, 0x04, 0x23, 1, {{0x70, 0x8A}, {0x70, 0x84}}, 23},
        RtcCase{"ReadRegisterBKeepsIndexBit7", false, 0x0B, 0x02, 1, {{0x70, 0x8B}}, 0x02},
        RtcCase{"WriteHoursAlarmInBcd", true, 0x05, 23, 0, {{0x70, 0x05}, {0x71, 0x23}}, 0x23},
        RtcCase{"WriteHundredByTheSameArithmetic",
                true,
                0x05,
                100,
                0,
                {{0x70, 0x05}, {0x71, 0xA0}},
                0xA0},
        RtcCase{
            "Write255TruncatedToEightBits", true, 0x05, 255, 0, {{0x70, 0x05}, {0x71, 0x95}}, 0x95},
        RtcCase{"WriteRegisterBUnchanged", true, 0x0B, 0x26, 0, {{0x70, 0x0B}, {0x71, 0x26}}, 0x26},
        RtcCase{"WriteKeepsIndexBit7", true, 0x03, 30, 1, {{0x70, 0x83}, {0x71, 0x30}}, 0x30}),
    [](const testing::TestParamInfo<RtcCase>& Info) { return std::string(Info.param.Name); });

// The index port reads back only while the control bit is set, and the bit
// must not stay set: one set and one clear per call, both before the first
// index write, with the index-port read between them.
TEST(RtcReadBackControl, SetAndClearedAroundTheIndexPortReadBeforeTheFirstIndexWrite) {
  for (bool Write : {false, true}) {
    SCOPED_TRACE(Write ? "WriteRtcRegister" : "ReadRtcRegister");
    smmsim::Scenario Scenario;
    Scenario.platform.rtc.index_bit7 = 1;
    LiveBoard Run(Scenario);
    size_t Start = Run.Machine.Trace().size();
    if (Write) {
      WriteRtcRegister(RTC_SECONDS_ALARM, 0);
    } else {
      ReadRtc(0x00);
    }

    std::vector<std::string> Sequence;
    for (size_t Index = Start; Index < Run.Machine.Trace().size(); ++Index) {
      const TraceRecord Record = smmsim::RecordJson(Run.Machine.Trace()[Index]);
      if (Record["kind"] == "mmio" && Record["op"] == "write" && Record["address"] == 0xFDC431FC) {
        Sequence.push_back((Record["value"].get<uint32_t>() & (1u << 17)) ? "set" : "clear");
      } else if (Record["kind"] == "io" && Record["port"] == 0x70) {
        Sequence.push_back(Record["op"] == "read" ? "read 0x70" : "write 0x70");
      }
    }
    ASSERT_GE(Sequence.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(Sequence.begin(), Sequence.begin() + 4),
              (std::vector<std::string>{"set", "read 0x70", "clear", "write 0x70"}));
    EXPECT_EQ(std::count(Sequence.begin(), Sequence.end(), "set"), 1);
    EXPECT_EQ(std::count(Sequence.begin(), Sequence.end(), "clear"), 1);
    EXPECT_EQ(std::count(Sequence.begin(), Sequence.end(), "read 0x70"), 1);
  }
}

// A clock that keeps UIP set a few polls is waited for: the index is written
// only once register A reads clear.
TEST(RtcUpdateWait, PollsRegisterAUntilUipClears) {
  smmsim::Scenario Scenario;
  Scenario.platform.rtc.uip_polls = 3;
  Scenario.platform.rtc.registers[0x02] = 0x45;
  LiveBoard Run(Scenario);
  size_t Start = Run.Machine.Trace().size();

  EXPECT_EQ(ReadRtc(0x02), 45);

  Trace During = Run.Since(Start);
  std::vector<PortWrite> Expected(4, PortWrite{0x70, 0x0A});
  Expected.push_back({0x70, 0x02});
  EXPECT_EQ(RtcPortWrites(During), Expected);
}

// The wait polls register A at most 50,000 times, and a clock still updating
// after the last poll is read all the same. A clock that clears UIP on that
// last poll takes as many polls as one that never does.
struct PollLimitCase {
  const char* Name;
  int64_t UipPolls;  // polls that find UIP set; -1: every poll
};

void PrintTo(const PollLimitCase& Case, std::ostream* Out) { *Out << Case.Name; }

class RtcUpdateWaitLimit : public testing::TestWithParam<PollLimitCase> {};

TEST_P(RtcUpdateWaitLimit, PollsExactlyTheLimitThenReads) {
  constexpr size_t POLL_LIMIT = 50000;
  smmsim::Scenario Scenario;
  Scenario.platform.rtc.uip_polls = GetParam().UipPolls;
  Scenario.platform.rtc.registers[0x04] = 0x12;
  LiveBoard Run(Scenario);
  size_t Start = Run.Machine.Trace().size();

  EXPECT_EQ(ReadRtc(0x04), 12);

  std::vector<PortWrite> Writes = RtcPortWrites(Run.Since(Start));
  ASSERT_EQ(Writes.size(), POLL_LIMIT + 1);
  EXPECT_EQ(std::count(Writes.begin(), Writes.end(), PortWrite{0x70, 0x0A}), POLL_LIMIT);
  EXPECT_EQ(Writes.back(), (PortWrite{0x70, 0x04}));
  EXPECT_FALSE(Run.Machine.ViolationRecorded());
}

INSTANTIATE_TEST_SUITE_P(Cases, RtcUpdateWaitLimit,
                         testing::Values(PollLimitCase{"ClearsOnTheLastPoll", 49999},
                                         PollLimitCase{"StillSetOnTheLastPoll", 50000},
                                         PollLimitCase{"NeverClears", -1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A clock that never clears UIP must not hold the processors in SMM: the read
// gives up waiting before the board would cut the poll off.
TEST(RtcUpdateWait, StuckClockReadReturnsWithoutACutOffPoll) {
  smmsim::Scenario Scenario;
  Scenario.platform.rtc.uip_polls = -1;
  Scenario.platform.rtc.registers[0x04] = 0x12;
  LiveBoard Run(Scenario);

  EXPECT_EQ(ReadRtc(0x04), 12);
  EXPECT_FALSE(Run.Machine.ViolationRecorded());
  EXPECT_EQ(Run.Machine.State()["rtc"]["index"], 0x04);
}

}  // namespace
