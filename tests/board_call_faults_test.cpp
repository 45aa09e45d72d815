// Failing any firmware call, the Nth time, with any error status: the call
// reports the status and does nothing else, and every other call runs as it
// would have.
#include <gtest/gtest.h>

#include "config/Config.h"
#include "sim/Trace.h"
#include "tests/board_fixture.h"

namespace {

using namespace smmtest;
using smmsim::CallFault;
using smmsim::Service;

constexpr EFI_STATUS EFI_NOT_READY = EFI_ERROR_BIT | 6;
constexpr EFI_STATUS EFI_ACCESS_DENIED = EFI_ERROR_BIT | 15;

// A board on which every fallible service is called, most of them more than once.
Scenario BusyBoard() {
  Scenario Board = DefaultScenario();
  Board.firmware.hobs = {ResourceHob(0, 0x100000, 0x1000), SmramHob(1)};
  Board.firmware.variables = {
      Variable("ServerSetup", gServerSetupVariableGuid,
               Bytes(SERVER_SETUP_SIZE,
                     {{SERVER_SETUP_RTC_WAKE_ENABLE, 1}, {SERVER_SETUP_PME_WAKE_ENABLE, 1}}))};
  Board.platform.pm.pm1_en = 0x0100;
  Board.events = {PowerButton(), Sleep(3), Sleep(5)};
  return Board;
}

// The records a service's calls leave: one per call.
Trace RecordsOf(const Trace& Records, Service Which) {
  auto Io = [&](const char* Op) {
    return Filter(Records, [&](const TraceRecord& R) {
      return R["kind"] == "io" && R["path"] == "smmio" && R["op"] == Op;
    });
  };
  auto Registrations = [&](const char* Protocol) {
    return Filter(Calls(Records, "Register"),
                  [&](const TraceRecord& R) { return R["protocol"] == Protocol; });
  };
  switch (Which) {
    case Service::SmmIoRead: return Io("read");
    case Service::SmmIoWrite: return Io("write");
    case Service::PowerButtonRegister: return Registrations("power-button");
    case Service::SwRegister: return Registrations("sw");
    case Service::SxRegister: return Registrations("sx");
    default: return Calls(Records, smmsim::ServiceName(Which));
  }
}

size_t CountOf(const Trace& Records, Service Which) { return RecordsOf(Records, Which).size(); }

// The Nth call of each service fails, whichever part of the run makes it, and
// no other call does.
TEST(CallFault, TheNthCallOfTheServiceFailsAndNoOther) {
  const RunResult Clean = RunScenario(BusyBoard());
  for (size_t Index = 0; Index < smmsim::SERVICE_COUNT; ++Index) {
    const Service Which = static_cast<Service>(Index);
    SCOPED_TRACE(smmsim::ServiceName(Which));
    const size_t Made = CountOf(Clean.trace, Which);
    ASSERT_GE(Made, 1u);
    // The last call: for most services one made while an SMI is handled.
    Scenario Board = BusyBoard();
    Board.firmware.fail = {{Which, Made, EFI_NOT_READY}};
    const RunResult Run = RunScenario(Board);

    const Trace Made2 = RecordsOf(Run.trace, Which);
    ASSERT_GE(Made2.size(), Made);
    for (size_t Call = 0; Call < Made2.size(); ++Call) {
      const bool Failed = Made2[Call].value("status", "") == "EFI_NOT_READY";
      EXPECT_EQ(Failed, Call + 1 == Made) << "call " << Call + 1 << ": " << Made2[Call].dump();
    }
    EXPECT_FALSE(Run.violation);
    EXPECT_EQ(EndOf(Run.trace, 0)["status"], "EFI_SUCCESS");
  }
}

// Entries add up; where several select a call the first gives the status, a
// string entry standing for every call with EFI_OUT_OF_RESOURCES.
TEST(CallFault, EntriesAddUpAndTheFirstGivesTheStatus) {
  struct Case {
    const char* Name;
    std::vector<CallFault> Fail;
    std::vector<std::string> Statuses;  // of the GetVariable calls, in order
  };
  const Case Cases[] = {
      {"NthThenEvery",
       {{Service::GetVariable, 2, EFI_NOT_READY}, {Service::GetVariable, {}, EFI_ACCESS_DENIED}},
       {"EFI_ACCESS_DENIED", "EFI_NOT_READY"}},
      {"EveryThenNth",
       {{Service::GetVariable, {}, EFI_ACCESS_DENIED}, {Service::GetVariable, 2, EFI_NOT_READY}},
       {"EFI_ACCESS_DENIED", "EFI_ACCESS_DENIED"}},
      {"TwoNths",
       {{Service::GetVariable, 2, EFI_NOT_READY}, {Service::GetVariable, 1, EFI_OUT_OF_RESOURCES}},
       {"EFI_OUT_OF_RESOURCES", "EFI_NOT_READY"}},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Scenario Board = BusyBoard();
    Board.firmware.fail = Each.Fail;
    const Trace Reads = Calls(RunScenario(Board).trace, "GetVariable");
    ASSERT_GE(Reads.size(), Each.Statuses.size());
    for (size_t Call = 0; Call < Each.Statuses.size(); ++Call) {
      EXPECT_EQ(Reads[Call]["status"], Each.Statuses[Call]) << "call " << Call + 1;
    }
  }
}

// A failed call changes nothing: no data copied, no pages granted, no
// registration, no record kept, no port reached.
TEST(CallFault, AFailedCallLeavesItsOutputsUntouched) {
  auto FailFirst = [](Service Which) {
    Scenario Board = BusyBoard();
    Board.firmware.fail = {{Which, 1, EFI_DEVICE_ERROR}};
    return RunScenario(Board);
  };
  const RunResult Clean = RunScenario(BusyBoard());

  const RunResult Variable = FailFirst(Service::GetVariable);  // ServerSetup
  const TraceRecord Read = Calls(Variable.trace, "GetVariable")[0];
  EXPECT_EQ(Read["name"], "ServerSetup");
  EXPECT_EQ(Read["size_out"], Read["size_in"]);
  EXPECT_EQ(ServerSetupOf(Variable.state), std::vector<uint8_t>(SERVER_SETUP_SIZE, 0));

  const RunResult Pages = FailFirst(Service::AllocatePages);
  const TraceRecord Allocate = Calls(Pages.trace, "AllocatePages")[0];
  EXPECT_EQ(Allocate["address_out"], Allocate["address_in"]);
  EXPECT_TRUE(Pages.state["granted_pages"].empty());

  const RunResult Sx = FailFirst(Service::SxRegister);  // S1 entry
  EXPECT_EQ(Sx.state["registrations"].size(), Clean.state["registrations"].size() - 1);
  for (const TraceRecord& Entry : Sx.state["registrations"]) {
    EXPECT_FALSE(Entry["protocol"] == "sx" && Entry["type"] == 1) << Entry.dump();
  }

  const RunResult Table = FailFirst(Service::SmmInstallConfigurationTable);
  EXPECT_TRUE(Table.state["smm_config_tables"].empty());

  const RunResult Script = FailFirst(Service::BootScriptWrite);
  EXPECT_EQ(Script.state["boot_script"].size(), Clean.state["boot_script"].size() - 1);
  EXPECT_EQ(Calls(Script.trace, "BootScriptWrite")[0]["value"], 0xAA);  // what was offered

  const RunResult Save = FailFirst(Service::PciSaveSaveRegister);
  EXPECT_EQ(Save.state["pci_saves"].size(), Clean.state["pci_saves"].size() - 1);

  const RunResult Probe = FailFirst(Service::PciSaveReadRegister);
  EXPECT_TRUE(Calls(Probe.trace, "PciSave.ReadRegister")[0]["value"].is_null());

  // The power button's first SmmIo write clears PWRBTN_STS; failed, the bit stays.
  Scenario Button = DefaultScenario();
  Button.platform.pm.pm1_sts = 0x0100;
  Button.events = {PowerButton()};
  Button.firmware.fail = {{Service::SmmIoWrite, 1, EFI_DEVICE_ERROR}};
  const RunResult Write = RunScenario(Button);
  const Trace Writes = RecordsOf(Write.trace, Service::SmmIoWrite);
  ASSERT_FALSE(Writes.empty());
  EXPECT_TRUE(Writes[0]["value"].is_null());
  EXPECT_EQ(Writes[0]["status"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(Write.state["pm"]["pm1_sts"], 0x0100);
}

// Every status UEFI publishes by name is written by its name.
TEST(CallFault, StatusesAreWrittenByTheirPublishedNames) {
  const std::pair<EFI_STATUS, const char*> Names[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_ERROR_BIT | 7, "EFI_DEVICE_ERROR"},
      {EFI_ERROR_BIT | 28, "EFI_END_OF_MEDIA"},
      {EFI_ERROR_BIT | 35, "EFI_HTTP_ERROR"},
      {EFI_ERROR_BIT | 29, "0x800000000000001D"},  // no status has this code
      {4, "EFI_WARN_BUFFER_TOO_SMALL"},
      {8, "0x8"},
  };
  for (const auto& [Status, Name] : Names) {
    EXPECT_EQ(smmsim::StatusJson(Status), Name);
    if (Name[0] == 'E') {
      EXPECT_EQ(smmsim::StatusNamed(Name), Status);
    }
  }
}

}  // namespace
