// Software SMIs 0xA0 and 0xA1: the register values the ACPI switch writes,
// each through a direct port instruction.
#include <gtest/gtest.h>

#include "tests/board_fixture.h"

namespace {

using namespace smmtest;

// Raises software SMIs 0xA0 and 0xA1 on a simulated board and compares the port accesses they
// leave in the trace, record by record, with a table. A row gives the PM registers' starting
// values and the whole expected access list, so a missing, extra or reordered access fails just as
// a wrong value does. The two tests after the table run both SMIs in one scenario: one checks the
// state left behind, the other that a CommBuffer in SMRAM causes no violation.
struct PortAccess {
  const char* Op;
  int Width;
  uint16_t Port;
  uint32_t Value;
};

struct AcpiCase {
  const char* Name;
  uint8_t SwSmi;
  // Enable clears 0x00020048 and sets 0x10, so 0xFFFFFFFF becomes 0xFFFDFFB7 and 0 becomes
  // 0x00000010. The disable rows expect no access to this register.
  uint32_t SmiEnable;
  uint16_t Pm1Enable;
  // Held as 32 bits but accessed as 16 at port 0x1804. Enable sets bit 0 and disable clears it:
  // 0x1C00 becomes 0x1C01 and back.
  uint32_t Pm1Control;
  // Order counts: index 0x0D has to reach port 0x70 before the data byte goes to 0x71, or the zero
  // would land in whichever RTC register was selected earlier.
  std::vector<PortAccess> Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AcpiCase; without it a failure prints the row as raw bytes.
void PrintTo(const AcpiCase& Case, std::ostream* Out) { *Out << Case.Name; }

// PmBase is 0x1800 on the default board.
const AcpiCase CASES[] = {
    {"EnableFromAllOnes",
     0xA0,
     0xFFFFFFFF,
     0x0500,
     0x00001C00,
     {{"read", 32, 0x1830, 0xFFFFFFFF},
      {"write", 32, 0x1830, 0xFFFDFFB7},
      {"write", 16, 0x1802, 0x0100},
      {"write", 8, 0x70, 0x0D},
      {"write", 8, 0x71, 0x00},
      {"read", 16, 0x1804, 0x1C00},
      {"write", 16, 0x1804, 0x1C01}}},
    {"EnableFromZero",
     0xA0,
     0x00000000,
     0x0000,
     0x00000000,
     {{"read", 32, 0x1830, 0x00000000},
      {"write", 32, 0x1830, 0x00000010},
      {"write", 16, 0x1802, 0x0100},
      {"write", 8, 0x70, 0x0D},
      {"write", 8, 0x71, 0x00},
      {"read", 16, 0x1804, 0x0000},
      {"write", 16, 0x1804, 0x0001}}},
    // An RTC wake armed before is dropped: PM1_EN is written, not changed.
    {"EnableDropsRtcWake",
     0xA0,
     0x00020048,
     0x0400,
     0x00000001,
     {{"read", 32, 0x1830, 0x00020048},
      {"write", 32, 0x1830, 0x00000010},
      {"write", 16, 0x1802, 0x0100},
      {"write", 8, 0x70, 0x0D},
      {"write", 8, 0x71, 0x00},
      {"read", 16, 0x1804, 0x0001},
      {"write", 16, 0x1804, 0x0001}}},
    {"DisableKeepsSleepType",
     0xA1,
     0x00000010,
     0x0100,
     0x00001C01,
     {{"read", 16, 0x1804, 0x1C01}, {"write", 16, 0x1804, 0x1C00}}},
    // SLP_EN reads 0, so every other bit comes back as held.
    {"DisableKeepsOtherBits",
     0xA1,
     0x00000000,
     0x0000,
     0x0000DFFF,
     {{"read", 16, 0x1804, 0xDFFF}, {"write", 16, 0x1804, 0xDFFE}}},
};

class AcpiModeSwitch : public testing::TestWithParam<AcpiCase> {};

TEST_P(AcpiModeSwitch, WritesTheRegistersThroughPortInstructions) {
  const AcpiCase& Case = GetParam();
  Scenario Description = DefaultScenario();
  Description.platform.pm.smi_en = Case.SmiEnable;
  Description.platform.pm.pm1_en = Case.Pm1Enable;
  Description.platform.pm.pm1_cnt = Case.Pm1Control;
  Description.events = {SwSmi(Case.SwSmi)};
  const RunResult Run = RunScenario(Description);

  const Trace Accesses = OfKind(EventRecords(Run.trace, 1), "io");
  // A length mismatch ends the test here, because the loop uses one index for both lists.
  ASSERT_EQ(Accesses.size(), Case.Expected.size());
  for (size_t Index = 0; Index < Accesses.size(); ++Index) {
    SCOPED_TRACE(Accesses[Index].dump());
    const PortAccess& Want = Case.Expected[Index];
    EXPECT_EQ(Accesses[Index]["path"], "direct");
    EXPECT_EQ(Accesses[Index]["op"], Want.Op);
    EXPECT_EQ(Accesses[Index]["width"], Want.Width);
    EXPECT_EQ(Accesses[Index]["port"], Want.Port);
    EXPECT_EQ(Accesses[Index]["value"], Want.Value);
  }
  // The list above holds port records alone, so memory-mapped accesses have to be ruled out
  // separately.
  EXPECT_TRUE(OfKind(EventRecords(Run.trace, 1), "mmio").empty());
  EXPECT_EQ(EndOf(Run.trace, 1)["status"], "EFI_SUCCESS");
  EXPECT_FALSE(Run.violation);
}

INSTANTIATE_TEST_SUITE_P(Cases, AcpiModeSwitch, testing::ValuesIn(CASES),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The disable handler restores nothing but SCI_EN.
TEST(AcpiModeSwitchState, DisableLeavesWhatEnableWrote) {
  Scenario Description = DefaultScenario();
  Description.platform.pm.smi_en = 0xFFFFFFFF;
  Description.platform.pm.pm1_en = 0x0400;
  Description.platform.rtc.registers = {{0x0D, 0x80}};
  Description.events = {SwSmi(0xA0), SwSmi(0xA1)};
  const RunResult Run = RunScenario(Description);
  EXPECT_EQ(Run.state["pm"]["smi_en"], 0xFFFDFFB7);
  EXPECT_EQ(Run.state["pm"]["pm1_en"], 0x0100);
  // Enable set bit 0 and disable cleared it again; the other values checked here are still the
  // ones enable wrote.
  EXPECT_EQ(Run.state["pm"]["pm1_cnt"], 0x0000);
  EXPECT_EQ(Run.state["rtc"]["registers"][0x0D], 0x00);
  EXPECT_EQ(Run.state["rtc"]["index"], 0x0D);
}

// The handlers look at none of their arguments: a CommBuffer pointing into
// SMRAM is never touched.
TEST(AcpiModeSwitchState, HostileCommBufferIsNotTouched) {
  Scenario Description = DefaultScenario();
  for (uint8_t Value : {0xA0, 0xA1}) {
    Event Raised = SwSmi(Value);
    Raised.hostile_comm_buffer = true;
    Description.events.push_back(Raised);
  }
  const RunResult Run = RunScenario(Description);
  EXPECT_FALSE(Run.violation);
  // Raised events count from 1 in the trace, so 1 is the enable SMI and 2 the disable SMI.
  EXPECT_EQ(EndOf(Run.trace, 1)["status"], "EFI_SUCCESS");
  EXPECT_EQ(EndOf(Run.trace, 2)["status"], "EFI_SUCCESS");
}

}  // namespace
