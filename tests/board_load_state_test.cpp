// Each boot starts the driver from its load state: what one board's start-up
// left in the driver's module-level data never reaches the next board.
#include <gtest/gtest.h>

#include "chipset/Chipset.h"
#include "config/Config.h"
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

// The state line that --state prints in jsonl is the state record's own dump,
// on boards whose records differ: S3's saves and boot script, no SMRAM, and
// a start-up that fails before it registers anything.
TEST(BoardState, TheLineIsTheRecordAsOneLine) {
  Scenario WithS3 = DefaultScenario();
  WithS3.events = {Sleep(3)};
  Scenario WithoutSmram = DefaultScenario();
  WithoutSmram.firmware.hobs.clear();
  Scenario NoDispatcher = DefaultScenario();
  NoDispatcher.firmware.absent_protocols = {smmsim::Protocol::SxDispatch};
  for (const Scenario& Description : {DefaultScenario(), WithS3, WithoutSmram, NoDispatcher}) {
    Board Machine(Description);
    Machine.Run();
    EXPECT_EQ(
        Machine.StateLine(),
        Machine.State().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace smmtest
