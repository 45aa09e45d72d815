// The compact trace record: the JSON it prints (the fields, their order, null
// and status forms), and equality by content, on which the comparison of the
// two engines' traces rests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim/Hex.h"
#include "sim/Trace.h"

namespace {

using smmsim::TraceFields;
using smmsim::TraceKind;
using smmsim::TraceRecord;

constexpr EFI_GUID SOME_GUID = {
    0x3546316D, 0xC140, 0x4D72, {0x9B, 0x22, 0xE6, 0xCE, 0x96, 0x94, 0x00, 0x47}};
// Differs from SOME_GUID only in its last byte, 0x48 against 0x47, so an equality that skipped any
// tail of the GUID would take the two for the same.
constexpr EFI_GUID OTHER_GUID = {
    0x3546316D, 0xC140, 0x4D72, {0x9B, 0x22, 0xE6, 0xCE, 0x96, 0x94, 0x00, 0x48}};

struct PrintedCase {
  // Becomes the suffix of the test's name, so googletest needs it unique within the suite and free
  // of spaces and punctuation.
  const char* name;
  // A function rather than a finished record, so the record is built inside the running test and
  // not while the cases are being registered.
  std::function<TraceRecord()> make;
  const char* json;
};

void PrintTo(const PrintedCase& Case, std::ostream* Out) { *Out << Case.name; }

class TraceRecordPrinted : public testing::TestWithParam<PrintedCase> {};

// The object and the line made straight from the compact record agree byte
// for byte, escapes and invalid UTF-8 included.
TEST_P(TraceRecordPrinted, GivesTheJsonFieldsInOrder) {
  const TraceRecord Record = GetParam().make();
  EXPECT_EQ(smmsim::RecordJson(Record).dump(-1, ' ', false,
                                            nlohmann::ordered_json::error_handler_t::replace),
            GetParam().json);
  std::string Line = "kept:";
  smmsim::AppendRecordJson(Record, Line);
  EXPECT_EQ(Line, std::string("kept:") + GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TraceRecordPrinted,
    testing::Values(
        PrintedCase{"IoRead",
                    [] { return smmsim::IoRecord("read", "direct", 8, 0x70, 5, std::nullopt); },
                    R"({"kind":"io","op":"read","path":"direct","width":8,"port":112,"value":5})"},
        PrintedCase{
            "IoFailed",
            [] {
              return smmsim::IoRecord("write", "smmio", 32, 0x1804, std::nullopt, EFI_DEVICE_ERROR);
            },
            R"({"kind":"io","op":"write","path":"smmio","width":32,"port":6148,"value":null,"status":"EFI_DEVICE_ERROR"})"},
        PrintedCase{
            "Mmio", [] { return smmsim::MmioRecord("write", 32, 0xFDC431FC, 0x20000); },
            R"({"kind":"mmio","op":"write","width":32,"address":4257493500,"value":131072})"},
        PrintedCase{"Cpuid",
                    [] {
                      return TraceFields(TraceKind::Cpuid)
                          .Number("leaf", 0xB)
                          .Number("subleaf", 1)
                          .Number("eax", 0)
                          .Number("ebx", 16)
                          .Finish();
                    },
                    R"({"kind":"cpuid","leaf":11,"subleaf":1,"eax":0,"ebx":16})"},
        // A key set again keeps its place, as a JSON object's would.
        PrintedCase{
            "CallKeySetAgain",
            [] {
              return TraceFields(TraceKind::Call, "GetVariable")
                  .Text("name", "Setup")
                  .Guid("guid", SOME_GUID)
                  .Maybe("size_in", std::nullopt)
                  .Number("size_out", 1)
                  .Number("size_in", 4)
                  .Finish(EFI_BUFFER_TOO_SMALL);
            },
            R"({"kind":"call","service":"GetVariable","name":"Setup","guid":"3546316D-C140-4D72-9B22-E6CE96940047","size_in":4,"size_out":1,"status":"EFI_BUFFER_TOO_SMALL"})"},
        PrintedCase{
            "CallUnreadGuidUnnamedStatus",
            [] {
              return TraceFields(TraceKind::Call, "LocateProtocol")
                  .Guid("guid", std::nullopt)
                  .Word("protocol", "sx")
                  .Finish(EFI_ERROR_BIT | 0x77);
            },
            R"({"kind":"call","service":"LocateProtocol","guid":null,"protocol":"sx","status":"0x8000000000000077"})"},
        PrintedCase{
            "CallTextToEscape",
            [] {
              return TraceFields(TraceKind::Call, "GetVariable")
                  .Text("name", "Se\"t\\u\np\x01\xFF")
                  .Finish(EFI_SUCCESS);
            },
            "{\"kind\":\"call\",\"service\":\"GetVariable\",\"name\":\"Se\\\"t\\\\u\\np\\u0001"
            "\xEF\xBF\xBD\",\"status\":\"EFI_SUCCESS\"}"},
        // A field named as the record's own status: the object keeps the
        // field's place and gives it the status.
        PrintedCase{"CallFieldNamedStatus",
                    [] {
                      return TraceFields(TraceKind::Call, "Free")
                          .Number("status", 7)
                          .Number("pages", 2)
                          .Finish(EFI_NOT_FOUND);
                    },
                    R"({"kind":"call","service":"Free","status":"EFI_NOT_FOUND","pages":2})"},
        PrintedCase{
            "Other",
            [] {
              return smmsim::JsonRecord(
                  {{"kind", "end"}, {"event", "boot"}, {"status", nullptr}, {"aborted", true}});
            },
            R"({"kind":"end","event":"boot","status":null,"aborted":true})"}),
    [](const testing::TestParamInfo<PrintedCase>& Info) { return std::string(Info.param.name); });

// Numbers and GUIDs as the trace and the state text write them.
TEST(TraceRecordPrinted, HexAndGuidTextHaveTheirFixedForms) {
  const struct {
    uint64_t value;
    int digits;
    const char* text;
  } Numbers[] = {{0, 0, "0x0"},
                 {0xA, 4, "0x000A"},
                 {0x1804, 2, "0x1804"},
                 {0xFFFFFFFFFFFFFFFF, 0, "0xFFFFFFFFFFFFFFFF"},
                 {0x8000000000000077, 16, "0x8000000000000077"}};
  for (const auto& Number : Numbers) {
    EXPECT_EQ(smmsim::Hex(Number.value, Number.digits), Number.text) << Number.text;
  }
  EXPECT_EQ(smmsim::GuidText(SOME_GUID), "3546316D-C140-4D72-9B22-E6CE96940047");
  EXPECT_EQ(smmsim::GuidText(EFI_GUID{}), "00000000-0000-0000-0000-000000000000");
}

TEST(TraceRecordEquality, ComparesContentNotWhereItIsKept) {
  // Words equal by their text though kept at different addresses.
  const std::string Read = "read";
  const std::string Path = "smmio";
  EXPECT_EQ(smmsim::IoRecord("read", "smmio", 8, 0x71, 6, std::nullopt),
            smmsim::IoRecord(Read.c_str(), Path.c_str(), 8, 0x71, 6, std::nullopt));
  // Only the path differs, so each word has to take part in the comparison.
  EXPECT_NE(smmsim::IoRecord("read", "smmio", 8, 0x71, 6, std::nullopt),
            smmsim::IoRecord("read", "direct", 8, 0x71, 6, std::nullopt));
  EXPECT_NE(smmsim::IoRecord("read", "smmio", 8, 0x71, 6, std::nullopt),
            smmsim::IoRecord("read", "smmio", 8, 0x71, std::nullopt, EFI_DEVICE_ERROR));

  // Builds a new record on every call, so equal results can't come from comparing one record with
  // itself.
  auto Call = [](const EFI_GUID& Guid, const char* Name) {
    return TraceFields(TraceKind::Call, "GetVariable")
        .Text("name", Name)
        .Guid("guid", Guid)
        .Finish(EFI_SUCCESS);
  };
  EXPECT_EQ(Call(SOME_GUID, "Setup"), Call(SOME_GUID, "Setup"));  // two payloads, same content
  EXPECT_NE(Call(SOME_GUID, "Setup"), Call(OTHER_GUID, "Setup"));
  EXPECT_NE(Call(SOME_GUID, "Setup"), Call(SOME_GUID, "ServerSetup"));

  // A GUID replaced by a number is no field of the record any more.
  const TraceRecord Replaced = TraceFields(TraceKind::Call, "X")
                                   .Guid("guid", OTHER_GUID)
                                   .Number("guid", 1)
                                   .Finish(EFI_SUCCESS);
  // The bytes of OTHER_GUID may linger after the key becomes a number; they must not count, or two
  // records that print alike would compare unequal.
  EXPECT_EQ(Replaced, TraceFields(TraceKind::Call, "X").Number("guid", 1).Finish(EFI_SUCCESS));
  EXPECT_NE(Replaced, TraceFields(TraceKind::Call, "X").Number("guid", 1).Finish(EFI_NOT_FOUND));
}

// Freed payload memory is reused for later records: records copied out of a
// log must keep their content while the log is cleared and refilled, and when
// they are dropped on another thread than made them.
TEST(TraceRecordLifetime, CopiesOutliveTheLogWhileItsMemoryIsReused) {
  // The name is a temporary string that dies when the lambda returns, so the record has to hold
  // its own copy of the text.
  auto Call = [](uint64_t Index) {
    return TraceFields(TraceKind::Call, "GetVariable")
        .Number("index", Index)
        .Text("name", "Setup" + std::to_string(Index))
        .Finish(EFI_SUCCESS);
  };
  // Declared outside the block so that the copies outlive the log, which is destroyed at the
  // block's end.
  std::vector<TraceRecord> Kept;
  {
    smmsim::TraceLog Log;
    for (uint64_t Index = 0; Index < 300; ++Index) {
      Log.Add(Call(Index));
    }
    Log.Add(nlohmann::ordered_json{{"kind", "end"}, {"event", "boot"}});
    Kept = Log.Records();
    Log.Clear();
    // Indexes from 1000 on share no value with the kept 0 to 299, so a kept record whose memory
    // was overwritten shows up as a mismatch below.
    for (uint64_t Index = 1000; Index < 1300; ++Index) {
      Log.Add(Call(Index));  // made from the blocks the cleared records gave back
    }
  }
  for (uint64_t Index = 2000; Index < 2300; ++Index) {
    (void)Call(Index);
  }
  // The 300 calls plus the one "end" record. Asserted, since the loop below indexes into Kept.
  ASSERT_EQ(Kept.size(), 301u);
  for (uint64_t Index = 0; Index < 300; ++Index) {
    ASSERT_EQ(Kept[Index], Call(Index)) << Index;
  }
  EXPECT_EQ(smmsim::RecordJson(Kept.back()).dump(), R"({"kind":"end","event":"boot"})");

  // The move hands the records' ownership to the lambda, so the new thread's clear is what drops
  // them. Kept is not read after this.
  std::thread([Moved = std::move(Kept)]() mutable { Moved.clear(); }).join();
  std::vector<TraceRecord> Made;
  // The opposite direction: records made on a thread that has ended are read here. The join comes
  // before the first read of Made, so the captured references need no lock.
  std::thread([&Made, &Call] {
    for (uint64_t Index = 0; Index < 300; ++Index) {
      Made.push_back(Call(Index));
    }
  }).join();
  for (uint64_t Index = 0; Index < 300; ++Index) {
    ASSERT_EQ(Made[Index], Call(Index)) << Index;
  }
}

}  // namespace
