// --summary: per event, the accesses counted, the registers touched, runs of
// identical polls, the status and why, and the modelled SMI time, checked
// against the trace records of the same run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli_smmsim_fixture.h"

namespace {

using clitest::ByEvent;
using clitest::JsonLines;
using clitest::Lines;
using clitest::Matching;
using clitest::RunSmmsim;
using clitest::WriteScenario;
using Json = nlohmann::ordered_json;

// ServerSetup bytes: PmeWakeEnable, RtcWakeEnable and the wake time.
constexpr const char* kPmeWake = "81";
// The offset is kept as text because it is pasted in as a JSON key: kRtcWake gives "95": 1 inside
// the bytes object.
constexpr const char* kRtcWake = "95";

// Builds the scenario by pasting text, so the arguments are JSON fragments: ServerSetupBytes is
// the inside of an object (empty gives {}), Events the inside of an array, and Extra a complete
// "key": value pair without a leading comma. Setup byte 0x089A is set to 0xFF on every board made
// here; a test that needs it unset has to write its own scenario.
std::string Board(const std::string& ServerSetupBytes, const std::string& Events,
                  const std::string& Extra = "") {
  return R"({ "firmware": { "variables": [
      { "name": "ServerSetup", "bytes": {)" +
         ServerSetupBytes + R"(} },
      { "name": "Setup", "bytes": { "0x089A": "0xFF" } } ] },
    "events": [)" +
         Events + "]" + (Extra.empty() ? "" : ", " + Extra) + "}";
}

// Runs the scenario and returns its parsed records, start-up first. The exit code is checked with
// EXPECT because ASSERT cannot be used in a function that returns a value, so after a failed run
// the caller still gets whatever was printed.
std::vector<Json> SummaryRun(const std::string& Name, const std::string& Text,
                             const std::vector<std::string>& More = {}) {
  std::vector<std::string> Arguments{WriteScenario(Name, Text), "--trace", "jsonl", "--summary"};
  Arguments.insert(Arguments.end(), More.begin(), More.end());
  const auto Run = RunSmmsim(Arguments);
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
  return JsonLines(Run.Out);
}

// Every event, start-up included, has exactly one summary record, just before
// its end, whose counts and modelled time are those of its own records.
TEST(CliSummary, OneRecordBeforeEachEndCountingThatEventsRecords) {
  const auto Records = SummaryRun(
      "counts.json",
      Board(std::string("\"") + kRtcWake + "\": 1",
            R"({ "sw_smi": "0xA0" }, { "sleep": 3 }, { "sleep": 5 }, { "sw_smi": "0x42" })"));
  const auto Events = ByEvent(Records);
  // Start-up is event 0, so the four listed events have indexes 1 to 4.
  ASSERT_EQ(Events.size(), 5u);
  for (size_t I = 0; I < Events.size(); ++I) {
    const auto& Event = Events[I];
    // An event holds at least begin, summary and end. With fewer records the unsigned size() - 2
    // could wrap around, and the Body range below could end before it starts.
    ASSERT_GE(Event.size(), 3u);
    const Json& Summary = Event[Event.size() - 2];
    ASSERT_EQ(Summary["kind"], "summary") << "event " << I;
    EXPECT_EQ(Summary["event_index"], I);
    EXPECT_EQ(Summary["event"], Event.front()["event"]);
    EXPECT_EQ(Matching(Event, {{"kind", "summary"}}).size(), 1u);
    EXPECT_EQ(Summary["status"], Event.back()["status"]);

    // Drops begin, summary and end, so the counts below come from the trace records alone and not
    // from the summary being checked.
    const std::vector<Json> Body(Event.begin() + 1, Event.end() - 2);
    const size_t IoReads = Matching(Body, {{"kind", "io"}, {"op", "read"}}).size();
    const size_t IoWrites = Matching(Body, {{"kind", "io"}, {"op", "write"}}).size();
    const size_t MmioReads = Matching(Body, {{"kind", "mmio"}, {"op", "read"}}).size();
    const size_t MmioWrites = Matching(Body, {{"kind", "mmio"}, {"op", "write"}}).size();
    size_t Saves = 0;
    for (const Json& Call : Matching(Body, {{"kind", "call"}})) {
      const std::string Service = Call["service"];
      // rfind with position 0 is a prefix test, and the bool adds 0 or 1. Other services count
      // towards "calls" but add nothing to the modelled time.
      Saves += Service.rfind("PciSave.", 0) == 0 || Service == "BootScriptWrite";
    }
    EXPECT_EQ(Summary["io"], (Json{{"read", IoReads}, {"write", IoWrites}})) << "event " << I;
    EXPECT_EQ(Summary["mmio"], (Json{{"read", MmioReads}, {"write", MmioWrites}}));
    EXPECT_EQ(Summary["calls"], Matching(Body, {{"kind", "call"}}).size());
    uint64_t Touches = 0;
    // Summing over the registers checks that no access is missing from the list or listed twice.
    for (const Json& Register : Summary["registers"]) {
      EXPECT_EQ(Register["accesses"],
                Register["read"].get<uint64_t>() + Register["write"].get<uint64_t>());
      Touches += Register["accesses"].get<uint64_t>();
    }
    EXPECT_EQ(Touches, IoReads + IoWrites + MmioReads + MmioWrites)
        << "every access has a register";
    // Costs are in nanoseconds: 1500 per port access, 300 per MMIO access and 200 per save or
    // boot-script call; dividing by 1000 gives microseconds. The limit is strict: 66 port accesses
    // alone make 99 us and pass, 67 make 100.5 us and are over.
    const double Expected =
        ((IoReads + IoWrites) * 1500.0 + (MmioReads + MmioWrites) * 300.0 + Saves * 200.0) / 1000;
    EXPECT_DOUBLE_EQ(Summary["model_us"].get<double>(), Expected) << "event " << I;
    EXPECT_EQ(Summary["over_limit"], Expected > 100) << "event " << I;
  }
  EXPECT_GT(Events[2][Events[2].size() - 2]["model_us"].get<double>(), 0.0)
      << "S3 entry saves registers through priced protocol calls";
  EXPECT_EQ(Events[4][Events[4].size() - 2]["reason"], "no handler is registered for this event");
}

// The model key replaces the default costs and the limit.
TEST(CliSummary, ModelKeyPricesAccessesAndSetsTheLimit) {
  const std::string Sleep = std::string("\"") + kRtcWake + "\": 1";
  // Both runs use the same board and event, so a difference in model_us can come only from the
  // model key.
  const auto Default = SummaryRun("model-default.json", Board(Sleep, R"({ "sleep": 5 })"));
  const auto Priced = SummaryRun(
      "model-priced.json",
      Board(
          Sleep, R"({ "sleep": 5 })",
          R"("model": { "port_io_ns": 1000, "mmio_ns": 0, "protocol_call_ns": "0x0", "limit_us": 40 })"));
  const Json Before = Matching(Default, {{"kind", "summary"}, {"event_index", 1}}).at(0);
  const Json After = Matching(Priced, {{"kind", "summary"}, {"event_index", 1}}).at(0);
  const uint64_t Io = After["io"]["read"].get<uint64_t>() + After["io"]["write"].get<uint64_t>();
  // At 1000 ns per port access and nothing for the rest, the modelled microseconds equal the
  // number of port accesses: 12 accesses would give 12.0.
  EXPECT_DOUBLE_EQ(After["model_us"].get<double>(), static_cast<double>(Io));
  EXPECT_EQ(After["over_limit"], Io > 40);
  EXPECT_EQ(After["limit_us"], 40);
  EXPECT_EQ(Before["limit_us"], 100);
  EXPECT_NE(Before["model_us"], After["model_us"]);
}

// The default board's S5 entry with one UIP poll per wait models above
// 100 us; without polls it stays below.
TEST(CliSummary, DefaultBoardS5EntryWithOnePollPerWaitIsFlagged) {
  for (int Polls : {0, 1}) {
    // Written out instead of calling Board, which would also set the Setup byte. Without it this
    // S5 entry takes row 8; the S5RtcAfterG3 case below, with RTC wake on through Board, takes row
    // 7.
    const std::string Text = R"({ "platform": { "rtc": { "uip_polls": )" + std::to_string(Polls) +
                             R"( } }, "firmware": { "variables": [ { "name": "ServerSetup",
        "bytes": { "95": 1, "96": 6, "97": 30 } } ] }, "events": [ { "sleep": 5 } ] })";
    const auto Run = RunSmmsim({WriteScenario("s5-polls.json", Text), "--summary"});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    const auto Out = Lines(Run.Out);
    // Finds the end line of the sleep in the text output. If there is none, End stops at
    // Out.size() and the ASSERT below fails before Out[End + 1] is read.
    size_t End = 0;
    while (End < Out.size() && Out[End].rfind("--- end of sleep S5", 0) != 0) ++End;
    ASSERT_LT(End + 1, Out.size()) << "the summary block follows the end line";
    EXPECT_EQ(Out[End + 1], "--- summary of event 1");
    std::string Block;
    // The sleep is the last event, so the rest of the output belongs to its summary and start-up's
    // cannot satisfy the searches.
    for (size_t I = End + 1; I < Out.size(); ++I) Block += Out[I] + "\n";
    EXPECT_NE(Block.find("model_us"), std::string::npos) << Block;
    EXPECT_EQ(Block.find("ABOVE 100 us") != std::string::npos, Polls == 1) << Block;
    EXPECT_NE(Block.find("EFI_INVALID_PARAMETER: decision table row 8"), std::string::npos)
        << Block;
  }
}

// A wait whose register never changes is one line with its count; a wait
// that ends says with what.
TEST(CliSummary, RunsOfIdenticalPollsAreCollapsedWithTheirCount) {
  const std::string Stuck = R"({ "platform": { "rtc": { "uip_polls": -1 } },
      "firmware": { "variables": [ { "name": "ServerSetup", "bytes": { "95": 1 } } ] },
      "events": [ { "sleep": 5 } ] })";
  // Six waits of 50000 reads each: the lines are counted, not parsed.
  const auto Run = RunSmmsim({WriteScenario("stuck.json", Stuck), "--trace", "jsonl", "--summary"});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  uint64_t Counted = 0;
  Json Summary;
  for (const std::string& Line : Lines(Run.Out)) {
    // Matches raw text, so it depends on the records being printed without spaces and with port
    // directly before value. Port 113 is 0x71, the RTC data port, and 128 is 0x80, the UIP bit
    // still set.
    if (Line.find(R"("kind":"io")") != std::string::npos &&
        Line.find(R"("port":113,"value":128)") != std::string::npos) {
      ++Counted;
    }
    // Start-up has a summary too; the later one overwrites it, leaving that of the sleep.
    if (Line.find(R"("kind":"summary")") != std::string::npos) Summary = Json::parse(Line);
  }
  ASSERT_EQ(Summary["polls"].size(), 6u) << "three reads and three read-backs, each waiting";
  uint64_t Polled = 0;
  for (const Json& Poll : Summary["polls"]) {
    EXPECT_TRUE(Poll["then"].is_null()) << "the wait gave up: " << Poll;
    EXPECT_GE(Poll["count"].get<uint64_t>(), 1000u);
    EXPECT_NE(Poll["text"].get<std::string>().find(" read \u00D7" + Poll["count"].dump()),
              std::string::npos);
    Polled += Poll["count"].get<uint64_t>();
  }
  // The collapsed counts must add up to the busy reads in the trace, so collapsing loses none.
  EXPECT_EQ(Polled, Counted);

  const std::string Slow = R"({ "platform": { "rtc": { "uip_polls": 3 } },
      "firmware": { "variables": [ { "name": "ServerSetup", "bytes": { "95": 1 } } ] },
      "events": [ { "sleep": 5 } ] })";
  const Json Ended =
      Matching(SummaryRun("slow.json", Slow), {{"kind", "summary"}, {"event_index", 1}}).at(0);
  ASSERT_EQ(Ended["polls"].size(), 6u);
  for (const Json& Poll : Ended["polls"]) {
    // The count covers the three busy reads; the fourth read, which returns 0, ends the run and is
    // reported in "then" instead.
    EXPECT_EQ(Poll["count"], 3);
    EXPECT_EQ(Poll["then"], 0) << "UIP read clear after three polls";
  }
}

// The sleep-entry status with the row of the decision table it took.
struct SleepCase {
  // Serves as both the scenario's file name and the gtest case name, so it must be unique and hold
  // only letters and digits.
  const char* Name;
  std::string Bytes;  // ServerSetup bytes
  std::string Event;
  std::string Reason;  // the start of the summary's reason
  // gtest finds this by argument-dependent lookup and prints the name in place of the struct's
  // contents.
  friend void PrintTo(const SleepCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class CliSummarySleepRow : public testing::TestWithParam<SleepCase> {};

TEST_P(CliSummarySleepRow, NamesTheRowItTook) {
  const SleepCase& Case = GetParam();
  const auto Records = SummaryRun(std::string(Case.Name) + ".json", Board(Case.Bytes, Case.Event));
  const Json Summary = Matching(Records, {{"kind", "summary"}, {"event_index", 1}}).at(0);
  // Compares only the start of the reason, so the wording after the given text may vary.
  EXPECT_EQ(Summary["reason"].get<std::string>().rfind(Case.Reason, 0), 0u) << Summary["reason"];
}

// Expands to "81": 1, a fragment for Board; S4PmeRtc joins two of them with a comma.
const std::string kPme = std::string("\"") + kPmeWake + "\": 1";
const std::string kRtc = std::string("\"") + kRtcWake + "\": 1";

// Row 8 is not listed because DefaultBoardS5EntryWithOnePollPerWaitIsFlagged expects it. The last
// case pairs the handle of S4 with type 5, a mismatch that plain "sleep" events do not express.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliSummarySleepRow,
    testing::Values(
        SleepCase{"S1Pme", kPme, R"({ "sleep": 1 })", "decision table row 1: S1 entry"},
        SleepCase{"S1", "", R"({ "sleep": 1 })", "decision table row 2: S1 entry"},
        SleepCase{"S3Pme", kPme, R"({ "sleep": 3 })", "decision table row 3: S3 entry"},
        SleepCase{"S3", "", R"({ "sleep": 3 })", "decision table row 4: S3 entry"},
        SleepCase{"S4PmeRtc", kPme + ", " + kRtc, R"({ "sleep": 4 })",
                  "decision table row 5: S4 or S5 entry"},
        SleepCase{"S5Pme", kPme, R"({ "sleep": 5 })", "decision table row 6: S4 or S5 entry"},
        SleepCase{"S5RtcAfterG3", kRtc, R"({ "sleep": 5 })",
                  "decision table row 7: S4 or S5 entry"},
        SleepCase{"S4AfterG3", "", R"({ "sleep": 4 })", "decision table row 9: S4 or S5 entry"},
        SleepCase{"HandleOfS4TypeS5", kPme, R"({ "sleep_raw": { "handle_of": 4, "type": 5 } })",
                  "decision table row 11: entry not recognised"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
