// The report page in a real browser: Debian's Chromium, headless, renders it
// from a file:// address, runs its script, and takes a screenshot. Checked on
// the DOM the browser built: the PchSetup cells of each origin as many as the
// state text's marks say, one bar per event, a stuck clock's bar past the
// limit line, the register filter (taken from the address) hiding what it
// should. Chromium is found as SMMSIM_CHROMIUM names it, else on PATH; the
// tests are skipped, saying so, where there is none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/cli_report_fixture.h"
#include "tests/cli_smmsim_fixture.h"

namespace {

using clitest::JsonLines;
using clitest::ReadFile;
using clitest::RunProgram;
using clitest::RunSmmsim;
using clitest::ScratchPath;
using namespace reporttest;

// A bound on each browser run, so that a browser that hangs fails the test.
constexpr const char* kBrowserSeconds = "120";

std::string OnPath(const std::string& Name) {
  const char* Path = std::getenv("PATH");
  std::string Folders = Path != nullptr ? Path : "/usr/bin:/bin";
  for (size_t Start = 0; Start <= Folders.size();) {
    const size_t End = std::min(Folders.find(':', Start), Folders.size());
    const std::filesystem::path Candidate =
        std::filesystem::path(Folders.substr(Start, End - Start)) / Name;
    if (access(Candidate.c_str(), X_OK) == 0) return Candidate.string();
    Start = End + 1;
  }
  return "";
}

std::string Chromium() {
  const char* Chosen = std::getenv("SMMSIM_CHROMIUM");
  if (Chosen != nullptr && *Chosen != '\0') return Chosen;
  return OnPath("chromium");
}

// Chromium headless on Page (with Fragment after it), with a fresh empty
// profile, and the action's words (--dump-dom, --screenshot=...).
clitest::ProgramRun Browse(const std::string& Page, const std::string& Fragment,
                           const std::vector<std::string>& Action) {
  std::string Profile = ScratchPath("chromium-profile-XXXXXX");
  if (mkdtemp(Profile.data()) == nullptr) return {};
  std::vector<std::string> Words = {OnPath("timeout"),
                                    kBrowserSeconds,
                                    Chromium(),
                                    "--headless",
                                    "--disable-gpu",
                                    "--disable-quic",
                                    "--no-first-run",
                                    "--disable-background-networking",
                                    "--disable-component-update",
                                    "--disable-sync",
                                    "--user-data-dir=" + Profile};
  // Chromium's sandbox will not start as root; anyone else keeps it.
  if (geteuid() == 0) Words.push_back("--no-sandbox");
  Words.insert(Words.end(), Action.begin(), Action.end());
  Words.push_back("file://" + std::filesystem::absolute(Page).string() + Fragment);
  clitest::ProgramRun Run = RunProgram(Words);
  std::error_code Ignored;
  std::filesystem::remove_all(Profile, Ignored);
  return Run;
}

class ReportInBrowser : public testing::Test {
 protected:
  void SetUp() override {
    if (Chromium().empty()) GTEST_SKIP() << "no chromium on PATH and SMMSIM_CHROMIUM unset";
  }
};

// The DOM Chromium built from the page of Arguments: the maps' cells by
// origin, one bar per event with the event's index, and the script's marks.
TEST_F(ReportInBrowser, BuildsTheMapBarsAndTablesOfTheRun) {
  for (const std::vector<std::string>& Arguments :
       {std::vector<std::string>{},
        {clitest::ExamplePath("s3-absent-functions.json")},
        {clitest::ExamplePath("startup-missing-dispatcher.json")}}) {
    const std::string Name =
        Arguments.empty() ? "default" : std::filesystem::path(Arguments[0]).stem().string();
    const Page Made = MakePage("browser-" + Name, Arguments);
    ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
    const auto Dom = Browse(Made.Path, "", {"--dump-dom"});
    ASSERT_EQ(Dom.ExitCode, 0) << Dom.Err;

    std::vector<std::string> StateText = Arguments;
    StateText.push_back("--state");
    EXPECT_EQ(OriginCountsOfCells(MapCells(Dom.Out, "pch-setup-map")),
              OriginCountsOfStateText(RunSmmsim(StateText).Out))
        << Name;

    std::vector<std::string> Jsonl = Arguments;
    for (const char* Word : {"--trace", "jsonl", "--summary"}) Jsonl.push_back(Word);
    std::vector<std::string> Indexes;
    for (const auto& Record : JsonLines(RunSmmsim(Jsonl).Out)) {
      if (Record["kind"] == "summary") Indexes.push_back(Record["event_index"].dump());
    }
    std::vector<std::string> Bars;
    for (const Element& Bar : Elements(Dom.Out, "g", "event-bar")) {
      Bars.push_back(Bar.At("data-event-index"));
    }
    EXPECT_EQ(Bars, Indexes) << Name;
    // The script ran: it counts each event's rows that the filter shows.
    const std::vector<Element> Events = Elements(Dom.Out, "details", "event");
    ASSERT_EQ(Events.size(), Indexes.size()) << Name;
    for (const Element& Event : Events) EXPECT_NE(Event.At("data-shown"), "") << Name;
  }
}

// A stuck clock: its event's bar ends past the limit line, flagged; the
// start-up's bar ends before it.
TEST_F(ReportInBrowser, AStuckClocksBarCrossesTheLimitLine) {
  const Page Made = MakePage("browser-stuck", {"--set", "platform.rtc.uip_polls=-1"});
  ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
  const auto Dom = Browse(Made.Path, "", {"--dump-dom"});
  ASSERT_EQ(Dom.ExitCode, 0) << Dom.Err;
  const std::vector<Element> Lines = Elements(Dom.Out, "line", "limit");
  ASSERT_EQ(Lines.size(), 1u);
  const double Limit = std::stod(Lines[0].At("x1"));
  const std::vector<Element> Bars = Elements(Dom.Out, "rect", "bar");
  ASSERT_EQ(Bars.size(), 2u);
  auto End = [](const Element& Bar) { return std::stod(Bar.At("x")) + std::stod(Bar.At("width")); };
  EXPECT_LT(End(Bars[0]), Limit);
  EXPECT_GT(End(Bars[1]), Limit);
  const std::vector<Element> Groups = Elements(Dom.Out, "g", "event-bar");
  ASSERT_EQ(Groups.size(), 2u);
  EXPECT_TRUE(Groups[1].HasClass("over"));
  EXPECT_EQ(Groups[1].At("data-flags"), "over stuck");
  EXPECT_NE(Dom.Out.find("class=\"flag stuck\""), std::string::npos);
}

// #register=NAME in the address filters the tables as typing it would: only
// the rows of that register stay, and an event without one is closed.
TEST_F(ReportInBrowser, TheFilterKeepsOnlyTheRowsOfTheRegister) {
  const Page Made = MakePage("browser-filter", {});
  ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
  const auto Dom = Browse(Made.Path, "#register=PM1_EN", {"--dump-dom"});
  ASSERT_EQ(Dom.ExitCode, 0) << Dom.Err;
  std::vector<std::string> Kept;
  size_t Hidden = 0;
  for (const char* Kind : {"io", "mmio", "call", "cpuid"}) {
    for (const Element& Row : Elements(Dom.Out, "tr", Kind)) {
      if (Row.Attributes.count("hidden") != 0) {
        ++Hidden;
      } else {
        Kept.push_back(Row.At("data-register"));
      }
    }
  }
  // The read and the write-back of S5 entry's change of PM1_EN.
  EXPECT_EQ(Kept, (std::vector<std::string>{"PM1_EN", "PM1_EN"}));
  EXPECT_GT(Hidden, 100u);
  const std::vector<Element> Events = Elements(Dom.Out, "details", "event");
  ASSERT_EQ(Events.size(), 2u);
  EXPECT_EQ(Events[0].At("data-shown"), "0");
  EXPECT_EQ(Events[0].Attributes.count("open"), 0u);
  EXPECT_EQ(Events[1].At("data-shown"), "2");
}

// A screenshot of the page as the window shows it: a PNG of that size.
TEST_F(ReportInBrowser, TakesAScreenshot) {
  const Page Made = MakePage("browser-screenshot", {});
  ASSERT_EQ(Made.ExitCode, 0) << Made.Err;
  const std::string Png = ScratchPath("report-default-board.png");
  const auto Shot = Browse(Made.Path, "", {"--screenshot=" + Png, "--window-size=1280,1600"});
  ASSERT_EQ(Shot.ExitCode, 0) << Shot.Err;
  const std::string Bytes = ReadFile(Png);
  ASSERT_GE(Bytes.size(), 24u);
  EXPECT_EQ(Bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto Word = [&](size_t At) {
    return (uint32_t{static_cast<uint8_t>(Bytes[At])} << 24) |
           (uint32_t{static_cast<uint8_t>(Bytes[At + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(Bytes[At + 2])} << 8) |
           static_cast<uint8_t>(Bytes[At + 3]);
  };
  EXPECT_EQ(Word(16), 1280u);  // IHDR: width, then height
  EXPECT_EQ(Word(20), 1600u);
}

}  // namespace
