// Several scenarios in one smmsim: each run's output whole, framed and in
// argument order whatever --jobs says, the worst exit status, and every
// scenario read before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli_smmsim_fixture.h"

namespace {

using clitest::ExamplePath;
using clitest::Lines;
using clitest::RunSmmsim;
using clitest::ScratchPath;
using clitest::WriteScenario;

// The third S3 boot-script entry reads port 0x1C08, which nothing decodes.
constexpr const char* kViolationScenario = R"({
  "platform": { "private_config": [ { "port_id": "0xEF", "offset": "0x2778", "value": "0x041F" } ] },
  "events": [ { "sleep": 3 } ] })";

std::vector<std::string> ThreeScenarios() {
  return {ExamplePath("acpi-enable-disable.json"), ExamplePath("s4-pme-wake.json"),
          ExamplePath("power-button-after-g3.json")};
}

// What each format puts before a run's own output.
std::string FrameOf(const std::string& Format, const std::string& File, bool First) {
  if (Format == "text") return (First ? "### " : "\n### ") + File + "\n";
  return R"({"kind":"scenario","file":")" + File + "\"}\n";
}

// Each format, serially and in parallel: exactly the single runs' outputs,
// each behind its frame, in argument order.
TEST(CliManyScenarios, OutputIsEachRunWholeInArgumentOrder) {
  const std::vector<std::string> Files = ThreeScenarios();
  for (const std::string Format : {"text", "jsonl", "none"}) {
    std::string Expected;
    for (const std::string& File : Files) {
      const auto Single = RunSmmsim({File, "--trace", Format, "--state"});
      ASSERT_EQ(Single.ExitCode, 0) << Single.Err;
      Expected += FrameOf(Format, File, Expected.empty()) + Single.Out;
    }
    for (const std::string Jobs : {"1", "3", "16"}) {
      std::vector<std::string> Arguments = Files;
      Arguments.insert(Arguments.end(), {"--trace", Format, "--state", "--jobs", Jobs});
      const auto Many = RunSmmsim(Arguments);
      EXPECT_EQ(Many.ExitCode, 0) << Many.Err;
      EXPECT_EQ(Many.Out, Expected) << Format << " --jobs " << Jobs;
    }
  }
}

// The exit status is the worst of the runs, and each run's stderr comes with it.
TEST(CliManyScenarios, ExitStatusIsTheWorstOfTheRuns) {
  const std::string Violation = WriteScenario("many-violation.json", kViolationScenario);
  const std::string Clean = ExamplePath("acpi-enable-disable.json");
  for (const std::string Jobs : {"1", "4"}) {
    EXPECT_EQ(RunSmmsim({Clean, Clean, "--trace", "none", "--jobs", Jobs}).ExitCode, 0);
    // A run that prints nothing, and so builds no trace, still counts its violations.
    EXPECT_EQ(RunSmmsim({Clean, Violation, "--trace", "none", "--jobs", Jobs}).ExitCode, 1);
    EXPECT_EQ(RunSmmsim({Violation, "--trace", "none", "--state", "--jobs", Jobs}).ExitCode, 1);
    const auto Run = RunSmmsim({Clean, Violation, Clean, "--trace", "jsonl", "--jobs", Jobs});
    EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
    EXPECT_NE(Run.Out.find(R"("kind":"violation")"), std::string::npos);
  }
}

// A folder stands for its *.json files in name order; other files and
// folders in it are not scenarios.
TEST(CliManyScenarios, AFolderRunsItsJsonFilesInNameOrder) {
  const std::filesystem::path Folder = ScratchPath("many-folder");
  std::filesystem::create_directories(Folder / "nested.json");
  const std::string Scenario = R"({"events": [{"sw_smi": "0xA0"}]})";
  for (const char* Name : {"b.json", "a.json", "c.json", "notes.txt"}) {
    WriteScenario("many-folder/" + std::string(Name), Scenario);
  }
  const auto Run = RunSmmsim({Folder.string(), "--trace", "none", "--state", "--jobs", "2"});
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
  std::vector<std::string> Framed;
  for (const std::string& Line : Lines(Run.Out)) {
    if (Line.find(R"("kind":"scenario")") != std::string::npos) Framed.push_back(Line);
  }
  std::vector<std::string> Expected;
  for (const char* Name : {"a.json", "b.json", "c.json"}) {
    Expected.push_back(FrameOf("jsonl", (Folder / Name).string(), true));
    Expected.back().pop_back();
  }
  EXPECT_EQ(Framed, Expected);
  EXPECT_EQ(Lines(Run.Out).size(), 6u) << "a frame and a state record per scenario";
}

// One bad scenario anywhere in the list: its one line, and nothing runs.
TEST(CliManyScenarios, ABadScenarioStopsEveryRunBeforeItStarts) {
  const std::string Clean = ExamplePath("acpi-enable-disable.json");
  const std::string Bad = WriteScenario("many-bad.json", R"({"events": [{"sleep": 2}]})");
  std::filesystem::create_directories(ScratchPath("many-empty"));
  const struct {
    std::vector<std::string> Arguments;
    std::string Line;
  } Cases[] = {
      {{Clean, Bad}, Bad + ": events[0].sleep: expected 1, 3, 4 or 5, got 2"},
      {{Clean, ScratchPath("many-missing.json")},
       ScratchPath("many-missing.json") + ": expected a readable scenario file"},
      {{ScratchPath("many-empty"), Clean},
       ScratchPath("many-empty") + ": expected a folder holding *.json scenario files, got none"},
  };
  for (const auto& Case : Cases) {
    const auto Run = RunSmmsim(Case.Arguments);
    EXPECT_EQ(Run.ExitCode, 2);
    EXPECT_EQ(Run.Out, "");
    ASSERT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
    EXPECT_EQ(Run.Err.rfind(Case.Line, 0), 0u) << Run.Err;
  }
}

}  // namespace

namespace {

using clitest::JsonLines;
using clitest::RunProgram;
using Json = nlohmann::ordered_json;

// The final state of one run, as --trace none --state prints it.
Json StateOf(const std::vector<std::string>& Arguments) {
  std::vector<std::string> Words = Arguments;
  Words.insert(Words.end(), {"--trace", "none", "--state"});
  const auto Run = RunSmmsim(Words);
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
  const auto Records = JsonLines(Run.Out);
  return Records.empty() ? Json() : Records.back();
}

// --set runs exactly what a file holding that key runs.
TEST(CliKeyOverrides, SetIsTheSameAsTheKeyInTheFile) {
  const struct {
    std::string Set;
    std::string File;
  } Cases[] = {
      {"platform.lpc.device_id=0xA145", R"({"platform": {"lpc": {"device_id": "0xA145"}}})"},
      {R"(firmware.absent_protocols=["sx-dispatch"])",
       R"({"firmware": {"absent_protocols": ["sx-dispatch"]}})"},
      {"platform.pmc.after_g3=255", R"({"platform": {"pmc": {"after_g3": 255}}})"},
      // A list left out is the empty list: its element 0 is added.
      {"events[0].sleep=3", R"({"events": [{"sleep": 3}]})"},
      {"firmware.hobs[0].smram.regions=1",
       R"({"firmware": {"hobs": [{"smram": {"regions": 1}}]}})"},
  };
  for (const auto& Case : Cases) {
    const std::string File = WriteScenario("set-equivalent.json", Case.File);
    const std::string Empty = WriteScenario("set-empty.json", "{}");
    EXPECT_TRUE(StateOf({Empty, "--set", Case.Set}) == StateOf({File})) << Case.Set;
    EXPECT_FALSE(StateOf({Empty}) == StateOf({File})) << Case.Set << " changes the state";
  }
}

// A sweep: one framed run per value, each the same as a --set of it.
TEST(CliKeyOverrides, SweepRunsOncePerValueFramedLikeSeveralFiles) {
  for (const std::string Values : {"0xA140..0xA142", "0xA140,0xA141,0xA142"}) {
    const auto Run =
        RunSmmsim({"--sweep", "platform.lpc.device_id=" + Values, "--trace", "none", "--state"});
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    const auto Records = JsonLines(Run.Out);
    ASSERT_EQ(Records.size(), 6u) << Run.Out;
    for (int I = 0; I < 3; ++I) {
      const std::string Id = "0xA14" + std::to_string(I);
      EXPECT_EQ(
          Records[2 * I],
          Json::parse(R"({"kind":"scenario","file":null,"sweep":{"platform.lpc.device_id":")" + Id +
                      "\"}}"));
      EXPECT_EQ(Records[2 * I + 1], StateOf({"--set", "platform.lpc.device_id=" + Id}));
    }
  }
  const auto Text = RunSmmsim({ExamplePath("s4-pme-wake.json"), "--sweep",
                               "platform.pmc.after_g3=0,255", "--trace", "none", "--state"});
  EXPECT_NE(Text.Out.find(R"("sweep":{"platform.pmc.after_g3":255})"), std::string::npos);
}

// The output of a sweep cut at its frames: for each run, its frame line and
// what follows it up to the next frame.
std::vector<std::pair<std::string, std::string>> SweptRuns(const std::string& Out, bool Text) {
  std::vector<std::pair<std::string, std::string>> Runs;
  for (const std::string& Line : Lines(Out)) {
    const bool Frame =
        Text ? Line.rfind("### ", 0) == 0 : Line.rfind(R"({"kind":"scenario",)", 0) == 0;
    if (Frame) {
      if (Text && !Runs.empty()) Runs.back().second.pop_back();  // the blank line before a frame
      Runs.push_back({Line, ""});
    } else if (!Runs.empty()) {
      Runs.back().second += Line + "\n";
    }
  }
  return Runs;
}

// Each run of a sweep is one unit to compare, in every format that shows a
// result: its frame names the value, and what follows is, byte for byte, what
// the run prints alone, so diff or jq between two units compares two runs.
TEST(CliKeyOverrides, EachSweptRunIsOneUnitThatIsTheRunAlone) {
  const std::vector<std::string> Ids{"0xA2D1", "0xA140", "0xA141"};  // three PCH kinds
  const struct {
    std::string Trace;
    std::string Shown;
  } Cases[] = {{"none", "--summary"},
               {"jsonl", "--summary"},
               {"text", "--summary"},
               {"none", "--state"},
               {"text", "--state"}};
  for (const auto& Case : Cases) {
    const auto Sweep = RunSmmsim({"--sweep", "platform.lpc.device_id=0xA2D1,0xA140,0xA141",
                                  "--trace", Case.Trace, Case.Shown, "--jobs", "3"});
    ASSERT_EQ(Sweep.ExitCode, 0) << Sweep.Err;
    const auto Runs = SweptRuns(Sweep.Out, Case.Trace == "text");
    ASSERT_EQ(Runs.size(), Ids.size()) << Case.Trace << " " << Case.Shown << "\n" << Sweep.Out;
    for (size_t I = 0; I < Ids.size(); ++I) {
      const std::string Set = "platform.lpc.device_id=" + Ids[I];
      EXPECT_EQ(Runs[I].first, Case.Trace == "text" ? "### default board " + Set
                                                    : R"({"kind":"scenario","file":null,"sweep":{)"
                                                      R"("platform.lpc.device_id":")" +
                                                          Ids[I] + "\"}}");
      const auto Alone = RunSmmsim({"--set", Set, "--trace", Case.Trace, Case.Shown});
      EXPECT_EQ(Runs[I].second, Alone.Out) << Case.Trace << " " << Case.Shown << " " << Ids[I];
    }
    if (Case.Shown == "--summary") {  // the kind changes start-up's reads; the state is alike
      EXPECT_NE(Runs[0].second, Runs[1].second) << Case.Trace;
    }
  }
}

// A bad path or value: the line a file with it gets, behind the option that
// gave it; nothing runs.
TEST(CliKeyOverrides, ABadPathOrValueIsRefusedBeforeAnythingRuns) {
  const struct {
    std::vector<std::string> Arguments;
    std::string Line;
  } Cases[] = {
      {{"--set", "platform.lpc.device_idd=1"},
       "default board: --set platform.lpc.device_idd=1: platform.lpc.device_idd: expected one of"},
      {{"--set", "platform.lpc.device_id=0x1FFFF"},
       "default board: --set platform.lpc.device_id=0x1FFFF: platform.lpc.device_id: expected a "
       "16-bit value (0 to 0xFFFF), got \"0x1FFFF\""},
      {{"--sweep", "events[0].sleep=3,2"},
       "default board: --sweep events[0].sleep=2: events[0].sleep: expected 1, 3, 4 or 5, got 2"},
      // Runs read side by side: of 994 bad values, the first in run order.
      {{"--sweep", "platform.pmc.after_g3=250..1249"},
       "default board: --sweep platform.pmc.after_g3=256: platform.pmc.after_g3: expected a byte "
       "(0 to 0xFF), got 256"},
      // A --set that every run of a sweep shares is named, not the swept value.
      {{"--set", "platform.lpc.device_id=0x1FFFF", "--sweep", "events[0].sleep=3,4"},
       "default board: --set platform.lpc.device_id=0x1FFFF: platform.lpc.device_id: expected a "
       "16-bit value (0 to 0xFFFF), got \"0x1FFFF\""},
      {{"--set", "platform.lpc.device_id"}, "--set platform.lpc.device_id: expected PATH=VALUE"},
      {{"--set", "platform..lpc=1"}, "--set platform..lpc=1: expected a key path"},
      {{"--set", "events=[1,"}, "--set events=[1,: line 1, column"},
      {{"--sweep", "platform.lpc.device_id=9..3"},
       "--sweep platform.lpc.device_id=9..3: expected FROM..TO"},
      {{"--set", "events[3].sleep=3"},
       "default board: --set events[3].sleep=3: events: expected an array of at least 3 elements"},
  };
  for (const auto& Case : Cases) {
    const auto Run = RunSmmsim(Case.Arguments);
    EXPECT_EQ(Run.ExitCode, 2) << Run.Err;
    EXPECT_EQ(Run.Out, "");
    ASSERT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
    EXPECT_EQ(Run.Err.rfind(Case.Line, 0), 0u) << Run.Err;
  }
}

// "-" reads the scenario from standard input, named so in an error line.
TEST(CliKeyOverrides, DashReadsStandardInput) {
  const std::string File = ExamplePath("s4-pme-wake.json");
  const auto Piped =
      RunProgram({"/bin/sh", "-c", std::string(SMMSIM_EXECUTABLE) + " - --trace jsonl < " + File});
  const auto Direct = RunSmmsim({File, "--trace", "jsonl"});
  EXPECT_EQ(Piped.ExitCode, 0) << Piped.Err;
  EXPECT_EQ(Piped.Out, Direct.Out);
  const auto Bad = RunProgram(
      {"/bin/sh", "-c", "echo '{\"events\": 1}' | " + std::string(SMMSIM_EXECUTABLE) + " -"});
  EXPECT_EQ(Bad.ExitCode, 2);
  EXPECT_EQ(Bad.Err.rfind("standard input: events: expected", 0), 0u) << Bad.Err;
}

}  // namespace

namespace {

// --version: the version, the revision, and the image's SHA-256 as
// sha256sum computes it, for the built image and for one --image names.
TEST(CliVersion, NamesTheRevisionAndTheImageDigest) {
  const std::string Other = WriteScenario("version-image.efi", "not an image");
  for (const std::vector<std::string> Extra : {std::vector<std::string>{}, {"--image", Other}}) {
    std::vector<std::string> Arguments{"--version"};
    Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
    const auto Run = RunSmmsim(Arguments);
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    const auto Text = Lines(Run.Out);
    ASSERT_EQ(Text.size(), 3u) << Run.Out;
    EXPECT_EQ(Text[0].rfind("smmsim ", 0), 0u);
    EXPECT_EQ(Text[1].rfind("revision ", 0), 0u);
    const std::string Image = Text[2].substr(6, Text[2].find(" sha256 ") - 6);
    if (!Extra.empty()) EXPECT_EQ(Image, Other);
    const auto Sum = clitest::RunProgram({"/usr/bin/sha256sum", Image});
    ASSERT_EQ(Sum.ExitCode, 0) << Sum.Err;
    EXPECT_EQ(Text[2], "image " + Image + " sha256 " + Sum.Out.substr(0, 64));
  }
}

}  // namespace
