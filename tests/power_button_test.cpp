// Power-button SMI: the after-G3 step, the PM1 status write and the two PM1
// control writes that put the board into S5.
#include <gtest/gtest.h>

#include <optional>

#include "tests/board_fixture.h"

namespace {

using namespace smmtest;

constexpr uint64_t AFTER_G3_REGISTER = 0x600FA0A4;
// Decimal 2202, so the policy byte lies inside the 4921-byte Setup variable built below.
constexpr size_t SETUP_AFTER_G3_OFFSET = 0x089A;

// Appends Setup to the variables DefaultScenario already holds, so the rest of the firmware state
// stays as it was.
Scenario WithAfterG3Policy(uint8_t Policy) {
  Scenario Description = DefaultScenario();
  Description.firmware.variables.push_back(
      Variable("Setup", gServerSetupVariableGuid, Bytes(4921, {{SETUP_AFTER_G3_OFFSET, Policy}})));
  // Replaces the whole event list, so the power button is event 1, after start-up as event 0; the
  // tests pass that 1 to EventRecords and EndOf.
  Description.events = {PowerButton()};
  return Description;
}

// The two writes follow from Pm1Control: the sleep-type field (0x1C00) becomes 7, then the
// sleep-enable bit (0x2000) is added. For 0x00000401 that gives 0x00001C01, then 0x00003C01. Every
// other bit must come through unchanged.
struct ControlCase {
  const char* Name;
  uint16_t Pm1Status;
  uint32_t Pm1Control;
  uint32_t SleepTypeWrite;
  uint32_t SleepEnableWrite;
};

void PrintTo(const ControlCase& Case, std::ostream* Out) { *Out << Case.Name; }

class PowerButtonControl : public testing::TestWithParam<ControlCase> {};

TEST_P(PowerButtonControl, ClearsStatusAndEntersSoftOff) {
  const ControlCase& Case = GetParam();
  Scenario Description = WithAfterG3Policy(0);
  Description.platform.pm.pm1_sts = Case.Pm1Status;
  Description.platform.pm.pm1_cnt = Case.Pm1Control;
  const RunResult Run = RunScenario(Description);

  const Trace Accesses = OfKind(EventRecords(Run.trace, 1), "io");
  // A fatal check, because the indexing below needs all four records; it also rules out any extra
  // port access.
  ASSERT_EQ(Accesses.size(), 4u);
  for (const TraceRecord& Access : Accesses) {
    EXPECT_EQ(Access["path"], "smmio");
  }
  // PM1_STS is write-1-to-clear: written, never read, with PWRBTN_STS only.
  EXPECT_EQ(Accesses[0]["op"], "write");
  EXPECT_EQ(Accesses[0]["port"], 0x1800);
  EXPECT_EQ(Accesses[0]["width"], 16);
  EXPECT_EQ(Accesses[0]["value"], 0x0100);
  // One read serves both control writes, so the second write has to build on the value already
  // held, not on a fresh read.
  EXPECT_EQ(Accesses[1]["op"], "read");
  EXPECT_EQ(Accesses[1]["port"], 0x1804);
  EXPECT_EQ(Accesses[1]["width"], 32);
  for (size_t Index = 2; Index < 4; ++Index) {
    EXPECT_EQ(Accesses[Index]["op"], "write");
    EXPECT_EQ(Accesses[Index]["port"], 0x1804);
    EXPECT_EQ(Accesses[Index]["width"], 32);
  }
  // The sleep type must be in place, with enable still clear, before the write that triggers the
  // transition.
  EXPECT_EQ(Accesses[2]["value"], Case.SleepTypeWrite);
  EXPECT_EQ(Accesses[3]["value"], Case.SleepEnableWrite);

  // 7 is the sleep-type field of the last write: 0x1C00 >> 10.
  EXPECT_EQ(Run.state["slept"], 7) << "soft off";
  // The other status bits survive because they were written as 0: 0xFFFF ends as 0xFEFF, and
  // 0x0000 stays 0.
  EXPECT_EQ(Run.state["pm"]["pm1_sts"], Case.Pm1Status & ~0x0100);
  EXPECT_EQ(EndOf(Run.trace, 1)["status"], "EFI_SUCCESS");
  EXPECT_FALSE(Run.violation);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerButtonControl,
    testing::Values(ControlCase{"SciEnabled", 0x0100, 0x00000001, 0x00001C01, 0x00003C01},
                    ControlCase{"OtherSleepType", 0xFFFF, 0x00000401, 0x00001C01, 0x00003C01},
                    ControlCase{"UpperBitsCarried", 0x0000, 0xFFFF0000, 0xFFFF1C00, 0xFFFF3C00}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Written is the byte expected in the register write, (Held & ~0x02) | 0x01, so 0xFE gives 0xFD.
// An empty Written means the register must not be accessed at all, not even read.
struct AfterG3Case {
  const char* Name;
  uint8_t Policy;
  uint8_t Held;
  std::optional<uint8_t> Written;
};

void PrintTo(const AfterG3Case& Case, std::ostream* Out) { *Out << Case.Name; }

class PowerButtonAfterG3 : public testing::TestWithParam<AfterG3Case> {};

// Only the exact policy 0xFF sets the after-G3 enable, and the power-failure
// flag (write 1 to clear) is written back as 0, so it stays set.
TEST_P(PowerButtonAfterG3, AppliesThePolicyFirst) {
  const AfterG3Case& Case = GetParam();
  Scenario Description = WithAfterG3Policy(Case.Policy);
  Description.platform.pmc.after_g3 = Case.Held;
  const RunResult Run = RunScenario(Description);

  const Trace Event = EventRecords(Run.trace, 1);
  const Trace Writes = MmioAt(Event, AFTER_G3_REGISTER, "write");
  if (!Case.Written) {
    EXPECT_TRUE(MmioAt(Event, AFTER_G3_REGISTER).empty());
    EXPECT_EQ(Run.state["after_g3"], Case.Held);
    return;
  }
  // Must pass before Writes[0] is used, and fixes the update at a single write.
  ASSERT_EQ(Writes.size(), 1u);
  EXPECT_EQ(Writes[0]["width"], 8);
  EXPECT_EQ(Writes[0]["value"], *Case.Written);
  // Read, then written, before any PM1 access.
  ASSERT_GE(Event.size(), 3u);
  EXPECT_EQ(Event[0]["kind"], "mmio");
  EXPECT_EQ(Event[0]["op"], "read");
  EXPECT_EQ(Event[0]["address"], AFTER_G3_REGISTER);
  EXPECT_EQ(Event[0]["width"], 8);
  // Compares whole records, so nothing may come between the read and the write.
  EXPECT_EQ(Event[1], Writes[0]);
  EXPECT_EQ(Event[2]["kind"], "io");
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerButtonAfterG3,
                         testing::Values(AfterG3Case{"PowerFailureKept", 0xFF, 0x02, 0x01},
                                         AfterG3Case{"HighBitsKept", 0xFF, 0xFE, 0xFD},
                                         AfterG3Case{"AlreadyEnabled", 0xFF, 0x01, 0x01},
                                         AfterG3Case{"Policy0xFE", 0xFE, 0x02, std::nullopt},
                                         AfterG3Case{"Policy0", 0x00, 0x02, std::nullopt},
                                         AfterG3Case{"Policy1", 0x01, 0x02, std::nullopt}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Policy 0xFF makes the after-G3 step run as well as the PM1 writes, so the buffer is present
// through both parts of the handler.
TEST(PowerButtonArguments, HostileCommBufferIsNotTouched) {
  Scenario Description = WithAfterG3Policy(0xFF);
  Description.events[0].hostile_comm_buffer = true;
  const RunResult Run = RunScenario(Description);
  EXPECT_FALSE(Run.violation);
  EXPECT_EQ(EndOf(Run.trace, 1)["status"], "EFI_SUCCESS");
  EXPECT_EQ(Run.state["slept"], 7);
}

}  // namespace
