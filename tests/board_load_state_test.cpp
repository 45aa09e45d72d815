// Each boot starts the driver from its load state: what one board's start-up
// left in the driver's module-level data never reaches the next board.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "chipset/Chipset.h"
#include "config/Config.h"
#include "sim/emulated/EmulatedEngine.h"
#include "smmsim/input/DefaultScenario.h"
#include "smmsim/input/ScenarioReader.h"
#include "startup/Startup.h"
#include "tests/board_fixture.h"

namespace smmtest {
namespace {

Scenario WithWakeSettings() {
  Scenario Description = DefaultScenario();
  Description.firmware.variables.push_back(Variable("ServerSetup", gServerSetupVariableGuid,
                                                    Bytes(611, {{81, 1}, {95, 1}, {96, 6}}, 0x11)));
  return Description;
}

TEST(BoardLoadState, NothingOfAnEarlierBootReachesTheNextBoard) {
  {
    Board First(WithWakeSettings());
    First.Boot();
    ASSERT_EQ(ServerSetupOf(First.State()), Bytes(611, {{81, 1}, {95, 1}, {96, 6}}, 0x11));
    ASSERT_NE(PmBase, 0);
  }
  Scenario Plain = DefaultScenario();
  Plain.platform.pmc.vendor_id = 0xFFFF;  // PmBase is then never set
  Board Second(Plain);
  Second.Boot();
  EXPECT_EQ(ServerSetupOf(Second.State()), Bytes(611));
  EXPECT_EQ(PmBase, 0);
}

TEST(BoardLoadState, RebootingOneBoardStartsAfreshToo) {
  Board Machine(WithWakeSettings());
  Machine.Boot();
  const Trace FirstBoot = TraceOf(Machine);
  Machine.Boot();
  EXPECT_EQ(TraceOf(Machine), FirstBoot);
  // One lock-box entry: the second start-up did not find the first one's.
  EXPECT_EQ(Machine.State()["smm_config_tables"].size(), 1u);
  EXPECT_EQ(LockBoxListHead.ForwardLink, &LockBoxListHead);
}

// The state line that --state prints in jsonl and none is written as text;
// the record the text printer, diff and report read is built as a value. The
// line must be exactly the record's dump, on boards that between them reach
// every field of the record in each form it takes.
TEST(BoardState, TheLineIsTheRecordAsOneLine) {
  const auto Read = [](const std::variant<Scenario, std::string>& Made) {
    if (const auto* Error = std::get_if<std::string>(&Made)) ADD_FAILURE() << *Error;
    const Scenario* Board = std::get_if<Scenario>(&Made);
    return Board != nullptr ? *Board : Scenario{};
  };
  const Scenario Default = Read(smmsim::ParseScenario(smmsim::DefaultScenarioText()));
  struct Case {
    std::string name;
    Scenario board;
    bool emulated = false;
  };
  std::vector<Case> Cases = {{"the default board", Default},
                             {"on the emulated engine", Default, true}};
  const auto Add = [&Cases, &Default](std::string Name,
                                      const std::function<void(Scenario&)>& Change) {
    Scenario Board = Default;
    Change(Board);
    Cases.push_back({std::move(Name), std::move(Board)});
  };
  Add("without the grant or SMRAM",
      [](Scenario& Board) { Board.firmware.hobs = {ResourceHob(0, 0x100000, 0x7FF00000)}; });
  Add("SMRAM regions too small for the mailbox", [](Scenario& Board) {
    Board.firmware.hobs = {ResourceHob(0, 0x100000, 0x7FF00000), SmramHob(2)};
    Board.firmware.hobs.back().region_size = 0x800;
  });
  Add("an S3 entry", [](Scenario& Board) { Board.events = {Sleep(3)}; });
  Add("every handler raised", [](Scenario& Board) {
    Board.events = {SwSmi(0xA0), PowerButton(), Sleep(4), Sleep(5)};
  });
  Add("no Sx dispatcher",
      [](Scenario& Board) { Board.firmware.absent_protocols = {smmsim::Protocol::SxDispatch}; });
  Add("every registration failing", [](Scenario& Board) {
    for (const smmsim::Service Which : {smmsim::Service::SwRegister, smmsim::Service::SxRegister,
                                        smmsim::Service::PowerButtonRegister}) {
      Board.firmware.fail.push_back({Which, std::nullopt, EFI_OUT_OF_RESOURCES});
    }
  });
  Add("the configuration table refused", [](Scenario& Board) {
    Board.firmware.fail.push_back(
        {smmsim::Service::SmmInstallConfigurationTable, std::nullopt, EFI_DEVICE_ERROR});
  });
  Add("the second PCI save failing", [](Scenario& Board) {
    Board.firmware.fail.push_back({smmsim::Service::PciSaveSaveRegister, 2, EFI_DEVICE_ERROR});
    Board.events = {Sleep(3)};
  });
  Add("the lock box there before start-up",
      [](Scenario& Board) { Board.firmware.lockbox_preinstalled = true; });
  for (const auto& File : std::filesystem::recursive_directory_iterator(SMMSIM_EXAMPLES)) {
    // The examples under refused/ are scenarios smmsim refuses to run.
    if (File.path().extension() != ".json" || File.path().parent_path().filename() == "refused") {
      continue;
    }
    Cases.push_back({File.path().string(), Read(smmsim::ReadScenarioFile(File.path().string()))});
  }

  // Which forms of the record's fields the boards reached, to show that the
  // table still covers them all.
  std::set<std::string> Reached;
  const auto See = [&Reached](const nlohmann::ordered_json& State) {
    for (const char* Key : {"smram", "granted_pages", "registrations", "smm_config_tables",
                            "boot_script", "pci_saves"}) {
      Reached.insert(std::string(Key) + (State[Key].empty() ? " empty" : " listed"));
    }
    for (const auto& Region : State["smram"]) {
      Reached.insert(Region["mailbox"].is_null() ? "mailbox null" : "mailbox words");
    }
    for (const auto& Table : State["smm_config_tables"]) {
      Reached.insert(Table["signature"].is_null() ? "signature null" : "signature text");
      Reached.insert(Table["list_head_empty"].is_null() ? "list head null" : "list head read");
    }
    for (const auto& Entry : State["registrations"]) Reached.insert(Entry["protocol"]);
    Reached.insert(State["slept"].is_null() ? "slept null" : "slept");
  };
  for (const Case& Each : Cases) {
    smmsim::Board::EngineFactory Factory;
    if (Each.emulated) {
      auto Made = smmsim::emulated::EmulatedEngineFactory(smmsim::emulated::DefaultImagePath());
      ASSERT_TRUE(std::holds_alternative<smmsim::Board::EngineFactory>(Made))
          << std::get<std::string>(Made);
      Factory = std::get<smmsim::Board::EngineFactory>(std::move(Made));
    }
    Board Machine(Each.board, Factory);
    Machine.Run();
    const nlohmann::ordered_json State = Machine.State();
    EXPECT_EQ(Machine.StateLine(),
              State.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << Each.name;
    See(State);
  }
  for (const char* Form : {"smram empty",
                           "smram listed",
                           "mailbox null",
                           "mailbox words",
                           "granted_pages empty",
                           "granted_pages listed",
                           "registrations empty",
                           "power-button",
                           "sw",
                           "sx",
                           "smm_config_tables empty",
                           "smm_config_tables listed",
                           "signature text",
                           "list head read",
                           "boot_script empty",
                           "boot_script listed",
                           "pci_saves empty",
                           "pci_saves listed",
                           "slept null",
                           "slept"}) {
    EXPECT_TRUE(Reached.count(Form)) << "no board shows " << Form;
  }
}

}  // namespace
}  // namespace smmtest
