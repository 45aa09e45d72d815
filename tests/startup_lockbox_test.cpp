// The lock-box context published at start-up for other SMM images.
#include <gtest/gtest.h>

#include "tests/board_fixture.h"

namespace {

using namespace smmtest;

TEST(StartupLockBox, PublishesSignatureAndEmptyListHead) {
  const RunResult Run = RunScenario(DefaultScenario());
  const Trace Installs = Calls(Run.trace, "SmmInstallConfigurationTable");
  ASSERT_EQ(Installs.size(), 1u);
  EXPECT_EQ(Installs[0]["guid"], "2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0");
  EXPECT_EQ(Installs[0]["size"], 16);

  ASSERT_EQ(Run.state["smm_config_tables"].size(), 1u);
  const TraceRecord& Entry = Run.state["smm_config_tables"][0];
  EXPECT_EQ(Entry["guid"], "2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0");
  EXPECT_EQ(Entry["size"], 16);
  EXPECT_EQ(Entry["signature"], "LOCKB_64");
  EXPECT_EQ(Entry["list_head_empty"], true);
}

// Lock-box users find the context by GUID; a second entry would hide one of
// them.
TEST(StartupLockBox, LeavesAnExistingEntryAlone) {
  Scenario Description = DefaultScenario();
  Description.firmware.lockbox_preinstalled = true;
  const RunResult Run = RunScenario(Description);
  EXPECT_TRUE(Calls(Run.trace, "SmmInstallConfigurationTable").empty());
  ASSERT_EQ(Run.state["smm_config_tables"].size(), 1u);
  EXPECT_EQ(Run.state["smm_config_tables"][0]["list_head_empty"], true);
  EXPECT_EQ(Calls(Run.trace, "Register").size(), 7u);
}

}  // namespace
