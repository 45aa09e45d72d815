// The views of a run through the real smmsim binary: the records by row in the
// text state, the fields jsonl adds for people, the text trace's named bits
// and shortened repeats, the notes on scenario entries nobody touched, and
// that no view leaves anything out without saying so.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Guids.h"
#include "sim/Trace.h"
#include "smmsim/printing/GuidNames.h"
#include "smmsim/printing/JsonlRecords.h"
#include "smmsim/printing/TextTrace.h"
#include "tests/cli_smmsim_fixture.h"

namespace {

using clitest::BoardRecords;
using clitest::ByEvent;
using clitest::ExamplePath;
using clitest::JsonLines;
using clitest::Lines;
using clitest::Matching;
using clitest::RunSmmsim;
using clitest::WriteScenario;
using Json = nlohmann::ordered_json;

// A board with the given LPC device id (and revision); Setup present or not.
std::string Board(const std::string& DeviceId, bool WithSetup, const std::string& Events,
                  int Revision = 0) {
  return R"({ "platform": { "lpc": { "device_id": ")" + DeviceId + R"(", "revision_id": )" +
         std::to_string(Revision) + R"( }, "private_config": [] },
  "firmware": { "variables": [
    { "name": "ServerSetup", "size": 611, "bytes": { "95": 1, "96": 6, "97": 30 } })" +
         (WithSetup ? R"(, { "name": "Setup", "size": 4921, "bytes": { "2180": 5 } })" : "") +
         R"( ] },
  "events": )" +
         Events + "}";
}

// The lines of the state text under Title ("pch_setup:"), up to the next title.
std::vector<std::string> RecordSection(const std::string& Out, const std::string& Title,
                                       std::string* Header = nullptr) {
  std::vector<std::string> Section;
  bool In = false;
  for (const std::string& Line : Lines(Out.substr(Out.find("=== final state ===")))) {
    if (Line.rfind(Title, 0) == 0) {
      In = true;
      if (Header != nullptr) *Header = Line;
      continue;
    }
    if (In && Line.rfind("  0x", 0) != 0) break;
    if (In) Section.push_back(Line);
  }
  return Section;
}

struct ShownRow {
  size_t First, Last, Entries, Width, ValuesShown;
};

// "  0x009D..0x00AC 8 × 16-bit ...: 625 ×3, 0 ×5" read back.
ShownRow ParseRow(const std::string& Line) {
  static const std::regex Row(
      R"(^  0x([0-9A-F]{4})(?:\.\.0x([0-9A-F]{4}))? (?:(\d+) × )?(\d+) × (\d+)-bit[^:]*: (.*)$)");
  std::smatch Match;
  EXPECT_TRUE(std::regex_match(Line, Match, Row)) << Line;
  if (Match.empty()) return {};
  ShownRow Parsed{};
  Parsed.First = std::stoul(Match[1], nullptr, 16);
  Parsed.Last = Match[2].matched ? std::stoul(Match[2], nullptr, 16) : Parsed.First;
  Parsed.Entries = (Match[3].matched ? std::stoul(Match[3]) : 1) * std::stoul(Match[4]);
  Parsed.Width = std::stoul(Match[5]) / 8;
  std::stringstream Values(Match[6].str());
  std::string Value;
  while (std::getline(Values, Value, ',')) {
    size_t Times = Value.find("×");
    Parsed.ValuesShown += Times == std::string::npos ? 1 : std::stoul(Value.substr(Times + 2));
  }
  return Parsed;
}

// Every byte of the record in exactly one row, every entry of a row among its values.
void ExpectWholeRecord(const std::vector<std::string>& Section, size_t Size) {
  size_t Next = 0;
  for (const std::string& Line : Section) {
    const ShownRow Row = ParseRow(Line);
    EXPECT_EQ(Row.First, Next) << Line;
    EXPECT_EQ(Row.Last - Row.First + 1, Row.Entries * Row.Width) << Line;
    EXPECT_EQ(Row.ValuesShown, Row.Entries) << Line;
    Next = Row.Last + 1;
  }
  EXPECT_EQ(Next, Size);
}

bool HasLine(const std::vector<std::string>& Section, const std::string& Wanted) {
  for (const std::string& Line : Section) {
    if (Line == Wanted) return true;
  }
  return false;
}

// --- The records by row ------------------------------------------------------------

TEST(ViewState, RecordsWholeByTheRowsOfTheLayout) {
  struct Case {
    const char* DeviceId;
    int Revision;
    const char* SeriesRow;  // a row whose length follows the PCH's series
    const char* RootPortRow;
  } Cases[] = {
      {"0x9D41", 0, "  0x009D..0x00AC 8 × 16-bit: 625 ×3, 0 ×5",
       "  0x00C2..0x00D9 24 × 8-bit: 1 ×12, 0 ×12"},
      {"0xA2D1", 0, "  0x009D..0x00AC 8 × 16-bit: 625 ×8", "  0x00C2..0x00D9 24 × 8-bit: 1 ×24"},
      {"0xA141", 0x20, "  0x009D..0x00AC 8 × 16-bit: 625 ×8",
       "  0x00C2..0x00D9 24 × 8-bit: 1 ×20, 0 ×4"},
  };
  for (const Case& Each : Cases) {
    SCOPED_TRACE(Each.DeviceId);
    const auto Run = RunSmmsim(
        {WriteScenario("rows.json", Board(Each.DeviceId, false, "[]", Each.Revision)), "--state"});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    std::string Header;
    const auto PchSetup = RecordSection(Run.Out, "pch_setup:", &Header);
    ExpectWholeRecord(PchSetup, 2423);
    EXPECT_NE(Header.find("Setup could not be read"), std::string::npos) << Header;
    EXPECT_TRUE(HasLine(PchSetup, Each.SeriesRow));
    EXPECT_TRUE(HasLine(PchSetup, Each.RootPortRow));
    EXPECT_TRUE(HasLine(PchSetup, "  0x0000..0x0004 5 × 8-bit [never written]: 0 ×5"));
    EXPECT_TRUE(HasLine(PchSetup, "  0x0705 1 × 8-bit 27-byte block 0 +0x00: 2"));
    EXPECT_EQ(Run.Out.find("[from Setup"), std::string::npos) << "nothing was imported";

    const auto ServerSetup = RecordSection(Run.Out, "server_setup:");
    ExpectWholeRecord(ServerSetup, 611);
    EXPECT_TRUE(HasLine(ServerSetup, "  0x0060 1 × 8-bit RTC_WAKE_HOUR: 6"));
    EXPECT_TRUE(HasLine(ServerSetup, "  0x0061 1 × 8-bit RTC_WAKE_MINUTE: 30"));
  }
}

TEST(ViewState, RowsTheImportWroteAreMarked) {
  const auto Run =
      RunSmmsim({WriteScenario("imported.json", Board("0xA2D1", true, "[]")), "--state"});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  std::string Header;
  const auto PchSetup = RecordSection(Run.Out, "pch_setup:", &Header);
  ExpectWholeRecord(PchSetup, 2423);
  EXPECT_NE(Header.find("Setup was read"), std::string::npos) << Header;
  // Setup is all zero but for the byte that becomes 0x0005.
  EXPECT_TRUE(HasLine(PchSetup, "  0x0005..0x001A 22 × 8-bit [from Setup]: 5, 0 ×21"));
  EXPECT_TRUE(HasLine(
      PchSetup, "  0x001C..0x0024 9 × 8-bit [from Setup: 6 of 9 bytes] [1 byte by rule]: 0 ×9"));
  EXPECT_TRUE(HasLine(PchSetup, "  0x0000..0x0004 5 × 8-bit [never written]: 0 ×5"));
  EXPECT_TRUE(HasLine(PchSetup, "  0x0771 1 × 8-bit 106-byte block 0 +0x00 [from Setup]: 0"));
  // Root-port entries that a rule settles after the copy count as the rule's.
  EXPECT_TRUE(
      HasLine(PchSetup,
              "  0x00C2..0x00D9 24 × 8-bit [from Setup: 23 of 24 bytes] [1 byte by rule]: 0 ×24"));
  EXPECT_TRUE(
      HasLine(PchSetup,
              "  0x0630..0x0647 24 × 8-bit [from Setup: 23 of 24 bytes] [1 byte by rule]: 0 ×24"));
}

// --- jsonl ------------------------------------------------------------------------

TEST(ViewJsonl, EveryRecordSaysItsEventAndWhatTheTextNames) {
  const std::string File = WriteScenario(
      "events.json", Board("0xA2D1", true, R"([ { "sw_smi": "0xA0" }, { "sleep": 5 } ])"));
  const auto Jsonl = RunSmmsim({File, "--trace", "jsonl", "--state"});
  ASSERT_EQ(Jsonl.ExitCode, 0) << Jsonl.Err;
  auto Records = JsonLines(Jsonl.Out);
  ASSERT_FALSE(Records.empty());
  EXPECT_EQ(Records.back()["kind"], "state");
  EXPECT_FALSE(Records.back().contains("event_index"));
  Records.pop_back();

  const auto Events = ByEvent(Records);
  ASSERT_EQ(Events.size(), 3u);
  const char* Kinds[] = {"boot", "sw-smi", "sleep"};
  for (size_t Index = 0; Index < Events.size(); ++Index) {
    EXPECT_EQ(Events[Index].front()["event"], Kinds[Index]);
    EXPECT_EQ(Events[Index].back()["event"], Kinds[Index]);
    for (const Json& Record : Events[Index]) {
      EXPECT_EQ(Record.begin().key(), "kind");
      EXPECT_EQ(std::next(Record.begin()).key(), "event_index");
      EXPECT_EQ(Record["event_index"], Index) << Record.dump();
    }
  }
  // The README's question, "every port write during the second event", in one select.
  const auto Writes = Matching(Records, {{"event_index", 2}, {"kind", "io"}, {"op", "write"}});
  EXPECT_EQ(Writes, Matching(Events[2], {{"kind", "io"}, {"op", "write"}}));
  EXPECT_FALSE(Writes.empty());

  // Line for line, the text trace shows the same names.
  const auto Text = RunSmmsim({File});
  ASSERT_EQ(Text.ExitCode, 0) << Text.Err;
  std::vector<std::string> TextLines = Lines(Text.Out);
  std::erase(TextLines, "");
  ASSERT_EQ(TextLines.size(), Records.size()) << "this board repeats nothing";
  size_t Named = 0, Guids = 0, Decoded = 0;
  for (size_t I = 0; I < Records.size(); ++I) {
    const Json& Record = Records[I];
    const std::string Kind = Record["kind"];
    if (Record.contains("register")) {
      ++Named;
      EXPECT_TRUE(Kind == "io" || Kind == "mmio") << Record.dump();
      EXPECT_NE(TextLines[I].find(" " + Record["register"].get<std::string>() + " "),
                std::string::npos)
          << TextLines[I] << "\n"
          << Record.dump();
    } else if (Kind == "io" || Kind == "mmio") {
      ADD_FAILURE() << "every access of this board reaches a named register: " << Record.dump();
    }
    // The bits the text line shows in brackets, one name each, as the last field.
    const size_t Open = TextLines[I].find(" [", TextLines[I].find("<- "));
    if (Kind != "io" && Kind != "mmio" || Record["op"] != "write" ||
        TextLines[I].find("<- ") == std::string::npos || Open == std::string::npos) {
      EXPECT_FALSE(Record.contains("bits")) << Record.dump();
    } else {
      ++Decoded;
      std::string Shown;
      for (const Json& Bit : Record["bits"])
        Shown += (Shown.empty() ? "" : " ") + Bit.get<std::string>();
      EXPECT_EQ(TextLines[I].substr(Open + 2, TextLines[I].size() - Open - 3), Shown)
          << TextLines[I];
      EXPECT_EQ(std::prev(Record.end()).key(), "bits") << Record.dump();
    }
    if (Record.contains("guid_name")) {
      ++Guids;
      EXPECT_NE(TextLines[I].find("guid=" + Record["guid_name"].get<std::string>()),
                std::string::npos)
          << TextLines[I];
    } else {
      EXPECT_FALSE(Record.contains("guid")) << "every GUID of this board is named";
    }
  }
  EXPECT_GT(Named, 20u);
  EXPECT_GT(Guids, 5u);
  EXPECT_GT(Decoded, 3u);
  const auto Setup = Matching(Records, {{"service", "GetVariable"}, {"name", "ServerSetup"}});
  ASSERT_EQ(Setup.size(), 1u);
  EXPECT_EQ(Setup[0]["guid_name"], "ServerSetup/Setup");
  EXPECT_EQ(
      Matching(Records,
               {{"kind", "io"}, {"op", "write"}, {"register", "RTC_DATA_PORT [RTC_HOURS_ALARM]"}})
          .size(),
      1u);
}

// A GUID is named from its canonical text (upper-case, no braces) as from the
// GUID itself; any other text of it names nothing.
TEST(ViewJsonl, GuidsAreNamedFromTheCanonicalTextOnly) {
  const std::string Canonical = smmsim::GuidText(gEfiSmmBase2ProtocolGuid);
  const std::string Name = smmsim::GuidName(gEfiSmmBase2ProtocolGuid);
  ASSERT_FALSE(Name.empty());
  std::string Lower = Canonical;
  for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  const struct {
    std::string text;
    std::string named;
  } Cases[] = {{Canonical, Name},
               {Lower, ""},
               {"{" + Canonical + "}", ""},
               {"00000000-0000-0000-0000-000000000000", ""},
               {"not a guid", ""}};
  for (const auto& Case : Cases) EXPECT_EQ(smmsim::GuidName(Case.text), Case.named) << Case.text;
}

// smmsim prints each record from its own text, the fields added in place; the
// result must be the record that Annotate builds, field for field, in order.
TEST(ViewJsonl, PrintedLinesAreTheAnnotatedRecords) {
  for (const char* Example :
       {"acpi-enable-disable.json", "power-button-after-g3.json", "s3-absent-functions.json",
        "s4-pme-wake.json", "startup-missing-dispatcher.json"}) {
    const auto Run = RunSmmsim({ExamplePath(Example), "--trace", "jsonl"});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    const auto Printed = JsonLines(Run.Out);
    const auto Made = BoardRecords(Printed);
    smmsim::JsonlRecords Again;
    for (size_t I = 0; I < Made.size(); ++I) {
      const Json Annotated = Again.Annotate(Made[I]);
      EXPECT_EQ(Annotated, Printed[I]) << Example;
      EXPECT_EQ(Annotated.dump(), Printed[I].dump()) << Example << ": the same order";
    }
  }
}

// --- The text trace ---------------------------------------------------------------

TEST(ViewText, WritesShowTheNamedBitsTheySet) {
  struct Case {
    const char* Example;
    const char* Shown;
  } Cases[] = {
      {"s4-pme-wake.json",
       "GPE0_EN                                <- 0x00002A01 [PCI_EXP PME PME_B0]"},
      {"power-button-after-g3.json",
       "PM1_CNT                                <- 0x00003C01 [SCI_EN SLP_TYP=7 SLP_EN]"},
      {"power-button-after-g3.json", "PCH_PMC_GEN_PMCON_AFTER_G3 (after-G3)     <- 0x01 [ENABLE]"},
      {"acpi-enable-disable.json",
       "SMI_EN                                 <- 0xFFFDFFB7 [APMC_SLP]"},
  };
  for (const Case& Each : Cases) {
    const auto Run = RunSmmsim({ExamplePath(Each.Example)});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_NE(Run.Out.find(Each.Shown), std::string::npos) << Each.Example << ": " << Each.Shown;
  }
  // Reads show the value only.
  const auto Run = RunSmmsim({ExamplePath("s4-pme-wake.json")});
  EXPECT_EQ(Run.Out.find("-> 0x00000000 ["), std::string::npos);
}

// A slow clock: each of the six waits reads register A with UIP set 1000 times.
std::string SlowClock() {
  const auto Default = RunSmmsim({"--print-default"});
  std::string Text = Default.Out;
  const std::string Registers = R"("13": "0x80" })";
  Text.replace(Text.find(Registers), Registers.size(), Registers + R"(, "uip_polls": 1000)");
  return WriteScenario("slow-clock.json", Text);
}

TEST(ViewText, RepeatedRecordsPrintedOnceWithTheirCount) {
  const std::string File = SlowClock();
  const auto Text = RunSmmsim({File});
  ASSERT_EQ(Text.ExitCode, 0) << Text.Err;
  const auto Jsonl = RunSmmsim({File, "--trace", "jsonl"});
  size_t Polls = 0;  // counted in the text of the records
  const std::string Poll = R"("port":113,"value":166,"register":"RTC_DATA_PORT [RTC_REGISTER_A]"})";
  for (size_t At = Jsonl.Out.find(Poll); At != std::string::npos; At = Jsonl.Out.find(Poll, At + 1))
    ++Polls;
  EXPECT_EQ(Polls, 6u * 1000) << "jsonl keeps every record";
  // The last poll reads UIP clear: its index write starts a group the read then breaks.
  const std::string Shortened =
      "io   read8   smmio  0x0071 RTC_DATA_PORT [RTC_REGISTER_A]         -> 0xA6\n"
      "    ... the 2 lines above 999 more times (--trace jsonl lists every record)\n"
      "io   write8  smmio  0x0070 RTC_INDEX_PORT                         <- 0x0A (RTC_REGISTER_A)\n"
      "io   read8   smmio  0x0071 RTC_DATA_PORT [RTC_REGISTER_A]         -> 0x26\n";
  EXPECT_NE(Text.Out.find(Shortened), std::string::npos) << Text.Out;
  EXPECT_LT(Lines(Text.Out).size(), 200u);
}

// Groups of one to four records; a group broken off part-way prints what came of it.
TEST(ViewText, RepeatsOfGroupsAndTheirBrokenEnds) {
  auto Record = [](uint64_t Port, uint64_t Value) {
    return Json{{"kind", "io"}, {"op", "read"}, {"path", "direct"},
                {"width", 8u},  {"port", Port}, {"value", Value}};
  };
  struct Case {
    std::vector<std::pair<uint64_t, uint64_t>> Reads;
    std::vector<std::string> Shown;  // port and value of each line, or the repeat's note
  } Cases[] = {
      {{{1, 1}, {1, 1}, {1, 1}, {2, 2}}, {"1 1", "the line above 2 more times", "2 2"}},
      {{{1, 1}, {1, 1}, {2, 2}}, {"1 1", "1 1", "2 2"}},  // too short to shorten
      {{{1, 1}, {2, 2}, {1, 1}, {2, 2}, {1, 1}, {2, 2}, {1, 1}, {3, 3}},
       {"1 1", "2 2", "the 2 lines above 2 more times", "1 1", "3 3"}},
      {{{1, 1}, {2, 2}, {3, 3}, {1, 1}, {2, 2}, {3, 3}, {1, 1}, {2, 2}, {3, 3}, {1, 1}, {2, 2}},
       {"1 1", "2 2", "3 3", "the 3 lines above 2 more times", "1 1", "2 2"}},
      {{{1, 1}, {2, 2}, {1, 1}, {3, 3}}, {"1 1", "2 2", "1 1", "3 3"}},
  };
  for (const Case& Each : Cases) {
    std::ostringstream Out;
    smmsim::TextTrace Trace(Out);
    for (const auto& [Port, Value] : Each.Reads) Trace.Print(Record(Port, Value));
    Trace.Flush();
    const auto Printed = Lines(Out.str());
    ASSERT_EQ(Printed.size(), Each.Shown.size()) << Out.str();
    for (size_t I = 0; I < Printed.size(); ++I) {
      const std::string& Want = Each.Shown[I];
      if (Want.rfind("the ", 0) == 0) {
        EXPECT_EQ(Printed[I], "    ... " + Want + " (--trace jsonl lists every record)");
      } else {
        EXPECT_NE(Printed[I].find("0x000" + Want.substr(0, 1) + " "), std::string::npos)
            << Printed[I];
        EXPECT_NE(Printed[I].find("-> 0x0" + Want.substr(2)), std::string::npos) << Printed[I];
      }
    }
  }
}

// --- Nothing left out without a word ------------------------------------------------

// The text trace's lines, each shortened repeat counted as the lines it
// stands for, match jsonl's records one for one; and the state text shows
// every byte of both records.
TEST(ViewText, NoViewShortensWithoutSayingSo) {
  static const std::regex Note(
      R"(^    \.\.\. the (?:line above|(\d+) lines above) (\d+) more times? \(--trace jsonl lists every record\)$)");
  std::vector<std::string> Files = {SlowClock()};
  for (const char* Example :
       {"acpi-enable-disable.json", "power-button-after-g3.json", "s3-absent-functions.json",
        "s4-pme-wake.json", "startup-missing-dispatcher.json"}) {
    Files.push_back(ExamplePath(Example));
  }
  for (const std::string& File : Files) {
    SCOPED_TRACE(File);
    const auto Text = RunSmmsim({File, "--state"});
    const auto Jsonl = RunSmmsim({File, "--trace", "jsonl"});
    ASSERT_EQ(Text.ExitCode, Jsonl.ExitCode);
    const std::string Trace = Text.Out.substr(0, Text.Out.find("\n=== final state ==="));
    uint64_t Stands = 0;
    for (const std::string& Line : Lines(Trace)) {
      std::smatch Match;
      if (Line.empty()) continue;
      if (std::regex_match(Line, Match, Note)) {
        Stands += (Match[1].matched ? std::stoul(Match[1]) : 1) * std::stoul(Match[2]);
      } else {
        EXPECT_EQ(Line.find("..."), std::string::npos) << Line;
        ++Stands;
      }
    }
    EXPECT_EQ(Stands, Lines(Jsonl.Out).size()) << "one jsonl record a line";
    ExpectWholeRecord(RecordSection(Text.Out, "pch_setup:"), 2423);
    ExpectWholeRecord(RecordSection(Text.Out, "server_setup:"), 611);
  }
}

// --- Scenario entries that test nothing ------------------------------------------------

TEST(ViewNotes, EntriesTheRunNeverTouchedAreListedAfterTheTextTrace) {
  const std::string File = WriteScenario("untouched.json", R"({
    "platform": {
      "ports": { "0x1C08": "0xBEEF", "0x0080": "0x0001" },
      "private_config": [ { "port_id": "0xEF", "offset": "0x2778", "value": "0x041F" },
                          { "port_id": "0x12", "offset": "0x0040", "value": 1 } ],
      "pci": { "absent": [ "0:0:0", "0:28:4" ] }
    },
    "firmware": { "variables": [ { "name": "ServerSetup", "size": 611, "bytes": { "95": 1 } },
                                 { "name": "Unread", "guid": "01234567-89AB-CDEF-0123-456789ABCDEF", "size": 4 } ] },
    "events": [ { "sleep": 3 } ]
  })");
  // Each run's notes, every line led by Lead.
  const auto NotesOf = [](const std::string& Lead) {
    return "note: " + Lead + "platform.pci.absent[1] 0:28:4 was never read\n" + "note: " + Lead +
           "platform.ports.0x0080 was never accessed\n" + "note: " + Lead +
           "platform.private_config[1] 0x12:0x0040 was never accessed\n" + "note: " + Lead +
           "firmware.variables[1] \"Unread\" was never read\n";
  };
  const auto Text = RunSmmsim({File});
  ASSERT_EQ(Text.ExitCode, 0) << Text.Err;
  EXPECT_EQ(Text.Err, NotesOf(""));
  EXPECT_EQ(Text.Out.find("note:"), std::string::npos);
  const auto Jsonl = RunSmmsim({File, "--trace", "jsonl"});
  EXPECT_EQ(Jsonl.Out.find("note:"), std::string::npos);
  EXPECT_EQ(Jsonl.Err, "");
  JsonLines(Jsonl.Out);  // every line still a record

  // Several runs in one process: each note names its run as its frame does,
  // in argument order however many run at once. The second scenario reads
  // every entry it lists, so it has no notes.
  const std::string Quiet = WriteScenario("untouched-none.json", R"({"events": [{"sleep": 5}]})");
  const std::string After = " platform.pmc.after_g3=";
  for (const std::string Jobs : {"1", "4"}) {
    const auto Many =
        RunSmmsim({File, Quiet, File, "--sweep", "platform.pmc.after_g3=0,255", "--jobs", Jobs});
    ASSERT_EQ(Many.ExitCode, 0) << Many.Err;
    EXPECT_EQ(Many.Err, NotesOf(File + After + "0: ") + NotesOf(File + After + "255: ") +
                            NotesOf(File + After + "0: ") + NotesOf(File + After + "255: "))
        << "--jobs " << Jobs;
    EXPECT_EQ(Many.Out.find("note:"), std::string::npos);
    EXPECT_NE(Many.Out.find("### " + File + After + "255\n"), std::string::npos);
  }
  const auto Framed = RunSmmsim({File, Quiet, "--trace", "jsonl", "--jobs", "2"});
  EXPECT_EQ(Framed.Err, "");
  EXPECT_EQ(Framed.Out.find("note:"), std::string::npos);
}

// The default board's own entries (the S3 port and register, which its S5
// entry never reaches) are not the user's: no note, run as it is or saved
// and edited. A sweep says once what all its runs note alike; a note only
// some runs make stays with each.
TEST(ViewNotes, OnlyWhatTheUserGaveAndEachSweepNoteOnce) {
  EXPECT_EQ(RunSmmsim({}).Err, "");
  const std::string Saved = WriteScenario("saved-default.json", RunSmmsim({"--print-default"}).Out);
  EXPECT_EQ(RunSmmsim({Saved, "--set", "platform.lpc.device_id=0x9D41"}).Err, "");
  const auto Changed = RunSmmsim({Saved, "--set", "platform.ports.0x1C08=0xBEEF"});
  EXPECT_EQ(Changed.Err, "note: platform.ports.0x1C08 was never accessed\n")
      << "a value the user changed is theirs";

  for (const std::string Jobs : {"1", "3"}) {
    const auto Swept =
        RunSmmsim({"--set", R"(platform.pci.absent=["0:1:0"])", "--sweep",
                   "platform.pmc.after_g3=0..2", "--sweep", "events[0].sleep=5,3", "--jobs", Jobs});
    ASSERT_EQ(Swept.ExitCode, 0) << Swept.Err;
    // S3 entry probes 0:1:0; S5 entry does not: only the S5 runs note it.
    std::string Expected;
    for (const char* AfterG3 : {"0", "1", "2"}) {
      Expected += std::string("note: default board platform.pmc.after_g3=") + AfterG3 +
                  " events[0].sleep=5: platform.pci.absent[0] 0:1:0 was never read\n";
    }
    EXPECT_EQ(Swept.Err, Expected) << "--jobs " << Jobs;
    const auto AllAlike = RunSmmsim({"--set", R"(platform.pci.absent=["0:28:4"])", "--sweep",
                                     "model.limit_us=0..511", "--jobs", Jobs});
    EXPECT_EQ(AllAlike.Err, "note: all 512 runs: platform.pci.absent[0] 0:28:4 was never read\n")
        << "--jobs " << Jobs;
  }
}

}  // namespace
