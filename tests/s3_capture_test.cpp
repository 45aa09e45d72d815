// S3 resume capture on the board: the PCI registers handed to the save
// protocol and the three boot-script writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/sleep_entry_fixture.h"

namespace {

using namespace smmtest;

// Offsets are listed in the order they are saved, since ExpectedCalls walks them as they stand and
// the comparison is order-sensitive.
struct SavedFunction {
  uint8_t Bus, Device, Function;
  std::vector<uint16_t> Offsets;
};

// These shared lists must stay above ExpectedFunctions, which copies them during its own
// initialisation; objects in one source file are initialised in order of definition.
const std::vector<uint16_t> RootPortOffsets = {0x0C, 0x3C, 0x90, 0x98, 0xA4, 0xA8, 0xB8};
const std::vector<uint16_t> Device4Offsets = {0x04, 0x0C, 0x10, 0x14, 0x3C, 0x98, 0xB8};
const std::vector<uint16_t> TenBarOffsets = {0x04, 0x10, 0x14, 0x18, 0x1C,
                                             0x20, 0x24, 0x28, 0x2C, 0x3C};

// The functions and registers resume restores, in the order of the saves.
const std::vector<SavedFunction> ExpectedFunctions = {
    {0, 0, 0, {0x50, 0x90, 0x94}},
    {0, 1, 0, RootPortOffsets},
    {0, 1, 1, RootPortOffsets},
    {0, 2, 0, RootPortOffsets},
    {0, 2, 1, RootPortOffsets},
    {0, 2, 2, RootPortOffsets},
    {0, 2, 3, RootPortOffsets},
    {0, 3, 0, RootPortOffsets},
    {0, 3, 1, RootPortOffsets},
    {0, 3, 2, RootPortOffsets},
    {0, 3, 3, RootPortOffsets},
    {0, 4, 0, Device4Offsets},
    {0, 4, 1, Device4Offsets},
    {0, 4, 2, Device4Offsets},
    {0, 4, 3, Device4Offsets},
    {0, 4, 4, Device4Offsets},
    {0, 4, 5, Device4Offsets},
    {0, 4, 6, Device4Offsets},
    {0, 4, 7, Device4Offsets},
    {0, 5, 0, {0x0C, 0xA4, 0xA8, 0xB8}},
    {0, 5, 1, {0x04}},
    {0, 5, 4, {0x10}},
    {0, 17, 4, TenBarOffsets},
    {0, 17, 0, TenBarOffsets},
    {0, 17, 5, TenBarOffsets},
    {0, 25, 0, {0x3C}},
    {0, 31, 0, {0x60, 0x68}},
    {0, 31, 2, {0x08}},
    {0, 31, 3, TenBarOffsets},
    {0, 31, 4, {0x04, 0x10, 0x14, 0x20, 0x3C}},
    {0, 31, 6, {0x04, 0x10, 0x14, 0x3C, 0x9C}},
};

// Packs a location into the address form the save protocol receives: 0:31:0 offset 0x60 gives 31
// << 15 = 0xF8000, plus 0x60, so 0x000F8060. Offsets must stay below 0x1000 or they would run into
// the function bits.
uint32_t AddressWord(const SavedFunction& Function, uint16_t Offset) {
  return (uint32_t(Function.Bus) << 20) | (uint32_t(Function.Device) << 15) |
         (uint32_t(Function.Function) << 12) | Offset;
}

// The defaulted comparison lets whole call sequences be checked with one EXPECT_EQ, which covers
// order, address and flags together.
struct SaveCall {
  std::string Service;
  uint32_t Address;
  uint32_t Flags;
  bool operator==(const SaveCall&) const = default;
};

// GoogleTest picks this up to print mismatched calls; std::hex applies to the flags as well as the
// address.
std::ostream& operator<<(std::ostream& Out, const SaveCall& Call) {
  return Out << Call.Service << " " << std::hex << Call.Address << " flags " << Call.Flags;
}

// Keeps trace order and drops every other record, boot-script calls included. The rfind with
// position 0 is a prefix test, so both the reads and the saves match.
std::vector<SaveCall> PciSaveCalls(const std::vector<TraceRecord>& Records) {
  std::vector<SaveCall> Made;
  for (const TraceRecord& Record : Records) {
    if (Record["kind"] == "call" && std::string(Record["service"]).rfind("PciSave.", 0) == 0) {
      Made.push_back({Record["service"], Record["address"], Record["flags"]});
    }
  }
  return Made;
}

// Parses the "bus:device:function" form that FunctionName produces. The fields are scanned as
// unsigned because %u needs that type, and narrowed afterwards.
smmsim::PciFunction PciFunctionNamed(const std::string& Name) {
  unsigned Bus = 0, Device = 0, Function = 0;
  std::sscanf(Name.c_str(), "%u:%u:%u", &Bus, &Device, &Function);
  return {uint8_t(Bus), uint8_t(Device), uint8_t(Function)};
}

// ExpectedCalls looks this string up in the absent set, so names there must be spelled the same
// way, in decimal without leading zeros, as in "0:17:0". std::to_string promotes the bytes to int
// and so prints numbers, not characters.
std::string FunctionName(const SavedFunction& Function) {
  return std::to_string(Function.Bus) + ":" + std::to_string(Function.Device) + ":" +
         std::to_string(Function.Function);
}

// With the functions listed absent, what the save protocol must see: every
// probe at 16 bits, the save bit in the probes once a function has answered,
// and each answering function's registers read then saved at 32 bits.
std::vector<SaveCall> ExpectedCalls(const std::set<std::string>& Absent) {
  std::vector<SaveCall> Made;
  // Latches on the first function that answers and is never cleared, so a later absent function
  // does not change the probe flags back.
  bool Answered = false;
  for (const SavedFunction& Function : ExpectedFunctions) {
    // The probe reads offset 0 and is expected for absent functions too. It uses Answered before
    // this function updates it: with only 0:0:0 absent, the probes of 0:0:0 and 0:1:0 carry 0x100,
    // and 0:1:1 is the first with 0x2100.
    Made.push_back(
        {"PciSave.ReadRegister", AddressWord(Function, 0), Answered ? 0x00002100u : 0x00000100u});
    if (Absent.count(FunctionName(Function))) continue;
    Answered = true;
    for (uint16_t Offset : Function.Offsets) {
      // Each read is followed directly by its own save; reading all registers first and saving
      // them afterwards would not match.
      Made.push_back({"PciSave.ReadRegister", AddressWord(Function, Offset), 0x00002200});
      Made.push_back({"PciSave.SaveRegister", AddressWord(Function, Offset), 0x00002200});
    }
  }
  return Made;
}

// Flags must match exactly, which is what separates probes (0x100 or 0x2100) from register reads
// (0x2200) of the same service.
size_t CountOf(const std::vector<SaveCall>& Made, const std::string& Service, uint32_t Flags) {
  return std::count_if(Made.begin(), Made.end(), [&](const SaveCall& Call) {
    return Call.Service == Service && Call.Flags == Flags;
  });
}

TEST(S3Capture, EveryFunctionPresentSavesAllRegistersInTableAndOffsetOrder) {
  LiveBoard Run(DefaultScenario());

  EventResult Entry = Run.Raise(Sleep(3));

  std::vector<SaveCall> Made = PciSaveCalls(Entry.Records);
  EXPECT_EQ(Made, ExpectedCalls({}));
  // With everything present only the first probe carries 0x100 and the other 30 carry 0x2100. The
  // literal totals also guard the table itself: an entry dropped from ExpectedFunctions and the
  // driver alike would still fail here.
  EXPECT_EQ(CountOf(Made, "PciSave.ReadRegister", 0x00000100) +
                CountOf(Made, "PciSave.ReadRegister", 0x00002100),
            31u);
  EXPECT_EQ(CountOf(Made, "PciSave.ReadRegister", 0x00002200), 189u);
  EXPECT_EQ(CountOf(Made, "PciSave.SaveRegister", 0x00002200), 189u);
  EXPECT_EQ(Run.Machine.State()["pci_saves"].size(), 189u);
}

TEST(S3Capture, SavesTheValueThatWasRead) {
  smmsim::Scenario Scenario;
  // A distinctive value, so that the save can be tied to this register's read.
  Scenario.platform.pci.registers[{0, 31, 0}][0x60] = 0x12345678;
  LiveBoard Run(Scenario);

  EventResult Entry = Run.Raise(Sleep(3));

  for (const TraceRecord& Record : Entry.Records) {
    if (Record["kind"] == "call" && Record["service"] == "PciSave.SaveRegister" &&
        Record["address"] == 0x000F8060) {
      // Checks the first matching save and leaves; reaching the end of the loop means the register
      // was never saved, which is reported as a failure.
      EXPECT_EQ(Record["value"], 0x12345678);
      return;
    }
  }
  ADD_FAILURE() << "no save of 0:31:0 offset 0x60";
}

TEST(S3Capture, FlagsHistoryAcrossAbsentFunctions) {
  struct AbsenceCase {
    const char* Name;
    std::set<std::string> Absent;
  };
  // The cases move the point where the probe flags change: after the second probe, after the
  // sixth, and after the first with gaps later on.
  for (const AbsenceCase& Case :
       {AbsenceCase{"entry 0 absent, entry 1 present", {"0:0:0"}},
        AbsenceCase{"first five absent", {"0:0:0", "0:1:0", "0:1:1", "0:2:0", "0:2:1"}},
        AbsenceCase{"absent in the middle", {"0:5:1", "0:17:0"}}}) {
    SCOPED_TRACE(Case.Name);
    smmsim::Scenario Scenario;
    for (const std::string& Name : Case.Absent) {
      Scenario.platform.pci.absent.push_back(PciFunctionNamed(Name));
    }
    LiveBoard Run(Scenario);

    EventResult Entry = Run.Raise(Sleep(3));

    EXPECT_EQ(PciSaveCalls(Entry.Records), ExpectedCalls(Case.Absent));
  }
}

TEST(S3Capture, NoFunctionPresentProbesEachOnceAndSavesNothing) {
  smmsim::Scenario Scenario;
  Scenario.platform.pci.all_absent = true;
  LiveBoard Run(Scenario);

  EventResult Entry = Run.Raise(Sleep(3));

  std::vector<SaveCall> Made = PciSaveCalls(Entry.Records);
  ASSERT_EQ(Made.size(), 31u);
  // No function ever answers, so the save bit never appears in a probe and the call count is the
  // 31 probes alone.
  EXPECT_EQ(CountOf(Made, "PciSave.ReadRegister", 0x00000100), 31u);
  EXPECT_EQ(Run.Machine.State()["pci_saves"].size(), 0u);
  // The power-management controller is absent too, so there is no PM base:
  // only the keyboard command goes into the boot script.
  const Trace Writes = Calls(Entry.Records, "BootScriptWrite");
  ASSERT_EQ(Writes.size(), 1u);
  EXPECT_EQ(Writes[0]["address"], 0x64);
}

// ThirdAddress is (PmBaseRegister & 0xFFFC) + (IoBlockRegister & 0xFFE0) + 8. For 0x1801 and
// 0x041F that is 0x1800 + 0x0400 + 8 = 0x1C08.
struct BootScriptCase {
  const char* Name;
  uint16_t PmBaseRegister;
  uint32_t IoBlockRegister;  // private config 0xEF/0x2778
  // nullopt: the register lies past the top of the I/O space, so neither it
  // nor the 16-bit port its address wraps to is read or put in the script.
  std::optional<uint16_t> ThirdAddress;
};

void PrintTo(const BootScriptCase& Case, std::ostream* Out) { *Out << Case.Name; }

class S3BootScriptTest : public testing::TestWithParam<BootScriptCase> {};

TEST_P(S3BootScriptTest, KeyboardCommandSmiEnableAndIoBlockRegister) {
  const BootScriptCase& Case = GetParam();
  uint16_t PmBase = Case.PmBaseRegister & 0xFFFC;
  // The cast drops the carry: 0xF000 + 0x1000 + 8 = 0x10008 becomes port 0x0008. Where the sum
  // fits, this equals ThirdAddress.
  const uint16_t WrappedPort = static_cast<uint16_t>(PmBase + (Case.IoBlockRegister & 0xFFE0) + 8);
  smmsim::Scenario Scenario;
  Scenario.platform.pmc.pm_base_register = Case.PmBaseRegister;
  Scenario.platform.pm.smi_en = 0x00000013;
  Scenario.platform.private_config.push_back({0xEF, 0x2778, Case.IoBlockRegister});
  // Seeds the port expected to be read, or the wrapped one when no third write is due.
  Scenario.platform.ports[Case.ThirdAddress.value_or(WrappedPort)] = 0xBEEF;
  LiveBoard Run(Scenario);

  EventResult Entry = Run.Raise(Sleep(3));

  Trace Writes = Calls(Entry.Records, "BootScriptWrite");
  // Fatal, because Writes[2] below exists only when a third address is expected.
  ASSERT_EQ(Writes.size(), Case.ThirdAddress ? 3u : 2u);
  for (const TraceRecord& Write : Writes) {
    EXPECT_EQ(Write["opcode"], "io-write");
    EXPECT_EQ(Write["count"], 1);
  }
  EXPECT_EQ(Writes[0]["width"], 8);
  EXPECT_EQ(Writes[0]["address"], 0x64);
  EXPECT_EQ(Writes[0]["value"], 0xAA);
  EXPECT_EQ(Writes[1]["width"], 32);
  EXPECT_EQ(Writes[1]["address"], PmBase + 0x30);
  EXPECT_EQ(Writes[1]["value"], 0x00000013);
  if (Case.ThirdAddress) {
    EXPECT_EQ(Writes[2]["width"], 16);
    EXPECT_EQ(Writes[2]["address"], *Case.ThirdAddress);
    EXPECT_EQ(Writes[2]["value"], 0xBEEF);
  } else {
    EXPECT_TRUE(IoAt(Entry.Records, WrappedPort, "read").empty());
  }
  // The keyboard controller is not asked for its value.
  EXPECT_TRUE(IoAt(Entry.Records, 0x64, "read").empty());
  EXPECT_FALSE(Run.Machine.ViolationRecorded());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, S3BootScriptTest,
    testing::Values(BootScriptCase{"OffsetAddedToPmBase", 0x1801, 0x041F, 0x1C08},
                    BootScriptCase{"LowBitsOfTheOffsetDropped", 0x0401, 0x01FF, 0x05E8},
                    BootScriptCase{"LastRegisterBelowTheTopOfTheSpace", 0xEF15, 0x10E0, 0xFFFC},
                    BootScriptCase{"SumAtTheTopOfTheSpace", 0xFEF9, 0x0100, std::nullopt},
                    BootScriptCase{"SumPastTheTopOfTheSpace", 0xF001, 0x1010, std::nullopt},
                    BootScriptCase{"HighestDecodedBlockPastTheTop", 0xFF01, 0x041F, std::nullopt}),
    [](const testing::TestParamInfo<BootScriptCase>& Info) {
      return std::string(Info.param.Name);
    });

// A protocol that was not found at start-up is never called through; the half
// of the capture that does not need it still happens.
TEST(S3Capture, MissingProtocolCostsOnlyItsOwnHalf) {
  // The full PCI half is 31 probes plus a read and a save for each of 189 registers, 409 calls;
  // the full boot-script half is three writes.
  struct MissingCase {
    const char* Name;
    std::vector<smmsim::Protocol> Absent;
    size_t PciSaveCalls;
    size_t BootScriptWrites;
  };
  for (const MissingCase& Case :
       {MissingCase{"pci-save", {smmsim::Protocol::PciSave}, 0, 3},
        MissingCase{"s3-save-state", {smmsim::Protocol::S3SaveState}, 31 + 2 * 189, 0},
        MissingCase{"both", {smmsim::Protocol::PciSave, smmsim::Protocol::S3SaveState}, 0, 0}}) {
    SCOPED_TRACE(Case.Name);
    smmsim::Scenario Scenario;
    // Has to be set before LiveBoard is built, since the protocols are looked up at start-up.
    Scenario.firmware.absent_protocols = Case.Absent;
    LiveBoard Run(Scenario);

    EventResult Entry = Run.Raise(Sleep(3));

    EXPECT_EQ(PciSaveCalls(Entry.Records).size(), Case.PciSaveCalls);
    EXPECT_EQ(Calls(Entry.Records, "BootScriptWrite").size(), Case.BootScriptWrites);
    EXPECT_FALSE(Run.Machine.ViolationRecorded());
  }
}

TEST(S3Capture, EachEntryCapturesAgainWithCurrentValues) {
  LiveBoard Run(DefaultScenario());

  // Both entries run on one board, whose saves and script writes accumulate, so the totals are
  // twice those of a single entry: 378 saves and 6 writes. A capture done only once would leave
  // 189 and 3.
  Run.Raise(Sleep(3));
  Run.Raise(Sleep(3));

  EXPECT_EQ(Run.Machine.State()["pci_saves"].size(), 2 * 189u);
  EXPECT_EQ(Run.Machine.State()["boot_script"].size(), 6u);
}

}  // namespace
