// The configuration variable table and the start-up read of "ServerSetup".
#include <gtest/gtest.h>

#include <vector>

#include "config/Config.h"
#include "platform/Guids.h"
#include "tests/sleep_entry_fixture.h"

namespace {

using namespace smmtest;

TEST(FindConfigVariable, LooksUpByVendorGuid) {
  struct LookupCase {
    EFI_GUID Guid;
    UINTN Index;
  };
  const LookupCase Cases[] = {
      {{0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}}, 6},
      {{0x4402CA38, 0x808F, 0x4279, {0xBC, 0xEC, 0x5B, 0xAF, 0x8D, 0x59, 0x09, 0x2F}}, 1},
      {{0xDD84017E, 0x7F52, 0x48F9, {0xB1, 0x6E, 0x50, 0xED, 0x9E, 0x0D, 0xBE, 0x27}}, 0},
      {{0x2B26358D, 0xF899, 0x41C4, {0x9B, 0xC2, 0x82, 0xA3, 0x38, 0xB9, 0x93, 0xD8}}, 8},
      // The last byte differs from the "ServerSetup" GUID: all 16 bytes count.
      {{0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xAA}}, ~UINTN{0}},
      {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, ~UINTN{0}},
  };
  for (const LookupCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << Case.Guid.Data1);
    EXPECT_EQ(FindConfigVariable(&Case.Guid), Case.Index);
  }
}

Trace ServerSetupReads(const Trace& Records) {
  return Filter(Calls(Records, "GetVariable"),
                [](const TraceRecord& R) { return R["name"] == "ServerSetup"; });
}

struct ServerSetupCase {
  const char* Name;
  std::optional<size_t> StoredSize;     // nullopt: no such variable
  const char* Status;                   // of the GetVariable call
  std::vector<uint8_t> ExpectedFields;  // bytes 81, 95, 96, 97, 98
  size_t BytesRead;                     // leading bytes of the variable in ServerSetupData
};

void PrintTo(const ServerSetupCase& Case, std::ostream* Out) { *Out << Case.Name; }

class ServerSetupReadTest : public testing::TestWithParam<ServerSetupCase> {};

// Every byte of the stored variable is distinct from 0 so that what was and
// was not copied shows.
std::vector<uint8_t> StoredBytes(size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t Index = 0; Index < Size; ++Index) Bytes[Index] = uint8_t(Index % 251 + 3);
  if (Size > 81) Bytes[81] = 1;
  if (Size > 95) Bytes[95] = 1;
  if (Size > 96) Bytes[96] = 6;
  if (Size > 97) Bytes[97] = 30;
  if (Size > 98) Bytes[98] = 15;
  return Bytes;
}

TEST_P(ServerSetupReadTest, FillsServerSetupData) {
  const ServerSetupCase& Case = GetParam();
  smmsim::Scenario Scenario;
  std::vector<uint8_t> Stored;
  if (Case.StoredSize) {
    Stored = StoredBytes(*Case.StoredSize);
    Scenario.firmware.variables.push_back(
        Variable("ServerSetup", gServerSetupVariableGuid, Stored));
  }
  LiveBoard Run(Scenario);

  Trace Reads = ServerSetupReads(TraceOf(Run.Machine));
  ASSERT_EQ(Reads.size(), 1u);
  EXPECT_EQ(Reads[0]["guid"], "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  EXPECT_EQ(Reads[0]["size_in"], 611);
  EXPECT_EQ(Reads[0]["status"], Case.Status);

  std::vector<uint8_t> Expected(611, 0);
  std::copy_n(Stored.begin(), Case.BytesRead, Expected.begin());
  const std::vector<uint8_t> Record = ServerSetupOf(Run.Machine.State());
  EXPECT_EQ(Record, Expected);
  ASSERT_EQ(Record.size(), 611u);
  std::vector<uint8_t> Fields = {Record[81], Record[95], Record[96], Record[97], Record[98]};
  EXPECT_EQ(Fields, Case.ExpectedFields);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ServerSetupReadTest,
    testing::Values(
        ServerSetupCase{
            "ExactlyTheRecordSizeReadWhole", 611, "EFI_SUCCESS", {1, 1, 6, 30, 15}, 611},
        ServerSetupCase{
            "OneByteLargerNotReadAtAll", 612, "EFI_BUFFER_TOO_SMALL", {0, 0, 0, 0, 0}, 0},
        ServerSetupCase{
            "NinetySixBytesGiveTheTwoEnablesOnly", 96, "EFI_SUCCESS", {1, 1, 0, 0, 0}, 96},
        // Stored with no data: the board has no buffer to copy from.
        ServerSetupCase{"EmptyReadsNothing", 0, "EFI_SUCCESS", {0, 0, 0, 0, 0}, 0},
        ServerSetupCase{"AbsentLeavesZeros", std::nullopt, "EFI_NOT_FOUND", {0, 0, 0, 0, 0}, 0}),
    [](const testing::TestParamInfo<ServerSetupCase>& Info) {
      return std::string(Info.param.Name);
    });

// The read passes the row's own size field, so the row then holds what
// GetVariable left there.
TEST(ServerSetupRead, RowSizeFieldTakesTheSizeGetVariableReturned) {
  for (size_t Size : {96u, 611u, 612u}) {
    SCOPED_TRACE(Size);
    smmsim::Scenario Scenario;
    Scenario.firmware.variables.push_back(
        Variable("ServerSetup", gServerSetupVariableGuid, StoredBytes(Size)));
    LiveBoard Run(Scenario);

    EXPECT_EQ(ConfigVariableTable[6].Size, Size);
    EXPECT_EQ(ServerSetupReads(TraceOf(Run.Machine)).at(0)["size_out"], Size);
  }
}

// Only a stored 1 turns a wake feature on: the handlers see a value of 2 or
// 0xFF as off.
TEST(ServerSetupEnables, ValuesOtherThanOneAreOff) {
  struct EnableCase {
    uint8_t Value;
    bool On;
  };
  for (EnableCase Case :
       {EnableCase{1, true}, EnableCase{0, false}, EnableCase{2, false}, EnableCase{0xFF, false}}) {
    SCOPED_TRACE(int(Case.Value));
    smmsim::Scenario Scenario;
    Scenario.firmware.variables.push_back(
        ServerSetupVariable(611, {{81, Case.Value}, {95, Case.Value}}));
    LiveBoard Run(Scenario);

    EventResult S1 = Run.Raise(Sleep(1));
    EventResult S5 = Run.Raise(Sleep(5));

    EXPECT_EQ(S1.Status, Case.On ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
    EXPECT_EQ(!IoAt(S1.Records, 0x189C, "write").empty(), Case.On);
    EXPECT_EQ(!IoAt(S5.Records, 0x70, "write").empty(), Case.On);  // RTC alarm
  }
}

}  // namespace
