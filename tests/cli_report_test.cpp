// smmsim report through the real binary: the page's numbers are those of the
// jsonl and text outputs of the same run (the bars are the summaries, the
// cells the state's bytes, the table rows the records folded as the text
// trace folds them, the origin counts the state text's row marks); the
// two-run form marks exactly the bytes and fields that differ; --set-a and
// --set-b change one side in diff and report alike; bad input and a page
// that may not be written are refused before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "smmsim/printing/RecordRows.h"
#include "tests/cli_report_fixture.h"
#include "tests/cli_smmsim_fixture.h"

namespace {

using clitest::ExamplePath;
using clitest::JsonLines;
using clitest::Lines;
using clitest::ReadFile;
using clitest::RunSmmsim;
using clitest::ScratchPath;
using clitest::WriteScenario;
using Json = nlohmann::ordered_json;
using namespace reporttest;

// A board on which S3 entry reads a port nothing decodes: a violation.
constexpr const char* kViolationScenario = R"({
  "platform": { "private_config": [ { "port_id": "0xEF", "offset": "0x2778", "value": "0x041F" } ] },
  "events": [ { "sleep": 3 } ] })";

struct PageCase {
  std::string Name;
  std::vector<std::string> Scenario;  // the scenario's arguments: a file and --set options
};

void PrintTo(const PageCase& Case, std::ostream* Out) { *Out << Case.Name; }

std::vector<PageCase> PageCases() {
  return {
      {"DefaultBoard", {}},
      {"StuckClock", {"--set", "platform.rtc.uip_polls=-1"}},
      {"ShortUipWaits", {"--set", "platform.rtc.uip_polls=3"}},
      {"S3AbsentFunctions", {ExamplePath("s3-absent-functions.json")}},
      {"AcpiEnableDisable", {ExamplePath("acpi-enable-disable.json")}},
      {"MissingDispatcher", {ExamplePath("startup-missing-dispatcher.json")}},
      {"Violation", {WriteScenario("report-violation.json", kViolationScenario)}},
  };
}

class ReportPage : public testing::TestWithParam<PageCase> {};

// The bars, the cells and the table rows of the page against the jsonl and the
// text trace of the same scenario.
TEST_P(ReportPage, HoldsTheNumbersOfTheJsonlAndTextOfTheSameRun) {
  const PageCase& Case = GetParam();
  const Page Made = MakePage(Case.Name, Case.Scenario);
  std::vector<std::string> Jsonl = Case.Scenario;
  for (const char* Word : {"--trace", "jsonl", "--summary", "--state"}) Jsonl.push_back(Word);
  const auto Run = RunSmmsim(Jsonl);
  ASSERT_EQ(Made.ExitCode, Run.ExitCode) << Made.Err;
  const std::vector<Json> Records = JsonLines(Run.Out);
  ASSERT_FALSE(Records.empty());
  const Json& State = Records.back();

  // One bar per event, each the summary record of its event.
  std::vector<Json> Summaries;
  for (const Json& Record : Records) {
    if (Record["kind"] == "summary") Summaries.push_back(Record);
  }
  const std::vector<Element> Bars = Elements(Made.Html, "g", "event-bar");
  ASSERT_EQ(Bars.size(), Summaries.size());
  for (size_t I = 0; I < Bars.size(); ++I) {
    const Json& Summary = Summaries[I];
    const Element& Bar = Bars[I];
    EXPECT_EQ(Bar.At("data-event-index"), Summary["event_index"].dump());
    EXPECT_EQ(Bar.At("data-model-us"), Summary["model_us"].dump());
    EXPECT_EQ(Bar.At("data-over-limit"), Summary["over_limit"].dump());
    EXPECT_EQ(Bar.At("data-io-read"), Summary["io"]["read"].dump());
    EXPECT_EQ(Bar.At("data-io-write"), Summary["io"]["write"].dump());
    EXPECT_EQ(Bar.At("data-mmio-read"), Summary["mmio"]["read"].dump());
    EXPECT_EQ(Bar.At("data-mmio-write"), Summary["mmio"]["write"].dump());
    EXPECT_EQ(Bar.At("data-calls"), Summary["calls"].dump());
    EXPECT_EQ(Bar.At("data-cpuid"), Summary["cpuid"].dump());
  }

  // Every byte a cell, in offset order, holding the state's value.
  for (const auto& [Map, Key] :
       {std::pair{"pch-setup-map", "pch_setup"}, std::pair{"server-setup-map", "server_setup"}}) {
    const auto Bytes = smmsim::RecordBytes(State[Key].get<std::string>());
    ASSERT_TRUE(Bytes);
    const std::vector<Element> Cells = MapCells(Made.Html, Map);
    ASSERT_EQ(Cells.size(), Bytes->size()) << Map;
    for (size_t At = 0; At < Cells.size(); ++At) {
      ASSERT_EQ(Cells[At].At("data-offset"), std::to_string(At)) << Map;
      ASSERT_EQ(Cells[At].At("data-value"), std::to_string((*Bytes)[At])) << Map << " " << At;
    }
  }

  // Each event's rows: records of jsonl at their places, with their registers;
  // the rows and repeat notes together as many as the text trace's lines.
  std::vector<std::vector<Json>> Events;
  for (const Json& Record : Records) {
    if (Record["kind"] == "begin") Events.emplace_back();
    if (!Events.empty() && Record["kind"] != "summary" && Record["kind"] != "state") {
      Events.back().push_back(Record);
    }
  }
  const std::vector<EventTable> Tables = EventTables(Made.Html);
  ASSERT_EQ(Tables.size(), Events.size());
  const std::vector<size_t> TextLines = TextTraceLinesPerEvent(RunSmmsim(Case.Scenario).Out);
  ASSERT_EQ(TextLines.size(), Events.size());
  for (size_t Event = 0; Event < Events.size(); ++Event) {
    const EventTable& Table = Tables[Event];
    uint64_t Covered = 0;
    for (const TableRow& Row : Table.Rows) {
      if (Row.Repeat) {
        Covered += Row.Period * Row.Times;
        continue;
      }
      ++Covered;
      ASSERT_LT(Row.At, Events[Event].size());
      const Json& Record = Events[Event][Row.At];
      EXPECT_EQ(Row.Kind, Record["kind"].get<std::string>()) << "event " << Event << " #" << Row.At;
      EXPECT_EQ(Row.Register, Record.value("register", "")) << "event " << Event << " #" << Row.At;
    }
    EXPECT_EQ(Covered + 2, Events[Event].size()) << "event " << Event;  // begin and end aside
    EXPECT_EQ(Table.Rows.size(), TextLines[Event]) << "event " << Event;
  }
}

// The cells of each origin as many as the state text's row marks say, and
// the legend's counts those of the cells.
TEST_P(ReportPage, CountsOfPchSetupCellsByOriginAreTheStateTexts) {
  const PageCase& Case = GetParam();
  const Page Made = MakePage(Case.Name + "-origins", Case.Scenario);
  std::vector<std::string> StateText = Case.Scenario;
  StateText.push_back("--state");
  const OriginCounts Expected = OriginCountsOfStateText(RunSmmsim(StateText).Out);
  const OriginCounts Cells = OriginCountsOfCells(MapCells(Made.Html, "pch-setup-map"));
  EXPECT_EQ(Cells, Expected);
  EXPECT_EQ(LegendCounts(Made.Html, "pch-setup-map"), Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportPage, testing::ValuesIn(PageCases()),
                         [](const auto& Info) { return Info.param.Name; });

// A board without Setup, so that PchSetup holds the defaults of the PCH kind.
std::string NoSetupBoard(const std::string& DeviceId) {
  return R"({ "platform": { "lpc": { "device_id": ")" + DeviceId + R"(" } },
  "firmware": { "variables": [
    { "name": "ServerSetup", "size": 611, "bytes": { "95": 1, "96": 6, "97": 30 } } ] },
  "events": [ { "sleep": 5 } ] })";
}

// Two PCH kinds: the cells marked in each map are the bytes in which the two
// states differ, the page counts the state fields diff counts, and each
// side's name says which it is.
TEST(ReportTwoRuns, MarksTheBytesAndFieldsThatDiffer) {
  const std::string A = WriteScenario("report-kind-a.json", NoSetupBoard("0xA2D1"));
  const std::string B = WriteScenario("report-kind-b.json", NoSetupBoard("0xA145"));
  const Page Made = MakePage("two-kinds", {A, B});
  ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
  auto StateOf = [](const std::string& File) {
    return JsonLines(RunSmmsim({File, "--trace", "none", "--state"}).Out).back();
  };
  const Json StateA = StateOf(A), StateB = StateOf(B);
  const auto BytesA = smmsim::RecordBytes(StateA["pch_setup"].get<std::string>());
  const auto BytesB = smmsim::RecordBytes(StateB["pch_setup"].get<std::string>());
  std::vector<size_t> Differing;
  for (size_t At = 0; At < BytesA->size(); ++At) {
    if ((*BytesA)[At] != (*BytesB)[At]) Differing.push_back(At);
  }
  ASSERT_FALSE(Differing.empty());
  const std::vector<Element> Cells = MapCells(Made.Html, "pch-setup-map");
  ASSERT_EQ(Cells.size(), 2 * BytesA->size());  // A's map, then B's
  for (size_t Side = 0; Side < 2; ++Side) {
    std::vector<size_t> Marked;
    for (size_t At = 0; At < BytesA->size(); ++At) {
      if (Cells[Side * BytesA->size() + At].HasClass("differs")) Marked.push_back(At);
    }
    EXPECT_EQ(Marked, Differing) << (Side == 0 ? "A" : "B");
  }
  const auto Diffed = RunSmmsim({"diff", A, B, "--trace", "jsonl"});
  size_t StateRecords = 0;
  for (const Json& Record : JsonLines(Diffed.Out)) StateRecords += Record["kind"] == "diff-state";
  const std::smatch Found = FirstMatch(Made.Html, R"re(Final states: (\d+) fields? differ)re");
  ASSERT_FALSE(Found.empty());
  EXPECT_EQ(std::stoul(Found[1]), StateRecords);
  EXPECT_NE(Made.Html.find("<h3>A " + A + "</h3>"), std::string::npos);
  EXPECT_NE(Made.Html.find("<h3>B " + B + "</h3>"), std::string::npos);
}

// One scenario with a side changed stands beside itself, that side named by
// its change; the run of the other side is the scenario as it is.
TEST(ReportTwoRuns, OneScenarioWithOneSideChangedStandsBesideItself) {
  const Page Made = MakePage("beside-itself", {"--set-b", "platform.rtc.uip_polls=-1"});
  ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
  EXPECT_NE(Made.Html.find("<h3>A default board as it is</h3>"), std::string::npos);
  EXPECT_NE(Made.Html.find("<h3>B default board platform.rtc.uip_polls=-1</h3>"),
            std::string::npos);
  const std::vector<Element> Bars = Elements(Made.Html, "g", "event-bar");
  ASSERT_EQ(Bars.size(), 4u);
  EXPECT_EQ(Bars[1].At("data-over-limit"), "false");
  EXPECT_EQ(Bars[3].At("data-over-limit"), "true");
  EXPECT_EQ(Bars[3].At("data-flags"), "over stuck");
}

// Violations and notes lead the page; the exit status is the run's.
TEST(ReportFindings, ViolationsAndNotesStandAtTheTop) {
  const Page Made =
      MakePage("findings", {WriteScenario("report-findings.json", kViolationScenario)});
  EXPECT_EQ(Made.ExitCode, 1);
  const size_t Violation =
      Made.Html.find("<li class=\"violation\">violation in event 1 (sleep S3)");
  ASSERT_NE(Violation, std::string::npos);
  EXPECT_LT(Violation, Made.Html.find("id=\"pch-setup\""));
  const Page Clean = MakePage("findings-default", {});
  EXPECT_EQ(Clean.ExitCode, 0);
  for (const std::string& Note : Lines(RunSmmsim({"--trace", "none"}).Err)) {
    EXPECT_NE(Clean.Html.find("<li class=\"note\">" + Note + "</li>"), std::string::npos) << Note;
  }
}

// --set-a and --set-b change one side, after every --set; the same options
// for diff as for report.
TEST(CompareOneSide, SetAAndSetBChangeOneSideAfterSet) {
  const std::string Board = ExamplePath("acpi-enable-disable.json");
  auto Diff = [&](std::vector<std::string> Options) {
    std::vector<std::string> Arguments = {"diff", Board, Board, "--trace", "jsonl"};
    Arguments.insert(Arguments.end(), Options.begin(), Options.end());
    return RunSmmsim(Arguments);
  };
  EXPECT_EQ(Diff({}).ExitCode, 0);
  EXPECT_EQ(Diff({"--set", "platform.pm.gpe0_en=0x10"}).ExitCode, 0);
  EXPECT_EQ(
      Diff({"--set-a", "platform.pm.gpe0_en=0x10", "--set-b", "platform.pm.gpe0_en=0x10"}).ExitCode,
      0);
  for (const auto& [Options, A, B] :
       {std::tuple{std::vector<std::string>{"--set-b", "platform.pm.gpe0_en=0x10"}, 0, 16},
        {std::vector<std::string>{"--set-a", "platform.pm.gpe0_en=0x10"}, 16, 0},
        {std::vector<std::string>{"--set", "platform.pm.gpe0_en=0x10", "--set-a",
                                  "platform.pm.gpe0_en=0x20"},
         32, 16}}) {
    const auto Run = Diff(Options);
    EXPECT_EQ(Run.ExitCode, 1) << Run.Err;
    const std::vector<Json> Matches =
        clitest::Matching(JsonLines(Run.Out), {{"kind", "diff-state"}, {"field", "pm.gpe0_en"}});
    ASSERT_EQ(Matches.size(), 1u) << Options.back();
    EXPECT_EQ(Matches[0]["a"], A);
    EXPECT_EQ(Matches[0]["b"], B);
  }
  const auto Help = [](const char* Command) { return RunSmmsim({Command, "--help"}).Out; };
  for (const char* Command : {"diff", "report"}) {
    EXPECT_NE(Help(Command).find("--set-a"), std::string::npos) << Command;
    EXPECT_NE(Help(Command).find("--set-b"), std::string::npos) << Command;
  }
  const auto Bad = Diff({"--set-b", "platform.pm.nothing=1"});
  EXPECT_EQ(Bad.ExitCode, 2);
  EXPECT_NE(Bad.Err.find("platform.pm.nothing"), std::string::npos) << Bad.Err;
}

struct Refused {
  std::string Name;
  std::vector<std::string> Arguments;  // after "report"; OUT stands for the page's path
  std::string Says;
};

void PrintTo(const Refused& Case, std::ostream* Out) { *Out << Case.Name; }

class ReportRefuses : public testing::TestWithParam<Refused> {};

// Refused in one line before anything runs; the file -o names is left as it
// was and nothing is left beside it.
TEST_P(ReportRefuses, BeforeAnythingRuns) {
  const Refused& Case = GetParam();
  const std::filesystem::path Folder = ScratchPath("report-refused-" + Case.Name);
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  const std::string Scenario = (Folder / "board.json").string();
  clitest::WriteFile(Scenario, "{}");
  const std::string Out = (Folder / "page.html").string();
  clitest::WriteFile(Out, "as it was");
  std::vector<std::string> Arguments = {"report"};
  for (const std::string& Word : Case.Arguments) {
    Arguments.push_back(Word == "OUT" ? Out : Word == "SCENARIO" ? Scenario : Word);
  }
  const auto Run = RunSmmsim(Arguments);
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(Run.Out, "");
  EXPECT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
  EXPECT_NE(Run.Err.find(Case.Says), std::string::npos) << Run.Err;
  EXPECT_EQ(ReadFile(Out), "as it was");
  size_t Entries = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) Entries += Entry.exists();
  EXPECT_EQ(Entries, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportRefuses,
    testing::Values(
        Refused{"ThreeScenarios",
                {"SCENARIO", "SCENARIO", "SCENARIO", "-o", "OUT"},
                "expected at most two scenario files"},
        Refused{"PageOntoItsInput", {"SCENARIO", "-o", "SCENARIO"}, "must not replace an input"},
        Refused{"PageOntoAFolder", {"SCENARIO", "-o", "/tmp"}, "not a regular file but a folder"},
        Refused{"PageOntoADevice", {"SCENARIO", "-o", "/dev/null"}, "a character device"},
        Refused{"PageInNoFolder",
                {"SCENARIO", "-o", "/nonexistent/page.html"},
                "cannot write: No such file or directory; no page was written"},
        Refused{"EmptyOutput", {"SCENARIO", "-o", ""}, "empty argument"},
        Refused{"TraceOption",
                {"SCENARIO", "--trace", "jsonl", "-o", "OUT"},
                "--trace is not an option of report"},
        Refused{
            "SummaryOption", {"--summary", "-o", "OUT"}, "--summary is not an option of report"},
        Refused{"BothStandardInput", {"-", "-", "-o", "OUT"}, "at most one of A and B to be -"},
        Refused{"BadScenario",
                {"SCENARIO", "--set", "platform.nothing=1", "-o", "OUT"},
                "platform.nothing"}),
    [](const auto& Info) { return Info.param.Name; });

// Written whole: the page in place of the file, nothing left beside it;
// standard output holds the same page.
TEST(ReportOutput, ReplacesTheFileWholeAndLeavesNothingBeside) {
  const std::filesystem::path Folder = ScratchPath("report-output");
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  const std::filesystem::path Out = Folder / "page.html";
  clitest::WriteFile(Out, "old");
  const auto Run = RunSmmsim({"report", "-o", Out.string()});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  EXPECT_EQ(Run.Out, "");
  const std::string Html = ReadFile(Out);
  EXPECT_EQ(Html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(Html.substr(Html.size() - 8), "</html>\n");
  size_t Entries = 0;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) Entries += Entry.exists();
  EXPECT_EQ(Entries, 1u);
  EXPECT_EQ(RunSmmsim({"report"}).Out, Html);
}

// Self-contained: no address the browser would fetch, a policy that forbids
// any, and the pictures in the page itself.
TEST(ReportOutput, FetchesNothing) {
  const std::string Html = RunSmmsim({"report"}).Out;
  EXPECT_EQ(FirstMatch(Html, R"re((src|href)\s*=)re").size(), 0u);
  EXPECT_EQ(Html.find("http://"), std::string::npos);
  EXPECT_EQ(Html.find("https://"), std::string::npos);
  EXPECT_EQ(Html.find("url("), std::string::npos);
  EXPECT_NE(Html.find("content=\"default-src 'none';"), std::string::npos);
}

}  // namespace
