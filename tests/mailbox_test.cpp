// The reserved-memory hand-off: the 10 MiB NVS grant, its zero fill and the
// three mailbox words in the last SMM reserved region.
#include <gtest/gtest.h>

#include "tests/board_fixture.h"

namespace {

using namespace smmtest;
using smmsim::HobConfig;

constexpr uint64_t MiB = 0x100000;
constexpr uint32_t UNTOUCHED = 0x5A5A5A5A;  // the board's fill before start-up

constexpr uint32_t SYSTEM_MEMORY = 0;
constexpr uint32_t MEMORY_MAPPED_IO = 1;
constexpr uint32_t IO = 2;
constexpr uint32_t RESERVED = 5;

RunResult Boot(std::vector<HobConfig> Hobs, void (*Inject)(Scenario&) = nullptr) {
  Scenario Description = DefaultScenario();
  Description.firmware.hobs = std::move(Hobs);
  if (Inject != nullptr) {
    Inject(Description);
  }
  RunResult Run = RunScenario(Description);
  EXPECT_FALSE(Run.violation);
  EXPECT_EQ(EndOf(Run.trace, 0)["status"], "EFI_SUCCESS");
  return Run;
}

// The mailbox writes of start-up: stores into the SMRAM regions.
Trace MailboxWrites(const RunResult& Run) {
  return Filter(Run.trace, [](const TraceRecord& R) {
    return R["kind"] == "mmio" && R["op"] == "write" && R["address"] >= 0x7F000000u;
  });
}

std::vector<uint32_t> Mailbox(const RunResult& Run, size_t Region) {
  return Run.state["smram"].at(Region)["mailbox"].get<std::vector<uint32_t>>();
}

struct TotalCase {
  const char* Name;
  std::vector<HobConfig> Hobs;
  uint32_t Total;
};

void PrintTo(const TotalCase& Case, std::ostream* Out) { *Out << Case.Name; }

class MailboxMemoryTotal : public testing::TestWithParam<TotalCase> {};

TEST_P(MailboxMemoryTotal, CountsSystemMemoryFromOneMiB) {
  const RunResult Run = Boot(GetParam().Hobs);
  EXPECT_EQ(Mailbox(Run, 0).at(2), GetParam().Total);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxMemoryTotal,
    testing::Values(
        TotalCase{"NoResources", {SmramHob(1)}, 0x100000},
        TotalCase{
            "StartingAtOneMiB", {ResourceHob(SYSTEM_MEMORY, MiB, 0x1000), SmramHob(1)}, 0x101000},
        TotalCase{"StartingBelowOneMiB",
                  {ResourceHob(SYSTEM_MEMORY, 0xFF000, 1024 * MiB), SmramHob(1)},
                  0x100000},
        TotalCase{"OtherTypes",
                  {ResourceHob(MEMORY_MAPPED_IO, MiB, MiB), ResourceHob(IO, 2 * MiB, MiB),
                   ResourceHob(RESERVED, 3 * MiB, MiB), SmramHob(1)},
                  0x100000},
        TotalCase{"OverlapCountedTwice",
                  {ResourceHob(SYSTEM_MEMORY, MiB, MiB), ResourceHob(SYSTEM_MEMORY, MiB, MiB),
                   SmramHob(1)},
                  0x300000},
        // 1 MiB + 4607 MiB = 4.5 GiB, stored modulo 2^32.
        TotalCase{"WrapsAtFourGiB",
                  {ResourceHob(SYSTEM_MEMORY, MiB, 2047 * MiB),
                   ResourceHob(SYSTEM_MEMORY, 0x100000000, 2560 * MiB), SmramHob(1)},
                  0x20000000},
        TotalCase{"ResourceAfterTheBlock",
                  {SmramHob(1), ResourceHob(SYSTEM_MEMORY, MiB, 0x1000)},
                  0x101000},
        TotalCase{"OtherHobSkipped",
                  {OtherHob(2, 32), ResourceHob(SYSTEM_MEMORY, MiB, 0x1000), SmramHob(1)},
                  0x101000},
        // An odd length leaves every HOB after it misaligned; it is still read.
        TotalCase{"AfterAnOddLengthHob",
                  {OtherHob(2, 13), ResourceHob(SYSTEM_MEMORY, MiB, 0x1000), SmramHob(1)},
                  0x101000},
        // A resource HOB with only its header is passed over. Its fields would
        // come from the HOB after it, whose type word stands where the short
        // HOB's PhysicalStart would be, and whose start where its length would.
        TotalCase{"ShortResourceHobPassedOver",
                  {OtherHob(3, 8), ResourceHob(0x100000, 0x5000, 0x1000), SmramHob(1)},
                  0x100000},
        // A HOB shorter than its header would stall the walk: it ends it.
        TotalCase{"ShortHobEndsTheWalk",
                  {SmramHob(1), OtherHob(2, 4), ResourceHob(SYSTEM_MEMORY, MiB, 0x1000)},
                  0x100000},
        TotalCase{"ZeroLengthHobEndsTheWalk",
                  {SmramHob(1), OtherHob(2, 0), ResourceHob(SYSTEM_MEMORY, MiB, 0x1000)},
                  0x100000}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A descriptor block whose regions are Size bytes each.
HobConfig SmramHobOfSize(uint32_t Regions, uint64_t Size) {
  HobConfig Hob = SmramHob(Regions);
  Hob.region_size = Size;
  return Hob;
}

struct RegionCase {
  const char* Name;
  std::vector<HobConfig> Hobs;
  size_t Chosen;   // in HOB-list and descriptor order
  size_t Regions;  // all regions the board placed
};

void PrintTo(const RegionCase& Case, std::ostream* Out) { *Out << Case.Name; }

class MailboxRegion : public testing::TestWithParam<RegionCase> {};

TEST_P(MailboxRegion, WritesTheLastRegionOfTheFirstBlock) {
  const RegionCase& Case = GetParam();
  const RunResult Run = Boot(Case.Hobs);
  const Trace Grants = Calls(Run.trace, "AllocatePages");
  ASSERT_EQ(Grants.size(), 1u);
  const uint32_t Buffer = Grants[0]["address_out"].get<uint32_t>();

  ASSERT_EQ(Run.state["smram"].size(), Case.Regions);
  for (size_t Region = 0; Region < Case.Regions; ++Region) {
    SCOPED_TRACE(Region);
    const std::vector<uint32_t> Expected =
        Region == Case.Chosen ? std::vector<uint32_t>{Buffer, 0x00A00000, 0x100000}
                              : std::vector<uint32_t>{UNTOUCHED, UNTOUCHED, UNTOUCHED};
    EXPECT_EQ(Mailbox(Run, Region), Expected);
  }
  // Three 32-bit stores, in the order 0xFF4, 0xFF8, 0xFFC.
  const uint64_t Base = Run.state["smram"][Case.Chosen]["start"].get<uint64_t>();
  const Trace Writes = MailboxWrites(Run);
  ASSERT_EQ(Writes.size(), 3u);
  for (size_t Index = 0; Index < 3; ++Index) {
    EXPECT_EQ(Writes[Index]["address"], Base + 0xFF4 + 4 * Index);
    EXPECT_EQ(Writes[Index]["width"], 32);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxRegion,
    testing::Values(RegionCase{"OneRegion", {SmramHob(1)}, 0, 1},
                    RegionCase{"ThreeRegions", {SmramHob(3)}, 2, 3},
                    RegionCase{"TwoBlocks", {SmramHob(2), SmramHob(3)}, 1, 5},
                    RegionCase{"BlockAfterOtherHobs", {OtherHob(2, 32), SmramHob(2)}, 1, 2},
                    RegionCase{"BlockAfterAnOddLengthHob", {OtherHob(2, 13), SmramHob(2)}, 1, 2},
                    RegionCase{"RegionOfOnePage", {SmramHobOfSize(2, 0x1000)}, 1, 2}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(MailboxGrant, TenMiBOfNvsBelowFourGiBZeroed) {
  const RunResult Run = Boot({SmramHob(1)});
  const Trace Grants = Calls(Run.trace, "AllocatePages");
  ASSERT_EQ(Grants.size(), 1u);
  EXPECT_EQ(Grants[0]["type"], 1) << "AllocateMaxAddress";
  EXPECT_EQ(Grants[0]["memory_type"], 10) << "EfiACPIMemoryNVS";
  EXPECT_EQ(Grants[0]["pages"], 0xA00);
  EXPECT_EQ(Grants[0]["address_in"], 0xFFFFFFFF);
  ASSERT_EQ(Run.state["granted_pages"].size(), 1u);
  EXPECT_EQ(Run.state["granted_pages"][0]["pages"], 0xA00);
  EXPECT_EQ(Run.state["granted_pages"][0]["zeroed"], true);
  EXPECT_EQ(Mailbox(Run, 0).at(0), Grants[0]["address_out"]);
}

// Without a usable buffer the address and size words keep what they held;
// the memory total is written all the same.
TEST(MailboxGrant, FailedAllocationWritesOnlyTheTotal) {
  const RunResult Run =
      Boot({SmramHob(1)}, [](Scenario& S) { S.firmware.fail_allocate_pages = true; });
  EXPECT_EQ(Mailbox(Run, 0), (std::vector<uint32_t>{UNTOUCHED, UNTOUCHED, 0x100000}));
  ASSERT_EQ(MailboxWrites(Run).size(), 1u);
  EXPECT_TRUE(Run.state["granted_pages"].empty());
}

// A grant at address 0 is still the driver's and is zeroed, but 0 cannot be
// told from "no buffer", so only the total is written.
TEST(MailboxGrant, GrantAtZeroIsZeroedButNotAnnounced) {
  const RunResult Run =
      Boot({SmramHob(1)}, [](Scenario& S) { S.firmware.allocate_pages_zero = true; });
  ASSERT_EQ(Run.state["granted_pages"].size(), 1u);
  EXPECT_EQ(Run.state["granted_pages"][0]["address"], 0);
  EXPECT_EQ(Run.state["granted_pages"][0]["zeroed"], true);
  EXPECT_EQ(Mailbox(Run, 0), (std::vector<uint32_t>{UNTOUCHED, UNTOUCHED, 0x100000}));
  ASSERT_EQ(MailboxWrites(Run).size(), 1u);
}

struct NothingCase {
  const char* Name;
  std::vector<HobConfig> Hobs;
  bool HobList;
};

void PrintTo(const NothingCase& Case, std::ostream* Out) { *Out << Case.Name; }

class MailboxNoRegion : public testing::TestWithParam<NothingCase> {};

// With no region named there is nowhere to announce a buffer: nothing is
// allocated and nothing written, and start-up goes on.
TEST_P(MailboxNoRegion, AllocatesAndWritesNothing) {
  const NothingCase& Case = GetParam();
  Scenario Description = DefaultScenario();
  Description.firmware.hobs = Case.Hobs;
  Description.firmware.hob_list = Case.HobList;
  const RunResult Run = RunScenario(Description);
  EXPECT_TRUE(Calls(Run.trace, "AllocatePages").empty());
  EXPECT_TRUE(MailboxWrites(Run).empty());
  EXPECT_EQ(Calls(Run.trace, "Register").size(), 7u);
  EXPECT_FALSE(Run.violation);
  for (const TraceRecord& Region : Run.state["smram"]) {
    // A region too small to hold the words shows no mailbox.
    EXPECT_EQ(Region["mailbox"].is_null(), Region["size"] < 0x1000) << Region.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxNoRegion,
    testing::Values(
        NothingCase{"NoHobList", {SmramHob(1)}, false},
        NothingCase{"NoBlock", {ResourceHob(SYSTEM_MEMORY, MiB, MiB)}, true},
        NothingCase{"CountZero", {SmramHob(2, 0)}, true},
        NothingCase{"DescriptorOutsideItsHob", {SmramHob(1, 3)}, true},
        // The count's last descriptor would be read from the HOB that follows;
        // the block after it is not looked at.
        NothingCase{"CountOnePastItsRegions", {SmramHob(1, 2), SmramHob(2)}, true},
        NothingCase{"ShortHobBeforeTheBlock", {OtherHob(2, 4), SmramHob(1)}, true},
        // The words at 0xFF4..0xFFF would lie past the region's end.
        NothingCase{"RegionBelowOnePage", {SmramHobOfSize(1, 0xFFF)}, true},
        NothingCase{"EmptyRegion", {SmramHobOfSize(1, 0)}, true},
        NothingCase{"SmallRegionBeforeALargeOne", {SmramHobOfSize(2, 0x800), SmramHob(1)}, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
