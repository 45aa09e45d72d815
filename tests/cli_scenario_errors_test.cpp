// A scenario that is not exactly right is refused: exit status 2, nothing on
// stdout (nothing ran), and one line on stderr naming the file, the JSON path
// and what was expected.
#include <gtest/gtest.h>

#include <string>

#include "tests/cli_smmsim_fixture.h"

namespace {

using clitest::Lines;
using clitest::RunSmmsim;
using clitest::WriteScenario;

// Drives the command-line simulator with broken scenario texts and checks the shape of each
// refusal as well as its wording. A table pairs a text with the message fragment it must produce;
// two small builders make the texts too long to write out. The parameterized test takes one row at
// a time: it writes the text to a file, runs the simulator on that file, then checks the exit
// status, stdout and the single stderr line. Rows share no state, so a new kind of refusal needs
// only a new row. A separate test at the end covers paths that yield no text at all, which a table
// of texts cannot express.
struct RefusedScenario {
  // Serves three purposes: the scenario's file name, the label gtest prints and the suffix of the
  // test's name. gtest accepts only letters, digits and underscores there and wants no duplicates
  // within the suite, so a new row needs a fresh name in that form.
  const char* Name;
  // Held as a std::string, unlike its neighbours, because some rows are computed when the table is
  // initialized, for instance by appending 100000 characters. A plain pointer into such a
  // temporary would dangle.
  std::string Text;
  // Matched as a substring, so a row may stop before the "got ..." part or start in the middle of
  // a path. DeeplyNested does the latter: it gives only the last "[0][0][0]" of its path and
  // leaves open how many levels come before.
  const char* Message;  // what the line says after "FILE: "
  // gtest finds this by argument-dependent lookup when it prints a parameter. Without it the
  // struct would be shown as a dump of raw bytes; with it a failure names the row and leaves out
  // the text, which can be 100000 characters long.
  friend void PrintTo(const RefusedScenario& Case, std::ostream* Out) { *Out << Case.Name; }
};

// Nested(2) gives {"events": [[]]}. The brackets balance, so for a Depth of 1 or more the text is
// valid JSON and can be refused only for what it holds or how deep it goes, not for its syntax. A
// Depth of 0 would leave the key without a value, which is a syntax error instead.
std::string Nested(size_t Depth) {
  return "{\"events\": " + std::string(Depth, '[') + std::string(Depth, ']') + "}";
}

// ManyEvents(2) gives {"events": [{"sleep": 1},{"sleep": 1}]}, and a Count of 0 gives an empty
// array. Sleep state 1 is among the accepted ones, so the number of events is the only thing wrong
// when the table asks for 257, one more than the limit of 256.
std::string ManyEvents(size_t Count) {
  std::string Text = "{\"events\": [";
  // The comma goes before each element except the first, because JSON allows none after the last;
  // a trailing one would turn the case into a syntax error like the TrailingComma row.
  for (size_t I = 0; I < Count; ++I) Text += std::string(I ? "," : "") + "{\"sleep\": 1}";
  return Text + "]}";
}

std::string Repeated(const std::string& Item, size_t Count) {
  std::string Text;
  for (size_t I = 0; I < Count; ++I) Text += (I ? ", " : "") + Item;
  return Text;
}

const RefusedScenario kRefused[] = {
    // Keys and types.
    {"UnknownTopKey", R"({"platfrom": {}})",
     "platfrom: expected one of platform, firmware, events"},
    {"UnknownNestedKey", R"({"platform": {"lpc": {"devce_id": 1}}})",
     "platform.lpc.devce_id: expected one of device_id, revision_id, got an unknown key"},
    {"NotAnObject", R"([])", "$: expected an object"},
    {"WrongType", R"({"platform": {"lpc": {"device_id": true}}})",
     "platform.lpc.device_id: expected a 16-bit value (0 to 0xFFFF) as an integer or a \"0x...\" "
     "string, got true"},
    {"Fraction", R"({"platform": {"cpuid": {"leaf1_eax": 1.5}}})",
     "platform.cpuid.leaf1_eax: expected a 32-bit value"},
    {"BoolAsNumber", R"({"platform": {"pci": {"all_absent": 1}}})",
     "platform.pci.all_absent: expected true or false, got 1"},
    // Numbers out of range for their width, and malformed hex.
    {"ByteOf256", R"({"platform": {"pmc": {"after_g3": 256}}})",
     "platform.pmc.after_g3: expected a byte (0 to 0xFF), got 256"},
    {"HexByteOf256", R"({"platform": {"lpc": {"revision_id": "0x100"}}})",
     "platform.lpc.revision_id: expected a byte (0 to 0xFF), got \"0x100\""},
    {"PortAbove0xFFFF", R"({"platform": {"ports": {"0x10000": 1}}})",
     "platform.ports.0x10000: expected a port (0 to 0xFFFF)"},
    {"PortValueAbove16Bits", R"({"platform": {"ports": {"0x1C08": "0x10000"}}})",
     "platform.ports.0x1C08: expected a 16-bit value (0 to 0xFFFF), got \"0x10000\""},
    {"Negative", R"({"platform": {"pm": {"pm1_sts": -1}}})",
     "platform.pm.pm1_sts: expected a 16-bit value (0 to 0xFFFF), got -1"},
    {"Beyond64Bits", R"({"firmware": {"hobs": [{"resource": {"start": "0x10000000000000000"}}]}})",
     "firmware.hobs[0].resource.start: expected a 64-bit value"},
    {"MalformedHex", R"({"platform": {"pm": {"pm1_cnt": "0x1G"}}})",
     "platform.pm.pm1_cnt: expected a 32-bit value (0 to 0xFFFFFFFF) as an integer or a \"0x...\" "
     "hexadecimal string, got \"0x1G\""},
    {"BareHexPrefix", R"({"platform": {"pm": {"smi_en": "0x"}}})",
     "platform.pm.smi_en: expected a 32-bit value"},
    {"DecimalString", R"({"platform": {"pm": {"smi_en": "12"}}})",
     "platform.pm.smi_en: expected a 32-bit value"},
    {"UipPolls", R"({"platform": {"rtc": {"uip_polls": -2}}})",
     "platform.rtc.uip_polls: expected -1 (UIP never clears) or a count"},
    {"RtcIndexPast0x7F", R"({"platform": {"rtc": {"registers": {"0x80": 1}}}})",
     "platform.rtc.registers.0x80: expected an RTC register index (0 to 0x7F)"},
    {"PciDeviceOf32", R"({"platform": {"pci": {"absent": ["0:32:0"]}}})",
     "platform.pci.absent[0]: expected a PCI function \"bus:device:function\""},
    {"PciOffsetUnaligned", R"({"platform": {"pci": {"registers": {"0:31:0": {"0x61": 1}}}}})",
     "platform.pci.registers.0:31:0.0x61: expected a 32-bit register offset (a multiple of 4 from "
     "0 to 0xFFC)"},
    // The board keeps whole 32-bit private-config registers: 0x2779 would
    // otherwise be read as 0x2778.
    {"PrivateConfigOffsetUnaligned",
     R"({"platform": {"private_config": [{"port_id": "0xEF", "offset": "0x2779"}]}})",
     "platform.private_config[0].offset: expected a 32-bit register offset (a multiple of 4 from "
     "0 to 0xFFFC), got 0x2779"},
    // Limits that bound a run's time and memory.
    {"SlowClockWithManyEvents",
     R"({"platform": {"rtc": {"uip_polls": -1}}, "events": [{"sleep": 5}, {"sleep": 5},
         {"sleep": 5}, {"sleep": 5}, {"sleep": 5}]})",
     "events: expected at most 4 events while platform.rtc.uip_polls is -1 or above 100 (each "
     "RTC wait then polls that long), got 5"},
    {"SmramRegionsPastTheTotal",
     "{\"firmware\": {\"hobs\": [" + Repeated("{\"smram\": {\"regions\": 16}}", 64) +
         ", {\"smram\": {\"regions\": 1}}]}}",
     "firmware.hobs[64].smram.regions: expected at most 1024 SMRAM regions in all the HOBs, got "
     "1025 by this one"},
    // Names.
    {"UnknownProtocol", R"({"firmware": {"absent_protocols": ["sx-dispatcher"]}})",
     "firmware.absent_protocols[0]: expected one of smm-base2, s3-save-state, pci-save, "
     "power-button-dispatch, sx-dispatch, sw-dispatch, got \"sx-dispatcher\""},
    {"UnknownService", R"({"firmware": {"fail": ["GetVariable"]}})",
     "firmware.fail[0]: expected one of SmmAllocatePool, AllocatePages, AllocatePages:zero, or an "
     "object { call, nth, status }, got \"GetVariable\""},
    {"UnknownCall", R"({"firmware": {"fail": [{"call": "SmmIo.Peek"}]}})",
     "firmware.fail[0].call: expected the name of a service the driver calls: LocateProtocol, "
     "AllocatePages, GetVariable, SmmInstallConfigurationTable, SmmIo.Read, SmmIo.Write, "
     "SmmAllocatePool, SmmLocateProtocol, GetSmstLocation, PowerButton.Register, Sw.Register, "
     "Sx.Register, BootScriptWrite, PciSave.ReadRegister, PciSave.SaveRegister, got "
     "\"SmmIo.Peek\""},
    {"FaultWithoutCall", R"({"firmware": {"fail": [{"nth": 1}]}})",
     "firmware.fail[0].call: expected the name of a service the driver calls"},
    {"FaultOfSuccess",
     R"({"firmware": {"fail": [{"call": "GetVariable", "status": "EFI_SUCCESS"}]}})",
     "firmware.fail[0].status: expected an EFI error status name such as \"EFI_DEVICE_ERROR\" "
     "(success and warnings are not failures), got \"EFI_SUCCESS\""},
    {"FaultOfWarning",
     R"({"firmware": {"fail": [{"call": "GetVariable", "status": "EFI_WARN_STALE_DATA"}]}})",
     "firmware.fail[0].status: expected an EFI error status name such as \"EFI_DEVICE_ERROR\" "
     "(success and warnings are not failures), got \"EFI_WARN_STALE_DATA\""},
    {"UnknownStatus", R"({"firmware": {"fail": [{"call": "GetVariable", "status": "EFI_OOPS"}]}})",
     "firmware.fail[0].status: expected an EFI error status name such as \"EFI_DEVICE_ERROR\", "
     "got \"EFI_OOPS\""},
    {"NthZero", R"({"firmware": {"fail": [{"call": "Sx.Register", "nth": 0}]}})",
     "firmware.fail[0].nth: expected a call number of at least 1, got 0"},
    {"FaultUnknownKey", R"({"firmware": {"fail": [{"call": "Sx.Register", "when": 1}]}})",
     "firmware.fail[0].when: expected one of call, nth, status, got an unknown key"},
    {"SmramRegionTooLarge",
     R"({"firmware": {"hobs": [{"smram": {"regions": 1, "size": "0x10001"}}]}})",
     "firmware.hobs[0].smram.size: expected a region size from 0 to 0x10000, got \"0x10001\""},
    // Events.
    {"SleepState2", R"({"events": [{"sw_smi": 1}, {"power_button": true}, {"sleep": 2}]})",
     "events[2].sleep: expected 1, 3, 4 or 5, got 2"},
    {"SleepRawHandleOf2", R"({"events": [{"sleep_raw": {"handle_of": 2, "type": 5}}]})",
     "events[0].sleep_raw.handle_of: expected 1, 3, 4 or 5, got 2"},
    {"SleepRawWithoutHandle", R"({"events": [{"sleep_raw": {"type": 5}}]})",
     "events[0].sleep_raw.handle_of: expected 1, 3, 4 or 5, got nothing"},
    {"EventOfNoKind", R"({"events": [{}]})",
     "events[0]: expected an event: one of sw_smi, power_button, sleep, sleep_raw"},
    {"EventOfTwoKinds", R"({"events": [{"sleep": 5, "sw_smi": 1}]})",
     "events[0].sleep: expected only one of"},
    {"PowerButtonFalse", R"({"events": [{"power_button": false}]})",
     "events[0].power_button: expected true, got false"},
    {"CommBufferElsewhere", R"({"events": [{"sleep": 3, "comm_buffer": "stack"}]})",
     "events[0].comm_buffer: expected \"smram\", got \"stack\""},
    {"TooManyEvents", ManyEvents(257), "events: expected at most 256 events, got 257"},
    // Variables.
    {"VariableOf2To40Bytes",
     R"({"firmware": {"variables": [{"name": "ServerSetup", "size": 1099511627776}]}})",
     "firmware.variables[0].size: expected a size of at most 65536 bytes"},
    {"StoreOverflow",
     R"({"firmware": {"variables": [{"name": "ServerSetup", "size": 40000}, {"name": "Setup", "size": 40000}]}})",
     "firmware.variables[1].size: expected a size of at most 25536 bytes"},
    {"HexTooLong",
     "{\"firmware\": {\"variables\": [{\"name\": \"Setup\", \"hex\": \"" +
         std::string(2 * 65537, '0') + "\"}]}}",
     "firmware.variables[0].hex: expected at most 65536 bytes"},
    {"HexOddDigits", R"({"firmware": {"variables": [{"name": "Setup", "hex": "abc"}]}})",
     "firmware.variables[0].hex: expected an even number of hexadecimal digits"},
    {"HexNotHex", R"({"firmware": {"variables": [{"name": "Setup", "hex": "0g"}]}})",
     "firmware.variables[0].hex: expected hexadecimal digits only, got \"0g\""},
    {"HexAndSize", R"({"firmware": {"variables": [{"name": "Setup", "hex": "00", "size": 1}]}})",
     "firmware.variables[0].size: expected either \"hex\" or \"size\" and \"fill\", got both"},
    {"UnknownNameWithoutGuid", R"({"firmware": {"variables": [{"name": "BootOrder"}]}})",
     "firmware.variables[0].guid: expected a GUID (the driver reads no variable named "
     "\"BootOrder\"), got nothing"},
    {"MalformedGuid",
     R"({"firmware": {"variables": [{"name": "X", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA"}]}})",
     "firmware.variables[0].guid: expected a GUID"},
    {"ByteBeyondSize",
     R"({"firmware": {"variables": [{"name": "ServerSetup", "size": 99, "bytes": {"99": 1}}]}})",
     "firmware.variables[0].bytes.99: expected an offset below the variable's size (99)"},
    {"ByteValueOf256",
     R"({"firmware": {"variables": [{"name": "ServerSetup", "bytes": {"95": 256}}]}})",
     "firmware.variables[0].bytes.95: expected a byte (0 to 0xFF), got 256"},
    {"VariableTwice", R"({"firmware": {"variables": [{"name": "Setup"}, {"name": "Setup"}]}})",
     "firmware.variables[1].name: expected a variable not given before under the same GUID"},
    {"NameNotAscii",
     R"({"firmware": {"variables": [{"name": "Setüp", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"}]}})",
     "firmware.variables[0].name: expected a name of printable ASCII characters"},
    // HOBs.
    {"TooManySmramRegions", R"({"firmware": {"hobs": [{"smram": {"regions": 17}}]}})",
     "firmware.hobs[0].smram.regions: expected a number of regions from 0 to 16, got 17"},
    {"HobOfTwoKinds", R"({"firmware": {"hobs": [{"smram": {}, "other": {}}]}})",
     "firmware.hobs[0]: expected exactly one of resource, smram, other"},
    {"OtherHobLength", R"({"firmware": {"hobs": [{"other": {"length": 65536}}]}})",
     "firmware.hobs[0].other.length: expected a 16-bit value"},
    // The cost table of the modelled SMI time.
    {"ModelNotAnObject", R"({"model": 3})", "model: expected an object with the keys port_io_ns"},
    {"ModelUnknownKey", R"({"model": {"port_io_us": 1}})",
     "model.port_io_us: expected one of port_io_ns, mmio_ns, protocol_call_ns, limit_us, got an "
     "unknown key"},
    {"ModelFraction", R"({"model": {"mmio_ns": 0.5}})",
     "model.mmio_ns: expected a 32-bit value (0 to 0xFFFFFFFF) as an integer or a \"0x...\" "
     "string, got 0.5"},
    {"ModelNegative", R"({"model": {"port_io_ns": -1}})",
     "model.port_io_ns: expected a 32-bit value (0 to 0xFFFFFFFF), got -1"},
    {"ModelTooLarge", R"({"model": {"limit_us": "0x100000000"}})",
     "model.limit_us: expected a 32-bit value (0 to 0xFFFFFFFF), got \"0x100000000\""},
    // Not JSON at all.
    {"NotJson", "{\"events\": [}", "line 1, column 13: expected JSON, got syntax error"},
    {"TrailingComma", "{\n  \"events\": [],\n}", "line 3, column 1: expected JSON"},
    {"Empty", "", "line 1, column 1: expected JSON"},
    {"CommentOnly", "// nothing else", "expected JSON"},
    {"BadUtf8", "{\"a\": \"\xff\"}",
     "expected JSON, got syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
    {"DeeplyNested", Nested(100000), "[0][0][0]: expected at most 32 levels of nesting, got more"},
    {"KeyTwice", R"({"platform": {"pmc": {"vendor_id": 1, "vendor_id": 2}}})",
     "platform.pmc.vendor_id: expected each key once, got it twice"},
    {"KeyTwiceInAnEvent", R"({"events": [{"sleep": 3}, {"sleep": 5, "sleep": 4}]})",
     "events[1].sleep: expected each key once, got it twice"},
    {"TopKeyTwice", R"({"events": [], "platform": {}, "events": [{"sleep": 5}]})",
     "events: expected each key once, got it twice"},
    // A number key spelled two ways is one key given twice.
    {"PortSpelledTwoWays", R"({"platform": {"ports": {"0x64": 1, "100": 2}}})",
     "platform.ports.100: expected each key once, got it twice (\"0x64\" before)"},
    {"PciFunctionSpelledTwoWays",
     R"({"platform": {"pci": {"registers": {"0:31:0": {"0x60": 1}, "0:0x1F:0": {"0x60": 2}}}}})",
     "platform.pci.registers.0:0x1F:0: expected each key once, got it twice (\"0:31:0\" before)"},
    {"RtcIndexSpelledTwoWays", R"({"platform": {"rtc": {"registers": {"11": 2, "0xB": 6}}}})",
     "platform.rtc.registers.0xB: expected each key once, got it twice (\"11\" before)"},
    // One register in two entries of a list, whatever the spelling.
    {"PrivateConfigRegisterTwice",
     R"({"platform": {"private_config": [{"port_id": "0xEF", "offset": "0x2778", "value": 1},
                                         {"port_id": "0xC4", "offset": "0x31FC"},
                                         {"port_id": 239, "offset": 10104, "value": 2}]}})",
     "platform.private_config[2]: expected each private-config register once, got port id 0xEF "
     "offset 0x2778 again (platform.private_config[0] gives it)"},
    {"OffsetWithALeadingZero",
     R"({"firmware": {"variables": [{"name": "ServerSetup", "bytes": {"95": 1, "095": 0}}]}})",
     "firmware.variables[0].bytes.095: expected each key once, got it twice (\"95\" before)"},
    // Numbers beyond a double: placed by their path, quoted short.
    {"ExponentBeyondADouble", R"({"platform": {"pm": {"pm1_en": 1e400}}})",
     "platform.pm.pm1_en: expected a number that fits in 64 bits, got 1e400"},
    {"IntegerOf100000Digits",
     "{\"firmware\": {\"hobs\": [{}, {\"other\": {\"length\": " + std::string(100000, '9') +
         "}}]}}",
     "firmware.hobs[1].other.length: expected a number that fits in 64 bits, got "
     "9999999999999999999999999999999999999999..."},
    {"ArrayElementBeyondADouble", R"({"events": [{"sleep": 5}, -1e999]})",
     "events[1]: expected a number that fits in 64 bits, got -1e999"},
    {"DocumentBeyondADouble", "1e400", "$: expected a number that fits in 64 bits, got 1e400"},
    // Unterminated: the line quotes the start of what was read, never the rest of the file.
    {"UnterminatedComment", "{ /* " + std::string(100000, 'x'),
     "invalid comment; missing closing '*/'; last read: '{ /* "
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
    {"UnterminatedString", "{\"events\": \"" + std::string(100000, 'x'),
     "invalid string: missing closing quote; last read: "
     "'\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
    // A port of the decoded PM block that is a byte of one of its registers.
    {"PortOfPm1En", R"({"platform": {"ports": {"0x1803": 1}}})",
     "platform.ports.0x1803: expected a port that is none of the PM block's registers (they "
     "belong in platform.pm), got a byte of PM1_EN (PmBase 0x1800 + 0x2), which platform.pm.pm1_en "
     "sets"},
    {"PortOfSmiEnAtAMovedBase",
     R"({"platform": {"pmc": {"pm_base_register": "0x2001"}, "ports": {"8243": 1}}})",
     "platform.ports.8243: expected a port that is none of the PM block's registers"},
    // UIP is the clock's: uip_polls says how long it reads set.
    {"UipInRegisterA", R"({"platform": {"rtc": {"registers": {"10": "0xA6"}}}})",
     "platform.rtc.registers.10: expected a byte without UIP (bit 7; set how long it reads set "
     "with platform.rtc.uip_polls), got \"0xA6\""},
    {"HugeKey", "{\"platform\": {\"ports\": {\"" + std::string(100000, '1') + "\": 1}}}",
     "platform.ports[\"111111111111111111111111111111111111111...\"]: expected a port (0 to "
     "0xFFFF)"},
};

// Empty because the rows carry everything a case needs; it only ties the row type to the suite
// name, which TEST_P and the instantiation below must both use.
class ScenarioRefused : public testing::TestWithParam<RefusedScenario> {};

// The checks go from coarse to fine: status, stdout, number of lines, then the content of the one
// line. All but the line count are EXPECTs, so one run of a row can report several mismatches
// together.
TEST_P(ScenarioRefused, OneLineOnStderrExitTwoNothingRuns) {
  const RefusedScenario& Case = GetParam();
  // The row's name keeps the files of different cases apart. The returned path is kept because the
  // error line has to begin with exactly the path given on the command line.
  const std::string File = WriteScenario(std::string(Case.Name) + ".json", Case.Text);
  // The extra options ask for output, so an empty stdout says more here than it would for a run
  // that was never told to print a trace or state.
  const auto Run = RunSmmsim({File, "--trace", "jsonl", "--state"});
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(Run.Out, "");
  const auto ErrLines = Lines(Run.Err);
  // This has to be an ASSERT: the checks below index ErrLines[0], which does not exist if stderr
  // was empty. On failure the whole of stderr is printed, since the surplus lines are what one
  // needs to see.
  ASSERT_EQ(ErrLines.size(), 1u) << Run.Err;
  // rfind with a start position of 0 can match only at the very beginning, which makes it a
  // "starts with" test. A plain find would also accept the path further along the line.
  EXPECT_EQ(ErrLines[0].rfind(File + ": ", 0), 0u) << ErrLines[0];
  EXPECT_NE(ErrLines[0].find(Case.Message), std::string::npos) << ErrLines[0];
  // The bound covers the whole line, including the file's path, so a long directory name uses up
  // part of it. It matters most for rows such as HugeKey and UnterminatedString, where quoting the
  // input in full would give a line of over 100000 characters.
  EXPECT_LT(ErrLines[0].size(), 400u) << "a short line, whatever the file holds";
  // Only printable ASCII from space to tilde passes, so tabs and escape characters fail too. The
  // byte 0xFF from the BadUtf8 row would be caught whichever way char is signed: as -1 it fails
  // the lower bound, as 255 the upper one.
  for (char C : ErrLines[0])
    EXPECT_TRUE(C >= 0x20 && C <= 0x7E) << "unprintable byte in " << ErrLines[0];
}

// The name generator yields tests such as
// Cli/ScenarioRefused.OneLineOnStderrExitTwoNothingRuns/NthZero. gtest's default would be the
// row's index, which shifts whenever a row is inserted above and so makes a poor filter.
INSTANTIATE_TEST_SUITE_P(Cli, ScenarioRefused, testing::ValuesIn(kRefused),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Here the refusal comes before there is any JSON to parse, so the message has no JSON path or
// position: "expected a" follows the file name directly.
TEST(CliScenarioFile, MissingOrUnreadableIsRefused) {
  // The two paths fail at different stages. The first does not exist, so it cannot be opened. On
  // Linux the second can be opened, but reading from its start fails because address 0 is normally
  // not mapped; a reader that checks only the open would take it for an empty file. File is a
  // std::string so that the check below can append to it.
  for (const std::string File : {"/nonexistent/board.json", "/proc/self/mem"}) {
    const auto Run = RunSmmsim({File});
    // The path is added to the message because both iterations share this line, and the failure
    // would otherwise not tell which one it was.
    EXPECT_EQ(Run.ExitCode, 2) << File;
    EXPECT_EQ(Run.Out, "");
    // A failed ASSERT leaves the whole test, not just this iteration, so a wrong line count for
    // the first path means the second is not tried.
    ASSERT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
    // The text stops at "expected a" so that one check fits both paths, whatever words follow for
    // a missing file or an unreadable one.
    EXPECT_EQ(Run.Err.rfind(File + ": expected a", 0), 0u) << Run.Err;
  }
}

}  // namespace
