// The text form of `lspci -xxxx` read into whole PCI functions, and every way
// such a file can be wrong refused with its line.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "smmsim/input/LspciDump.h"

namespace {

using smmsim::LspciError;
using smmsim::LspciFunction;
using smmsim::ParseLspciDump;
using smmsim::PciFunction;

// Feeds hand-written dumps to ParseLspciDump, whose result is either a vector of functions or one
// LspciError. The accepting tests go through Parsed, which turns an error into a test failure, and
// then compare addresses, header lines and dwords. One of them starts from LspciFunctionText, so
// writer and reader are checked against each other. The refusals are a table run by
// LspciDumpRefuses, which checks the line number and how both error texts begin.
constexpr const char* kLine00 = "00: 34 12 d1 a2 07 00 10 02 10 00 01 06 00 00 80 00\n";
constexpr const char* kLine10 = "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";

// On a parse error this records a failure but cannot stop the caller, so it returns an empty
// vector; the ASSERT_EQ on the size in each caller then ends the test before it indexes anything.
std::vector<LspciFunction> Parsed(const std::string& Text) {
  auto Result = ParseLspciDump(Text);
  if (auto* Error = std::get_if<LspciError>(&Result)) {
    ADD_FAILURE() << "line " << Error->Line << ": expected " << Error->Expected << ", got "
                  << Error->Got;
    return {};
  }
  return std::get<std::vector<LspciFunction>>(Result);
}

// Two functions as lspci prints them, one with its domain and extended space,
// one without; the description is free text, and Windows line ends pass.
TEST(LspciDump, ReadsEachFunctionsBytesAsLittleEndianDwords) {
  std::string Text = std::string("00:1f.0 ISA bridge: a bridge (rev 10)\r\n") + kLine00 + kLine10 +
                     "\n0000:00:1f.2 Memory controller: 0580\n" + kLine00;
  // Starts at 0x10 because kLine00 already gave offset 0x00. Running through 0xFF0 completes 4096
  // bytes, hence the 1024 dwords expected below.
  for (int Offset = 0x10; Offset <= 0xFF0; Offset += 0x10) {
    char Line[8];
    // The width is a minimum: offsets from 0x100 on take three digits, so the longest text, "ff0:"
    // with its NUL, needs five of the eight bytes.
    std::snprintf(Line, sizeof Line, "%02x:", Offset);
    Text += Line;
    // Only the last line holds "Ab", which shows that mixed-case hex is read and that the final
    // dword comes from the final line.
    for (int Byte = 0; Byte < 16; ++Byte) Text += " " + std::string(Offset == 0xFF0 ? "Ab" : "00");
    Text += "\n";
  }
  const auto Functions = Parsed(Text);
  ASSERT_EQ(Functions.size(), 2u);
  EXPECT_EQ(Functions[0].Address, (PciFunction{0, 31, 0}));
  EXPECT_EQ(Functions[0].Line, 1u);
  // Two lines of 16 bytes make eight dwords.
  EXPECT_EQ(Functions[0].Dwords.size(), 8u);
  // The bytes 34 12 d1 a2 are taken lowest first, giving 0xA2D11234.
  EXPECT_EQ(Functions[0].Dwords.at(0x00), 0xA2D11234u);
  EXPECT_EQ(Functions[0].Dwords.at(0x04), 0x02100007u);
  EXPECT_EQ(Functions[0].Dwords.at(0x0C), 0x00800000u);
  EXPECT_EQ(Functions[1].Address, (PciFunction{0, 31, 2}));
  EXPECT_EQ(Functions[1].Line, 5u);
  EXPECT_EQ(Functions[1].Dwords.size(), 1024u);
  EXPECT_EQ(Functions[1].Dwords.at(0xFFC), 0xABABABABu);
}

// Offsets the file leaves out are simply not there: a dump of the first 64
// bytes (what lspci shows a user without privileges) or with a gap.
TEST(LspciDump, CoversOnlyTheOffsetsItHas) {
  const auto Functions = Parsed(std::string("ff:1f.7 x\n") + kLine00 +
                                "40: 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n");
  ASSERT_EQ(Functions.size(), 1u);
  EXPECT_EQ(Functions[0].Address, (PciFunction{255, 31, 7}));
  std::vector<uint16_t> Offsets;
  // The comparison below needs Dwords to iterate in ascending offset order.
  for (const auto& [Offset, Dword] : Functions[0].Dwords) Offsets.push_back(Offset);
  EXPECT_EQ(Offsets, (std::vector<uint16_t>{0x00, 0x04, 0x08, 0x0C, 0x40, 0x44, 0x48, 0x4C}));
  EXPECT_EQ(Functions[0].Dwords.at(0x40), 0x04030201u);
}

TEST(LspciDump, WritesWhatItReads) {
  std::vector<uint8_t> Bytes(256);
  // The cast wraps modulo 256, and since 7 is odd all 256 values differ, so a byte that lands at
  // the wrong offset cannot go unnoticed.
  for (size_t I = 0; I < Bytes.size(); ++I) Bytes[I] = static_cast<uint8_t>(I * 7);
  const std::string Text = smmsim::LspciFunctionText({0, 0x1c, 4}, "captured", Bytes);
  // The inner find gives the first line end and the outer one the second; the + 1 keeps that line
  // end, so the header and the first byte line are compared.
  EXPECT_EQ(Text.substr(0, Text.find('\n', Text.find('\n') + 1) + 1),
            "00:1c.4 captured\n00: 00 07 0e 15 1c 23 2a 31 38 3f 46 4d 54 5b 62 69\n");
  const auto Functions = Parsed(Text);
  ASSERT_EQ(Functions.size(), 1u);
  EXPECT_EQ(Functions[0].Address, (PciFunction{0, 0x1c, 4}));
  ASSERT_EQ(Functions[0].Dwords.size(), 64u);
  for (const auto& [Offset, Dword] : Functions[0].Dwords) {
    // Takes the dword apart from its lowest byte up, the reverse of how the reader assembled it.
    for (int I = 0; I < 4; ++I) {
      EXPECT_EQ((Dword >> (8 * I)) & 0xFF, Bytes[Offset + I]) << "offset " << Offset + I;
    }
  }
}

struct MalformedCase {
  const char* name;
  std::string text;
  size_t line;
  const char* expected;  // the start of the expected text
  const char* got;       // the start of what the error says the line holds
};

// GoogleTest calls this to print a parameter; without it, failure output would show the struct as
// raw bytes.
void PrintTo(const MalformedCase& Case, std::ostream* Out) { *Out << Case.name; }

class LspciDumpRefuses : public testing::TestWithParam<MalformedCase> {};

TEST_P(LspciDumpRefuses, NamingTheLine) {
  const MalformedCase& Case = GetParam();
  auto Result = ParseLspciDump(Case.text);
  // Must be fatal, since std::get below throws if the dump was accepted.
  ASSERT_TRUE(std::holds_alternative<LspciError>(Result));
  const LspciError& Error = std::get<LspciError>(Result);
  EXPECT_EQ(Error.Line, Case.line);
  // rfind with position 0 can match only at the start, so this is a prefix test and the table may
  // leave out the rest of a long message.
  EXPECT_EQ(Error.Expected.rfind(Case.expected, 0), 0u) << Error.Expected;
  EXPECT_EQ(Error.Got.rfind(Case.got, 0), 0u) << Error.Got;
}

// A std::string, so the rows can append the const char* lines with +; two plain literals held by
// pointer could not be added.
const std::string kHeader = "00:1f.0 ISA bridge\n";

// Each row breaks one rule. FunctionTwice repeats the address with its domain written out, so both
// spellings must count as the same function. The last rows fix how a line is quoted: a long one is
// cut and ends in "...", and tabs, control bytes and 0x7f become "?". The names become test name
// suffixes, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LspciDumpRefuses,
    testing::Values(
        MalformedCase{"Empty", "", 1, "at least one function", "none"},
        MalformedCase{"OnlyBlankLines", "\n\n", 2, "at least one function", "none"},
        MalformedCase{"BytesBeforeAnyHeader", kLine00, 1,
                      "a function header \"BB:DD.F description\" before", "\"00: 34 12 d1 a"},
        MalformedCase{"HeaderWithoutBytes",
                      "00:1f.0 ISA bridge\n\n00:1f.2 x\n" + std::string(kLine00), 1,
                      "the function's bytes", "none"},
        MalformedCase{"LastHeaderWithoutBytes", kHeader + kLine00 + "00:1f.2 x\n", 3,
                      "the function's bytes", "none"},
        MalformedCase{"DeviceAbove1f", "00:20.0 x\n", 1, "a function header \"BB:DD.F\"",
                      "\"00:20.0 x\""},
        MalformedCase{"FunctionAbove7", "00:1f.8 x\n", 1, "a function header", "\"00:1f.8 x\""},
        MalformedCase{"OneDigitBus", "0:1f.0 x\n", 1, "a function header", "\"0:1f.0 x\""},
        MalformedCase{"ShortDomain", "000:00:1f.0 x\n", 1, "a function header",
                      "\"000:00:1f.0 x\""},
        MalformedCase{"OtherDomain", "0001:00:1f.0 x\n" + std::string(kLine00), 1,
                      "a function of PCI domain 0000", "domain 0001"},
        MalformedCase{"FunctionTwice", kHeader + kLine00 + "\n0000:00:1f.0 again\n" + kLine00, 4,
                      "each function once", "00:1f.0 again (first at line 1)"},
        MalformedCase{"OffsetTwice", kHeader + kLine00 + kLine10 + kLine10, 4, "each offset once",
                      "offset 0x010 again"},
        MalformedCase{"OffsetOutOfOrder", kHeader + kLine10 + kLine00, 3, "an offset above 0x010",
                      "offset 0x000"},
        MalformedCase{"OffsetNotOnALine",
                      kHeader + "08: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", 2,
                      "an offset \"OOO:\"", "\"08: 00 00 00 0"},
        MalformedCase{"OffsetPastTheSpace", kHeader + "1000: 00\n", 2, "an offset \"OOO:\"",
                      "\"1000: 00\""},
        MalformedCase{"FifteenBytes",
                      kHeader + "00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", 2, "16 bytes",
                      "\"00: 00 00 00 0"},
        MalformedCase{"SeventeenBytes",
                      kHeader + "00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", 2,
                      "16 bytes", "\"00: 00 00 00 0"},
        MalformedCase{"NotHex", kHeader + "00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 zz\n",
                      2, "16 bytes", "\"00: 00 00 00 0"},
        MalformedCase{"ThreeDigitByte",
                      kHeader + "00: 000 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", 2,
                      "16 bytes", "\"00: 000 00 00 "},
        MalformedCase{"VerboseDetailLine", kHeader + "\tSubsystem: x\n" + kLine00, 2,
                      "a function header \"BB:DD.F description\", a line", "\"?Subsystem: x\""},
        MalformedCase{"LongLineCutShort", kHeader + std::string(100, 'x'), 2,
                      "a function header \"BB:DD.F description\", a line",
                      "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""},
        MalformedCase{"BinaryBytes", kHeader + std::string("\x01\x02\x7f", 3) + "\n", 2,
                      "a function header \"BB:DD.F description\", a line", "\"???\""}),
    [](const testing::TestParamInfo<MalformedCase>& Info) { return Info.param.name; });

}  // namespace
