// Every example in examples/ runs, says in its first line what it shows, and
// shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/cli_smmsim_fixture.h"

namespace {

using clitest::BoardRecords;
using clitest::ByEvent;
using clitest::ExamplePath;
using clitest::JsonLines;
using clitest::Matching;
using clitest::RtcWrites;
using clitest::RunSmmsim;
using Json = nlohmann::ordered_json;

constexpr int kPmBase = 0x1800;  // every example keeps the default PM base register
constexpr int kAfterG3 = 0x600FA0A4;

struct ExampleRun {
  std::vector<std::vector<Json>> Events;  // boot first
  Json State;
};

ExampleRun RunExample(const std::string& Name) {
  const auto Run = RunSmmsim({ExamplePath(Name), "--trace", "jsonl", "--state"});
  EXPECT_EQ(Run.ExitCode, 0) << Name << ": " << Run.Err;
  auto Records = BoardRecords(JsonLines(Run.Out));
  ExampleRun Result;
  if (Records.empty()) return Result;
  Result.State = Records.back();
  Records.pop_back();
  Result.Events = ByEvent(Records);
  return Result;
}

Json Io(const char* Op, const char* Path, int Width, int Port, uint64_t Value) {
  return {{"kind", "io"},   {"op", Op},     {"path", Path},
          {"width", Width}, {"port", Port}, {"value", Value}};
}

Json End(const char* Event, const Json& Status) {
  return {{"kind", "end"}, {"event", Event}, {"status", Status}};
}

std::vector<Json> OfKind(const std::vector<Json>& Records, const char* Kind) {
  return Matching(Records, {{"kind", Kind}});
}

// Those of examples/refused/ show error lines: each is refused before
// anything runs, in one line that names it.
TEST(CliExamples, EachRunsAndSaysInItsFirstLineWhatItShows) {
  size_t Count = 0, Refused = 0;
  // A scenario may sit in a folder of its own with the data files it names.
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(ExamplePath(""))) {
    if (Entry.path().extension() != ".json") continue;
    ++Count;
    std::ifstream File(Entry.path());
    std::string First;
    std::getline(File, First);
    EXPECT_EQ(First.rfind("// ", 0), 0u) << Entry.path();
    const auto Run = RunSmmsim({Entry.path().string()});
    if (Entry.path().parent_path().filename() == "refused") {
      ++Refused;
      EXPECT_EQ(Run.ExitCode, 2) << Entry.path();
      EXPECT_EQ(Run.Out, "") << Entry.path();
      EXPECT_EQ(Run.Err.rfind(Entry.path().string() + ": ", 0), 0u) << Run.Err;
      EXPECT_EQ(clitest::Lines(Run.Err).size(), 1u) << Run.Err;
    } else {
      EXPECT_EQ(Run.ExitCode, 0) << Entry.path() << ": " << Run.Err;
    }
  }
  EXPECT_GT(Count, Refused);
  EXPECT_GT(Refused, 0u);
}

// 0xA0 clears the legacy USB and SMI-timer enables and sets the sleep SMI
// enable, leaves only PWRBTN_EN in PM1_EN, clears RTC register D and sets
// SCI_EN; 0xA1 clears SCI_EN again. All through port instructions.
TEST(CliExamples, AcpiEnableThenDisable) {
  const auto Run = RunExample("acpi-enable-disable.json");
  ASSERT_EQ(Run.Events.size(), 3u);
  const std::vector<Json> Enable = OfKind(Run.Events[1], "io");
  const std::vector<Json> ExpectedEnable = {
      Io("read", "direct", 32, kPmBase + 0x30, 0xFFFFFFFF),
      Io("write", "direct", 32, kPmBase + 0x30, 0xFFFDFFB7),
      Io("write", "direct", 16, kPmBase + 0x02, 0x0100),
      Io("write", "direct", 8, 0x70, 0x0D),
      Io("write", "direct", 8, 0x71, 0x00),
      Io("read", "direct", 16, kPmBase + 0x04, 0x1C00),
      Io("write", "direct", 16, kPmBase + 0x04, 0x1C01),
  };
  EXPECT_EQ(Enable, ExpectedEnable);
  EXPECT_EQ(Run.Events[1].back(), End("sw-smi", "EFI_SUCCESS"));
  const std::vector<Json> Disable = OfKind(Run.Events[2], "io");
  const std::vector<Json> ExpectedDisable = {
      Io("read", "direct", 16, kPmBase + 0x04, 0x1C01),
      Io("write", "direct", 16, kPmBase + 0x04, 0x1C00),
  };
  EXPECT_EQ(Disable, ExpectedDisable);
  EXPECT_EQ(Run.Events[2].back(), End("sw-smi", "EFI_SUCCESS"));
  // The disable handler restores nothing else.
  EXPECT_EQ(Run.State["pm"]["smi_en"], 0xFFFDFFB7);
  EXPECT_EQ(Run.State["pm"]["pm1_en"], 0x0100);
  EXPECT_EQ(Run.State["pm"]["pm1_cnt"], 0x1C00);
  EXPECT_EQ(Run.State["rtc"]["registers"][0x0D], 0x00);
  EXPECT_EQ(Run.State["rtc"]["index"], 0x0D);
}

// With the policy on, the after-G3 byte read as 0x02 is written as 0x01: the
// enable set, the power-failure flag written as 0 and so kept. Then PWRBTN_STS
// is cleared and S5 entered with SLP_TYP 7 and SLP_EN, through SmmIo.
TEST(CliExamples, PowerButtonWithAfterG3PolicyOn) {
  const auto Run = RunExample("power-button-after-g3.json");
  ASSERT_EQ(Run.Events.size(), 2u);
  const auto& Press = Run.Events[1];
  EXPECT_EQ(Press.front(), (Json{{"kind", "begin"}, {"event", "power-button"}}));
  const std::vector<Json> AfterG3 = {
      {{"kind", "mmio"}, {"op", "read"}, {"width", 8}, {"address", kAfterG3}, {"value", 0x02}},
      {{"kind", "mmio"}, {"op", "write"}, {"width", 8}, {"address", kAfterG3}, {"value", 0x01}},
  };
  EXPECT_EQ(OfKind(Press, "mmio"), AfterG3);
  const std::vector<Json> Ports = {
      Io("write", "smmio", 16, kPmBase, 0x0100),
      Io("read", "smmio", 32, kPmBase + 0x04, 0x00000001),
      Io("write", "smmio", 32, kPmBase + 0x04, 0x00001C01),
      Io("write", "smmio", 32, kPmBase + 0x04, 0x00003C01),
  };
  EXPECT_EQ(OfKind(Press, "io"), Ports);
  EXPECT_EQ(Press.back(), End("power-button", "EFI_SUCCESS"));
  EXPECT_EQ(Run.State["after_g3"], 0x03);
  EXPECT_EQ(Run.State["slept"], 7);
  EXPECT_EQ(Run.State["pm"]["pm1_sts"], 0x0000);
}

// S3 entry: one probe per table entry, reads and saves only for the functions
// that answer, and the three boot-script writes; nothing else is touched.
TEST(CliExamples, S3EntryWithSomePciFunctionsAbsent) {
  const auto Run = RunExample("s3-absent-functions.json");
  ASSERT_EQ(Run.Events.size(), 2u);
  const auto& Entry = Run.Events[1];
  const auto Reads = Matching(Entry, {{"kind", "call"}, {"service", "PciSave.ReadRegister"}});
  const auto Saves = Matching(Entry, {{"kind", "call"}, {"service", "PciSave.SaveRegister"}});
  // 189 registers in all; 0:0:0 has 3, 0:5:1 has 1 and 0:31:6 has 5.
  EXPECT_EQ(Saves.size(), 189u - 3 - 1 - 5);
  EXPECT_EQ(Reads.size(), 31u + Saves.size());
  // 0:0:0, the first entry, is absent: the first probe carries 0x100, and
  // every probe after the first function that answers carries 0x2100.
  ASSERT_FALSE(Reads.empty());
  EXPECT_EQ(Reads[0]["address"], 0x00000000);
  EXPECT_EQ(Reads[0]["flags"], 0x00000100);
  EXPECT_EQ(Reads[0]["value"], 0xFFFF);
  for (const Json& Save : Saves) {
    const uint64_t Function = Save["address"].get<uint64_t>() >> 12;
    EXPECT_NE(Function, 0x000u) << "0:0:0 saved";
    EXPECT_NE(Function, (5u << 3 | 1)) << "0:5:1 saved";
    EXPECT_NE(Function, (31u << 3 | 6)) << "0:31:6 saved";
    EXPECT_EQ(Save["flags"], 0x00002200);
  }
  const auto Probes = Matching(Reads, {{"flags", 0x00002100}});
  EXPECT_EQ(Probes.size(), 31u - 2) << "all but the probes of entries 0 and 1";
  const std::vector<Json> Script =
      Matching(Entry, {{"kind", "call"}, {"service", "BootScriptWrite"}});
  const std::vector<Json> ExpectedScript = {
      {{"kind", "call"},
       {"service", "BootScriptWrite"},
       {"opcode", "io-write"},
       {"width", 8},
       {"address", 0x64},
       {"count", 1},
       {"value", 0xAA}},
      {{"kind", "call"},
       {"service", "BootScriptWrite"},
       {"opcode", "io-write"},
       {"width", 32},
       {"address", kPmBase + 0x30},
       {"count", 1},
       {"value", 0x10}},
      {{"kind", "call"},
       {"service", "BootScriptWrite"},
       {"opcode", "io-write"},
       {"width", 16},
       {"address", 0x1C08},
       {"count", 1},
       {"value", 0xBEEF}},
  };
  ASSERT_EQ(Script.size(), 3u);
  for (size_t I = 0; I < Script.size(); ++I) {
    EXPECT_EQ(Matching({Script[I]}, ExpectedScript[I]).size(), 1u) << Script[I].dump();
  }
  EXPECT_EQ(Entry.back(), End("sleep", "EFI_SUCCESS"));
  EXPECT_TRUE(RtcWrites(Entry).empty());
  EXPECT_TRUE(Matching(Entry, {{"kind", "mmio"}, {"address", kAfterG3}}).empty());
  EXPECT_EQ(Run.State["pci_saves"].size(), Saves.size());
  EXPECT_EQ(Run.State["boot_script"].size(), 3u);
}

// S4 entry with PME wake on: GPE0_EN gains 0x2A00 and the handler returns
// EFI_SUCCESS before the after-G3 step, although the policy is on.
TEST(CliExamples, S4EntryWithPmeWake) {
  const auto Run = RunExample("s4-pme-wake.json");
  ASSERT_EQ(Run.Events.size(), 2u);
  const auto& Entry = Run.Events[1];
  const std::vector<Json> Ports = {
      Io("read", "smmio", 32, kPmBase + 0x9C, 0x00000001),
      Io("write", "smmio", 32, kPmBase + 0x9C, 0x00002A01),
  };
  EXPECT_EQ(OfKind(Entry, "io"), Ports) << "RTC wake is off: no alarm";
  EXPECT_TRUE(Matching(Entry, {{"kind", "mmio"}, {"address", kAfterG3}}).empty());
  EXPECT_EQ(Entry.back(), End("sleep", "EFI_SUCCESS"));
  EXPECT_EQ(Run.State["pm"]["gpe0_en"], 0x00002A01);
  EXPECT_EQ(Run.State["after_g3"], 0x02);
}

// The board's PCI space from a dump and its variables from efivarfs files,
// both beside the scenario: the driver meets the dump's LPC bridge and PM
// base, the folder's Setup (after-G3 policy on) and the list's ServerSetup
// (the folder's file with the wake minute changed to 45).
TEST(CliExamples, BoardFromItsOwnData) {
  const std::string Name = "board-from-lspci/board.json";
  const auto Printed = RunSmmsim({ExamplePath(Name), "--trace", "none"});
  EXPECT_EQ(Printed.Err, "note: " + ExamplePath(Name) +
                             ": firmware.variables_dir: not read by the driver, not loaded: "
                             "Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c\n");
  const auto Run = RunExample(Name);
  ASSERT_EQ(Run.Events.size(), 2u);
  const auto& Boot = Run.Events[0];
  EXPECT_EQ(Matching(Boot, {{"kind", "mmio"}, {"address", 0x600F8002}})[0]["value"], 0x9D41);
  EXPECT_EQ(Matching(Boot, {{"kind", "mmio"}, {"address", 0x600F8008}})[0]["value"], 0x10);
  EXPECT_EQ(Matching(Boot, {{"kind", "mmio"}, {"address", 0x600FA040}})[0]["value"], 0x0501);
  const auto& Entry = Run.Events[1];
  const std::vector<std::pair<int, int>> Alarm = {{0x05, 0x06}, {0x03, 0x45}, {0x01, 0x00}};
  const auto Writes = RtcWrites(Entry);
  ASSERT_GE(Writes.size(), 3u);
  const std::vector<std::pair<int, int>> First(Writes.begin(), Writes.begin() + 3);
  EXPECT_EQ(First, Alarm);
  EXPECT_EQ(Matching(Entry, {{"kind", "io"}, {"op", "write"}, {"port", 0x0500}}).size(), 1u)
      << "PM1_STS in the block at the dump's PM base";
  EXPECT_EQ(Matching(Entry, {{"kind", "mmio"}, {"op", "write"}, {"address", kAfterG3}})[0]["value"],
            0x01);
  EXPECT_EQ(Run.State["pm_base"], 0x0500);
  EXPECT_EQ(Run.State["after_g3"], 0x03);
}

// Without the Sx dispatcher registration stops after the power button:
// neither variable is read, nothing answers S5 or 0xA0, and the power
// button sees an all-zero PchSetup, so no after-G3 step.
TEST(CliExamples, StartUpWithAMissingDispatcher) {
  const auto Run = RunExample("startup-missing-dispatcher.json");
  ASSERT_EQ(Run.Events.size(), 4u);
  const auto& Boot = Run.Events[0];
  const auto Sx = Matching(Boot, {{"kind", "call"},
                                  {"service", "SmmLocateProtocol"},
                                  {"guid", "456D2859-A84B-4E47-A2EE-3276D886997D"}});
  ASSERT_EQ(Sx.size(), 1u);
  EXPECT_EQ(Sx[0]["status"], "EFI_NOT_FOUND");
  EXPECT_TRUE(
      Matching(Boot, {{"kind", "call"}, {"guid", "18A3C6DC-5EEA-48C8-A1C1-B53389F98999"}}).empty());
  EXPECT_TRUE(Matching(Boot, {{"kind", "call"}, {"service", "GetVariable"}}).empty());
  const auto Registers = Matching(Boot, {{"kind", "call"}, {"service", "Register"}});
  ASSERT_EQ(Registers.size(), 1u);
  EXPECT_EQ(Registers[0]["protocol"], "power-button");
  EXPECT_EQ(Boot.back(), End("boot", "EFI_SUCCESS"));

  EXPECT_EQ(Run.Events[1], (std::vector<Json>{{{"kind", "begin"}, {"event", "sleep"}, {"state", 5}},
                                              End("sleep", nullptr)}));
  EXPECT_EQ(Run.Events[2],
            (std::vector<Json>{{{"kind", "begin"}, {"event", "sw-smi"}, {"value", 0xA0}},
                               End("sw-smi", nullptr)}));
  const auto& Press = Run.Events[3];
  EXPECT_TRUE(OfKind(Press, "mmio").empty()) << "no after-G3 step";
  EXPECT_EQ(Press.back(), End("power-button", "EFI_SUCCESS"));
  EXPECT_EQ(Run.State["slept"], 7);
  EXPECT_EQ(Run.State["registrations"].size(), 1u);
  EXPECT_EQ(Run.State["pch_setup"], std::string(2 * 2423, '0'));
}

}  // namespace
