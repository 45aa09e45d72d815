// Start-up under each injected fault: the driver always stays resident, never
// calls through an interface the firmware does not have, and keeps what it
// did before the failure.
#include <gtest/gtest.h>

#include <functional>

#include "tests/board_fixture.h"

namespace {

using namespace smmtest;
using smmsim::Protocol;

// One registration as "protocol context": "power-button", "sw 160", "sx 3".
std::vector<std::string> RegistrationsOf(const Trace& Records) {
  // Records keep their trace order, so the result can be compared with the lists below as a
  // sequence and not just as a set.
  std::vector<std::string> Made;
  for (const TraceRecord& Register : Calls(Records, "Register")) {
    std::string Text = Register["protocol"].get<std::string>();
    // Only sw and sx registrations carry a distinguishing number. It is printed in decimal: a
    // software SMI value of 0xA0 becomes "sw 160".
    if (Text == "sw") {
      Text += " " + std::to_string(Register["value"].get<int>());
    } else if (Text == "sx") {
      Text += " " + std::to_string(Register["type"].get<int>());
    }
    Made.push_back(Text);
  }
  return Made;
}

// In the order start-up makes them; a reordered registration fails the comparison just as a
// missing one does.
const std::vector<std::string> ALL = {"power-button", "sw 160", "sw 161", "sx 1",
                                      "sx 3",         "sx 4",   "sx 5"};
// The power button is registered before the Sx and software dispatchers are looked up and before
// the context pool is allocated, so it outlives a failure in any of those steps.
const std::vector<std::string> BUTTON_ONLY = {"power-button"};
// A missing power-button dispatcher costs only its own registration; the other six still follow.
const std::vector<std::string> NO_BUTTON = {"sw 160", "sw 161", "sx 1", "sx 3", "sx 4", "sx 5"};

// One row of the table: a change to the scenario and what the run must then show. The rows fill it
// by position, so the three flags must keep this order.
struct FaultCase {
  const char* Name;
  std::function<void(Scenario&)> Inject;
  std::vector<std::string> Registrations;
  // Whether start-up itself makes the install call. It is false for a preinstalled entry too,
  // although the table then holds one.
  bool LockBoxInstalled;
  bool ServerSetupRead;  // configuration loaded
  bool PagesAllocated;   // the memory hand-off reached AllocatePages
};

// googletest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const FaultCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Appends, so protocols the scenario already lists as absent stay absent.
void Absent(Scenario& Description, std::initializer_list<Protocol> Missing) {
  Description.firmware.absent_protocols.insert(Description.firmware.absent_protocols.end(),
                                               Missing);
}

// The rows copy ALL, BUTTON_ONLY and NO_BUTTON during static initialization, which runs in order
// of definition within a file, so those lists must stay above this table.
const FaultCase FAULTS[] = {
    {"NoFault", [](Scenario&) {}, ALL, true, true, true},
    {"NoSmmBase", [](Scenario& S) { Absent(S, {Protocol::SmmBase2}); }, {}, false, false, true},
    {"NoS3SaveState", [](Scenario& S) { Absent(S, {Protocol::S3SaveState}); }, ALL, true, true,
     true},
    {"NoPciSave", [](Scenario& S) { Absent(S, {Protocol::PciSave}); }, ALL, true, true, true},
    {"NoPowerButtonDispatch", [](Scenario& S) { Absent(S, {Protocol::PowerButtonDispatch}); },
     NO_BUTTON, true, true, true},
    {"NoSxDispatch", [](Scenario& S) { Absent(S, {Protocol::SxDispatch}); }, BUTTON_ONLY, true,
     false, true},
    {"NoSwDispatch", [](Scenario& S) { Absent(S, {Protocol::SwDispatch}); }, BUTTON_ONLY, true,
     false, true},
    {"NoDispatcherAtAll",
     [](Scenario& S) {
       // With no dispatcher nothing is registered, yet the lock box and the page allocation are
       // still expected, because both come before the first dispatcher lookup.
       Absent(S, {Protocol::PowerButtonDispatch, Protocol::SxDispatch, Protocol::SwDispatch});
     },
     {},
     true,
     false,
     true},
    {"SmmAllocatePoolFails", [](Scenario& S) { S.firmware.fail_smm_allocate_pool = true; },
     BUTTON_ONLY, true, true, true},
    {"AllocatePagesFails", [](Scenario& S) { S.firmware.fail_allocate_pages = true; }, ALL, true,
     true, true},
    {"AllocatePagesAtZero", [](Scenario& S) { S.firmware.allocate_pages_zero = true; }, ALL, true,
     true, true},
    {"NoHobList", [](Scenario& S) { S.firmware.hob_list = false; }, ALL, true, true, false},
    {"LockBoxPreinstalled", [](Scenario& S) { S.firmware.lockbox_preinstalled = true; }, ALL, false,
     true, true},
};

// The instantiation prefixes the suite name, giving Faults/StartupFault, so the plain tests below
// can use the bare name without this fixture.
class StartupFault : public testing::TestWithParam<FaultCase> {};

TEST_P(StartupFault, StaysResidentAndKeepsWhatWasDone) {
  const FaultCase& Case = GetParam();
  Scenario Description = DefaultScenario();
  // Set before the injection so that a row has the last word on the firmware; the events are
  // assigned after it and are the same for each row.
  Description.firmware.hobs = {ResourceHob(0, 0x100000, 0x1000), SmramHob(1)};
  Case.Inject(Description);
  // Every event afterwards, so that a handler registered over a missing
  // interface would show.
  Description.events = {SwSmi(0xA0), SwSmi(0xA1), PowerButton(), Sleep(1),
                        Sleep(3),    Sleep(4),    Sleep(5)};
  const RunResult Run = RunScenario(Description);

  // Event 0 is start-up itself. An entry point that returned an error would have its image
  // unloaded, so success is what keeps the driver resident.
  EXPECT_EQ(EndOf(Run.trace, 0)["status"], "EFI_SUCCESS");
  // The streamed message is evaluated only when the expectation fails, so element 0 exists
  // whenever it is read.
  EXPECT_TRUE(Violations(Run.trace).empty()) << Violations(Run.trace)[0].dump();
  EXPECT_EQ(RegistrationsOf(Run.trace), Case.Registrations);

  EXPECT_EQ(Calls(Run.trace, "SmmInstallConfigurationTable").size(),
            Case.LockBoxInstalled ? 1u : 0u);
  // Counted by GUID in the final table and not from the calls, so a preinstalled entry is seen and
  // a duplicate would give 2.
  size_t LockBoxEntries = 0;
  for (const TraceRecord& Entry : Run.state["smm_config_tables"]) {
    LockBoxEntries += Entry["guid"] == "2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0" ? 1 : 0;
  }
  // The conditional applies to the whole "or": LockBoxPreinstalled expects no install call but one
  // entry, NoSmmBase neither.
  EXPECT_EQ(LockBoxEntries,
            Case.LockBoxInstalled || Description.firmware.lockbox_preinstalled ? 1u : 0u);

  // Any attempt to read the variable counts, whatever status it returned.
  const bool ServerSetupRead = !Filter(Calls(Run.trace, "GetVariable"), [](const TraceRecord& R) {
                                  return R["name"] == "ServerSetup";
                                }).empty();
  EXPECT_EQ(ServerSetupRead, Case.ServerSetupRead);
  // A failing call counts as well, which is why AllocatePagesFails still expects one.
  EXPECT_EQ(Calls(Run.trace, "AllocatePages").size(), Case.PagesAllocated ? 1u : 0u);
  // PmBase is read whatever else is missing.
  EXPECT_EQ(MmioAt(Run.trace, 0x600FA040, "read").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, StartupFault, testing::ValuesIn(FAULTS),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Without an SMM system table nothing that needs one is attempted.
TEST(StartupFault, NoSmmBaseMakesNoSmmCall) {
  Scenario Description = DefaultScenario();
  Absent(Description, {Protocol::SmmBase2});
  const RunResult Run = RunScenario(Description);
  // GetSmstLocation is a member of the absent protocol, and the services checked next are reached
  // through the table it would have returned.
  EXPECT_TRUE(Calls(Run.trace, "GetSmstLocation").empty());
  EXPECT_TRUE(Calls(Run.trace, "SmmLocateProtocol").empty());
  EXPECT_TRUE(Calls(Run.trace, "SmmAllocatePool").empty());
  EXPECT_TRUE(Run.state["smm_config_tables"].empty());
}

// Registration that stops at a missing dispatcher leaves the configuration
// unread, so the power-button handler sees AfterG3Policy 0.
TEST(StartupFault, MissingDispatcherLeavesConfigurationZero) {
  Scenario Description = DefaultScenario();
  Absent(Description, {Protocol::SwDispatch});
  // Filled with nonzero bytes, so that a read would show up in the record checked below.
  Description.firmware.variables.push_back(
      Variable("ServerSetup", gServerSetupVariableGuid, Bytes(611, {}, 0x01)));
  // 4921 bytes is exactly what start-up's buffer takes, so size could not be the reason for this
  // variable going unread.
  Description.firmware.variables.push_back(
      Variable("Setup", gServerSetupVariableGuid, Bytes(4921, {}, 0xFF)));
  Description.events = {PowerButton()};
  const RunResult Run = RunScenario(Description);
  EXPECT_EQ(PchSetupOf(Run.state), std::vector<uint8_t>(2423, 0));
  EXPECT_EQ(ServerSetupOf(Run.state), std::vector<uint8_t>(611, 0));
  // The button press is event 1. Its handler was registered before the missing dispatcher was
  // noticed, so it is there to act on the zero policy.
  EXPECT_TRUE(MmioAt(EventRecords(Run.trace, 1), 0x600FA0A4, "write").empty());
}

// A failed context allocation comes after the configuration is loaded.
TEST(StartupFault, FailedContextBlockKeepsTheConfiguration) {
  Scenario Description = DefaultScenario();
  Description.firmware.fail_smm_allocate_pool = true;
  // Two marked bytes are enough to tell a loaded record from a zeroed one.
  Description.firmware.variables.push_back(
      Variable("ServerSetup", gServerSetupVariableGuid, Bytes(611, {{81, 1}, {95, 1}})));
  const RunResult Run = RunScenario(Description);
  const std::vector<uint8_t> ServerSetup = ServerSetupOf(Run.state);
  EXPECT_EQ(ServerSetup.at(81), 1);
  EXPECT_EQ(ServerSetup.at(95), 1);
  // The scenario has no "Setup" variable, so nonzero bytes here can only come from the defaults.
  EXPECT_NE(PchSetupOf(Run.state), std::vector<uint8_t>(2423, 0)) << "defaults were built";
}

}  // namespace
