// The import of the user's settings into PchSetup: each field from its Setup
// offset, the bounds set by the PCH, and the three bytes that follow rules of
// their own (the socket setting, the core count, root port 20).
#include <gtest/gtest.h>

#include "tests/pch_fixture.h"

namespace {

using namespace pchtest;
using Bytes = std::vector<uint8_t>;

// On this processor the socket setting stays unread, and the core-count rule has to ask CPUID leaf
// 0x0B.
constexpr uint32_t OTHER_PROCESSOR = 0x000A0671;        // none of the signatures the rules name
constexpr uint32_t SOCKET_RULE_PROCESSOR = 0x00050654;  // signature 0x00050650, stepping 4

// Rebuilds the expected bytes from the pattern alone, so values overridden through PatternedSetup
// do not appear here. SetupBytes(0x0884, 1) gives 0x9A: 0x0884 is 2180, 2180 * 37 + 11 leaves 26
// modulo 127, and 0x80 is set on top. No pattern byte is 0, so a field that was not copied cannot
// pass for one that was.
Bytes SetupBytes(size_t First, size_t Count) {
  Bytes Data(Count);
  for (size_t Index = 0; Index < Count; ++Index) Data[Index] = SetupPattern(First + Index);
  return Data;
}

// An array of Total bytes whose first Copied bytes come from Setup and whose
// rest was not written.
Bytes CopiedThenZero(size_t SetupFirst, size_t Copied, size_t Total) {
  // Copied must not exceed Total, since the resize below would then cut off expected bytes instead
  // of adding zeros.
  Bytes Data = SetupBytes(SetupFirst, Copied);
  Data.resize(Total, 0);
  return Data;
}

struct CopiedField {
  size_t PchSetupOffset;
  size_t SetupOffset;
  // A length in bytes, not entries. Some rows stop short on purpose: the 20 bytes at 0x00C2 end
  // just before 0x00D6 and the 20 at 0x0630 just before 0x0644, because those two bytes follow
  // rules tested further down. The 0x5F bytes at 0x0771 end where that block's never-written gap
  // begins.
  size_t Bytes;
};

// The first and last bytes of the import rows, and every source that lies out
// of step with its neighbours.
const CopiedField CopiedFields[] = {
    {0x0005, 0x0884, 1},
    {0x001B, 0x089A, 1},
    {0x0020, 0x089F, 1},
    {0x0024, 0x08A3, 1},
    {0x003F, 0x08BE, 7},
    {0x0046, 0x08C5, 8},
    {0x0076, 0x08F5, 8},
    {0x007E, 0x08FD, 15},
    {0x008D, 0x090C, 8},
    {0x0095, 0x0914, 8},
    {0x009D, 0x091C, 16},
    {0x00AD, 0x092C, 8},
    {0x00B5, 0x0934, 13},
    {0x00C2, 0x0941, 20},
    {0x02EA, 0x0B69, 24},
    {0x0302, 0x0B81, 12},
    {0x030E, 0x0F11, 24},
    {0x0326, 0x0B8D, 24},
    {0x039E, 0x0C05, 24},
    {0x03B6, 0x0C1D, 96},
    {0x0416, 0x0C7D, 72},
    {0x045E, 0x0CC5, 1},
    {0x045F, 0x0CC6, 24},
    {0x0477, 0x0CDE, 48},
    {0x04A7, 0x0D0E, 24},
    {0x04BF, 0x0D26, 56},
    {0x05D5, 0x0E3C, 91},
    {0x0630, 0x0E97, 20},
    {0x0649, 0x0EB0, 48},
    {0x0679, 0x0EE0, 1},
    {0x067B, 0x0031, 1},
    {0x067E, 0x0033, 1},
    {0x067F, 0x0880, 1},
    {0x0680, 0x0F59, 24},
    {0x0698, 0x0F29, 48},
    {0x06C8, 0x0F71, 24},
    {0x06E1, 0x0035, 36},
    {0x0705, 0x0059, 27},
    {0x0756, 0x00AA, 27},
    {0x0771, 0x00C5, 0x5F},
    {0x08AF + 0x63, 0x0203 + 0x63, 7},
    {0x0919, 0x026D, 1},
    {0x091A, 0x0272, 4},
    {0x091E, 0x0276, 2},
    {0x0920, 0x0278, 1},
    {0x0922, 0x027A, 13},
    {0x092F, 0x0288, 1},
    {0x0930, 0x0287, 1},
    {0x0931, 0x0289, 2},
    {0x0933, 0x028B, 30},
    {0x0951, 0x02AA, 2},
    {0x0953, 0x064D, 1},
    {0x0954, 0x02AD, 12},
    {0x0960, 0x02BC, 9},
    {0x0969, 0x002C, 1},
    {0x096B, 0x054D, 5},
    {0x0970, 0x0838, 1},
    {0x0971, 0x083A, 2},
    {0x0973, 0x0459, 1},
    {0x0974, 0x0460, 1},
    {0x0975, 0x0448, 1},
    {0x0976, 0x0441, 1},
};

// Needs the 24-port board, because the rows for root-port arrays expect all 24 entries to be
// copied and a smaller PCH would leave the tail at 0.
TEST(PchSetupImport, FieldsTakeTheirSetupBytes) {
  Scenario Board = BoardWith(SERIES_1_WITH_24_PORTS, PatternedSetup());
  Board.platform.cpuid.leaf1_eax = OTHER_PROCESSOR;
  const Bytes Record = PchSetupAfterBoot(Board);
  for (const CopiedField& Field : CopiedFields) {
    EXPECT_EQ(Slice(Record, Field.PchSetupOffset, Field.Bytes),
              SetupBytes(Field.SetupOffset, Field.Bytes))
        << "at 0x" << std::hex << Field.PchSetupOffset;
  }
}

// With every Setup byte at 0xFF, an import from any offset at all would turn these bytes into
// 0xFF, so the test needs no guess at a source. Their neighbours 0x0679, 0x067B and 0x067E are
// imported.
TEST(PchSetupImport, FieldsMarkedNotImportedKeepTheirDefaults) {
  const Bytes Record =
      PchSetupAfterBoot(BoardWith(SERIES_1_WITH_24_PORTS, Bytes(SETUP_SIZE, 0xFF)));
  for (size_t Offset : {0x0022, 0x0023, 0x067A, 0x067D}) {
    EXPECT_EQ(Record[Offset], 0) << "at 0x" << std::hex << Offset;
  }
}

// Both arrays are all zeros without Setup, so nonzero pattern bytes here can only come from the
// import. The sources keep the block's own layout: 0x0203 + 0x36 is 0x0239 and 0x0203 + 0x4E is
// 0x0251.
TEST(PchSetupImport, Block3ArraysWithoutDefaultsAreCopied) {
  const Bytes Record = PchSetupAfterBoot(BoardWith(SERIES_1_WITH_24_PORTS, PatternedSetup()));
  EXPECT_EQ(Slice(Record, 0x08E5, 24), SetupBytes(0x0239, 24));
  EXPECT_EQ(Slice(Record, 0x08FD, 12), SetupBytes(0x0251, 12));
}

// The import obeys the same limits as the defaults: on series 2, 12 of 16 entries, 6 of 10, 3 of
// 8, and one entry for each of the 12 root ports.
TEST(PchSetupImport, Series2CopiesOnlyItsEntries) {
  const Bytes Series2 = PchSetupAfterBoot(BoardWith(SERIES_2_WITH_12_PORTS, PatternedSetup()));
  EXPECT_EQ(Slice(Series2, 0x0025, 16), CopiedThenZero(0x08A4, 12, 16));
  EXPECT_EQ(Slice(Series2, 0x0035, 10), CopiedThenZero(0x08B4, 6, 10));
  EXPECT_EQ(Slice(Series2, 0x009D, 16), CopiedThenZero(0x091C, 6, 16));  // three 16-bit entries
  Bytes Expected00C2 = CopiedThenZero(0x0941, 12, 24);
  // Offset 0x00C2 + 20 is 0x00D6. Taking the value from the record itself makes the comparison
  // neutral for this one byte, which may be nonzero even though the PCH has only 12 ports.
  Expected00C2[20] = Series2[0x00D6];  // entry 20 is left to the core-count rule
  EXPECT_EQ(Slice(Series2, 0x00C2, 24), Expected00C2);

  // Series 1 takes all 16 entries, including 14 and 15, which the defaults leave at 0.
  const Bytes Series1 = PchSetupAfterBoot(BoardWith(SERIES_1_WITH_24_PORTS, PatternedSetup()));
  EXPECT_EQ(Slice(Series1, 0x0025, 16), SetupBytes(0x08A4, 16));
}

// The limit counts entries, so a 16-bit array stops after 40 bytes and an 8-bit one after 20. The
// tail is 0 because the defaults stop at the same port count.
TEST(PchSetupImport, With20RootPortsEntries20To23KeepTheirDefaults) {
  Scenario Board = BoardWith(SERIES_1_WITH_20_PORTS, PatternedSetup());
  const Bytes Record = PchSetupAfterBoot(Board);
  EXPECT_EQ(Slice(Record, 0x00DA, 24), CopiedThenZero(0x0959, 20, 24));
  EXPECT_EQ(Slice(Record, 0x0477, 48), CopiedThenZero(0x0CDE, 40, 48));  // 20 16-bit entries
  EXPECT_EQ(Slice(Record, 0x030E, 24), CopiedThenZero(0x0F11, 20, 24));
}

// Checks the setting end to end: Setup byte, PchSetup byte, then the register write when the power
// button is pressed. Only the exact value 0xFF leads to a write; 0xFE and 0x5A show that neither a
// near miss nor an arbitrary nonzero value does. The pattern's largest byte is 0xFE, so 0xFF has
// to be set explicitly.
TEST(PchSetupImport, AfterG3PolicyComesFromSetup089AAndReachesThePowerButton) {
  constexpr uint64_t AFTER_G3_REGISTER = 0x600FA0A4;
  for (uint8_t Stored : {0xFF, 0xFE, 0x00, 0x01, 0x5A}) {
    Scenario Board = BoardWith(SERIES_1_WITH_24_PORTS, PatternedSetup({{0x089A, Stored}}));
    // Starts the register at a value other than the 0x01 that the handler is expected to write.
    Board.platform.pmc.after_g3 = 0x02;
    Board.events = {smmtest::PowerButton()};
    smmtest::RunResult Run = smmtest::RunScenario(Board);
    EXPECT_EQ(smmtest::PchSetupOf(Run.state)[0x001B], Stored);
    smmtest::Trace Writes =
        smmtest::MmioAt(smmtest::EventRecords(Run.trace, 1), AFTER_G3_REGISTER, "write");
    if (Stored == 0xFF) {
      // Must be an ASSERT, because the next line indexes the first write.
      ASSERT_EQ(Writes.size(), 1u);
      EXPECT_EQ(Writes[0]["value"], 0x01);
    } else {
      EXPECT_TRUE(Writes.empty()) << "AfterG3Policy " << int(Stored);
    }
  }
}

// The board is set up so that the socket rule would apply and yield 5 if it ran. Byte 0x0021
// staying at its default 1, with no CPUID record in the trace, shows that the rule depends on
// Setup being present.
TEST(PchSetupImport, WithoutSetupNoProcessorOrSocketSettingIsConsulted) {
  Scenario Board = BoardWith(SERIES_1_WITH_24_PORTS);
  Board.platform.cpuid.leaf1_eax = SOCKET_RULE_PROCESSOR;
  AddSocketCommonRcConfig(Board, smmtest::Bytes(15, {{14, 5}}));
  smmtest::RunResult Run = smmtest::RunScenario(Board);
  EXPECT_TRUE(smmtest::OfKind(Run.trace, "cpuid").empty());
  for (const smmtest::TraceRecord& Call : smmtest::Calls(Run.trace, "GetVariable")) {
    EXPECT_NE(Call["name"], "SocketCommonRcConfig");
  }
  EXPECT_EQ(smmtest::PchSetupOf(Run.state)[0x0021], 1);
}

// --- The socket-setting rule: byte 0x0021 --------------------------------------------

struct SocketSettingCase {
  const char* Name;
  uint32_t Signature;
  // When empty, the variable is not created on the board at all.
  std::optional<Bytes> SocketCommonRcConfig;
  // True when a read is attempted, even if the variable turns out to be missing or of the wrong
  // size.
  bool ReadsSocketSetting;
  uint8_t Expected;
};

void PrintTo(const SocketSettingCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Below 0x80, so it cannot be a pattern byte, and it differs from the fallback 1 and from the
// socket values 5 and 7. Each possible origin of byte 0x0021 can therefore be told apart.
constexpr uint8_t SETUP_08A0 = 0x33;

class PchSetupSocketSettingRule : public testing::TestWithParam<SocketSettingCase> {};

// Byte 0x0021 has three outcomes: byte 14 of the socket variable if the read delivers it, 1 if the
// processor matches but the read does not, and the plain copy of Setup 0x08A0 on other processors.
// A failed read does not fall back to the copy.
TEST_P(PchSetupSocketSettingRule, Byte0021) {
  const SocketSettingCase& Case = GetParam();
  Scenario Board = BoardWith(SERIES_1_WITH_24_PORTS, PatternedSetup({{0x08A0, SETUP_08A0}}));
  Board.platform.cpuid.leaf1_eax = Case.Signature;
  if (Case.SocketCommonRcConfig) AddSocketCommonRcConfig(Board, *Case.SocketCommonRcConfig);
  smmtest::RunResult Run = smmtest::RunScenario(Board);

  EXPECT_EQ(smmtest::PchSetupOf(Run.state)[0x0021], Case.Expected);
  size_t Reads = 0;
  for (const smmtest::TraceRecord& Call : smmtest::Calls(Run.trace, "GetVariable")) {
    if (Call["name"] != "SocketCommonRcConfig") continue;
    ++Reads;
    EXPECT_EQ(Call["guid"], "4402CA38-808F-4279-BCEC-5BAF8D59092F");
    EXPECT_EQ(Call["size_in"], 15);
  }
  EXPECT_EQ(Reads, Case.ReadsSocketSetting ? 1u : 0u);
}

// Matching ignores stepping and processor type: 0x0005365B without bits 0 to 3 and 12 to 13 is
// 0x00050650. 0x00050664 differs in the model bits and does not match. The 16-byte variable does
// not fit the 15-byte buffer, so GetVariable returns no data.
INSTANTIATE_TEST_SUITE_P(
    Processors, PchSetupSocketSettingRule,
    testing::Values(
        SocketSettingCase{"SocketSettingRead", SOCKET_RULE_PROCESSOR, smmtest::Bytes(15, {{14, 5}}),
                          true, 5},
        SocketSettingCase{"AnySteppingAndType", 0x0005365B, smmtest::Bytes(15, {{14, 7}}), true, 7},
        SocketSettingCase{"VariableMissing", SOCKET_RULE_PROCESSOR, std::nullopt, true, 1},
        SocketSettingCase{"VariableTooLarge", SOCKET_RULE_PROCESSOR, smmtest::Bytes(16, {{14, 5}}),
                          true, 1},
        // A variable that ends before byte 14 never delivered the setting.
        SocketSettingCase{"VariableTooShort", SOCKET_RULE_PROCESSOR, smmtest::Bytes(14, {{13, 5}}),
                          true, 1},
        SocketSettingCase{"OtherModel", 0x00050664, smmtest::Bytes(15, {{14, 5}}), false,
                          SETUP_08A0},
        SocketSettingCase{"OtherProcessor", OTHER_PROCESSOR, smmtest::Bytes(15, {{14, 5}}), false,
                          SETUP_08A0}),
    [](const testing::TestParamInfo<SocketSettingCase>& Info) {
      return std::string(Info.param.Name);
    });

// --- The core-count and port-20 rules: bytes 0x00D6, 0x0226 and 0x0644 ------------------

constexpr uint8_t COPIED_00D6 = SetupPattern(0x0955);  // entry 20 of the array at 0x00C2
constexpr uint8_t COPIED_0226 = SetupPattern(0x0AA5);  // entry 20 of the array at 0x0212
// The pattern gives 0x85 here, against 0x8C for COPIED_00D6 and 0xFD for COPIED_0226, so a mix-up
// between the three sources shows.
constexpr uint8_t SETUP_10EF = SetupPattern(0x10EF);

struct CoreCountCase {
  const char* Name;
  uint32_t Signature;
  // Only bits 7 to 0 count, and the division by PerCore drops the remainder: 17 / 2 is 8, still
  // few, while 18 / 2 is 9, many. 0x0110 counts as 16, giving 8 rather than 136.
  uint32_t PerPackage;  // CPUID 0x0B sub-leaf 1, EBX
  // Zero must not be divided by; such a board is treated as having few cores.
  uint32_t PerCore;     // CPUID 0x0B sub-leaf 0, EBX
  uint8_t Setup1077;
  uint8_t Setup1078;
  Pch Part;
  // False for signatures 0x906E0 and 0x506E0, which count as few cores without a look at the
  // topology. Their cases supply 36 / 2 = 18 cores, which would take the other branch if it were
  // consulted.
  bool ReadsTopology;
  // With 20 root ports entry 20 is not copied, so where the rule leaves this byte alone the
  // expected value is 0.
  uint8_t Expected00D6;
  // Setup 0x10EF reaches this byte on a 20-port PCH too, since the rule's own write is not bounded
  // by the port count.
  uint8_t Expected0226;
};

void PrintTo(const CoreCountCase& Case, std::ostream* Out) { *Out << Case.Name; }

class PchSetupCoreCountRule : public testing::TestWithParam<CoreCountCase> {};

TEST_P(PchSetupCoreCountRule, Bytes00D6And0226) {
  const CoreCountCase& Case = GetParam();
  Scenario Board =
      BoardWith(Case.Part, PatternedSetup({{0x1077, Case.Setup1077}, {0x1078, Case.Setup1078}}));
  // The order here is signature, per core, per package, the reverse of the last two in
  // CoreCountCase. Swapping them would turn 18 / 2 into 2 / 18.
  Board.platform.cpuid = {Case.Signature, Case.PerCore, Case.PerPackage};
  smmtest::RunResult Run = smmtest::RunScenario(Board);

  const Bytes Record = smmtest::PchSetupOf(Run.state);
  EXPECT_EQ(Record[0x00D6], Case.Expected00D6);
  EXPECT_EQ(Record[0x0226], Case.Expected0226);
  size_t TopologyReads = 0;
  for (const smmtest::TraceRecord& Cpuid : smmtest::OfKind(Run.trace, "cpuid")) {
    if (Cpuid["leaf"] == 0x0B) ++TopologyReads;
  }
  // Two reads, one for each sub-leaf; leaf 1 reads for the signature are not counted.
  EXPECT_EQ(TopologyReads, Case.ReadsTopology ? 2u : 0u);
}

// Few cores (case B): Setup 0x1078 1 clears 0x0226, else 0x0226 takes Setup
// 0x10EF; 0x00D6 keeps what the copy gave it. Many cores (case A): Setup
// 0x1077 2 clears both, 1 sets 0x00D6 and clears 0x0226, else sets 0x00D6.
INSTANTIATE_TEST_SUITE_P(
    Processors, PchSetupCoreCountRule,
    testing::Values(CoreCountCase{"Signature906EOff", 0x000906EA, 36, 2, 2, 1,
                                  SERIES_1_WITH_24_PORTS, false, COPIED_00D6, 0},
                    CoreCountCase{"Signature906EOn", 0x000906EA, 36, 2, 2, 0,
                                  SERIES_1_WITH_24_PORTS, false, COPIED_00D6, SETUP_10EF},
                    CoreCountCase{"Signature506E", 0x000506E3, 36, 2, 2, 0, SERIES_1_WITH_24_PORTS,
                                  false, COPIED_00D6, SETUP_10EF},
                    CoreCountCase{"EightCores", OTHER_PROCESSOR, 16, 2, 2, 1,
                                  SERIES_1_WITH_24_PORTS, true, COPIED_00D6, 0},
                    CoreCountCase{"EightAndAHalfCores", OTHER_PROCESSOR, 17, 2, 2, 0,
                                  SERIES_1_WITH_24_PORTS, true, COPIED_00D6, SETUP_10EF},
                    CoreCountCase{"OnlyBits7To0Count", OTHER_PROCESSOR, 0x0110, 2, 2, 0,
                                  SERIES_1_WITH_24_PORTS, true, COPIED_00D6, SETUP_10EF},
                    CoreCountCase{"NoThreadsPerCore", OTHER_PROCESSOR, 255, 0, 2, 0,
                                  SERIES_1_WITH_24_PORTS, true, COPIED_00D6, SETUP_10EF},
                    CoreCountCase{"NineCoresBothOff", OTHER_PROCESSOR, 18, 2, 2, 0,
                                  SERIES_1_WITH_24_PORTS, true, 0, 0},
                    CoreCountCase{"NineCoresPortBOff", OTHER_PROCESSOR, 18, 2, 1, 0,
                                  SERIES_1_WITH_24_PORTS, true, 1, 0},
                    CoreCountCase{"NineCoresPortAOn", OTHER_PROCESSOR, 18, 2, 3, 1,
                                  SERIES_1_WITH_24_PORTS, true, 1, COPIED_0226},
                    CoreCountCase{"NineCoresPortAOn20Ports", OTHER_PROCESSOR, 18, 2, 3, 1,
                                  SERIES_1_WITH_20_PORTS, true, 1, 0},
                    CoreCountCase{"FewCores20Ports", OTHER_PROCESSOR, 8, 1, 2, 0,
                                  SERIES_1_WITH_20_PORTS, true, 0, SETUP_10EF}),
    [](const testing::TestParamInfo<CoreCountCase>& Info) { return std::string(Info.param.Name); });

// Byte 0x0644 is entry 20 of the array at 0x0630, yet it does not come from the offset in step
// with its neighbours, 0x0E97 + 20 = 0x0EAB. With fewer than 24 ports it stays 0.
TEST(PchSetupPort20Rule, Byte0644TakesSetup1018OnlyWith24RootPorts) {
  struct Case {
    Pch Part;
    uint8_t Expected;
  };
  for (const Case& Board : {Case{SERIES_1_WITH_24_PORTS, SetupPattern(0x1018)},
                            Case{SERIES_1_WITH_20_PORTS, 0}, Case{SERIES_2_WITH_12_PORTS, 0}}) {
    const Bytes Record = PchSetupAfterBoot(BoardWith(Board.Part, PatternedSetup()));
    EXPECT_EQ(Record[0x0644], Board.Expected) << "device 0x" << std::hex << Board.Part.Device;
  }
  // Without this difference (0xB3 against 0x88) the test could not tell the rule's source from a
  // plain copy of the array.
  static_assert(SetupPattern(0x1018) != SetupPattern(0x0EAB));
}

}  // namespace
