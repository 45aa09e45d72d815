// The records a sweep prints once per run are written as text without
// building their JSON value: the text must be the bytes the value's compact
// dump (invalid UTF-8 replaced) gives, which is what smmsim printed before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/JsonText.h"
#include "smmsim/running/OneRun.h"

namespace smmtest {
namespace {

using nlohmann::ordered_json;

std::string Dumped(const ordered_json& Value) {
  return Value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Makes the writer's calls that write Value.
template <class Writer>
void Write(const ordered_json& Value, Writer& Out) {
  switch (Value.type()) {
    case ordered_json::value_t::object:
      Out.BeginObject();
      for (const auto& Item : Value.items()) {
        Out.Key(Item.key());
        Write(Item.value(), Out);
      }
      Out.EndObject();
      break;
    case ordered_json::value_t::array:
      Out.BeginArray();
      for (const ordered_json& Item : Value) Write(Item, Out);
      Out.EndArray();
      break;
    case ordered_json::value_t::string: Out.String(Value.get_ref<const std::string&>()); break;
    case ordered_json::value_t::boolean: Out.Bool(Value.get<bool>()); break;
    case ordered_json::value_t::number_unsigned: Out.Number(Value.get<uint64_t>()); break;
    default: Out.Null(); break;
  }
}

// Strings that need escaping or replacing, keys among them, and containers
// empty, nested and side by side.
TEST(JsonText, BothWritersGiveTheValueAndItsDump) {
  const std::vector<ordered_json> Values = {
      nullptr,
      true,
      ordered_json::object(),
      ordered_json::array(),
      0u,
      UINT64_MAX,
      "",
      "plain text, with spaces ~ and {braces}",
      "a \"quote\", a \\ backslash, a / slash",
      "\t\n\r\b\f and \x01 and \x1F and \x7F",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xBE",
      "broken \xC3 and \xFF\xFE bytes, and a cut-off \xE2\x82",
      ordered_json::parse(R"({"a":[],"b":{},"c":[[],[{}]],"d":[1,null,false,"x"]})"),
      ordered_json{{"key \"quoted\"\n", 1u}, {"k\xFF", "v\xFF"}, {"", ordered_json::array()}},
      ordered_json::array({ordered_json::object(), ordered_json::object({{"z", 1u}, {"a", 2u}})}),
  };
  for (const ordered_json& Value : Values) {
    std::string Text = "before:";
    smmsim::JsonTextWriter Line(Text);
    Write(Value, Line);
    EXPECT_EQ(Text, "before:" + Dumped(Value)) << Dumped(Value);
    smmsim::JsonValueWriter Built;
    Write(Value, Built);
    EXPECT_EQ(Built.Take(), Value) << Dumped(Value);
  }
}

// Every byte value, at every length around the sixteen bytes converted at
// once, and at an odd start.
TEST(JsonText, HexHasTwoLowerCaseDigitsPerByteInOrder) {
  std::vector<uint8_t> Bytes(256 + 48);
  for (size_t Index = 0; Index < Bytes.size(); ++Index) {
    Bytes[Index] = static_cast<uint8_t>(Index * 7 + Index / 256);
  }
  for (const size_t Start : {size_t{0}, size_t{3}}) {
    for (size_t Size = 0; Size + Start <= Bytes.size(); Size += Size < 40 ? 1 : 37) {
      std::string Expected = "\"";
      for (size_t Index = Start; Index < Start + Size; ++Index) {
        const char Digits[] = "0123456789abcdef";
        Expected += Digits[Bytes[Index] >> 4];
        Expected += Digits[Bytes[Index] & 0xF];
      }
      Expected += '"';
      std::string Text;
      smmsim::AppendJsonHex(Text, Bytes.data() + Start, Size);
      EXPECT_EQ(Text, Expected) << Size << " bytes from " << Start;
    }
  }
  std::string Text;
  smmsim::JsonTextWriter Line(Text);
  Line.BeginArray();
  Line.Hex(Bytes.data(), 2);
  Line.Hex(Bytes.data(), 0);
  Line.EndArray();
  EXPECT_EQ(Text, "[\"0007\",\"\"]");
}

smmsim::KeyOverride Swept(std::string Path, nlohmann::json Value) {
  std::string Text = Value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return {"--sweep", std::move(Path), std::move(Text), std::move(Value)};
}

// The frame record as a JSON value builds it: a path swept twice keeps its
// first place and takes its last value.
ordered_json FrameRecord(const smmsim::NamedScenario& Run) {
  ordered_json Record{{"kind", "scenario"}, {"file", nullptr}};
  if (!Run.Name.empty()) Record["file"] = Run.Name;
  if (!Run.Swept.empty()) {
    Record["sweep"] = ordered_json::object();
    for (const smmsim::KeyOverride& Value : Run.Swept) Record["sweep"][Value.Path] = Value.Value;
  }
  return Record;
}

TEST(JsonText, TheFrameIsTheRecordsDump) {
  const std::vector<smmsim::NamedScenario> Runs = {
      {"", {}, {}},
      {"examples/s3-absent-functions.json", {}, {}},
      {"a \"named\" board\\\n\xFF.json", {}, {Swept("platform.pmc.after_g3", 1)}},
      {"", {}, {Swept("platform.lpc.device_id", "0xA2D1")}},
      {"-",
       {},
       {Swept("a", -5), Swept("u", 7u), Swept("b", 2.5), Swept("c", nullptr), Swept("d", true)}},
      {"", {}, {Swept("a", nlohmann::json::parse(R"({"z":[1,{"y":"\u0001"}],"a":{}})"))}},
      {"", {}, {Swept("a", nlohmann::json::array({"x\xFF", 0}))}},
      {"", {}, {Swept("key \"q\"\t", "value\n\xC3")}},
      {"", {}, {Swept("a", 1), Swept("b", 2), Swept("a", 3), Swept("c", 4), Swept("b", 5)}},
  };
  smmsim::Output Shown;
  for (const smmsim::TraceFormat Format : {smmsim::TraceFormat::Jsonl, smmsim::TraceFormat::None}) {
    Shown.Format = Format;
    for (size_t Index = 0; Index < Runs.size(); ++Index) {
      EXPECT_EQ(smmsim::Frame(Runs[Index], Index, Shown), Dumped(FrameRecord(Runs[Index])) + "\n");
    }
  }
}

}  // namespace
}  // namespace smmtest
