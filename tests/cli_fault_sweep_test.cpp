// smmsim --fault-sweep: the clean run, then one run per fallible call the
// clean run made, that call failing. Over every example and the default board
// the driver survives every single failure: no crash, no hang, no violation,
// ModuleEntry always EFI_SUCCESS; and both engines print the same sweep.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli_smmsim_fixture.h"
#include "tests/engine_differential_fixture.h"

namespace {

using clitest::ExamplePath;
using clitest::JsonLines;
using clitest::Lines;
using clitest::RunSmmsim;
using clitest::WriteScenario;
using Json = nlohmann::ordered_json;

// Every example, and the default board (no file).
std::vector<std::string> Boards() {
  std::vector<std::string> Files = {""};
  for (const auto& Entry : std::filesystem::directory_iterator(ExamplePath(""))) {
    if (Entry.path().extension() == ".json") Files.push_back(Entry.path().string());
  }
  return Files;
}

std::vector<std::string> Arguments(const std::string& File, std::vector<std::string> Rest) {
  if (!File.empty()) Rest.insert(Rest.begin(), File);
  return Rest;
}

// The fallible calls of a plain run, by the names the sweep gives them, in order.
std::vector<std::string> FallibleCalls(const std::string& File) {
  const auto Run = RunSmmsim(Arguments(File, {"--trace", "jsonl"}));
  std::vector<std::string> Made;
  for (const Json& Record : JsonLines(Run.Out)) {
    if (Record["kind"] == "io" && Record["path"] == "smmio") {
      Made.push_back(Record["op"] == "read" ? "SmmIo.Read" : "SmmIo.Write");
    } else if (Record["kind"] == "call" && Record["service"] == "Register") {
      const std::string Protocol = Record["protocol"];
      Made.push_back(Protocol == "power-button" ? "PowerButton.Register"
                     : Protocol == "sw"         ? "Sw.Register"
                                                : "Sx.Register");
    } else if (Record["kind"] == "call") {
      Made.push_back(Record["service"]);
    }
  }
  return Made;
}

TEST(CliFaultSweep, EveryBoardSurvivesEveryFailureAlikeOnBothEngines) {
  if (smmtest::DifferentialRequested()) {
    GTEST_SKIP() << "runs both engines itself";
  }
  for (const std::string& File : Boards()) {
    SCOPED_TRACE(File.empty() ? "default board" : File);
    const auto Native = RunSmmsim(Arguments(File, {"--fault-sweep", "--trace", "jsonl"}));
    const auto Emulated =
        RunSmmsim(Arguments(File, {"--fault-sweep", "--trace", "jsonl", "--engine", "emulated"}));
    EXPECT_EQ(Native.ExitCode, 0) << Native.Err;
    EXPECT_EQ(Native.Out, Emulated.Out);

    const std::vector<Json> Runs = JsonLines(Native.Out);
    const std::vector<std::string> Calls = FallibleCalls(File);
    ASSERT_EQ(Runs.size(), Calls.size() + 1);
    EXPECT_TRUE(Runs[0]["call"].is_null());
    EXPECT_TRUE(Runs[0]["changed"].empty());
    std::map<std::string, uint64_t> Nth;
    for (size_t Index = 0; Index < Runs.size(); ++Index) {
      const Json& Run = Runs[Index];
      EXPECT_EQ(Run["kind"], "fault-run");
      if (Index > 0) {
        EXPECT_EQ(Run["call"], Calls[Index - 1]);
        EXPECT_EQ(Run["nth"], ++Nth[Calls[Index - 1]]);
        EXPECT_EQ(Run["status"], "EFI_DEVICE_ERROR");
      }
      EXPECT_EQ(Run["violations"], 0) << Run.dump();
      ASSERT_FALSE(Run["outcome"].empty());
      EXPECT_EQ(Run["outcome"][0]["event"], "boot");
      EXPECT_EQ(Run["outcome"][0]["status"], "EFI_SUCCESS") << Run.dump();
      EXPECT_EQ(Run["outcome"].size(), Runs[0]["outcome"].size());
    }
  }
}

// One line per run for people, naming the call, each event's status, the
// violations and what the final state has that the clean run's has not.
TEST(CliFaultSweep, TextSaysOneLinePerRun) {
  const auto Run = RunSmmsim({"--fault-sweep", ExamplePath("acpi-enable-disable.json")});
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
  const std::vector<std::string> Text = Lines(Run.Out);
  ASSERT_EQ(Text.size(), FallibleCalls(ExamplePath("acpi-enable-disable.json")).size() + 1);
  EXPECT_EQ(Text[0],
            "clean: boot EFI_SUCCESS, sw-smi 0xA0 EFI_SUCCESS, sw-smi 0xA1 EFI_SUCCESS; no "
            "violation; state as clean");
  // The 0xA0 registration failing: its SMI finds no handler, SCI_EN stays off.
  bool Found = false;
  for (const std::string& Line : Text) {
    if (Line.rfind("Sw.Register #1 EFI_DEVICE_ERROR: ", 0) != 0) continue;
    Found = true;
    EXPECT_EQ(Line,
              "Sw.Register #1 EFI_DEVICE_ERROR: boot EFI_SUCCESS, sw-smi 0xA0 no handler, sw-smi "
              "0xA1 EFI_SUCCESS; no violation; changed pm.pm1_en, pm.smi_en, rtc.registers[13], "
              "rtc.index, registrations");
  }
  EXPECT_TRUE(Found);
}

// A run that records a violation makes the sweep's exit status 1 and is named.
TEST(CliFaultSweep, AViolationIsReportedAndSetsTheExitStatus) {
  // The third S3 boot-script entry reads port 0x1C08, which nothing decodes.
  const std::string File = WriteScenario("sweep-violation.json", R"({
    "platform": { "private_config": [ { "port_id": "0xEF", "offset": "0x2778", "value": "0x041F" } ] },
    "events": [ { "sleep": 3 } ] })");
  const auto Run = RunSmmsim({"--fault-sweep", File});
  EXPECT_EQ(Run.ExitCode, 1);
  const std::vector<std::string> Text = Lines(Run.Out);
  ASSERT_FALSE(Text.empty());
  EXPECT_NE(Text[0].find("; 1 violation (a 16-bit read of I/O port 0x1C08"), std::string::npos)
      << Text[0];
}

TEST(CliFaultSweep, StateIsNotPartOfASweep) {
  const auto Run = RunSmmsim({"--fault-sweep", "--state"});
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_TRUE(Run.Out.empty());
}

}  // namespace
