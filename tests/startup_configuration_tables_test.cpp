// The configuration-table lookups, on the tables of a booted board: the
// system table's HOB-list entry and the SMM table's lock-box entry.
#include <gtest/gtest.h>

#include "startup/Startup.h"
#include "tests/board_fixture.h"

namespace {

using namespace smmtest;

// The same GUID with one byte changed: every byte takes part in the match.
EFI_GUID Altered(EFI_GUID Guid, size_t Byte) {
  reinterpret_cast<uint8_t*>(&Guid)[Byte] ^= 0x01;
  return Guid;
}

TEST(StartupConfigurationTables, SystemTableMatchesAllSixteenBytes) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  VOID* Table = reinterpret_cast<VOID*>(0x1);
  EXPECT_EQ(FindSystemConfigurationTable(&gEfiHobListGuid, &Table), EFI_SUCCESS);
  EXPECT_NE(Table, nullptr);
  for (size_t Byte : {0, 4, 8, 15}) {
    SCOPED_TRACE(Byte);
    const EFI_GUID Other = Altered(gEfiHobListGuid, Byte);
    Table = reinterpret_cast<VOID*>(0x1);
    EXPECT_EQ(FindSystemConfigurationTable(&Other, &Table), EFI_NOT_FOUND);
    EXPECT_EQ(Table, nullptr) << "cleared before the search";
  }
}

TEST(StartupConfigurationTables, NoHobListEntryLeavesHobListNull) {
  Scenario Description = DefaultScenario();
  Description.firmware.hob_list = false;
  Board Machine(Description);
  Machine.Boot();
  EXPECT_EQ(HobList, nullptr);
  VOID* Table = reinterpret_cast<VOID*>(0x1);
  EXPECT_EQ(FindSystemConfigurationTable(&gEfiHobListGuid, &Table), EFI_NOT_FOUND);
  EXPECT_EQ(Table, nullptr);
}

TEST(StartupConfigurationTables, SmmTableMatchesAllSixteenBytes) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  EXPECT_EQ(FindSmmConfigurationTable(&gLockBoxContextGuid), &LockBoxContext);
  for (size_t Byte : {0, 6, 15}) {
    SCOPED_TRACE(Byte);
    const EFI_GUID Other = Altered(gLockBoxContextGuid, Byte);
    EXPECT_EQ(FindSmmConfigurationTable(&Other), nullptr);
  }
}

}  // namespace
