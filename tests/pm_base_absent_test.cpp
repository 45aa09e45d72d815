// A board whose power-management controller does not answer: start-up leaves
// PmBase at 0, and every handler must then stay off the ports relative to it
// (the legacy DMA and interrupt controllers live there) while doing the rest
// of its work and returning what it returns on a working board.
#include <gtest/gtest.h>

#include <string>

#include "tests/sleep_entry_fixture.h"

namespace {

using namespace smmtest;

constexpr uint64_t PM_BASE_REGISTER = 0x600FA040;
constexpr uint64_t AFTER_G3_REGISTER = 0x600FA0A4;
constexpr uint64_t IO_BLOCK_BASE_REGISTER = 0xFDEF2778;

struct AbsentCase {
  const char* Name;
  Event Raised;
  uint8_t PmeWakeEnable;
  const char* Status;
  bool RtcRegisterD;  // 0x0D, then 0x00, through ports 0x70/0x71
  bool RtcAlarm;      // alarm 06:30:15 and AIE in register B
  bool AfterG3;       // the after-G3 byte written as 0x01
  bool S3Capture;     // PCI saves and the port-0x64 boot-script write
};

// Wake settings on and the after-G3 policy on, unless PME wake is off.
const AbsentCase CASES[] = {
    {"AcpiEnable", SwSmi(0xA0), 1, "EFI_SUCCESS", true, false, false, false},
    {"AcpiDisable", SwSmi(0xA1), 1, "EFI_SUCCESS", false, false, false, false},
    {"PowerButton", PowerButton(), 1, "EFI_SUCCESS", false, false, true, false},
    {"S1", Sleep(1), 1, "EFI_SUCCESS", false, false, false, false},
    {"S1PmeWakeOff", Sleep(1), 0, "EFI_INVALID_PARAMETER", false, false, false, false},
    {"S3", Sleep(3), 1, "EFI_SUCCESS", false, false, false, true},
    // With PME wake on, S4 and S5 return after the (skipped) wake-enable
    // step, so the after-G3 step still does not run.
    {"S4", Sleep(4), 1, "EFI_SUCCESS", false, true, false, false},
    {"S5", Sleep(5), 1, "EFI_SUCCESS", false, true, false, false},
    {"S5PmeWakeOff", Sleep(5), 0, "EFI_INVALID_PARAMETER", false, true, true, false},
};

void PrintTo(const AbsentCase& Case, std::ostream* Out) { *Out << Case.Name; }

Scenario NoPmBaseBoard(const AbsentCase& Case) {
  Scenario Description = DefaultScenario();
  Description.platform.pmc.vendor_id = 0xFFFF;
  Description.platform.pmc.after_g3 = 0x02;
  // A non-zero I/O block offset, so that a port derived from it would show
  // even above the legacy range.
  Description.platform.private_config = {{0xEF, 0x2778, 0x041F}};
  Description.firmware.variables = {
      ServerSetupVariable(611, {{81, Case.PmeWakeEnable}, {95, 1}, {96, 6}, {97, 30}, {98, 15}}),
      SetupWithAfterG3Policy(0xFF)};
  Description.events = {Case.Raised};
  return Description;
}

class PmBaseAbsent : public testing::TestWithParam<AbsentCase> {};

TEST_P(PmBaseAbsent, HandlersKeepOffThePmBlockAndDoTheRest) {
  const AbsentCase& Case = GetParam();
  const RunResult Run = RunScenario(NoPmBaseBoard(Case));
  // Start-up saw no controller, so it never read the base register.
  ASSERT_TRUE(MmioAt(EventRecords(Run.trace, 0), PM_BASE_REGISTER).empty());
  const Trace Records = EventRecords(Run.trace, 1);

  // The RTC ports are the only ones left to the driver.
  for (const TraceRecord& Access : OfKind(Records, "io")) {
    SCOPED_TRACE(Access.dump());
    EXPECT_TRUE(Access["port"] == 0x70 || Access["port"] == 0x71);
  }
  EXPECT_TRUE(Violations(Run.trace).empty());
  EXPECT_FALSE(Run.violation);
  EXPECT_EQ(EndOf(Run.trace, 1)["status"], Case.Status);
  EXPECT_TRUE(Run.state["slept"].is_null());

  const Trace IndexWrites = IoAt(Records, 0x70, "write");
  const Trace DataWrites = IoAt(Records, 0x71, "write");
  const bool WroteRegisterD = !IndexWrites.empty() && IndexWrites[0]["value"] == 0x0D &&
                              IndexWrites[0]["path"] == "direct" && DataWrites.size() == 1 &&
                              DataWrites[0]["value"] == 0x00;
  EXPECT_EQ(WroteRegisterD, Case.RtcRegisterD);

  const auto& Rtc = Run.state["rtc"]["registers"];
  if (Case.RtcAlarm) {
    EXPECT_EQ(Rtc[0x05], 0x06);
    EXPECT_EQ(Rtc[0x03], 0x30);
    EXPECT_EQ(Rtc[0x01], 0x15);
    EXPECT_EQ(Rtc[0x0B], 0x20);
  } else {
    EXPECT_EQ(Rtc[0x05], 0x00);
    EXPECT_EQ(Rtc[0x0B], 0x00);
  }

  const Trace AfterG3Writes = MmioAt(Records, AFTER_G3_REGISTER, "write");
  ASSERT_EQ(AfterG3Writes.size(), Case.AfterG3 ? 1u : 0u);
  if (Case.AfterG3) {
    EXPECT_EQ(AfterG3Writes[0]["value"], 0x01);
  }

  // The capture saves every listed register of the answering functions and
  // records the keyboard controller's command, but neither the SMI enable
  // register nor the I/O block register, whose ports would be relative to 0.
  const Trace BootScript = Calls(Records, "BootScriptWrite");
  EXPECT_TRUE(MmioAt(Records, IO_BLOCK_BASE_REGISTER).empty());
  if (Case.S3Capture) {
    // 31 probes; the controller's own entry (device 31 function 2, one
    // register) probes as absent, which leaves 188 of the 189 registers.
    EXPECT_EQ(Calls(Records, "PciSave.ReadRegister").size(), 31u + 188u);
    EXPECT_EQ(Calls(Records, "PciSave.SaveRegister").size(), 188u);
    ASSERT_EQ(BootScript.size(), 1u);
    EXPECT_EQ(BootScript[0]["width"], 8);
    EXPECT_EQ(BootScript[0]["address"], 0x64);
    EXPECT_EQ(BootScript[0]["value"], 0xAA);
  } else {
    EXPECT_TRUE(Calls(Records, "PciSave.SaveRegister").empty());
    EXPECT_TRUE(BootScript.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Events, PmBaseAbsent, testing::ValuesIn(CASES),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
