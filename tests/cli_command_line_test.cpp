// The command line as users and outside tests drive it: options, the default
// board, the jsonl records, the text trace and the final state.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/cli_smmsim_fixture.h"

namespace {

using clitest::BoardRecords;
using clitest::ByEvent;
using clitest::ExamplePath;
using clitest::JsonLines;
using clitest::Lines;
using clitest::Matching;
using clitest::RtcWrites;
using clitest::RunProgram;
using clitest::RunSmmsim;
using clitest::WriteScenario;
using Json = nlohmann::ordered_json;

// The GUID constants are compared as strings with what the records print, so they keep the jsonl
// spelling: 36 characters, capital hex digits, no braces. The same GUID in lower case would match
// no record.
constexpr const char* kSmmBase2 = "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191";
constexpr const char* kS3SaveState = "320AFE62-E593-49CB-A9F1-D4C2F4AF014C";
constexpr const char* kLockBox = "2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0";
constexpr const char* kPciSave = "FD480A76-B134-4EF7-ADFE-B0E054639807";
constexpr const char* kPowerButtonDispatch = "1B1183FA-1823-46A7-8872-9C578755409D";
constexpr const char* kSxDispatch = "456D2859-A84B-4E47-A2EE-3276D886997D";
constexpr const char* kSwDispatch = "18A3C6DC-5EEA-48C8-A1C1-B53389F98999";
constexpr const char* kServerSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";

// The default board's PM block: base register 0x1801, bits 0 and 1 cleared.
constexpr int kPmBase = 0x1800;

// Uses EXPECT for the exit status because ASSERT needs a function that returns void. After a
// failed run the caller still gets whatever was parsed, so callers check sizes or use at() before
// they index.
std::vector<Json> DefaultBoardRecords() {
  const auto Run = RunSmmsim({"--trace", "jsonl"});
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
  return BoardRecords(JsonLines(Run.Out));
}

// --- Options ------------------------------------------------------------------

struct RefusedCommandLine {
  // Ends up in the test's name through the generator at the end of the instantiation, so it must
  // be unique in the list and hold only letters, digits or underscores.
  const char* Name;
  std::vector<std::string> Arguments;
  // A part of the error line, not the whole of it: the option, file or expectation that the line
  // must mention.
  const char* Message;
  // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
  // failing case would be shown as the raw bytes of the struct.
  friend void PrintTo(const RefusedCommandLine& Case, std::ostream* Out) { *Out << Case.Name; }
};

// Adds nothing to the fixture but the parameter type; TEST_P below is the body, and each
// RefusedCommandLine in the instantiation runs it once.
class CommandLineRefused : public testing::TestWithParam<RefusedCommandLine> {};

// Status 2 keeps a refused command line apart from status 1, which reports a violation. Standard
// output must stay empty, so a script that reads it never takes an error for a trace.
TEST_P(CommandLineRefused, OneLineOnStderrExitTwo) {
  const auto Run = RunSmmsim(GetParam().Arguments);
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(Run.Out, "");
  ASSERT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
  EXPECT_NE(Run.Err.find(GetParam().Message), std::string::npos) << Run.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CommandLineRefused,
    testing::Values(
        RefusedCommandLine{
            "MissingImage", {"--engine", "emulated", "--image", "missing.efi"}, "missing.efi"},
        RefusedCommandLine{
            "ImageWithoutEmulatedEngine", {"--image", "driver.efi"}, "--engine emulated"},
        RefusedCommandLine{"UnknownEngine", {"--engine", "qemu"}, "--engine"},
        RefusedCommandLine{"UnknownTraceFormat", {"--trace", "xml"}, "--trace"},
        RefusedCommandLine{"UnknownOption", {"--bogus"}, "--bogus"},
        RefusedCommandLine{"NoJobs", {"--jobs", "0"}, "--jobs"},
        // An empty name is not a left-out one: no default board, no built image.
        RefusedCommandLine{"EmptyScenario", {""}, "SCENARIO: expected"},
        RefusedCommandLine{
            "EmptyScenarioAmongOthers", {"", "", "--trace", "none"}, "SCENARIO: expected"},
        RefusedCommandLine{"EmptyDiffScenario", {"diff", "", "-"}, "SCENARIO: expected"},
        RefusedCommandLine{
            "EmptyImage", {"--engine", "emulated", "--image", ""}, "--image: expected"},
        // Options that --print-default and --version would ignore.
        RefusedCommandLine{
            "PrintDefaultWithState", {"--print-default", "--state"}, "--state has no effect"},
        RefusedCommandLine{
            "PrintDefaultWithSummary", {"--print-default", "--summary"}, "--summary has no effect"},
        RefusedCommandLine{"VersionWithState", {"--version", "--state"}, "--state has no effect"},
        RefusedCommandLine{
            "VersionWithTrace", {"--version", "--trace", "jsonl"}, "--trace has no effect"},
        RefusedCommandLine{
            "VersionWithPrintDefault", {"--version", "--print-default"}, "each print and exit"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(CliCommandLine, HelpNamesEveryOption) {
  const auto Run = RunSmmsim({"--help"});
  EXPECT_EQ(Run.ExitCode, 0);
  for (const char* Option :
       {"SCENARIO", "--trace", "--state", "--engine", "--image", "--jobs", "--print-default"}) {
    // The name may stand anywhere in the help text, so wording and order are free to change.
    EXPECT_NE(Run.Out.find(Option), std::string::npos) << Option;
  }
}

TEST(CliCommandLine, FaultSweepWithTraceNonePrintsNothing) {
  const auto Run = RunSmmsim({"--fault-sweep", "--trace", "none"});
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
  EXPECT_EQ(Run.Out, "");
}

TEST(CliCommandLine, TraceNonePrintsNothingButTheState) {
  EXPECT_EQ(RunSmmsim({"--trace", "none"}).Out, "");
  const auto Run = RunSmmsim({"--trace", "none", "--state"});
  // Asserted first because the parse below takes the whole output as one JSON value and would
  // throw on a second record.
  ASSERT_EQ(Lines(Run.Out).size(), 1u);
  EXPECT_EQ(Json::parse(Run.Out)["kind"], "state");
}

// Exit status 1 exactly when the run recorded a violation. A board whose
// power-management controller does not answer leaves the driver without a
// PM base, so whether its handlers reach ports the board does not decode is
// the driver's to decide; the status must follow the trace either way.
TEST(CliCommandLine, ExitStatusOneExactlyWhenAViolationIsRecorded) {
  const std::string NoPmBase = WriteScenario("no-pm-base.json", R"({
    "platform": { "pmc": { "vendor_id": "0xFFFF" } },
    "events": [ { "sw_smi": "0xA0" }, { "sleep": 3 }, { "power_button": true } ] })");
  // The empty list is the default board, the other the board written above. Both element types are
  // spelled out because the range-for must deduce a single type from the braces.
  for (const std::vector<std::string>& Arguments :
       {std::vector<std::string>{}, std::vector<std::string>{NoPmBase}}) {
    std::vector<std::string> Jsonl = Arguments;
    Jsonl.insert(Jsonl.end(), {"--trace", "jsonl"});
    const auto Run = RunSmmsim(Jsonl);
    // The expected status comes from the run's own trace: 1 with at least one violation record, 0
    // with none. A refused scenario exits 2 and so fails either way.
    const bool Violation = !Matching(JsonLines(Run.Out), {{"kind", "violation"}}).empty();
    EXPECT_EQ(Run.ExitCode, Violation ? 1 : 0)
        << (Arguments.empty() ? "default board" : Arguments[0]);
    // A second run without --trace jsonl, so the status is shown not to depend on the output
    // format.
    EXPECT_EQ(RunSmmsim(Arguments).ExitCode, Run.ExitCode) << "the text trace exits alike";
  }
}

// Output that cannot be written is lost, so the run must not exit as if it
// had been printed: a device that takes nothing gives exit 2 and one line
// saying so, for a single run, several runs in workers, the sweep and diff.
TEST(CliCommandLine, OutputThatCannotBeWrittenIsNoSuccess) {
  // Every write to /dev/full fails with "no space left", which is how the test gets output that
  // cannot be written. GTEST_SKIP returns from the test where the device does not exist.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string Example = ExamplePath("acpi-enable-disable.json");
  // Each entry is a piece of a shell command, split into words at its spaces, so the example's
  // path must hold no space or shell character. The std::string() wrappers give all entries one
  // type, which the braced list needs.
  for (const std::string Arguments :
       {std::string(), std::string("--trace jsonl --state"),
        Example + " " + Example + " --jobs 2 --trace none --state",
        std::string("--fault-sweep ") + Example, "diff " + Example + " " + Example}) {
    // A shell is used for the redirection. Only standard output goes to the device; standard error
    // still reaches the test, and the shell's exit status is that of smmsim, its last command.
    const auto Run = RunProgram(
        {"/bin/sh", "-c", std::string(SMMSIM_EXECUTABLE) + " " + Arguments + " > /dev/full"});
    EXPECT_EQ(Run.ExitCode, 2) << Arguments;
    EXPECT_NE(Run.Err.find("smmsim: standard output: expected to take the whole output"),
              std::string::npos)
        << Arguments << ": " << Run.Err;
  }
}

// --- The embedded default board -------------------------------------------------

TEST(CliDefaultBoard, PrintDefaultRunsUnchangedAndGivesTheSameRun) {
  const auto Printed = RunSmmsim({"--print-default"});
  ASSERT_EQ(Printed.ExitCode, 0);
  // rfind with position 0 can match only at the very start, so it means "starts with". As the file
  // below is written from this text unchanged, the run also shows that a scenario may hold
  // comments.
  EXPECT_EQ(Printed.Out.rfind("//", 0), 0u) << "the printed board starts with a comment";
  const std::string File = WriteScenario("default.json", Printed.Out);
  for (const char* Format : {"jsonl", "text"}) {
    const auto Embedded = RunSmmsim({"--trace", Format, "--state"});
    const auto FromFile = RunSmmsim({File, "--trace", Format, "--state"});
    EXPECT_EQ(Embedded.ExitCode, 0) << Embedded.Err;
    EXPECT_EQ(FromFile.ExitCode, 0) << FromFile.Err;
    // Guards the comparison below, which two empty outputs would also pass.
    EXPECT_FALSE(Embedded.Out.empty());
    EXPECT_EQ(Embedded.Out, FromFile.Out) << Format;
  }
}

// Start-up, then S5 entry with RTC wake at 06:30:00 and PME wake off.
TEST(CliDefaultBoard, RunsStartUpThenS5EntryWithRtcWake) {
  const auto Events = ByEvent(DefaultBoardRecords());
  // Asserted before Events[1] is used: the default board gives two groups, start-up and one sleep.
  ASSERT_EQ(Events.size(), 2u);
  // Whole records are compared, not chosen fields. An ordered_json object compares its fields in
  // sequence, so an extra field or another field order fails too.
  EXPECT_EQ(Events[0].front(), (Json{{"kind", "begin"}, {"event", "boot"}}));
  EXPECT_EQ(Events[0].back(),
            (Json{{"kind", "end"}, {"event", "boot"}, {"status", "EFI_SUCCESS"}}));
  const auto& Sleep = Events[1];
  EXPECT_EQ(Sleep.front(), (Json{{"kind", "begin"}, {"event", "sleep"}, {"state", 5}}));
  // The event ends with an error status and yet the run exits 0, as DefaultBoardRecords expects: a
  // handler's status is data in the trace, while exit 1 stands for a violation.
  EXPECT_EQ(Sleep.back(),
            (Json{{"kind", "end"}, {"event", "sleep"}, {"status", "EFI_INVALID_PARAMETER"}}));
  // The alarm: hours, minutes, seconds in BCD, then AIE in register B (0x02 on this board).
  EXPECT_EQ(RtcWrites(Sleep),
            (std::vector<std::pair<int, int>>{{5, 0x06}, {3, 0x30}, {1, 0x00}, {0x0B, 0x22}}));
  // PM1_EN lies two bytes above the PM base, at port 0x1802. The mask 0x0400 picks bit 10, RTC_EN,
  // and leaves the other enable bits open.
  const auto Pm1EnWrites =
      Matching(Sleep, {{"kind", "io"}, {"op", "write"}, {"port", kPmBase + 2}});
  ASSERT_EQ(Pm1EnWrites.size(), 1u);
  EXPECT_EQ(Pm1EnWrites[0]["value"].get<int>() & 0x0400, 0x0400);
  // PM1_STS is the first register of the block, at the base itself. Its status bits are cleared by
  // writing a one, so bit 10 set in the written value clears RTC_STS.
  const auto Pm1StsWrites = Matching(Sleep, {{"kind", "io"}, {"op", "write"}, {"port", kPmBase}});
  ASSERT_EQ(Pm1StsWrites.size(), 1u);
  EXPECT_EQ(Pm1StsWrites[0]["value"].get<int>() & 0x0400, 0x0400);
  // PME wake off, after-G3 policy off: neither GPE0_EN nor the after-G3 byte is written.
  EXPECT_TRUE(Matching(Sleep, {{"kind", "io"}, {"op", "write"}, {"port", kPmBase + 0x9C}}).empty());
  EXPECT_TRUE(
      Matching(Sleep, {{"kind", "mmio"}, {"op", "write"}, {"address", 0x600FA0A4}}).empty());
}

// The default board answers every event the driver handles without breaking a
// board rule, on both engines: the default is where people start.
TEST(CliDefaultBoard, RunsCleanWithEveryEventKind) {
  const auto Printed = RunSmmsim({"--print-default"});
  ASSERT_EQ(Printed.ExitCode, 0);
  // The arguments are no callback, exceptions on, comments ignored. The printed board starts with
  // a comment, so a parse without the last one would throw.
  Json Board = Json::parse(Printed.Out, nullptr, true, /*ignore_comments=*/true);
  // The double braces matter: a list of pairs that each start with a string becomes an object, so
  // {{"sleep", 1}} is {"sleep":1}, while a single pair of braces would give the array ["sleep",1].
  const Json Events[] = {
      {{"sw_smi", "0xA0"}},
      {{"sw_smi", "0xA1"}},
      {{"power_button", true}},
      {{"sleep", 1}},
      {{"sleep", 3}},
      {{"sleep", 4}},
      {{"sleep", 5}},
      {{"sleep_raw", {{"handle_of", 3}, {"type", 5}}}},
      {{"sleep", 3}, {"comm_buffer", "smram"}},
  };
  for (const Json& Event : Events) {
    // Replaces the whole event list, the default sleep included, so each event is tried alone
    // after a fresh start-up and a failure points to that event.
    Board["events"] = Json::array({Event});
    const std::string File = WriteScenario("default-plus-event.json", Board.dump());
    for (const char* Engine : {"native", "emulated"}) {
      const auto Run = RunSmmsim({File, "--trace", "jsonl", "--engine", Engine});
      EXPECT_EQ(Run.ExitCode, 0) << Event.dump() << " " << Engine << ": " << Run.Err;
      // The exit status above already fails on a violation; this loop adds what was violated, and
      // ADD_FAILURE lets it go on to the next record, engine and event.
      for (const Json& Violation : Matching(JsonLines(Run.Out), {{"kind", "violation"}})) {
        ADD_FAILURE() << Event.dump() << " " << Engine << ": " << Violation.dump();
      }
    }
  }
}

// --- jsonl records, field by field --------------------------------------------

// The fields each kind of record has, in order after "kind".
const std::map<std::string, std::vector<std::string>> kRecordFields = {
    {"io", {"op", "path", "width", "port", "value"}},
    {"mmio", {"op", "width", "address", "value"}},
    {"cpuid", {"leaf", "subleaf", "eax", "ebx", "ecx", "edx"}},
};

TEST(CliJsonlTrace, EveryRecordIsOneObjectKindFirstWithItsFields) {
  const auto Run = RunSmmsim({"--trace", "jsonl"});
  const auto Text = Lines(Run.Out);
  ASSERT_FALSE(Text.empty());
  for (const std::string& Line : Text) {
    // Throws on a line that is not valid JSON, which GoogleTest reports as a failure of the test.
    const Json Record = Json::parse(Line);
    ASSERT_TRUE(Record.is_object()) << Line;
    // Json is ordered_json, which keeps the fields in the order they were read. The plain json
    // type sorts its keys, so neither this check nor the dump comparison below would see the
    // printed order.
    EXPECT_EQ(Record.begin().key(), "kind") << Line;
    // dump() without an indent writes no optional spaces, so equality means that the line had none
    // either and that its numbers and strings are in the library's own form.
    EXPECT_EQ(Record.dump(), Line) << "compact, one line";
    const std::string Kind = Record["kind"];
    const std::set<std::string> Kinds{"begin", "end", "io", "mmio", "cpuid", "call", "violation"};
    EXPECT_TRUE(Kinds.count(Kind)) << Line;
    // Kinds without an entry in the table, such as begin or call, skip this check, as their fields
    // differ from one event or service to another.
    if (auto Fields = kRecordFields.find(Kind); Fields != kRecordFields.end()) {
      for (const std::string& Field : Fields->second) {
        // ASSERT, because Record is const: operator[] on a const object must not be given a
        // missing key, and the next check indexes with Field.
        ASSERT_TRUE(Record.contains(Field)) << Field << " in " << Line;
        // op and path hold words; the rest must be plain JSON numbers. A string such as "0x70" or
        // a negative number fails.
        if (Field != "op" && Field != "path")
          EXPECT_TRUE(Record[Field].is_number_unsigned()) << Line;
      }
    }
    if (Kind == "io" || Kind == "mmio") {
      EXPECT_TRUE(Record["op"] == "read" || Record["op"] == "write") << Line;
      EXPECT_TRUE(Record["width"] == 8 || Record["width"] == 16 || Record["width"] == 32) << Line;
    }
    if (Kind == "io") {
      EXPECT_TRUE(Record["path"] == "direct" || Record["path"] == "smmio") << Line;
      EXPECT_LE(Record["port"].get<uint64_t>(), 0xFFFFu) << Line;
    }
    if (Kind == "call") {
      EXPECT_TRUE(Record["service"].is_string()) << Line;
      if (Record.contains("guid")) {
        const std::string Guid = Record["guid"];
        EXPECT_EQ(Guid.size(), 36u) << Line;
        // Only lower-case hex digits and braces are looked for, so this holds the records to the
        // spelling of the GUID constants at the top.
        EXPECT_EQ(Guid.find_first_of("abcdef{}"), std::string::npos) << Line;
      }
    }
  }
}

TEST(CliJsonlTrace, StartUpCallsCarryTheirArgumentsAndResults) {
  const auto Boot = ByEvent(DefaultBoardRecords()).at(0);
  std::vector<Json> Calls = Matching(Boot, {{"kind", "call"}});
  // The configuration import may read one more variable on some processors.
  std::erase_if(Calls, [](const Json& Call) {
    // Dropping this call keeps the list the same length on every processor; otherwise the later
    // calls would shift by one against Expected.
    return Call["service"] == "GetVariable" && Call["name"] == "SocketCommonRcConfig";
  });
  // The rows stand in call order and name only the fields with fixed values. Handler ids and the
  // granted address vary, so they are left out here and checked after the loop.
  const Json Expected[] = {
      {{"kind", "call"},
       {"service", "LocateProtocol"},
       {"guid", kSmmBase2},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"}, {"service", "GetSmstLocation"}, {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "SmmLocateProtocol"},
       {"guid", kS3SaveState},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "SmmInstallConfigurationTable"},
       {"guid", kLockBox},
       {"size", 16},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "SmmLocateProtocol"},
       {"guid", kPciSave},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "AllocatePages"},
       {"type", 1},
       {"memory_type", 10},
       {"pages", 0xA00},
       {"address_in", 0xFFFFFFFF}},
      {{"kind", "call"},
       {"service", "SmmLocateProtocol"},
       {"guid", kPowerButtonDispatch},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "Register"},
       {"protocol", "power-button"},
       {"phase", 0},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "SmmLocateProtocol"},
       {"guid", kSxDispatch},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "SmmLocateProtocol"},
       {"guid", kSwDispatch},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "GetVariable"},
       {"name", "ServerSetup"},
       {"guid", kServerSetupGuid},
       {"size_in", 611},
       {"size_out", 611},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "GetVariable"},
       {"name", "Setup"},
       {"guid", kServerSetupGuid},
       {"size_in", 4921},
       {"size_out", 4921},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "SmmAllocatePool"},
       {"pool_type", 6},
       {"size", 48},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "Register"},
       {"protocol", "sw"},
       {"value", 0xA0},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "Register"},
       {"protocol", "sw"},
       {"value", 0xA1},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "Register"},
       {"protocol", "sx"},
       {"type", 1},
       {"phase", 0},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "Register"},
       {"protocol", "sx"},
       {"type", 3},
       {"phase", 0},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "Register"},
       {"protocol", "sx"},
       {"type", 4},
       {"phase", 0},
       {"status", "EFI_SUCCESS"}},
      {{"kind", "call"},
       {"service", "Register"},
       {"protocol", "sx"},
       {"type", 5},
       {"phase", 0},
       {"status", "EFI_SUCCESS"}},
  };
  // Must hold before the loop, which walks both lists with one index, and before Calls[5] below.
  ASSERT_EQ(Calls.size(), std::size(Expected));
  for (size_t I = 0; I < Calls.size(); ++I) {
    // Matching gets a list of just this one call, so the result is 1 when the call has the row's
    // fields and 0 when it does not. Fields the row leaves out are not compared.
    EXPECT_EQ(Matching({Calls[I]}, Expected[I]).size(), 1u)
        << "call " << I << ": " << Calls[I].dump() << "\nexpected fields of " << Expected[I].dump();
  }
  // The buffer is granted below 4 GiB.
  const Json& Pages = Calls[5];
  // Index 5 is the sixth row of Expected, AllocatePages. A call added or removed before it means
  // that this index must move too.
  EXPECT_EQ(Pages["status"], "EFI_SUCCESS");
  EXPECT_LE(Pages["address_out"].get<uint64_t>(), 0xFFFFFFFFu);
  // One handler id per function: the four Sx registrations share one.
  const auto Registers = Matching(Calls, {{"service", "Register"}});
  // In call order: 0 is the power button, 1 and 2 are the software SMIs 0xA0 and 0xA1, and 3 to 6
  // are sleep types 1, 3, 4 and 5. The comparisons below rely on these positions.
  ASSERT_EQ(Registers.size(), 7u);
  EXPECT_EQ(Registers[3]["handler"], Registers[4]["handler"]);
  EXPECT_EQ(Registers[3]["handler"], Registers[6]["handler"]);
  EXPECT_NE(Registers[1]["handler"], Registers[2]["handler"]);
  EXPECT_NE(Registers[0]["handler"], Registers[3]["handler"]);
}

TEST(CliJsonlTrace, StartUpReadsPmBaseAndFillsTheMailbox) {
  const auto Boot = ByEvent(DefaultBoardRecords()).at(0);
  const auto Mmio = Matching(Boot, {{"kind", "mmio"}});
  // The two reads checked by position plus the three 32-bit writes make five.
  ASSERT_GE(Mmio.size(), 5u);
  EXPECT_EQ(Mmio[0], (Json{{"kind", "mmio"},
                           {"op", "read"},
                           {"width", 16},
                           {"address", 0x600FA000},
                           {"value", 0x1234}}));
  EXPECT_EQ(Mmio[1], (Json{{"kind", "mmio"},
                           {"op", "read"},
                           {"width", 16},
                           {"address", 0x600FA040},
                           {"value", 0x1801}}));
  const auto Pages = Matching(Boot, {{"service", "AllocatePages"}}).at(0);
  // The width filter picks out the three mailbox fields; the reads above are 16 bits wide.
  const auto Writes = Matching(Mmio, {{"op", "write"}, {"width", 32}});
  ASSERT_EQ(Writes.size(), 3u);
  // Region is worked back from the first write, which goes to offset 0xFF4, so the test needs no
  // fixed SMRAM address. The other two must then follow 4 and 8 bytes later, at 0xFF8 and 0xFFC.
  const uint64_t Region = Writes[0]["address"].get<uint64_t>() - 0xFF4;
  EXPECT_EQ(Writes[0]["value"], Pages["address_out"]);
  // The buffer's size in bytes: 0xA00 pages of 4 KiB are 0xA00 * 0x1000 = 0x00A00000, or 10 MiB.
  EXPECT_EQ(Writes[1], (Json{{"kind", "mmio"},
                             {"op", "write"},
                             {"width", 32},
                             {"address", Region + 0xFF8},
                             {"value", 0x00A00000}}));
  // 1 MiB plus the 2 GiB of system memory above 1 MiB that the HOB list describes.
  EXPECT_EQ(Writes[2], (Json{{"kind", "mmio"},
                             {"op", "write"},
                             {"width", 32},
                             {"address", Region + 0xFFC},
                             {"value", 0x80000000}}));
}

// --- The text trace ---------------------------------------------------------------

TEST(CliTextTrace, OneLinePerRecordWithRegistersNamedAndEventsStandingOut) {
  const auto Records = DefaultBoardRecords();
  const auto Run = RunSmmsim({});
  ASSERT_EQ(Run.ExitCode, 0);
  std::vector<std::string> Text = Lines(Run.Out);
  // Blank lines only set the events apart; with them gone, the number of lines must equal the
  // number of jsonl records of the same board.
  std::erase(Text, "");
  EXPECT_EQ(Text.size(), Records.size());
  EXPECT_NE(Run.Out.find("\n\n=== sleep S5 ===\n"), std::string::npos) << Run.Out;
  // The first heading opens the output with no blank line before it, unlike the sleep heading
  // checked above.
  EXPECT_EQ(Run.Out.rfind("=== boot ===\n", 0), 0u);
  // Names and raw numbers are both looked for, since the trace must show a register's name without
  // losing its address or value. "<- 0x06" is the alarm hour being written.
  for (const char* Shown :
       {"PCH_PMC_PM_BASE", "0x600FA040", "PM1_STS", "PM1_EN", "RTC_INDEX_PORT",
        "RTC_DATA_PORT [RTC_HOURS_ALARM]", "<- 0x06", "RTC_REGISTER_B",
        "EFI_SMM_SX_DISPATCH2_PROTOCOL", "LOCK_BOX_CONTEXT", "EFI_INVALID_PARAMETER"}) {
    EXPECT_NE(Run.Out.find(Shown), std::string::npos) << Shown;
  }
}

// --- The final state -------------------------------------------------------------

TEST(CliState, JsonlStateRecordIsTheLastLine) {
  const auto Run = RunSmmsim({"--trace", "jsonl", "--state"});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  const auto Records = JsonLines(Run.Out);
  ASSERT_FALSE(Records.empty());
  // back() is the check that the state comes last: were any record printed after it, the kind
  // below would not be "state".
  const Json& State = Records.back();
  EXPECT_EQ(State.begin().key(), "kind");
  EXPECT_EQ(State["kind"], "state");
  EXPECT_EQ(State["pm_base"], kPmBase);
  for (const char* Register : {"pm1_sts", "pm1_en", "pm1_cnt", "smi_en", "gpe0_en"}) {
    EXPECT_TRUE(State["pm"][Register].is_number_unsigned()) << Register;
  }
  EXPECT_EQ(State["pm"]["pm1_en"].get<int>() & 0x0400, 0x0400) << "RTC_EN armed on S5 entry";
  EXPECT_EQ(State["after_g3"], 0);
  // The index is the RTC register number, 0x00 to 0x0D. Registers 5, 3 and 1 are the hours,
  // minutes and seconds alarm, and 0x0B is register B, with the values the sleep event wrote.
  ASSERT_EQ(State["rtc"]["registers"].size(), 14u);
  EXPECT_EQ(State["rtc"]["registers"][5], 0x06);
  EXPECT_EQ(State["rtc"]["registers"][3], 0x30);
  EXPECT_EQ(State["rtc"]["registers"][1], 0x00);
  EXPECT_EQ(State["rtc"]["registers"][0x0B], 0x22);
  EXPECT_TRUE(State["rtc"]["index"].is_number_unsigned());
  // Two regions; the mailbox is in the last.
  ASSERT_EQ(State["smram"].size(), 2u);
  ASSERT_EQ(State["granted_pages"].size(), 1u);
  const Json& Grant = State["granted_pages"][0];
  EXPECT_EQ(Grant["pages"], 0xA00);
  EXPECT_EQ(Grant["zeroed"], true);
  // The three mailbox fields in the order they are written at start-up: buffer address, buffer
  // size, memory size. Json{...} is an array here because its elements are not pairs that start
  // with a string.
  EXPECT_EQ(State["smram"][1]["mailbox"], (Json{Grant["address"], 0x00A00000, 0x80000000}));
  EXPECT_TRUE(State["slept"].is_null()) << "the board entered no sleep through SLP_EN";
  // Variables are printed as hex, two digits a byte, so 2423 bytes give 4846 characters.
  EXPECT_EQ(State["pch_setup"].get<std::string>().size(), 2u * 2423);
  const std::string ServerSetup = State["server_setup"];
  ASSERT_EQ(ServerSetup.size(), 2u * 611);
  // Skips 2 * 95 digits and takes bytes 95 to 98: 01, 06, 1e, 00. The wake time is stored in
  // binary here, so minute 30 is 0x1e, whereas the RTC alarm register above holds it in BCD as
  // 0x30.
  EXPECT_EQ(ServerSetup.substr(2 * 95, 8),
            "0106"
            "1e00");
  ASSERT_EQ(State["registrations"].size(), 7u);
  EXPECT_EQ(State["registrations"][0]["protocol"], "power-button");
  // The registrations keep the order of the start-up calls, so the last of the seven is the
  // handler for sleep type 5.
  EXPECT_EQ(State["registrations"][6]["type"], 5);
  ASSERT_EQ(State["smm_config_tables"].size(), 1u);
  EXPECT_EQ(State["smm_config_tables"][0]["guid"], kLockBox);
  EXPECT_EQ(State["smm_config_tables"][0]["size"], 16);
  EXPECT_EQ(State["smm_config_tables"][0]["signature"], "LOCKB_64");
  EXPECT_EQ(State["smm_config_tables"][0]["list_head_empty"], true);
  // An empty array, not null or a missing field: a run that saves nothing still reports both
  // lists.
  EXPECT_EQ(State["boot_script"], Json::array());
  EXPECT_EQ(State["pci_saves"], Json::array());
}

TEST(CliState, TextSummaryFollowsTheTrace) {
  const auto Run = RunSmmsim({"--state"});
  ASSERT_EQ(Run.ExitCode, 0);
  const size_t Summary = Run.Out.find("\n=== final state ===\n");
  ASSERT_NE(Summary, std::string::npos);
  // Also fails if the sleep heading is missing, since find then returns npos, the largest size_t.
  EXPECT_GT(Summary, Run.Out.find("=== sleep S5 ==="));
  // "PM1_EN 0x04" is cut short on purpose: it fixes the high byte, where RTC_EN lies, and leaves
  // the low byte open.
  for (const char* Shown : {"pm_base   0x1800", "PM1_EN 0x04", "RTC_HOURS_ALARM", "slept     none",
                            "registrations: 7", "LOCKB_64"}) {
    // The search starts at the summary because the trace above it shows some of the same names,
    // such as RTC_HOURS_ALARM, and would satisfy the check by itself.
    EXPECT_NE(Run.Out.find(Shown, Summary), std::string::npos) << Shown;
  }
}

}  // namespace
