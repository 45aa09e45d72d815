// smmsim diff through the real binary: two runs that differ in one PCI
// register, in the PCH kind, in an event and in a few extra polls, each shown
// as exactly the records and state fields that differ; identical runs print
// their header alone; runs too long to align stay short and say how they were
// compared; bad input is refused before anything runs.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/cli_smmsim_fixture.h"

namespace {

using clitest::JsonLines;
using clitest::Lines;
using clitest::RunSmmsim;
using clitest::WriteScenario;
using Json = nlohmann::ordered_json;

// A board with RTC wake on at 06:30:00 and no Setup variable, so that PchSetup
// holds the defaults of the PCH kind; Platform goes into "platform".
std::string Board(const std::string& Platform, const std::string& Events) {
  return R"({ "platform": {)" + Platform + R"(},
  "firmware": { "variables": [
    { "name": "ServerSetup", "size": 611, "bytes": { "95": 1, "96": 6, "97": 30 } } ] },
  "events": [)" +
         Events + "] }";
}

// Whether Value holds every field of Pattern, objects compared field by field.
bool Holds(const Json& Value, const Json& Pattern) {
  if (!Pattern.is_object()) return Value == Pattern;
  if (!Value.is_object()) return false;
  for (const auto& Field : Pattern.items()) {
    if (!Value.contains(Field.key()) || !Holds(Value[Field.key()], Field.value())) return false;
  }
  return true;
}

struct Diffed {
  int ExitCode = -1;
  std::vector<Json> Events, Records, States;
};

// smmsim diff A B --trace jsonl, its records sorted by kind; the header first.
Diffed DiffJsonl(const std::string& Name, const std::string& A, const std::string& B) {
  const std::string PathA = WriteScenario(Name + "-a.json", A);
  const std::string PathB = WriteScenario(Name + "-b.json", B);
  const auto Run = RunSmmsim({"diff", PathA, PathB, "--trace", "jsonl"});
  EXPECT_EQ(Run.Err, "");
  Diffed Out;
  Out.ExitCode = Run.ExitCode;
  const std::vector<Json> Lines = JsonLines(Run.Out);
  EXPECT_FALSE(Lines.empty());
  if (Lines.empty()) return Out;
  EXPECT_EQ(Lines.front(), (Json{{"kind", "diff"}, {"a", PathA}, {"b", PathB}}));
  for (size_t I = 1; I < Lines.size(); ++I) {
    const std::string Kind = Lines[I].value("kind", "");
    if (Kind == "diff-event") Out.Events.push_back(Lines[I]);
    if (Kind == "diff-record") Out.Records.push_back(Lines[I]);
    if (Kind == "diff-state") Out.States.push_back(Lines[I]);
    EXPECT_TRUE(Kind == "diff-event" || Kind == "diff-record" || Kind == "diff-state") << Kind;
  }
  return Out;
}

std::set<std::string> Fields(const std::vector<Json>& States) {
  std::set<std::string> Names;
  for (const Json& State : States) Names.insert(State["field"].get<std::string>());
  return Names;
}

// One PCI register that S3 entry saves: the read and the save of it differ,
// aligned at the same place, and the one PCI-save record of the state; the
// other 400-odd records of the event are not listed.
TEST(CliDiff, OnePciRegisterIsItsReadItsSaveAndItsSavedRecord) {
  const std::string Sleep = R"({ "sleep": 3 })";
  const Diffed Diff =
      DiffJsonl("pci", Board("", Sleep),
                Board(R"("pci": { "registers": { "0:1:0": { "0x0C": "0x12345678" } } })", Sleep));
  EXPECT_EQ(Diff.ExitCode, 1);
  ASSERT_EQ(Diff.Events.size(), 1u);
  EXPECT_EQ(Diff.Events[0]["aligned"], "edit-script");
  const uint64_t Address = 0x800C, Before = 0xA000800C, After = 0x12345678;
  const std::vector<Json> Expected{
      {{"side", "A"}, {"record", {{"service", "PciSave.ReadRegister"}, {"value", Before}}}},
      {{"side", "A"}, {"record", {{"service", "PciSave.SaveRegister"}, {"value", Before}}}},
      {{"side", "B"}, {"record", {{"service", "PciSave.ReadRegister"}, {"value", After}}}},
      {{"side", "B"}, {"record", {{"service", "PciSave.SaveRegister"}, {"value", After}}}},
  };
  ASSERT_EQ(Diff.Records.size(), Expected.size());
  for (size_t I = 0; I < Expected.size(); ++I) {
    EXPECT_TRUE(Holds(Diff.Records[I], Expected[I])) << Diff.Records[I].dump();
    EXPECT_EQ(Diff.Records[I]["event_index"], 1);
    EXPECT_EQ(Diff.Records[I]["record"]["address"], Address);
    EXPECT_EQ(Diff.Records[I]["at"], Diff.Records[I % 2]["at"]) << "aligned at the same place";
  }
  ASSERT_EQ(Diff.States.size(), 1u);
  EXPECT_TRUE(Holds(Diff.States[0], {{"field", "pci_saves"},
                                     {"a", {{"address", Address}, {"value", Before}}},
                                     {"b", {{"address", Address}, {"value", After}}}}))
      << Diff.States[0].dump();
  EXPECT_EQ(Diff.States[0]["a_index"], Diff.States[0]["b_index"]);
}

// Another PCH kind (series 2, 12 root ports, where the default has 24): the
// start-up's identification reads differ, and PchSetup differs by row, in
// the root-port arrays, which the kind decides.
TEST(CliDiff, PchKindIsItsIdentificationReadsAndPchSetupByRow) {
  const std::string Sleep = R"({ "sleep": 5 })";
  const Diffed Diff = DiffJsonl("kind", Board(R"("lpc": { "device_id": "0xA2D1" })", Sleep),
                                Board(R"("lpc": { "device_id": "0x9D41" })", Sleep));
  EXPECT_EQ(Diff.ExitCode, 1);
  ASSERT_EQ(Diff.Events.size(), 1u);
  EXPECT_EQ(Diff.Events[0]["a"]["event"], "boot");
  std::set<uint64_t> DeviceIds;
  for (const Json& Record : Diff.Records) {
    EXPECT_EQ(Record["event_index"], 0);
    const std::string Register = Record["record"].value("register", "");
    EXPECT_TRUE(Register == "PCH_LPC_DEVICE_ID" || Register == "PCH_LPC_REVISION_ID")
        << Record.dump();
    if (Register == "PCH_LPC_DEVICE_ID") {
      EXPECT_EQ(Record["record"]["value"], Record["side"] == "A" ? 0xA2D1 : 0x9D41);
      DeviceIds.insert(Record["record"]["value"].get<uint64_t>());
    }
  }
  EXPECT_EQ(DeviceIds, (std::set<uint64_t>{0xA2D1, 0x9D41}));
  EXPECT_EQ(Fields(Diff.States), std::set<std::string>{"pch_setup"});
  std::vector<uint64_t> Some(8, 625), Fewer{625, 625, 625, 0, 0, 0, 0, 0};
  bool RowFound = false;
  for (const Json& State : Diff.States) {
    EXPECT_NE(State["a"], State["b"]);
    EXPECT_EQ(State["a"].size(), State["b"].size());
    if (State["row"] != "0x009D..0x00AC 8 × 16-bit") continue;
    RowFound = true;
    EXPECT_EQ(State["first"], 0x9D);
    EXPECT_EQ(State["last"], 0xAC);
    EXPECT_EQ(State["a"], Json(Some));
    EXPECT_EQ(State["b"], Json(Fewer));
  }
  EXPECT_TRUE(RowFound);
}

// An event only one run has is listed whole, and the events after it are
// paired with their own: the S5 entry, event 1 of A and 2 of B, is the same.
TEST(CliDiff, ExtraEventIsListedWholeAndTheRestStaysPaired) {
  const Diffed Diff = DiffJsonl("extra", Board("", R"({ "sleep": 5 })"),
                                Board("", R"({ "sw_smi": "0xA1" }, { "sleep": 5 })"));
  EXPECT_EQ(Diff.ExitCode, 1);
  ASSERT_EQ(Diff.Events.size(), 1u);
  EXPECT_TRUE(Diff.Events[0]["a"].is_null());
  EXPECT_TRUE(Holds(Diff.Events[0]["b"], {{"event_index", 1}, {"event", "sw-smi"}}));
  EXPECT_FALSE(Diff.Events[0].contains("aligned"));
  ASSERT_EQ(Diff.Records.size(), Diff.Events[0]["b"]["records"].get<size_t>());
  for (size_t I = 0; I < Diff.Records.size(); ++I) {
    EXPECT_TRUE(Holds(Diff.Records[I], {{"side", "B"}, {"event_index", 1}, {"at", I}}));
  }
  EXPECT_TRUE(Holds(Diff.Records.front()["record"], {{"kind", "begin"}, {"value", 0xA1}}));
  EXPECT_EQ(Diff.Records.back()["record"]["kind"], "end");
  EXPECT_TRUE(Diff.States.empty());
}

// Another sleep type: the two sleep entries are paired as one event, whose
// begin records differ; start-up, the same in both, is not listed.
TEST(CliDiff, OtherSleepTypeIsThePairedEventsRecords) {
  const Diffed Diff =
      DiffJsonl("sleep", Board("", R"({ "sleep": 5 })"), Board("", R"({ "sleep": 3 })"));
  EXPECT_EQ(Diff.ExitCode, 1);
  ASSERT_EQ(Diff.Events.size(), 1u);
  EXPECT_TRUE(Holds(Diff.Events[0], {{"a", {{"event_index", 1}, {"label", "sleep S5"}}},
                                     {"b", {{"event_index", 1}, {"label", "sleep S3"}}},
                                     {"aligned", "edit-script"}}));
  ASSERT_GE(Diff.Records.size(), 2u);
  for (const Json& Record : Diff.Records) EXPECT_EQ(Record["event_index"], 1);
  auto Begin = [&](const char* Side, int State) {
    for (const Json& Record : Diff.Records) {
      if (Holds(Record, {{"side", Side}, {"at", 0}, {"record", {{"state", State}}}})) return true;
    }
    return false;
  };
  EXPECT_TRUE(Begin("A", 5));
  EXPECT_TRUE(Begin("B", 3));
}

// One extra poll per wait (UIP set once): the six waits of S5 entry with RTC
// wake each add an index write and a read, and nothing else of the event
// differs. In text, each stretch says where it lies in each run.
TEST(CliDiff, ExtraPollsAreJustTheAddedRecords) {
  const std::string A = Board("", R"({ "sleep": 5 })");
  const std::string B = Board(R"("rtc": { "uip_polls": 1 })", R"({ "sleep": 5 })");
  const Diffed Diff = DiffJsonl("polls", A, B);
  EXPECT_EQ(Diff.ExitCode, 1);
  ASSERT_EQ(Diff.Records.size(), 12u);
  size_t SetReads = 0;
  for (const Json& Record : Diff.Records) {
    EXPECT_TRUE(Holds(Record, {{"side", "B"}, {"event_index", 1}})) << Record.dump();
    const Json& Io = Record["record"];
    EXPECT_EQ(Io["kind"], "io");
    if (Io["op"] == "read") {
      // Register A with UIP (bit 7) set, the board's register A being 0.
      EXPECT_TRUE(Holds(Io, {{"port", 0x71}, {"value", 0x80}})) << Io.dump();
      ++SetReads;
    } else {
      EXPECT_TRUE(Holds(Io, {{"port", 0x70}, {"value", 0x0A}})) << Io.dump();
    }
  }
  EXPECT_EQ(SetReads, 6u);
  EXPECT_TRUE(Diff.States.empty());

  const auto Text =
      RunSmmsim({"diff", WriteScenario("polls-a.json", A), WriteScenario("polls-b.json", B)});
  EXPECT_EQ(Text.ExitCode, 1);
  const std::vector<std::string> Shown = Lines(Text.Out);
  ASSERT_EQ(Shown.size(), 2u + 2u + 6u * 3u) << Text.Out;
  EXPECT_EQ(Shown[3], "=== event 1: sleep S5 ===");
  for (size_t Stretch = 0; Stretch < 6; ++Stretch) {
    const size_t At = 4 + 3 * Stretch;
    EXPECT_TRUE(std::regex_search(Shown[At], std::regex(R"(^@@ A none at \d+, B \d+\.\.\d+ @@$)")))
        << Shown[At];
    EXPECT_EQ(Shown[At + 1].rfind("+ io ", 0), 0u) << Shown[At + 1];
    EXPECT_EQ(Shown[At + 2].rfind("+ io ", 0), 0u) << Shown[At + 2];
  }
}

// Another PCH kind in text: the record lines as the text trace shows them,
// and PchSetup's rows as the state text shows them.
TEST(CliDiff, TextShowsRecordsAsTheTraceAndRowsAsTheState) {
  const std::string Sleep = R"({ "sleep": 5 })";
  const auto Run = RunSmmsim(
      {"diff",
       WriteScenario("kind-text-a.json", Board(R"("lpc": { "device_id": "0xA2D1" })", Sleep)),
       WriteScenario("kind-text-b.json", Board(R"("lpc": { "device_id": "0x9D41" })", Sleep))});
  EXPECT_EQ(Run.ExitCode, 1);
  const std::vector<std::string> Shown = Lines(Run.Out);
  auto Has = [&Shown](const std::string& Pattern) {
    for (const std::string& Line : Shown) {
      if (std::regex_match(Line, std::regex(Pattern))) return true;
    }
    return false;
  };
  EXPECT_TRUE(Has(R"(=== event 0: boot ===)")) << Run.Out;
  EXPECT_TRUE(Has(R"(- mmio read16  0x600F8002 PCH_LPC_DEVICE_ID +-> 0xA2D1)")) << Run.Out;
  EXPECT_TRUE(Has(R"(\+ mmio read16  0x600F8002 PCH_LPC_DEVICE_ID +-> 0x9D41)")) << Run.Out;
  EXPECT_TRUE(Has(R"(=== state ===)")) << Run.Out;
  EXPECT_TRUE(Has(R"(- pch_setup 0x009D\.\.0x00AC 8 × 16-bit.*: 625 ×8)")) << Run.Out;
  EXPECT_TRUE(Has(R"(\+ pch_setup 0x009D\.\.0x00AC 8 × 16-bit.*: 625 ×3, 0 ×5)")) << Run.Out;
}

// Runs that are the same exit 0 and print nothing past the header, in every
// output form and under the emulated engine too.
TEST(CliDiff, SameRunsPrintTheHeaderAlone) {
  const std::string Text = Board("", R"({ "sw_smi": "0xA0" }, { "sleep": 5 })");
  const std::string A = WriteScenario("same-a.json", Text);
  const std::string B = WriteScenario("same-b.json", Text);
  struct Case {
    std::vector<std::string> Options;
    std::vector<std::string> Expected;
  };
  const std::string JsonHeader = Json{{"kind", "diff"}, {"a", A}, {"b", B}}.dump();
  const std::vector<Case> Cases{
      {{}, {"--- A " + A, "+++ B " + B}},
      {{"--trace", "jsonl"}, {JsonHeader}},
      {{"--trace", "none"}, {}},
      {{"--engine", "emulated"}, {"--- A " + A, "+++ B " + B}},
  };
  for (const Case& One : Cases) {
    std::vector<std::string> Arguments{"diff", A, B};
    Arguments.insert(Arguments.end(), One.Options.begin(), One.Options.end());
    const auto Run = RunSmmsim(Arguments);
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_EQ(Lines(Run.Out), One.Expected);
    EXPECT_EQ(Run.Err, "");
  }
}

// Two clocks whose polls read different values, a thousand per wait: too
// many records to align, so they are paired side by side, as the output
// says, and the text stays short by printing each repeat once.
TEST(CliDiff, TooManyRecordsToAlignArePairedSideBySideAndSaySo) {
  auto Clock = [](const char* RegisterA) {
    return Board(std::string(R"("rtc": { "uip_polls": 1000, "registers": { "10": ")") + RegisterA +
                     R"(", "11": "0x02" } })",
                 R"({ "sleep": 5 })");
  };
  const std::string A = WriteScenario("clock-a.json", Clock("0x26"));
  const std::string B = WriteScenario("clock-b.json", Clock("0x27"));
  const auto Jsonl = RunSmmsim({"diff", A, B, "--trace", "jsonl"});
  EXPECT_EQ(Jsonl.ExitCode, 1);
  size_t Records = 0;
  for (const Json& Line : JsonLines(Jsonl.Out)) {
    if (Line["kind"] == "diff-event") EXPECT_EQ(Line["aligned"], "side-by-side");
    if (Line["kind"] != "diff-record") continue;
    ++Records;
    EXPECT_TRUE(Holds(Line["record"], {{"port", 0x71}, {"op", "read"}})) << Line.dump();
  }
  EXPECT_EQ(Records, 2u * 6u * 1001u) << "every poll of every wait, on both sides";

  const auto Text = RunSmmsim({"diff", A, B});
  EXPECT_EQ(Text.ExitCode, 1);
  EXPECT_NE(Text.Out.find("too many records between the common start and end to align them"),
            std::string::npos)
      << Text.Out;
  EXPECT_NE(Text.Out.find("shown side by side"), std::string::npos);
  EXPECT_NE(Text.Out.find("    ... the 2 lines above 999 more times"), std::string::npos);
  EXPECT_LT(Lines(Text.Out).size(), 50u) << Text.Out;
}

// Bad input exits 2 before anything runs, with one line on stderr that names
// the file and what was expected.
TEST(CliDiff, BadInputIsRefusedWithOneLine) {
  const std::string Good = WriteScenario("good.json", Board("", R"({ "sleep": 5 })"));
  const std::string Bad = WriteScenario("bad.json", R"({ "events": [ { "sleep": 2 } ] })");
  const std::string Missing = clitest::ScratchPath("missing.json");
  struct Case {
    std::vector<std::string> Arguments;
    std::string Says;
  };
  const std::vector<Case> Cases{
      {{"diff", Good}, "B is required"},
      {{"diff", Good, Missing}, Missing + ": expected a readable scenario file"},
      {{"diff", Bad, Good}, Bad + ": events[0].sleep: expected 1, 3, 4 or 5, got 2"},
      {{"diff", Good, Good, "--summary"}, "--summary is not an option of diff"},
      {{"diff", Good, Good, Good}, "expected two scenario files, A and B, got 3"},
      {{"diff", Good, Good, "--set", "platform.lpc.device_id=0x1FFFF"},
       "platform.lpc.device_id: expected a 16-bit value"},
      {{"diff", Good, Good, "--stat", "-u"}, "expected one of them"},
      {{"diff", Good, Good, "-u", "--trace", "jsonl"}, "--unified compares the text output"},
      {{"diff", Good, Good, "--stat", "--trace", "none"}, "--trace none prints nothing"},
  };
  for (const Case& One : Cases) {
    const auto Run = RunSmmsim(One.Arguments);
    EXPECT_EQ(Run.ExitCode, 2) << One.Says;
    EXPECT_EQ(Run.Out, "") << One.Says;
    EXPECT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
    EXPECT_NE(Run.Err.find(One.Says), std::string::npos) << Run.Err;
  }
}

// The shipped pair: the same board with two PCH kinds.
const std::string kPairA = clitest::ExamplePath("diff/board.json");
const std::string kPairB = clitest::ExamplePath("diff/board-9d41.json");

// --stat counts what the full form lists: per event the records only each
// run has, per state field its differences; -q prints nothing at all.
TEST(CliDiff, StatCountsWhatTheFullFormListsAndQuietPrintsNothing) {
  const auto Full = RunSmmsim({"diff", kPairA, kPairB, "--trace", "jsonl"});
  size_t OnlyA = 0, OnlyB = 0, SetupRows = 0;
  for (const Json& Record : JsonLines(Full.Out)) {
    if (Record["kind"] == "diff-record") ++(Record["side"] == "A" ? OnlyA : OnlyB);
    if (Record["kind"] == "diff-state" && Record["field"] == "pch_setup") ++SetupRows;
  }
  const auto Stat = RunSmmsim({"diff", kPairA, kPairB, "--stat"});
  EXPECT_EQ(Stat.ExitCode, 1);
  EXPECT_EQ(Stat.Out, "--- A " + kPairA + "\n+++ B " + kPairB + "\nevent 0: boot: -" +
                          std::to_string(OnlyA) + " +" + std::to_string(OnlyB) +
                          " records\nstate pch_setup: " + std::to_string(SetupRows) +
                          " differences\n");
  const auto StatJsonl =
      JsonLines(RunSmmsim({"diff", kPairA, kPairB, "--stat", "--trace", "jsonl"}).Out);
  ASSERT_EQ(StatJsonl.size(), 3u);
  EXPECT_EQ(StatJsonl[1]["kind"], "diff-stat-event");
  EXPECT_EQ(StatJsonl[1]["only_a"], OnlyA);
  EXPECT_EQ(StatJsonl[1]["only_b"], OnlyB);
  EXPECT_EQ(
      StatJsonl[2],
      (Json{{"kind", "diff-stat-state"}, {"field", "pch_setup"}, {"differences", SetupRows}}));

  for (const std::string Quiet : {"-q", "--quiet"}) {
    const auto Differ =
        RunSmmsim({"diff", kPairA, kPairB, Quiet, "--set", R"(platform.pci.absent=["0:28:4"])"});
    EXPECT_EQ(Differ.ExitCode, 1);
    EXPECT_EQ(Differ.Out + Differ.Err, "") << "no output and no notes";
    const auto Same = RunSmmsim({"diff", kPairA, kPairA, Quiet});
    EXPECT_EQ(Same.ExitCode, 0);
    EXPECT_EQ(Same.Out + Same.Err, "");
  }
}

// Each run's notes, as a run of it alone prints them, named by its side;
// the text forms only, as for a single run.
TEST(CliDiff, EachRunsNotesAreSaidWithItsSide) {
  const std::string Absent = R"(platform.pci.absent=["0:28:4"])";
  const auto Run = RunSmmsim({"diff", kPairA, kPairA, "--set", Absent});
  EXPECT_EQ(Run.ExitCode, 0);
  const std::string Note = ": platform.pci.absent[0] 0:28:4 was never read\n";
  EXPECT_EQ(Run.Err, "note: A " + kPairA + Note + "note: B " + kPairA + Note);
  EXPECT_EQ(RunSmmsim({"diff", kPairA, kPairB, "--set", Absent, "-u"}).Err,
            "note: A " + kPairA + Note + "note: B " + kPairB + Note);
  EXPECT_EQ(RunSmmsim({"diff", kPairA, kPairA, "--set", Absent, "--trace", "jsonl"}).Err, "");
}

// --unified is read by what reads unified diffs: patch turns A's output into
// B's (a changed value, extra polls, an extra event). Runs that are the same
// print nothing.
TEST(CliDiff, UnifiedFormIsAPatchFromOneRunToTheOther) {
  const std::string Board = clitest::ReadFile(kPairA);
  struct Pair {
    const char* Name;
    std::string B;  // the second scenario's file
  } Pairs[] = {
      {"pch-kind", kPairB},
      {"polls", ""},  // below
      {"extra-event", WriteScenario("unified-event.json",
                                    std::regex_replace(Board, std::regex(R"(\{ "sleep": 5 \})"),
                                                       R"({ "sw_smi": "0xA0" }, { "sleep": 5 })"))},
  };
  // The stuck clock of "polls": three polls more in each wait.
  Pairs[1].B = WriteScenario("unified-polls.json",
                             std::regex_replace(Board, std::regex(R"("platform": \{)"),
                                                R"("platform": { "rtc": { "uip_polls": 3 },)"));
  for (const Pair& Each : Pairs) {
    const auto Diffed = RunSmmsim({"diff", kPairA, Each.B, "-u"});
    ASSERT_EQ(Diffed.ExitCode, 1) << Each.Name << ": " << Diffed.Err;
    EXPECT_EQ(Diffed.Out.rfind("--- " + kPairA + "\n+++ " + Each.B + "\n@@ -", 0), 0u) << Each.Name;
    const std::string Patched = clitest::ScratchPath(std::string("unified-") + Each.Name + ".txt");
    clitest::WriteFile(Patched, RunSmmsim({kPairA, "--state"}).Out);
    const std::string Patch = clitest::ScratchPath(std::string("unified-") + Each.Name + ".diff");
    clitest::WriteFile(Patch, Diffed.Out);
    const auto Applied = clitest::RunProgram({PATCH_EXECUTABLE, "-s", Patched, Patch});
    EXPECT_EQ(Applied.ExitCode, 0) << Each.Name << ": " << Applied.Out << Applied.Err;
    EXPECT_EQ(clitest::ReadFile(Patched), RunSmmsim({Each.B, "--state"}).Out) << Each.Name;
  }
  const auto Same = RunSmmsim({"diff", kPairA, kPairA, "-u"});
  EXPECT_EQ(Same.ExitCode, 0);
  EXPECT_EQ(Same.Out, "");
}

// diff --help names every option diff takes.
TEST(CliDiff, HelpListsEveryOption) {
  const auto Help = RunSmmsim({"diff", "--help"});
  EXPECT_EQ(Help.ExitCode, 0);
  for (const char* Option : {"--trace", "--color", "--engine", "--image", "--set", "--stat",
                             "-u,--unified", "-q,--quiet"}) {
    EXPECT_NE(Help.Out.find(Option), std::string::npos) << Option;
  }
}

// Colour only where asked, and nothing but colour: without the sequences the
// output is the plain one, byte for byte.
TEST(CliDiff, ColorPaintsTheSidesAndChangesNothingElse) {
  for (const std::string Form : {"--trace=text", "-u", "--stat"}) {
    const std::string Plain = RunSmmsim({"diff", kPairA, kPairB, Form}).Out;
    const std::string Shown = RunSmmsim({"diff", kPairA, kPairB, Form, "--color", "always"}).Out;
    EXPECT_NE(Shown.find("\x1b[31m-"), std::string::npos) << Form;
    EXPECT_NE(Shown.find("\x1b[32m+"), std::string::npos) << Form;
    EXPECT_EQ(std::regex_replace(Shown, std::regex("\x1b\\[[0-9;]*m"), ""), Plain) << Form;
    EXPECT_EQ(RunSmmsim({"diff", kPairA, kPairB, Form, "--color", "never"}).Out, Plain) << Form;
  }
}

}  // namespace
