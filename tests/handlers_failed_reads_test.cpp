// A value whose read failed is never used: no register is written from it
// (also not from a value read earlier in the same handler), a poll whose read
// failed has not seen its condition, and nothing is saved for resume from it.
#include <gtest/gtest.h>

#include "config/Config.h"
#include "tests/board_fixture.h"

namespace {

using namespace smmtest;
using smmsim::Service;

constexpr uint16_t PM1_STS = 0x1800;
constexpr uint16_t PM1_EN = 0x1802;
constexpr uint16_t PM1_CNT = 0x1804;
constexpr uint16_t RTC_INDEX = 0x70;
constexpr uint16_t RTC_DATA = 0x71;

Trace SmmIoReads(const Trace& Records) {
  return Filter(Records, [](const TraceRecord& R) {
    return R["kind"] == "io" && R["path"] == "smmio" && R["op"] == "read";
  });
}

// Which SmmIo read (from 1) is the Occurrence-th (from 1) read of Port.
uint64_t NthReadOf(const Trace& Records, uint16_t Port, size_t Occurrence = 1) {
  const Trace Reads = SmmIoReads(Records);
  for (size_t Index = 0; Index < Reads.size(); ++Index) {
    if (Reads[Index]["port"] == Port && --Occurrence == 0) return Index + 1;
  }
  ADD_FAILURE() << "no such read of port " << Port;
  return 0;
}

// The same board with one SmmIo read failing.
RunResult FailingRead(Scenario Board, uint64_t Nth) {
  Board.firmware.fail = {{Service::SmmIoRead, Nth, EFI_DEVICE_ERROR}};
  return RunScenario(Board);
}

// RTC wake at 06:30:15 on S5 entry, PME wake off.
Scenario AlarmBoard() {
  Scenario Board = DefaultScenario();
  Board.firmware.variables = {
      Variable("ServerSetup", gServerSetupVariableGuid,
               Bytes(SERVER_SETUP_SIZE, {{SERVER_SETUP_RTC_WAKE_ENABLE, 1},
                                         {SERVER_SETUP_RTC_WAKE_HOUR, 6},
                                         {SERVER_SETUP_RTC_WAKE_MINUTE, 30},
                                         {SERVER_SETUP_RTC_WAKE_SECOND, 15}}))};
  Board.platform.pm.pm1_sts = 0x0500;  // PWRBTN_STS, RTC_STS
  Board.platform.pm.pm1_en = 0x0100;   // PWRBTN_EN
  Board.platform.rtc.registers = {{0x0B, 0x02}};
  Board.events = {Sleep(5)};
  return Board;
}

TEST(FailedRead, PowerButtonWritesNoControlValueItCouldNotRead) {
  Scenario Board = DefaultScenario();
  Board.platform.pm.pm1_cnt = 0x00000001;  // SCI_EN
  Board.events = {PowerButton()};
  const RunResult Clean = RunScenario(Board);
  ASSERT_EQ(Clean.state["slept"], 7);

  const RunResult Run = FailingRead(Board, NthReadOf(Clean.trace, PM1_CNT));
  EXPECT_TRUE(IoAt(Run.trace, PM1_CNT, "write").empty());  // neither the type nor SLP_EN
  EXPECT_EQ(Run.state["pm"]["pm1_cnt"], 0x00000001);
  EXPECT_TRUE(Run.state["slept"].is_null());
  EXPECT_EQ(IoAt(Run.trace, PM1_STS, "write").size(), 1u);  // a constant, written as before
  EXPECT_EQ(EndOf(Run.trace, 1)["status"], "EFI_SUCCESS");
}

// Each OR of the PM block skips its write when its read fails; the other
// steps of the handler go on as before.
TEST(FailedRead, PmBlockOrWritesNothingAfterAFailedRead) {
  const RunResult Clean = RunScenario(AlarmBoard());
  ASSERT_EQ(Clean.state["pm"]["pm1_en"], 0x0500);

  const RunResult Enable = FailingRead(AlarmBoard(), NthReadOf(Clean.trace, PM1_EN));
  EXPECT_TRUE(IoAt(Enable.trace, PM1_EN, "write").empty());
  EXPECT_EQ(Enable.state["pm"]["pm1_en"], 0x0100) << "PWRBTN_EN kept";
  EXPECT_EQ(Enable.state["pm"]["pm1_sts"], Clean.state["pm"]["pm1_sts"]);

  const RunResult Status = FailingRead(AlarmBoard(), NthReadOf(Clean.trace, PM1_STS));
  EXPECT_TRUE(IoAt(Status.trace, PM1_STS, "write").empty());
  EXPECT_EQ(Status.state["pm"]["pm1_sts"], 0x0500);
  EXPECT_EQ(Status.state["pm"]["pm1_en"], 0x0500);
}

TEST(FailedRead, RtcRegisterBIsNotWrittenFromAFailedRead) {
  const RunResult Clean = RunScenario(AlarmBoard());
  ASSERT_EQ(Clean.state["rtc"]["registers"][0x0B], 0x22);
  // The data-port read of register B, then the write's kept-bit read, then PM1_STS.
  const uint64_t RegisterB = NthReadOf(Clean.trace, PM1_STS) - 2;
  ASSERT_EQ(SmmIoReads(Clean.trace)[RegisterB - 1]["port"], RTC_DATA);

  const RunResult Run = FailingRead(AlarmBoard(), RegisterB);
  EXPECT_EQ(Run.state["rtc"]["registers"][0x0B], 0x02);
  // The alarm itself is still programmed.
  for (int Index : {1, 3, 5}) {
    EXPECT_EQ(Run.state["rtc"]["registers"][Index], Clean.state["rtc"]["registers"][Index]);
  }
}

// The kept bit goes into every index written: without it, the call writes
// neither the index nor the data port.
TEST(FailedRead, RtcWriteWithoutItsKeptBitWritesNothing) {
  const RunResult Clean = RunScenario(AlarmBoard());
  // Reads of the index port, one per routine call: seconds, minutes, hours,
  // then the hours-alarm write.
  const uint64_t HoursAlarmKeptBit = NthReadOf(Clean.trace, RTC_INDEX, 4);
  const RunResult Run = FailingRead(AlarmBoard(), HoursAlarmKeptBit);
  EXPECT_EQ(IoAt(Run.trace, RTC_INDEX, "write").size() + 1,
            IoAt(Clean.trace, RTC_INDEX, "write").size());
  EXPECT_EQ(IoAt(Run.trace, RTC_DATA, "write").size() + 1,
            IoAt(Clean.trace, RTC_DATA, "write").size());
  EXPECT_EQ(Run.state["rtc"]["registers"][5], 0) << "the hours alarm untouched";
  EXPECT_EQ(Run.state["rtc"]["registers"][3], 0x30);
}

// A poll whose read failed has not seen UIP clear: the wait polls again.
TEST(FailedRead, UipPollThatFailsPollsAgain) {
  const RunResult Clean = RunScenario(AlarmBoard());
  const RunResult Run = FailingRead(AlarmBoard(), NthReadOf(Clean.trace, RTC_DATA));
  EXPECT_EQ(IoAt(Run.trace, RTC_DATA, "read").size(),
            IoAt(Clean.trace, RTC_DATA, "read").size() + 1);
  EXPECT_EQ(Run.state, Clean.state);
  EXPECT_FALSE(Run.violation);
}

// With the whole SmmIo read service failing, the sleep handler makes no
// write computed from a read.
TEST(FailedRead, EveryReadFailingStillEndsAndWritesNoComputedValue) {
  Scenario Board = AlarmBoard();
  Board.firmware.fail = {{Service::SmmIoRead, {}, EFI_DEVICE_ERROR}};
  const RunResult Run = RunScenario(Board);
  EXPECT_FALSE(Run.violation);
  EXPECT_TRUE(IoAt(Run.trace, RTC_INDEX, "write").empty());
  EXPECT_TRUE(IoAt(Run.trace, PM1_EN, "write").empty());
  EXPECT_TRUE(IoAt(Run.trace, PM1_STS, "write").empty());
  EXPECT_EQ(Run.state["pm"]["pm1_en"], 0x0100);
}

// S3 entry on a board where every function answers.
Scenario S3Board() {
  Scenario Board = DefaultScenario();
  Board.events = {Sleep(3)};
  return Board;
}

// A probe that fails is a function that does not answer: its registers are
// neither read nor saved, and the save bit is not yet set in the next probe.
TEST(FailedPciRead, AFailedProbeCountsAsAnAbsentFunction) {
  const RunResult Clean = RunScenario(S3Board());
  Scenario Board = S3Board();
  Board.firmware.fail = {{Service::PciSaveReadRegister, 1, EFI_DEVICE_ERROR}};
  const RunResult Run = RunScenario(Board);

  const Trace Reads = Calls(Run.trace, "PciSave.ReadRegister");
  ASSERT_GE(Reads.size(), 2u);
  EXPECT_EQ(Reads[1]["address"], 0x00008000) << "the next function's probe";
  EXPECT_EQ(Reads[1]["flags"], 0x100);
  // Entry 0 (bus 0, device 0, function 0) saved 0x50, 0x90 and 0x94; nothing now.
  const auto& Saves = Run.state["pci_saves"];
  ASSERT_EQ(Saves.size() + 3, Clean.state["pci_saves"].size());
  for (size_t Index = 0; Index < Saves.size(); ++Index) {
    EXPECT_EQ(Saves[Index], Clean.state["pci_saves"][Index + 3]);
  }
}

// A register whose read fails is not saved; every other one is, with its value.
TEST(FailedPciRead, ARegisterWhoseReadFailsIsNotSaved) {
  const RunResult Clean = RunScenario(S3Board());
  Scenario Board = S3Board();
  Board.firmware.fail = {{Service::PciSaveReadRegister, 3, EFI_DEVICE_ERROR}};  // entry 0, 0x90
  const RunResult Run = RunScenario(Board);

  TraceRecord Expected = Clean.state["pci_saves"];
  ASSERT_EQ(Expected[1]["address"], 0x90);
  Expected.erase(1);
  EXPECT_EQ(Run.state["pci_saves"], Expected);
  EXPECT_EQ(Calls(Run.trace, "PciSave.SaveRegister").size() + 1,
            Calls(Clean.trace, "PciSave.SaveRegister").size());
}

}  // namespace
