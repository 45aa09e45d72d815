// Start-up with every protocol present: the seven registrations, the
// configuration they are made with, and the "Setup" read that feeds PchSetup.
#include <gtest/gtest.h>

#include <cstring>

#include "config/Config.h"
#include "startup/Startup.h"
#include "tests/board_fixture.h"

namespace {

using namespace smmtest;

constexpr size_t SETUP_AFTER_G3_OFFSET = 0x089A;
constexpr size_t PCH_SETUP_AFTER_G3 = 0x001B;

TEST(StartupRegistration, SevenHandlersInOrderWithTheirContexts) {
  Board Machine(DefaultScenario());
  EXPECT_EQ(Machine.Boot(), EFI_SUCCESS);

  const Trace Registers = Calls(TraceOf(Machine), "Register");
  ASSERT_EQ(Registers.size(), 7u);
  EXPECT_EQ(Registers[0]["protocol"], "power-button");
  EXPECT_EQ(Registers[0]["phase"], 0);
  EXPECT_EQ(Registers[1]["protocol"], "sw");
  EXPECT_EQ(Registers[1]["value"], 0xA0);
  EXPECT_EQ(Registers[2]["protocol"], "sw");
  EXPECT_EQ(Registers[2]["value"], 0xA1);
  const int SleepTypes[] = {1, 3, 4, 5};
  for (size_t Index = 0; Index < 4; ++Index) {
    const TraceRecord& Sx = Registers[3 + Index];
    EXPECT_EQ(Sx["protocol"], "sx");
    EXPECT_EQ(Sx["type"], SleepTypes[Index]);
    EXPECT_EQ(Sx["phase"], 0) << "entry phase";
    EXPECT_EQ(Sx["handler"], Registers[3]["handler"]) << "one sleep-entry handler for all four";
  }
  // Power button, ACPI enable, ACPI disable and sleep entry are four handlers.
  EXPECT_NE(Registers[0]["handler"], Registers[1]["handler"]);
  EXPECT_NE(Registers[1]["handler"], Registers[2]["handler"]);
  EXPECT_NE(Registers[2]["handler"], Registers[3]["handler"]);
  EXPECT_NE(Registers[0]["handler"], Registers[3]["handler"]);

  const Trace Pools = Calls(TraceOf(Machine), "SmmAllocatePool");
  ASSERT_EQ(Pools.size(), 1u);
  EXPECT_EQ(Pools[0]["pool_type"], 6) << "EfiRuntimeServicesData";
  EXPECT_EQ(Pools[0]["size"], 48);
  EXPECT_FALSE(Machine.ViolationRecorded());
}

// A start-up step as "service what": the GUID looked up, the variable read,
// the dispatcher registered with; the PmBase read as "PmBase".
std::string StepOf(const TraceRecord& Record) {
  if (Record["kind"] == "mmio") {
    return Record["address"] == 0x600FA000 ? "PmBase" : "";
  }
  if (Record["kind"] != "call") {
    return "";
  }
  std::string Step = Record["service"];
  for (const char* What : {"name", "protocol", "guid"}) {
    if (Record.contains(What)) {
      return Step + " " + Record[What].get<std::string>();
    }
  }
  return Step;
}

// Library set-up, then PmBase, the memory hand-off and the registrations,
// each firmware call in its place.
TEST(StartupRegistration, StartUpRunsInOrder) {
  Scenario Description = DefaultScenario();
  Description.firmware.hobs = {SmramHob(1)};
  Board Machine(Description);
  Machine.Boot();
  std::vector<std::string> Steps;
  for (const TraceRecord& Record : TraceOf(Machine)) {
    if (const std::string Step = StepOf(Record); !Step.empty()) {
      Steps.push_back(Step);
    }
  }
  const std::vector<std::string> Expected = {
      "LocateProtocol F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191",
      "GetSmstLocation",
      "SmmLocateProtocol 320AFE62-E593-49CB-A9F1-D4C2F4AF014C",
      "SmmInstallConfigurationTable 2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0",
      "SmmLocateProtocol FD480A76-B134-4EF7-ADFE-B0E054639807",
      "PmBase",
      "AllocatePages",
      "SmmLocateProtocol 1B1183FA-1823-46A7-8872-9C578755409D",
      "Register power-button",
      "SmmLocateProtocol 456D2859-A84B-4E47-A2EE-3276D886997D",
      "SmmLocateProtocol 18A3C6DC-5EEA-48C8-A1C1-B53389F98999",
      "GetVariable ServerSetup",
      "GetVariable Setup",
      "SmmAllocatePool",
      "Register sw",
      "Register sw",
      "Register sx",
      "Register sx",
      "Register sx",
      "Register sx",
  };
  EXPECT_EQ(Steps, Expected);
}

// The contexts the dispatchers hold stay as registered, so each event reaches
// the handler registered for it.
TEST(StartupRegistration, EachEventReachesItsHandler) {
  Scenario Description = DefaultScenario();
  Description.events = {SwSmi(0xA0), SwSmi(0xA1), PowerButton()};
  const RunResult Run = RunScenario(Description);
  const uint16_t Pm1Control = 0x1800 + 0x04;
  // 0xA0 sets SCI_EN, 0xA1 clears it, the power button writes PM1_CNT at 32 bits.
  const Trace Enable = IoAt(EventRecords(Run.trace, 1), Pm1Control, "write");
  const Trace Disable = IoAt(EventRecords(Run.trace, 2), Pm1Control, "write");
  const Trace Button = IoAt(EventRecords(Run.trace, 3), Pm1Control, "write");
  ASSERT_EQ(Enable.size(), 1u);
  EXPECT_EQ(Enable[0]["value"], 0x0001);
  ASSERT_EQ(Disable.size(), 1u);
  EXPECT_EQ(Disable[0]["value"], 0x0000);
  ASSERT_EQ(Button.size(), 2u);
  EXPECT_EQ(Button[0]["width"], 32);
  for (size_t Event = 1; Event <= 3; ++Event) {
    EXPECT_EQ(EndOf(Run.trace, Event)["status"], "EFI_SUCCESS");
  }
  EXPECT_FALSE(Run.violation);
}

struct SetupCase {
  const char* Name;
  size_t Size;  // 0: no "Setup" variable
  const char* Status;
  uint8_t AfterG3Policy;
};

void PrintTo(const SetupCase& Case, std::ostream* Out) { *Out << Case.Name; }

class StartupSetupVariable : public testing::TestWithParam<SetupCase> {};

// The buffer holds 4921 bytes: a larger variable is not read at all and the
// record keeps its default (0) policy.
TEST_P(StartupSetupVariable, ReachesTheUpdateListOnlyWhenItFits) {
  const SetupCase& Case = GetParam();
  Scenario Description = DefaultScenario();
  if (Case.Size != 0) {
    Description.firmware.variables.push_back(Variable(
        "Setup", gServerSetupVariableGuid, Bytes(Case.Size, {{SETUP_AFTER_G3_OFFSET, 0xFF}})));
  }
  const RunResult Run = RunScenario(Description);

  const Trace Reads = Filter(Calls(Run.trace, "GetVariable"),
                             [](const TraceRecord& R) { return R["name"] == "Setup"; });
  ASSERT_EQ(Reads.size(), 1u);
  EXPECT_EQ(Reads[0]["guid"], "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  EXPECT_EQ(Reads[0]["size_in"], 4921);
  EXPECT_EQ(Reads[0]["status"], Case.Status);
  EXPECT_EQ(PchSetupOf(Run.state).at(PCH_SETUP_AFTER_G3), Case.AfterG3Policy);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StartupSetupVariable,
                         testing::Values(SetupCase{"Exactly4921", 4921, "EFI_SUCCESS", 0xFF},
                                         SetupCase{"Size4922", 4922, "EFI_BUFFER_TOO_SMALL", 0x00},
                                         SetupCase{"Absent", 0, "EFI_NOT_FOUND", 0x00}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(StartupSetupVariable, TooLargeLeavesTheSameRecordAsNoVariable) {
  Scenario Missing = DefaultScenario();
  Scenario TooLarge = DefaultScenario();
  TooLarge.firmware.variables.push_back(Variable(
      "Setup", gServerSetupVariableGuid, Bytes(4922, {{SETUP_AFTER_G3_OFFSET, 0xFF}}, 0x01)));
  EXPECT_EQ(PchSetupOf(RunScenario(TooLarge).state), PchSetupOf(RunScenario(Missing).state));
}

// Every byte the update list does not write is zero, whatever the record held
// before: registration run again over a record full of junk builds exactly
// what the clean boot built.
TEST(StartupRegistration, PchSetupIsZeroedBeforeTheUpdateList) {
  Scenario Description = DefaultScenario();
  Description.firmware.variables.push_back(
      Variable("Setup", gServerSetupVariableGuid, Bytes(4921)));
  Board Machine(Description);
  Machine.Boot();
  const std::vector<uint8_t> Built = PchSetupOf(Machine.State());

  std::memset(PchSetup, 0xA5, sizeof(PchSetup));
  RegisterSmiHandlers();
  EXPECT_EQ(PchSetupOf(Machine.State()), Built);
  EXPECT_FALSE(Machine.ViolationRecorded());
}

}  // namespace
