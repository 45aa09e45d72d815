// The firmware image in the emulator against the driver linked into the host.
// Each board below takes the image down another path: every service and its
// argument layout, the protocol and allocation failures, the hostile
// CommBuffer, the fill of the granted pages and the mailbox in SMRAM.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <variant>

#include "config/Config.h"
#include "smmsim/input/DefaultScenario.h"
#include "smmsim/input/ScenarioReader.h"
#include "tests/board_fixture.h"
#include "tests/engine_differential_fixture.h"

namespace smmtest {
namespace {

using smmsim::Protocol;

// A board with every source of input set: memory and SMRAM HOBs, all three
// variables, and every kind of event.
Scenario FullBoard() {
  Scenario Board = DefaultScenario();
  Board.firmware.hobs = {ResourceHob(0, 0x100000, 0x7FF00000),
                         ResourceHob(0, 0x100000000, 0x80000000), SmramHob(3), OtherHob(2, 32)};
  Board.firmware.variables = {
      Variable("ServerSetup", gServerSetupVariableGuid,
               Bytes(SERVER_SETUP_SIZE, {{SERVER_SETUP_PME_WAKE_ENABLE, 1},
                                         {SERVER_SETUP_RTC_WAKE_ENABLE, 1},
                                         {SERVER_SETUP_RTC_WAKE_HOUR, 6},
                                         {SERVER_SETUP_RTC_WAKE_MINUTE, 30},
                                         {SERVER_SETUP_RTC_WAKE_SECOND, 15}})),
      Variable("Setup", gServerSetupVariableGuid, Bytes(SETUP_DATA_SIZE, {}, 0x01)),
      Variable("SocketCommonRcConfig", gSocketCommonRcConfigGuid, Bytes(15, {{0, 1}, {3, 2}})),
  };
  Board.platform.rtc.uip_polls = 2;
  Board.platform.private_config = {{0xC4, 0x31FC, 0x00020000}};
  Board.events = {SwSmi(0xA0), SwSmi(0xA1), SwSmi(0x55), PowerButton(),  Sleep(1),
                  Sleep(3),    Sleep(4),    Sleep(5),    SleepRaw(3, 5), Sleep(3)};
  return Board;
}

struct Variation {
  const char* name;
  std::function<void(Scenario&)> change;
};

const Variation Variations[] = {
    {"FullBoard", [](Scenario&) {}},
    {"NoSmramHob", [](Scenario& B) { B.firmware.hobs.erase(B.firmware.hobs.begin() + 2); }},
    {"NoHobList", [](Scenario& B) { B.firmware.hob_list = false; }},
    {"NoSmmBase", [](Scenario& B) { B.firmware.absent_protocols = {Protocol::SmmBase2}; }},
    {"NoS3SaveState", [](Scenario& B) { B.firmware.absent_protocols = {Protocol::S3SaveState}; }},
    {"NoPciSave", [](Scenario& B) { B.firmware.absent_protocols = {Protocol::PciSave}; }},
    {"NoPowerButton",
     [](Scenario& B) { B.firmware.absent_protocols = {Protocol::PowerButtonDispatch}; }},
    {"NoSxDispatch", [](Scenario& B) { B.firmware.absent_protocols = {Protocol::SxDispatch}; }},
    {"NoSwDispatch", [](Scenario& B) { B.firmware.absent_protocols = {Protocol::SwDispatch}; }},
    {"PoolFails", [](Scenario& B) { B.firmware.fail_smm_allocate_pool = true; }},
    {"PagesFail", [](Scenario& B) { B.firmware.fail_allocate_pages = true; }},
    {"PagesAtZero", [](Scenario& B) { B.firmware.allocate_pages_zero = true; }},
    {"LockBoxPreinstalled", [](Scenario& B) { B.firmware.lockbox_preinstalled = true; }},
    {"SmramCountZero", [](Scenario& B) { B.firmware.hobs[2] = SmramHob(2, 0); }},
    {"SmallSmramRegion", [](Scenario& B) { B.firmware.hobs[2].region_size = 0x800; }},
    // Failed calls of every kind: the engine carries the injected status back,
    // and a failed SmmIo read leaves the driver's buffer as it was.
    {"CallsFail",
     [](Scenario& B) {
       using smmsim::Service;
       B.firmware.fail = {{Service::SmmIoRead, {}, EFI_DEVICE_ERROR},
                          {Service::SmmIoWrite, 3, EFI_ERROR_BIT | 8},
                          {Service::PciSaveReadRegister, 2, EFI_DEVICE_ERROR},
                          {Service::PciSaveSaveRegister, 5, EFI_DEVICE_ERROR},
                          {Service::BootScriptWrite, 2, EFI_OUT_OF_RESOURCES},
                          {Service::SwRegister, 1, EFI_ERROR_BIT | 20},
                          {Service::GetVariable, 2, EFI_ERROR_BIT | 33}};
     }},
    {"SmstFails",
     [](Scenario& B) {
       B.firmware.fail = {{smmsim::Service::GetSmstLocation, 1, EFI_NOT_FOUND}};
     }},
    {"NoVariables", [](Scenario& B) { B.firmware.variables.clear(); }},
    {"EmptyVariables",
     [](Scenario& B) {
       for (smmsim::VariableConfig& Each : B.firmware.variables) Each.data.clear();
     }},
    {"PciAllAbsent", [](Scenario& B) { B.platform.pci.all_absent = true; }},
    // The scenario limits, which both engines must run: every HOB a block of
    // the most regions (the engine maps them all), and every HOB but the
    // block as long as a HOB can be (the engine's pool holds the list).
    {"MostSmramRegions",
     [](Scenario& B) {
       B.firmware.hobs.assign(smmsim::MAX_SMRAM_REGIONS_IN_ALL / smmsim::MAX_SMRAM_REGIONS,
                              SmramHob(smmsim::MAX_SMRAM_REGIONS));
     }},
    {"LongestHobList",
     [](Scenario& B) {
       B.firmware.hobs.assign(smmsim::MAX_HOBS - 1, OtherHob(2, 0xFFFF));
       B.firmware.hobs.push_back(SmramHob(2));
     }},
    {"HostileCommBuffer",
     [](Scenario& B) {
       B.events = {Sleep(3, true), Sleep(5, true), SwSmi(0xA0), PowerButton()};
     }},
};

void PrintTo(const Variation& Each, std::ostream* Out) { *Out << Each.name; }

class EngineDifferential : public ::testing::TestWithParam<Variation> {};

TEST_P(EngineDifferential, ImageAndHostLibraryLeaveTheSameTraceAndState) {
  Scenario Board = FullBoard();
  GetParam().change(Board);
  const EngineRun Native = RunOnEngine(Board, false);
  const EngineRun Emulated = RunOnEngine(Board, true);
  EXPECT_EQ(FirstDifference(Native, Emulated), "");
}

INSTANTIATE_TEST_SUITE_P(Boards, EngineDifferential, ::testing::ValuesIn(Variations),
                         [](const auto& Info) { return std::string(Info.param.name); });

// What smmsim runs: its embedded default board and every example file.
TEST(EngineDifferentialOnFiles, DefaultBoardAndEveryExampleMatch) {
  std::vector<std::pair<std::string, std::variant<Scenario, std::string>>> Boards;
  Boards.emplace_back("the default board", smmsim::ParseScenario(smmsim::DefaultScenarioText()));
  for (const auto& File : std::filesystem::directory_iterator(SMMSIM_EXAMPLES)) {
    if (File.path().extension() == ".json") {
      Boards.emplace_back(File.path().string(), smmsim::ReadScenarioFile(File.path().string()));
    }
  }
  ASSERT_GT(Boards.size(), 1u) << "no examples in " << SMMSIM_EXAMPLES;
  for (const auto& [Name, Read] : Boards) {
    ASSERT_TRUE(std::holds_alternative<Scenario>(Read)) << std::get<std::string>(Read);
    const Scenario& Board = std::get<Scenario>(Read);
    EXPECT_EQ(FirstDifference(RunOnEngine(Board, false), RunOnEngine(Board, true)), "") << Name;
  }
}

}  // namespace
}  // namespace smmtest
