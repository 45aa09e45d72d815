// Sleep entry on the board: which of the wake-enable (W), RTC alarm (R),
// after-G3 (G) and S3 capture (S) steps each entry performs, in what order,
// and with what result.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Driver.h"
#include "handlers/Handlers.h"
#include "tests/sleep_entry_fixture.h"

namespace {

using namespace smmtest;

constexpr uint16_t PM_BASE = 0x1800;  // the board's default base register 0x1801
constexpr uint8_t OFF = 0;
constexpr uint8_t ON = 1;
constexpr uint8_t NOT_ONE = 2;  // any value other than 1 is off

// The step a record belongs to, or "" for the private-config accesses that
// every RTC access and the S3 capture make.
std::string StepOf(const TraceRecord& Record) {
  if (Record["kind"] == "io") {
    uint16_t Port = Record["port"];
    if (Record["path"] == "direct") return "S";
    if (Port == 0x70 || Port == 0x71 || Port == PM_BASE + 0x00 || Port == PM_BASE + 0x02)
      return "R";
    if (Port == PM_BASE + 0x9C) return "W";
    return "?io " + std::to_string(Port);
  }
  if (Record["kind"] == "mmio") {
    uint64_t Address = Record["address"];
    if (Address == 0x600FA0A4) return "G";
    if ((Address & 0xFF000000) == 0xFD000000) return "";
    return "?mmio " + std::to_string(Address);
  }
  if (Record["kind"] == "call") {
    std::string Service = Record["service"];
    if (Service == "BootScriptWrite" || Service.rfind("PciSave.", 0) == 0) return "S";
    return "?call " + Service;
  }
  return "?" + Record["kind"].get<std::string>();
}

// The steps in the order performed, each named once per run of it.
std::vector<std::string> Steps(const std::vector<TraceRecord>& Records) {
  std::vector<std::string> Result;
  for (const TraceRecord& Record : Records) {
    std::string Step = StepOf(Record);
    if (!Step.empty() && (Result.empty() || Result.back() != Step)) {
      Result.push_back(Step);
    }
  }
  return Result;
}

struct DecisionCase {
  uint32_t Entry;
  uint8_t PmeWakeEnable;
  uint8_t RtcWakeEnable;
  uint8_t AfterG3Policy;
  std::vector<std::string> Actions;
  EFI_STATUS Result;
};

// "S4_Pme00_Rtc01_AfterG3FF": the entry and the three settings it reads.
std::string DecisionName(const DecisionCase& Case) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "S%u_Pme%02X_Rtc%02X_AfterG3%02X", unsigned(Case.Entry),
                unsigned(Case.PmeWakeEnable), unsigned(Case.RtcWakeEnable),
                unsigned(Case.AfterG3Policy));
  return Text;
}

void PrintTo(const DecisionCase& Case, std::ostream* Out) { *Out << DecisionName(Case); }

smmsim::Scenario SleepScenario(uint8_t PmeWakeEnable, uint8_t RtcWakeEnable,
                               uint8_t AfterG3Policy) {
  smmsim::Scenario Scenario;
  Scenario.firmware.variables.push_back(ServerSetupVariable(
      611, {{81, PmeWakeEnable}, {95, RtcWakeEnable}, {96, 6}, {97, 30}, {98, 0}}));
  Scenario.firmware.variables.push_back(SetupWithAfterG3Policy(AfterG3Policy));
  return Scenario;
}

class SleepEntryDecisionTest : public testing::TestWithParam<DecisionCase> {};

TEST_P(SleepEntryDecisionTest, ActionsInOrderAndResult) {
  const DecisionCase& Case = GetParam();
  LiveBoard Run(SleepScenario(Case.PmeWakeEnable, Case.RtcWakeEnable, Case.AfterG3Policy));

  EventResult Entry = Run.Raise(Sleep(Case.Entry));

  EXPECT_EQ(Entry.Status, Case.Result);
  EXPECT_EQ(Steps(Entry.Records), Case.Actions);
  EXPECT_FALSE(Run.Machine.ViolationRecorded());
}

using Actions = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Table, SleepEntryDecisionTest,
    testing::Values(DecisionCase{1, ON, OFF, 0xFF, Actions{"W"}, EFI_SUCCESS},
                    DecisionCase{1, ON, ON, 0, Actions{"W"}, EFI_SUCCESS},
                    DecisionCase{1, OFF, ON, 0xFF, Actions{}, EFI_INVALID_PARAMETER},
                    DecisionCase{1, NOT_ONE, OFF, 0, Actions{}, EFI_INVALID_PARAMETER},
                    DecisionCase{3, ON, ON, 0xFF, Actions{"S", "W"}, EFI_SUCCESS},
                    DecisionCase{3, OFF, ON, 0xFF, Actions{"S"}, EFI_SUCCESS},
                    DecisionCase{3, 0xFF, OFF, 0, Actions{"S"}, EFI_SUCCESS},
                    DecisionCase{4, ON, ON, 0xFF, Actions{"R", "W"}, EFI_SUCCESS},
                    DecisionCase{5, ON, ON, 0, Actions{"R", "W"}, EFI_SUCCESS},
                    DecisionCase{4, ON, OFF, 0xFF, Actions{"W"}, EFI_SUCCESS},
                    DecisionCase{5, ON, NOT_ONE, 0, Actions{"W"}, EFI_SUCCESS},
                    DecisionCase{4, OFF, ON, 0xFF, Actions{"R", "G"}, EFI_INVALID_PARAMETER},
                    DecisionCase{5, NOT_ONE, ON, 0xFF, Actions{"R", "G"}, EFI_INVALID_PARAMETER},
                    DecisionCase{4, OFF, ON, 0xFE, Actions{"R"}, EFI_INVALID_PARAMETER},
                    DecisionCase{5, OFF, ON, 0, Actions{"R"}, EFI_INVALID_PARAMETER},
                    DecisionCase{4, OFF, OFF, 0xFF, Actions{"G"}, EFI_INVALID_PARAMETER},
                    DecisionCase{5, 0xFF, NOT_ONE, 0xFF, Actions{"G"}, EFI_INVALID_PARAMETER},
                    DecisionCase{4, OFF, NOT_ONE, 1, Actions{}, EFI_INVALID_PARAMETER},
                    DecisionCase{5, OFF, OFF, 0, Actions{}, EFI_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<DecisionCase>& Info) { return DecisionName(Info.param); });

// A registration's handle with another registration's Type is no entry at all.
TEST(SleepEntryRecognition, HandleAndTypeMustAgree) {
  struct Mismatch {
    uint32_t HandleOf;
    uint32_t Type;
  };
  for (Mismatch Case : {Mismatch{4, 5}, Mismatch{5, 4}, Mismatch{1, 3}, Mismatch{3, 1}}) {
    SCOPED_TRACE(testing::Message() << "handle of S" << Case.HandleOf << ", Type " << Case.Type);
    LiveBoard Run(SleepScenario(ON, ON, 0xFF));

    EventResult Entry = Run.Raise(SleepRaw(Case.HandleOf, Case.Type));

    EXPECT_EQ(Entry.Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Steps(Entry.Records), Actions{});
  }
}

// A handle that none of the four sleep registrations returned is no entry,
// whatever the context's Type: nothing is touched.
TEST(SleepEntryRecognition, AHandleOfNoSleepRegistrationIsNoEntry) {
  LiveBoard Run(SleepScenario(ON, ON, 0xFF));
  for (EFI_HANDLE Handle : {EFI_HANDLE{nullptr}, PowerButtonHandle, AcpiEnableHandle}) {
    for (EFI_SLEEP_TYPE Type : {SxS1, SxS3, SxS4, SxS5}) {
      SCOPED_TRACE(testing::Message() << "handle " << Handle << ", Type " << Type);
      const EFI_SMM_SX_REGISTER_CONTEXT Context = {Type, SxEntry};
      const size_t Start = Run.Machine.Trace().size();

      EXPECT_EQ(SleepEntryHandler(Handle, &Context, nullptr, nullptr), EFI_INVALID_PARAMETER);
      EXPECT_EQ(Run.Since(Start), Trace{});
    }
  }
  EXPECT_FALSE(Run.Machine.ViolationRecorded());
}

// The road of a typical event: S5 with RTC wake at 06:30:00, PME wake off.
TEST(SleepEntryS5, RtcWakeWithoutPmeWake) {
  smmsim::Scenario Scenario = SleepScenario(OFF, ON, 0);
  Scenario.platform.rtc.registers[0x0B] = 0x02;
  Scenario.platform.rtc.registers[0x01] = 0x11;
  Scenario.platform.rtc.registers[0x03] = 0x22;
  Scenario.platform.rtc.registers[0x05] = 0x33;
  Scenario.platform.pm.pm1_sts = 0x0100;
  Scenario.platform.pm.pm1_en = 0x0100;
  Scenario.platform.pm.gpe0_en = 0x00000001;
  Scenario.platform.pmc.after_g3 = 0x02;
  LiveBoard Run(Scenario);

  EventResult Entry = Run.Raise(Sleep(5));

  EXPECT_EQ(Entry.Status, EFI_INVALID_PARAMETER);
  const auto State = Run.Machine.State();
  EXPECT_EQ(State["rtc"]["registers"][0x05], 0x06);
  EXPECT_EQ(State["rtc"]["registers"][0x03], 0x30);
  EXPECT_EQ(State["rtc"]["registers"][0x01], 0x00);
  EXPECT_EQ(State["rtc"]["registers"][0x0B], 0x22);
  EXPECT_EQ(State["pm"]["pm1_en"], 0x0500);
  EXPECT_EQ(State["pm"]["pm1_sts"], 0x0000);  // both set bits written as 1, so cleared
  Trace StatusWrites = IoAt(Entry.Records, PM_BASE + 0x00, "write");
  ASSERT_EQ(StatusWrites.size(), 1u);
  EXPECT_EQ(StatusWrites[0]["width"], 16);
  EXPECT_EQ(StatusWrites[0]["value"], 0x0500);
  EXPECT_TRUE(IoAt(Entry.Records, PM_BASE + 0x9C, "read").empty());
  EXPECT_TRUE(IoAt(Entry.Records, PM_BASE + 0x9C, "write").empty());
  EXPECT_EQ(State["pm"]["gpe0_en"], 0x00000001);
  EXPECT_EQ(State["after_g3"], 0x02);
  EXPECT_EQ(Steps(Entry.Records), Actions{"R"});
}

TEST(SleepEntryS4, PmeWakeArmsAllThreeWakeBitsAndSkipsAfterG3) {
  smmsim::Scenario Scenario = SleepScenario(ON, OFF, 0xFF);
  Scenario.platform.pm.gpe0_en = 0x00000004;
  Scenario.platform.pmc.after_g3 = 0x02;
  LiveBoard Run(Scenario);

  EventResult Entry = Run.Raise(Sleep(4));

  EXPECT_EQ(Entry.Status, EFI_SUCCESS);
  EXPECT_EQ(Run.Machine.State()["pm"]["gpe0_en"], 0x00002A04);
  Trace Writes = IoAt(Entry.Records, PM_BASE + 0x9C, "write");
  ASSERT_EQ(Writes.size(), 1u);
  EXPECT_EQ(Writes[0]["width"], 32);
  EXPECT_EQ(Run.Machine.State()["after_g3"], 0x02);
}

TEST(SleepEntryAfterG3, PolicyKeepsThePowerFailureFlag) {
  smmsim::Scenario Scenario = SleepScenario(OFF, OFF, 0xFF);
  Scenario.platform.pmc.after_g3 = 0x02;
  LiveBoard Run(Scenario);

  Run.Raise(Sleep(5));

  Trace Writes = MmioAt(TraceOf(Run.Machine), 0x600FA0A4, "write");
  ASSERT_EQ(Writes.size(), 1u);
  EXPECT_EQ(Writes[0]["width"], 8);
  EXPECT_EQ(Writes[0]["value"], 0x01);
  EXPECT_EQ(Run.Machine.State()["after_g3"], 0x03);  // bit 1 written as 0 is kept
}

// Register, in the order the alarm step reaches it, and whether it is read or
// written; the UIP polls of register A are left out.
std::vector<std::string> RtcAccessOrder(const std::vector<TraceRecord>& Records) {
  std::vector<std::string> Order;
  int Index = -1;
  for (const TraceRecord& Record : Records) {
    if (Record["kind"] != "io") continue;
    if (Record["port"] == 0x70 && Record["op"] == "write") {
      Index = Record["value"].get<int>() & 0x7F;
    } else if (Record["port"] == 0x71 && Index != 0x0A) {
      Order.push_back(std::string(Record["op"] == "read" ? "read " : "write ") +
                      std::to_string(Index));
    }
  }
  return Order;
}

TEST(SleepEntryRtcAlarm, RegistersInTheirExactOrder) {
  LiveBoard Run(SleepScenario(OFF, ON, 0));

  EventResult Entry = Run.Raise(Sleep(4));

  EXPECT_EQ(RtcAccessOrder(Entry.Records),
            (std::vector<std::string>{"read 0", "read 2", "read 4", "write 5", "write 3", "write 1",
                                      "read 1", "read 3", "read 5", "read 11", "write 11"}));
}

// Six of the alarm step's reads wait for UIP; with a clock that never clears
// it the entry must still end, and the alarm still be written.
TEST(SleepEntryRtcAlarm, StuckClockStillEnds) {
  smmsim::Scenario Scenario = SleepScenario(OFF, ON, 0);
  Scenario.platform.rtc.uip_polls = -1;
  LiveBoard Run(Scenario);
  Run.Machine.SetTraceKeeping(false);

  std::optional<EFI_STATUS> Status = Run.Machine.Raise(Sleep(5));

  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Run.Machine.ViolationRecorded());
  EXPECT_EQ(Run.Machine.State()["rtc"]["registers"][0x05], 0x06);
  EXPECT_EQ(Run.Machine.State()["rtc"]["registers"][0x0B], 0x20);
}

// The alarm time reaches the clock as stored, turned into BCD without a
// range test.
TEST(SleepEntryRtcAlarm, AlarmTimeUnvalidated) {
  struct AlarmCase {
    uint8_t Hour, Minute, Second;
    uint8_t HourByte, MinuteByte, SecondByte;
  };
  for (AlarmCase Case :
       {AlarmCase{23, 59, 58, 0x23, 0x59, 0x58}, AlarmCase{24, 60, 99, 0x24, 0x60, 0x99},
        AlarmCase{25, 100, 255, 0x25, 0xA0, 0x95}}) {
    SCOPED_TRACE(testing::Message()
                 << int(Case.Hour) << ":" << int(Case.Minute) << ":" << int(Case.Second));
    smmsim::Scenario Scenario;
    Scenario.firmware.variables.push_back(ServerSetupVariable(
        611, {{95, ON}, {96, Case.Hour}, {97, Case.Minute}, {98, Case.Second}}));
    LiveBoard Run(Scenario);

    Run.Raise(Sleep(5));

    const auto Registers = Run.Machine.State()["rtc"]["registers"];
    EXPECT_EQ(Registers[0x05], Case.HourByte);
    EXPECT_EQ(Registers[0x03], Case.MinuteByte);
    EXPECT_EQ(Registers[0x01], Case.SecondByte);
  }
}

// The handler takes nothing from the CommBuffer: one pointing into SMRAM is
// never touched, whichever entry it comes with.
TEST(SleepEntryCommBuffer, HostileCommBufferIsNeverTouched) {
  for (uint32_t State : {1u, 3u, 4u, 5u}) {
    SCOPED_TRACE(State);
    LiveBoard Run(SleepScenario(ON, ON, 0xFF));

    EventResult Entry = Run.Raise(Sleep(State, true));

    EXPECT_EQ(Entry.Status, EFI_SUCCESS);
    EXPECT_TRUE(Violations(Entry.Records).empty());
  }
}

}  // namespace
