// Scenarios that take a board's real data: an `lspci -xxxx` dump and efivarfs
// files beside the scenario. The dump lands in PCI space under `registers`
// and `absent`, a dump and the same values typed as registers run alike, and
// every unusable data file is refused in one line naming the scenario, the
// JSON path and the file with its line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "smmsim/input/LspciDump.h"
#include "tests/cli_smmsim_fixture.h"

namespace {

namespace fs = std::filesystem;
using clitest::JsonLines;
using clitest::Lines;
using clitest::Matching;
using clitest::RunSmmsim;
using clitest::WriteFile;
using Json = nlohmann::ordered_json;

constexpr const char* kGuid = "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9";  // ServerSetup and Setup
const std::string kServerSetupFile = std::string("ServerSetup-") + kGuid;
const std::string kSetupFile = std::string("Setup-") + kGuid;

// A folder of its own in the scratch folder, for one case's files.
fs::path CaseFolder(const std::string& Name) {
  const fs::path Folder = clitest::ScratchPath("boarddata-" + Name);
  // Makes missing parents too and does not fail when the folder already exists, so a repeated run
  // can reuse it.
  fs::create_directories(Folder);
  return Folder;
}

// Builds an efivarfs file: the attributes as four bytes, lowest first, then the data. Attributes
// 0x7 come out as 07 00 00 00, so a file is always 4 bytes longer than its variable.
std::string Efivar(uint32_t Attributes, const std::vector<uint8_t>& Data) {
  std::string Bytes;
  for (int I = 0; I < 4; ++I) Bytes += static_cast<char>(Attributes >> (8 * I));
  return Bytes + std::string(Data.begin(), Data.end());
}

// Bytes that differ from offset to offset, the same on every run.
std::vector<uint8_t> Pattern(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (uint8_t& Byte : Bytes) {
    // A linear congruential generator that relies on unsigned wrap-around. The byte is taken from
    // bits 16 to 23 because the low bits of such a generator repeat after a few steps. Seed 1
    // gives 1103527590, or 0x41C67EE6 in hexadecimal, so the first byte is 0xC6.
    Seed = Seed * 1103515245 + 12345;
    Byte = static_cast<uint8_t>(Seed >> 16);
  }
  return Bytes;
}

// --- The dump and the registers ---------------------------------------------------

struct DumpedFunction {
  smmsim::PciFunction Address;
  std::vector<uint8_t> Bytes;
};

// Functions the driver reads at start-up (the LPC bridge and the PMC) and
// functions the S3 entry saves registers of, in the three sizes lspci prints.
std::vector<DumpedFunction> Functions() {
  // The order matters: the code below and the first test pick the LPC bridge as element 2 and the
  // PMC as element 3. The sizes 64, 256 and 4096 are multiples of 4, which the dword loop of that
  // test needs.
  std::vector<DumpedFunction> List = {
      {{0, 0, 0}, Pattern(64, 1)},   {{0, 4, 2}, Pattern(256, 2)},   {{0, 31, 0}, Pattern(256, 3)},
      {{0, 31, 2}, Pattern(256, 4)}, {{0, 31, 6}, Pattern(4096, 5)},
  };
  // These references point into the vector's elements, so nothing may be added to List while they
  // are in use.
  std::vector<uint8_t>& Lpc = List[2].Bytes;
  Lpc[2] = 0x41, Lpc[3] = 0x9D, Lpc[8] = 0x10;  // device 0x9D41, revision 0x10
  std::vector<uint8_t>& Pmc = List[3].Bytes;
  Pmc[0] = 0x34, Pmc[1] = 0x12;        // the controller answers
  // The register holds 0x0501, lowest byte first. Its bit 0 is not part of the address, so the
  // base is 0x0500, and the first test looks for port 0x504, that is base + 4.
  Pmc[0x40] = 0x01, Pmc[0x41] = 0x05;  // PM base 0x0500
  Pmc[0xA4] = 0x02;
  return List;
}

// Reads a little-endian dword; Offset + 3 must lie inside Bytes. Each byte is widened to uint32_t
// before its shift, since a plain byte promotes to int and 0x80 or more shifted by 24 would not
// fit there.
uint32_t Dword(const std::vector<uint8_t>& Bytes, size_t Offset) {
  return uint32_t{Bytes[Offset]} | uint32_t{Bytes[Offset + 1]} << 8 |
         uint32_t{Bytes[Offset + 2]} << 16 | uint32_t{Bytes[Offset + 3]} << 24;
}

std::string HexOf(uint64_t Value) {
  // The longest result is "0x", 16 digits and the terminating null, 19 characters in all.
  char Text[20];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::string HexString(const std::vector<uint8_t>& Bytes) {
  std::string Text;
  for (uint8_t Byte : Bytes)
    Text += "0123456789abcdef"[Byte >> 4], Text += "0123456789abcdef"[Byte & 15];
  return Text;
}

const Json kEvents = Json::parse(R"([{"sleep": 3}, {"power_button": true}, {"sleep": 5}])");

// One board twice: from a dump and efivarfs files, and typed by hand as
// registers and hex. Typed by hand, the LPC and PMC keys must be given too:
// without a dump of those functions their defaults would apply.
TEST(CliBoardData, ADumpRunsAsTheSameValuesTypedAsRegisters) {
  const fs::path Folder = CaseFolder("equal");
  const std::vector<DumpedFunction> Dumped = Functions();
  std::string Dump;
  Json Registers = Json::object();
  for (const DumpedFunction& F : Dumped) {
    // The added newline leaves an empty line between one function's block and the next.
    Dump += smmsim::LspciFunctionText(F.Address, "made for this test", F.Bytes) + "\n";
    // Scenario keys write bus, device and function in decimal, while lspci writes them in
    // hexadecimal: "0:31:0" here is 00:1f.0 in the dump.
    const std::string Key = std::to_string(F.Address.bus) + ":" + std::to_string(F.Address.device) +
                            ":" + std::to_string(F.Address.function);
    // Every dword of the dump is typed, zeros included, so that the two scenarios describe the
    // same bytes.
    for (size_t Offset = 0; Offset < F.Bytes.size(); Offset += 4) {
      Registers[Key][HexOf(Offset)] = HexOf(Dword(F.Bytes, Offset));
    }
  }
  WriteFile(Folder / "board.lspci", Dump);
  std::vector<uint8_t> ServerSetup(611, 0);
  ServerSetup[95] = 1, ServerSetup[96] = 6, ServerSetup[97] = 30;  // RTC wake at 06:30
  std::vector<uint8_t> Setup = Pattern(4921, 6);
  WriteFile(Folder / "vars" / kServerSetupFile, Efivar(0x7, ServerSetup));
  WriteFile(Folder / "vars" / kSetupFile, Efivar(0x7, Setup));

  // Both ways of loading a file are used: ServerSetup is named in the list and also lies in the
  // folder, where the list's entry wins, while Setup comes from the folder alone.
  Json FromData = {
      {"platform", {{"pci", {{"lspci", "board.lspci"}}}}},
      {"firmware",
       {{"variables", {{{"file", "vars/" + kServerSetupFile}}}}, {"variables_dir", "vars"}}},
      {"events", kEvents}};
  const std::vector<uint8_t>& Lpc = Dumped[2].Bytes;
  const std::vector<uint8_t>& Pmc = Dumped[3].Bytes;
  // The identifiers are put together from the same bytes as the dump, for example 0x41 | 0x9D << 8
  // = 0x9D41, so a change in Functions() reaches both scenarios.
  Json Typed = {{"platform",
                 {{"lpc", {{"device_id", HexOf(Lpc[2] | Lpc[3] << 8)}, {"revision_id", Lpc[8]}}},
                  {"pmc",
                   {{"vendor_id", HexOf(Pmc[0] | Pmc[1] << 8)},
                    {"pm_base_register", HexOf(Pmc[0x40] | Pmc[0x41] << 8)},
                    {"after_g3", Pmc[0xA4]}}},
                  {"pci", {{"registers", Registers}}}}},
                {"firmware",
                 {{"variables",
                   {{{"name", "ServerSetup"}, {"hex", HexString(ServerSetup)}},
                    {{"name", "Setup"}, {"hex", HexString(Setup)}}}}}},
                {"events", kEvents}};
  WriteFile(Folder / "from-data.json", FromData.dump(2));
  // Elsewhere, so that the dump's path cannot be found from the wrong folder.
  const fs::path TypedFile = CaseFolder("equal-typed") / "typed.json";
  WriteFile(TypedFile, Typed.dump(2));

  const auto A = RunSmmsim({(Folder / "from-data.json").string(), "--trace", "jsonl", "--state"});
  const auto B = RunSmmsim({TypedFile.string(), "--trace", "jsonl", "--state"});
  ASSERT_EQ(A.ExitCode, 0) << A.Err;
  ASSERT_EQ(B.ExitCode, 0) << B.Err;
  // The whole output is compared, trace and final state, so nothing in it may depend on where the
  // data came from, such as a file's path.
  EXPECT_EQ(A.Out, B.Out);
  // Not alike by being both empty: the driver met the dump's values.
  const auto Records = JsonLines(A.Out);
  // PCI configuration space is memory mapped at 0x60000000, with the device shifted by 15 bits: 31
  // << 15 = 0xF8000, and offset 2 holds the device id. The value must be the one that Functions()
  // put there.
  EXPECT_EQ(Matching(Records, {{"kind", "mmio"}, {"address", 0x600F8002}})[0]["value"], 0x9D41);
  EXPECT_FALSE(Matching(Records, {{"kind", "io"}, {"port", 0x504}}).empty()) << "PM1_CNT at 0x500";
  EXPECT_GT(Matching(Records, {{"kind", "call"}, {"service", "PciSave.SaveRegister"}}).size(), 50u);
}

// A dump, then registers over it, then absence over both, then the LPC key.
TEST(CliBoardData, RegistersThenAbsenceApplyOverTheDump) {
  const fs::path Folder = CaseFolder("precedence");
  std::vector<uint8_t> Lpc(256, 0);
  Lpc[2] = 0x41, Lpc[3] = 0x9D;
  Lpc[0x60] = 0x11, Lpc[0x68] = 0x22;  // the two registers S3 entry saves of 0:31:0
  // Filled with a byte other than zero, so that the host bridge would show up in the saved
  // registers if "absent" did not win over the dump.
  std::vector<uint8_t> HostBridge(64, 0x5A);
  WriteFile(Folder / "board.lspci", smmsim::LspciFunctionText({0, 0, 0}, "host", HostBridge) +
                                        "\n" + smmsim::LspciFunctionText({0, 31, 0}, "lpc", Lpc));
  // One register of 0:31:0 is overridden, 0x68. Its neighbour 0x60 must keep the dump's value,
  // which shows that registers are laid over the dump one by one and do not replace the function.
  const std::string Scenario = R"({
    "platform": {
      "lpc": { "revision_id": "0x10" },
      "pci": { "lspci": "board.lspci", "registers": { "0:31:0": { "0x68": "0x33333333" } },
               "absent": [ "0:0:0" ] }
    },
    "events": [ { "sleep": 3 } ]
  })";
  WriteFile(Folder / "s.json", Scenario);
  const auto Run = RunSmmsim({(Folder / "s.json").string(), "--trace", "jsonl"});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  const auto Records = JsonLines(Run.Out);
  // Gives the value of the first save of that address, or a JSON null when there was none, so "not
  // saved" cannot be mistaken for a saved zero. The address has no memory base: 0xF8060 is device
  // 31, function 0, offset 0x60.
  const auto Saved = [&](uint32_t Address) {
    const auto Found = Matching(
        Records, {{"kind", "call"}, {"service", "PciSave.SaveRegister"}, {"address", Address}});
    return Found.empty() ? Json() : Found[0]["value"];
  };
  EXPECT_EQ(Saved(0xF8060), 0x00000011) << "the dump";
  EXPECT_EQ(Saved(0xF8068), 0x33333333) << "registers over the dump";
  EXPECT_EQ(Saved(0x00000), Json()) << "absent over the dump: nothing saved";
  // The lpc key gives only the revision, so the device id still comes from the dump. In the next
  // check the dump's own revision byte is 0, and 0x10 can only be the key's.
  EXPECT_EQ(Matching(Records, {{"kind", "mmio"}, {"address", 0x600F8002}})[0]["value"], 0x9D41);
  EXPECT_EQ(Matching(Records, {{"kind", "mmio"}, {"address", 0x600F8008}})[0]["value"], 0x10)
      << "the lpc key over the dump";
}

// Without a dump, a register typed into platform.pci.registers for the LPC
// or PMC function stands where the scenario left that key out; a key given
// stands over it.
TEST(CliBoardData, TypedRegistersWinOverTheDefaultsOfKeysLeftOut) {
  const std::string File = clitest::WriteScenario("typed-lpc-pmc.json", R"({
    "platform": {
      "pmc": { "pm_base_register": "0x1801" },
      "pci": { "registers": { "0:31:0": { "0x00": "0x9D418086", "0x08": "0x06010021" },
                              "0:31:2": { "0x00": "0x00008086", "0x40": "0x00000501" } } }
    },
    "events": []
  })");
  const auto Run = RunSmmsim({File, "--trace", "jsonl"});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  const auto Records = JsonLines(Run.Out);
  const auto Read = [&](uint64_t Address) {
    const auto Found = Matching(Records, {{"kind", "mmio"}, {"address", Address}});
    return Found.empty() ? Json() : Found[0]["value"];
  };
  EXPECT_EQ(Read(0x600F8002), 0x9D41) << "LPC device id from the typed register";
  EXPECT_EQ(Read(0x600F8008), 0x21) << "LPC revision from the typed register";
  EXPECT_EQ(Read(0x600FA000), 0x8086) << "PMC vendor id from the typed register";
  EXPECT_EQ(Read(0x600FA040), 0x1801) << "the pm_base_register key over the typed register";
}

// The folder gives the variables the driver reads; an entry of the list wins
// over the folder's file; the rest are named once on stderr, and the run goes on.
TEST(CliBoardData, AFolderOfVariablesLoadsWhatTheDriverReads) {
  const fs::path Folder = CaseFolder("folder");
  WriteFile(Folder / "vars" / kServerSetupFile, Efivar(0x7, std::vector<uint8_t>(611, 0)));
  WriteFile(Folder / "vars" / kSetupFile, Efivar(0x7, std::vector<uint8_t>(4921, 0)));
  WriteFile(Folder / "vars" / "Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c", Efivar(0x7, {5, 0}));
  // Has no GUID in its name. It must be named in the note like Timeout, not refused, while the
  // subfolder made next must not be mentioned at all.
  WriteFile(Folder / "vars" / "notes.txt", "not a variable");
  fs::create_directories(Folder / "vars" / "sub");
  WriteFile(Folder / "s.json", R"({ "firmware": { "variables_dir": "vars",
                                "variables": [ { "name": "Setup", "size": 10 } ] } })");
  const auto Run = RunSmmsim({(Folder / "s.json").string(), "--trace", "jsonl"});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  // The text is compared in full, so the order of the names counts too: capital T sorts before
  // small n by byte value.
  EXPECT_EQ(Run.Err, "note: " + (Folder / "s.json").string() +
                         ": firmware.variables_dir: not read by the driver, not loaded: "
                         "Timeout-8be4df61-93ca-11d2-aa0d-00e098032b8c, notes.txt\n");
  const auto Records = JsonLines(Run.Out);
  const auto Reads = Matching(Records, {{"kind", "call"}, {"service", "GetVariable"}});
  ASSERT_EQ(Matching(Reads, {{"name", "ServerSetup"}}).size(), 1u);
  EXPECT_EQ(Matching(Reads, {{"name", "ServerSetup"}})[0]["status"], "EFI_SUCCESS");
  ASSERT_EQ(Matching(Reads, {{"name", "Setup"}}).size(), 1u);
  // The folder's file holds 4921 bytes and the list's entry 10, so the size read tells which of
  // the two was loaded.
  EXPECT_EQ(Matching(Reads, {{"name", "Setup"}})[0]["size_out"], 10) << "the list's entry";
}

// --- Refusals -------------------------------------------------------------------------

struct RefusedData {
  const char* Name;
  // Keys are paths relative to the case's folder and may hold a subfolder: "b.lspci/x" turns
  // b.lspci itself into a folder.
  std::map<std::string, std::string> Files;  // beside the scenario
  std::string Scenario;
  std::string Message;  // after "SCENARIO: "; {DIR} stands for the scenario's folder
  friend void PrintTo(const RefusedData& Case, std::ostream* Out) { *Out << Case.Name; }
};

const std::string kHeader = "00:1f.0 ISA bridge\n";
const std::string kLine00 = "00: 34 12 41 9d 07 00 10 02 10 00 01 06 00 00 80 00\n";
const std::string kLine10 = "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
const std::string kLspci = R"({"platform": {"pci": {"lspci": "b.lspci"}}})";
std::string VariableFile(const std::string& File) {
  // The file name is pasted into the JSON without escaping, so it must hold no quote or backslash.
  return R"({"firmware": {"variables": [{"file": ")" + File + R"("}]}})";
}

// Built from the strings above, which must stay defined before it, as globals of one file are
// initialised in order. The sizes sit just past a limit: 4 << 20 is 4194304, plus one byte. In
// FolderOverflowsTheStore the list's 62000 bytes and the folder's ServerSetup of 611 are counted
// first: 65536 - 62000 - 611 = 2925 free, and 4 bytes of attributes make the 2929 of the message.
// Strings with embedded nulls need their explicit length, or they would end at the first one.
const RefusedData kRefusedData[] = {
    {"DumpMissing",
     {},
     kLspci,
     "platform.pci.lspci: {DIR}/b.lspci: expected a PCI dump in the form of `lspci -xxxx`, got No "
     "such file or directory"},
    {"DumpIsAFolder",
     {{"b.lspci/x", ""}},
     kLspci,
     "platform.pci.lspci: {DIR}/b.lspci: expected a PCI dump in the form of `lspci -xxxx`, got a "
     "directory"},
    {"DumpNotAString",
     {},
     R"({"platform": {"pci": {"lspci": 5}}})",
     "platform.pci.lspci: expected the path of a PCI dump in the form of `lspci -xxxx`, got 5"},
    {"DumpMalformedLine",
     {{"b.lspci", kHeader + kLine00 + "20: 00 00\n"}},
     kLspci,
     "platform.pci.lspci: {DIR}/b.lspci:3: expected 16 bytes of two hexadecimal digits each after "
     "the offset, got \"20: 00 00\""},
    {"DumpOffsetOutOfOrder",
     {{"b.lspci", kHeader + kLine10 + kLine00}},
     kLspci,
     "platform.pci.lspci: {DIR}/b.lspci:3: expected an offset above 0x010 (offsets in rising "
     "order), got offset 0x000"},
    {"DumpOffsetTwice",
     {{"b.lspci", kHeader + kLine00 + kLine00}},
     kLspci,
     "platform.pci.lspci: {DIR}/b.lspci:3: expected each offset once, got offset 0x000 again"},
    {"DumpFunctionTwice",
     {{"b.lspci", kHeader + kLine00 + "\n" + kHeader + kLine00}},
     kLspci,
     "platform.pci.lspci: {DIR}/b.lspci:4: expected each function once, got 00:1f.0 again "
     "(first at line 1)"},
    {"DumpOtherDomain",
     {{"b.lspci", "0001:00:1f.0 x\n" + kLine00}},
     kLspci,
     "platform.pci.lspci: {DIR}/b.lspci:1: expected a function of PCI domain 0000 (the board has "
     "only that one), got domain 0001"},
    {"DumpTooLarge",
     {{"b.lspci", std::string((4 << 20) + 1, '\n')}},
     kLspci,
     "platform.pci.lspci: {DIR}/b.lspci: expected a PCI dump in the form of `lspci -xxxx` of at "
     "most 4194304 bytes (4 MiB), got more"},
    {"VariableFileShort",
     {{kSetupFile, std::string("\x07\0\0", 3)}},
     VariableFile(kSetupFile),
     "firmware.variables[0].file: {DIR}/" + kSetupFile +
         ": expected an efivarfs file (4 bytes of attributes, then the data), got 3 bytes"},
    {"VariableFileMissing",
     {},
     VariableFile(kSetupFile),
     "firmware.variables[0].file: {DIR}/" + kSetupFile + ": expected an efivarfs file"},
    {"VariableFileLargerThanTheStore",
     {{kSetupFile, std::string(4 + 65537, '\0')}},
     VariableFile(kSetupFile),
     "firmware.variables[0].file: {DIR}/" + kSetupFile +
         ": expected an efivarfs file of at most 65540 bytes (4 of attributes, then the data; the "
         "variable store holds 65536 bytes in all, 65536 of them free), got more"},
    {"VariableFileAndSize",
     {{kSetupFile, std::string(8, '\0')}},
     R"({"firmware": {"variables": [{"file": ")" + kSetupFile + R"(", "size": 4}]}})",
     "firmware.variables[0].size: expected either \"file\" or \"size\", got both"},
    {"VariableFileWithoutAName",
     {{"setup.bin", std::string(8, '\0')}},
     VariableFile("setup.bin"),
     "firmware.variables[0].name: expected the variable's name (the file name \"setup.bin\" is not "
     "NAME-GUID), got nothing"},
    {"VariableFileTwice",
     {{kSetupFile, std::string(8, '\0')}},
     R"({"firmware": {"variables": [{"file": ")" + kSetupFile + R"("}, {"file": ")" + kSetupFile +
         R"("}]}})",
     "firmware.variables[1].name: expected a variable not given before under the same GUID"},
    {"FolderMissing",
     {},
     R"({"firmware": {"variables_dir": "vars"}})",
     "firmware.variables_dir: {DIR}/vars: expected a folder of efivarfs files, got No such file or "
     "directory"},
    {"FolderIsAFile",
     {{"vars", ""}},
     R"({"firmware": {"variables_dir": "vars"}})",
     "firmware.variables_dir: {DIR}/vars: expected a folder of efivarfs files, got a file"},
    {"FolderFileShort",
     {{"vars/" + kSetupFile, "\x07"}},
     R"({"firmware": {"variables_dir": "vars"}})",
     "firmware.variables_dir: {DIR}/vars/" + kSetupFile +
         ": expected an efivarfs file (4 bytes of attributes, then the data), got 1 byte"},
    {"FolderOverflowsTheStore",
     {{"vars/" + kSetupFile, std::string(4 + 4921, '\0')},
      {"vars/" + kServerSetupFile, std::string(4 + 611, '\0')}},
     R"({"firmware": {"variables_dir": "vars", "variables": [{"name": "Other", "guid": ")" +
         std::string(kGuid) + R"(", "size": 62000}]}})",
     "firmware.variables_dir: {DIR}/vars/" + kSetupFile +
         ": expected an efivarfs file of at most 2929 bytes (4 of attributes, then the data; the "
         "variable store holds 65536 bytes in all, 2925 of them free), got more"},
};

class BoardDataRefused : public testing::TestWithParam<RefusedData> {};

TEST_P(BoardDataRefused, OneLineNamingTheScenarioThePathAndTheFile) {
  const RefusedData& Case = GetParam();
  const fs::path Folder = CaseFolder(Case.Name);
  for (const auto& [Name, Bytes] : Case.Files) WriteFile(Folder / Name, Bytes);
  const fs::path Scenario = Folder / "s.json";
  WriteFile(Scenario, Case.Scenario);
  std::string Message = Case.Message;
  // Replaces every placeholder, 5 being the length of "{DIR}". The folder's name is known only at
  // run time, so the table cannot hold it.
  for (size_t At; (At = Message.find("{DIR}")) != std::string::npos;) {
    Message.replace(At, 5, Folder.string());
  }
  const auto Run = RunSmmsim({Scenario.string(), "--trace", "jsonl"});
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(Run.Out, "") << "nothing runs";
  const auto ErrLines = Lines(Run.Err);
  ASSERT_EQ(ErrLines.size(), 1u) << Run.Err;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
  // message in the table may therefore stop early, as VariableFileMissing does, and leave the rest
  // of the line unchecked.
  EXPECT_EQ(ErrLines[0].rfind(Scenario.string() + ": " + Message, 0), 0u) << ErrLines[0];
}

// Name serves as both test name and folder name, so it must be unique and made of letters, digits
// or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cli, BoardDataRefused, testing::ValuesIn(kRefusedData),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// An entry of variables_dir with a driver variable's name that is not a
// regular file would block the read or never end: refused in one line, as
// through variables[i].file, not skipped so that the variable goes missing.
TEST(CliBoardData, AVariableFolderEntryThatIsNoFileIsRefused) {
  struct Case {
    const char* Name;
    std::function<void(const fs::path&)> Make;
    const char* Got;
  } Cases[] = {
      {"fifo", [](const fs::path& At) { ASSERT_EQ(mkfifo(At.c_str(), 0600), 0); }, "a FIFO"},
      {"device", [](const fs::path& At) { fs::create_symlink("/dev/null", At); }, "a device"},
      {"folder", [](const fs::path& At) { fs::create_directories(At / "x"); }, "a directory"},
  };
  for (const Case& Each : Cases) {
    const fs::path Folder = CaseFolder(std::string("folder-entry-") + Each.Name);
    fs::create_directories(Folder / "vars");
    Each.Make(Folder / "vars" / kServerSetupFile);
    WriteFile(Folder / "s.json", R"({ "firmware": { "variables_dir": "vars" } })");
    const auto Run = RunSmmsim({(Folder / "s.json").string(), "--trace", "none"});
    EXPECT_EQ(Run.ExitCode, 2) << Each.Name;
    EXPECT_EQ(Run.Err, (Folder / "s.json").string() + ": firmware.variables_dir: " +
                           (Folder / "vars" / kServerSetupFile).string() +
                           ": expected an efivarfs file, got " + Each.Got + "\n")
        << Each.Name;
  }
}

// A data file named by --set is found from the working directory, where the
// user typed it; the scenario's own relative paths stay beside the scenario.
TEST(CliBoardData, ADataFileGivenBySetIsFoundFromTheWorkingDirectory) {
  const fs::path Folder = CaseFolder("set-relative");
  std::vector<uint8_t> Lpc(64, 0);
  Lpc[2] = 0x41, Lpc[3] = 0x9D;
  WriteFile(Folder / "here" / "typed.lspci", smmsim::LspciFunctionText({0, 31, 0}, "lpc", Lpc));
  WriteFile(Folder / "scenarios" / "s.json", R"({ "events": [] })");
  const auto Run =
      clitest::RunProgram({"/bin/sh", "-c",
                           "cd '" + (Folder / "here").string() + "' && exec '" + SMMSIM_EXECUTABLE +
                               "' '" + (Folder / "scenarios" / "s.json").string() +
                               "' --set platform.pci.lspci=typed.lspci --trace jsonl"});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  EXPECT_EQ(Matching(JsonLines(Run.Out), {{"kind", "mmio"}, {"address", 0x600F8002}})[0]["value"],
            0x9D41);
}

}  // namespace
