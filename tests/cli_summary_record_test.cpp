// The summary record's line, written field by field for speed, against the
// dump of the same record's object: on boards that reach every kind of row,
// on every example, and on strings that need escaping or replacing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/JsonText.h"
#include "sim/Trace.h"
#include "smmsim/input/DefaultScenario.h"
#include "smmsim/input/KeyOverride.h"
#include "smmsim/input/ScenarioReader.h"
#include "smmsim/printing/EventSummary.h"
#include "smmsim/printing/JsonLine.h"
#include "smmsim/running/ScenarioRun.h"

namespace {

using Json = nlohmann::ordered_json;

// Each summary of the run, written both ways: the written lines, and every
// line where the two differ (with the object's form after it).
struct Written {
  std::vector<std::string> Lines;
  std::vector<std::string> Differences;
};

Written SummariesOf(const smmsim::Scenario& Board) {
  Written Out;
  smmsim::EventSummary Summary(Board.model);
  smmsim::RunScenario(
      Board, {},
      [&](const smmsim::TraceRecord& Record) {
        const smmsim::SummaryRecord* Made = Summary.See(Record);
        if (Made == nullptr) return;
        std::string Line = "prefix kept:";
        smmsim::AppendSummaryJson(*Made, Line);
        Line.erase(0, 12);
        const std::string Dumped = smmsim::JsonLine(Made->Json());
        if (Line != Dumped) Out.Differences.push_back(Line + "\n  object: " + Dumped);
        Out.Lines.push_back(std::move(Line));
      },
      smmsim::StateForm::None);
  return Out;
}

smmsim::Scenario Board(std::string_view Text, const std::vector<std::string>& Sets) {
  std::vector<smmsim::KeyOverride> Overrides;
  for (const std::string& Set : Sets) {
    Overrides.push_back(std::get<smmsim::KeyOverride>(smmsim::ParseKeyOverride("--set", Set)));
  }
  auto Read = smmsim::ParseScenarioWithOverrides(Text, Overrides);
  if (const std::string* Refused = std::get_if<std::string>(&Read)) ADD_FAILURE() << *Refused;
  return std::get<smmsim::Scenario>(Read);
}

// Boards that reach each part of the record: polls that give up and polls
// that end, a model above its limit, every reason, a PCI window, names from
// each table; Shows is text one of the run's summary lines must hold, so that
// the board keeps reaching what it is here for.
struct SummaryBoard {
  const char* Name;
  std::string Text;  // empty: the default board
  std::vector<std::string> Sets;
  std::string Shows;
  friend void PrintTo(const SummaryBoard& Case, std::ostream* Out) { *Out << Case.Name; }
};

const std::string kEveryEvent = R"({ "firmware": { "variables": [
      { "name": "ServerSetup", "bytes": { "81": 1, "95": 1, "96": 6, "97": 30 } },
      { "name": "Setup", "bytes": { "0x089A": "0xFF" } } ] },
    "events": [ { "sleep": 1 }, { "sleep": 3 }, { "sleep": 4 }, { "sleep": 5 },
      { "sleep_raw": { "handle_of": 4, "type": 5 } }, { "sw_smi": "0xA0" },
      { "sw_smi": "0xA1" }, { "sw_smi": "0x42" }, { "power_button": true } ] })";

const std::string kFailedPool = R"({ "firmware": { "fail": ["SmmAllocatePool"] },
    "events": [ { "sw_smi": "0xA0" }, { "power_button": true } ] })";

class SummaryLine : public testing::TestWithParam<SummaryBoard> {};

TEST_P(SummaryLine, IsTheDumpOfItsObject) {
  const SummaryBoard& Case = GetParam();
  const Written Run = SummariesOf(Board(
      Case.Text.empty() ? smmsim::DefaultScenarioText() : std::string_view(Case.Text), Case.Sets));
  ASSERT_FALSE(Run.Lines.empty());
  for (const std::string& Difference : Run.Differences) ADD_FAILURE() << Difference;
  bool Shown = false;
  for (const std::string& Line : Run.Lines) Shown |= Line.find(Case.Shows) != std::string::npos;
  EXPECT_TRUE(Shown) << "no summary holds " << Case.Shows;
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SummaryLine,
    testing::Values(
        SummaryBoard{"DefaultBoard", "", {}, R"("register":"PCR 0xC4:0x31FC R_PCR_RTC_CONTROL")"},
        SummaryBoard{"StuckClock", "", {"platform.rtc.uip_polls=-1"}, R"("then":null)"},
        SummaryBoard{
            "SlowClock", "", {"platform.rtc.uip_polls=3"}, "UIP set every time, then clear"},
        SummaryBoard{"OnePollPerWait", "", {"platform.rtc.uip_polls=1"}, R"("over_limit":true)"},
        SummaryBoard{"EveryEvent", kEveryEvent, {}, "decision table row 11"},
        SummaryBoard{"EveryEventSlowClock",
                     kEveryEvent,
                     {"platform.rtc.uip_polls=4"},
                     "RTC_REGISTER_A] read \u00D7"},
        SummaryBoard{"FailedPool", kFailedPool, {}, "registration stops early"},
        SummaryBoard{"PricedModel",
                     kEveryEvent,
                     {R"(model={"port_io_ns":333,"mmio_ns":7,"protocol_call_ns":1,"limit_us":1})"},
                     R"("limit_us":1})"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// What smmsim runs: every example that reads (refused/ holds those that must not).
TEST(SummaryLineOnFiles, EveryExampleIsTheDumpOfItsObject) {
  size_t Read = 0;
  for (const auto& File : std::filesystem::recursive_directory_iterator(SMMSIM_EXAMPLES)) {
    if (File.path().extension() != ".json" || File.path().parent_path().filename() == "refused") {
      continue;
    }
    auto Board = smmsim::ReadScenarioFile(File.path().string());
    ASSERT_TRUE(std::holds_alternative<smmsim::Scenario>(Board)) << std::get<std::string>(Board);
    const Written Run = SummariesOf(std::get<smmsim::Scenario>(Board));
    EXPECT_FALSE(Run.Lines.empty()) << File.path();
    for (const std::string& Difference : Run.Differences) {
      ADD_FAILURE() << File.path() << ": " << Difference;
    }
    ++Read;
  }
  EXPECT_GT(Read, 5u) << "examples in " << SMMSIM_EXAMPLES;
}

// Strings as the dump writes them, with error_handler_t::replace: escapes,
// raw UTF-8, and bytes that are not UTF-8 (each form the decoder rejects).
TEST(SummaryLineStrings, AreWrittenAsTheDumpWritesThem) {
  const std::string Texts[] = {
      "",
      "plain text",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1F and \x7F and a NUL: ") + '\0' + "!",
      "RTC_DATA_PORT [RTC_REGISTER_A] read \u00D7"
      "50000, UIP set every time",
      "three bytes \u20AC, four bytes \U0001F600, last \U0010FFFF",
      "lone continuation \x80 here",
      "cut short \xE2\x82",
      "cut at the end \xF0\x9F\x98",
      "overlong \xC0\xAF and \xE0\x80\xAF",
      "surrogate \xED\xA0\x80",
      "above U+10FFFF \xF4\x90\x80\x80",
      "lead without end \xFF\xFE",
      "mixed \xC3\xA9 \xC3 \"q\" \xE2\x82\xAC\x80",
  };
  for (const std::string& Text : Texts) {
    std::string Written = "[";
    smmsim::AppendJsonString(Written, Text);
    EXPECT_EQ(Written, "[" + smmsim::JsonLine(Json(Text))) << Json(Text).dump();
  }
}

// The reason carries a violation's text as the board gave it, the status
// any JSON value: fed record by record, as the board would.
TEST(SummaryLineStrings, ViolationTextAndStatusAreWrittenAsTheDumpWritesThem) {
  const Json Statuses[] = {nullptr, "EFI_SUCCESS", 5, Json::array({1, "two"})};
  for (const Json& Status : Statuses) {
    for (const char* What : {"plain", "a \"quoted\" \\ path\n\x1b", "not UTF-8 \xC3\x28 \xA0"}) {
      smmsim::EventSummary Summary(smmsim::ResidencyModel{});
      Summary.See(smmsim::JsonRecord({{"kind", "begin"}, {"event", "sw-smi\t\"odd\""}}));
      Summary.See(smmsim::IoRecord("read", "direct", 8, 0x71, 0x80, std::nullopt));
      Summary.See(smmsim::MmioRecord("write", 32, 0xFEDC0FF8, 1));
      Summary.See(smmsim::JsonRecord({{"kind", "violation"}, {"what", What}}));
      Json End = {{"kind", "end"}, {"event", "sw-smi"}, {"status", Status}};
      if (Status.is_null()) End["aborted"] = true;
      const smmsim::SummaryRecord* Made = Summary.See(smmsim::JsonRecord(End));
      ASSERT_NE(Made, nullptr);
      std::string Line;
      smmsim::AppendSummaryJson(*Made, Line);
      EXPECT_EQ(Line, smmsim::JsonLine(Made->Json()));
    }
  }
}

}  // namespace
