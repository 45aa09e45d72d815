// JSON written straight into a string, byte for byte as a compact dump with
// invalid UTF-8 replaced writes the same value, for the records a sweep prints
// once per run or per trace record, where building the value only to dump it
// would cost more than the run; and the same calls building the value itself,
// for the callers that read it, so that one function writes a record either
// way.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace smmsim {

// Printable ASCII without quotes or backslashes: a dump writes it between
// quotes as it is.
bool IsPlainJsonText(std::string_view Text);
// A string between quotes, escaped (and invalid UTF-8 replaced) as a dump does.
void AppendJsonString(std::string& Out, std::string_view Text);
template <class Integer>
requires std::is_integral_v<Integer>
void AppendJsonNumber(std::string& Out, Integer Value) {
  char Digits[24];
  const auto End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
  Out.append(Digits, End);
}
// Size bytes as one string of their lower-case hex digits, two per byte.
void AppendJsonHex(std::string& Out, const uint8_t* Data, size_t Size);
// Any value, as a dump writes it; a string or an integer without the dump.
void AppendJsonValue(std::string& Out, const nlohmann::json& Value);
void AppendJsonValue(std::string& Out, const nlohmann::ordered_json& Value);

// Writes a value as text: a key is followed by its value, and the separators
// come from the order of the calls.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& Out) : out_(Out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view Name) {
    Separate();
    AppendJsonString(out_, Name);
    out_ += ':';
    first_ = true;
  }
  void Null() {
    Separate();
    out_ += "null";
  }
  void Bool(bool Value) {
    Separate();
    out_ += Value ? "true" : "false";
  }
  template <class Integer>
  requires std::is_integral_v<Integer>
  void Number(Integer Value) {
    Separate();
    AppendJsonNumber(out_, Value);
  }
  void String(std::string_view Text) {
    Separate();
    AppendJsonString(out_, Text);
  }
  void Hex(const uint8_t* Data, size_t Size) {
    Separate();
    AppendJsonHex(out_, Data, Size);
  }
  // Any value, as a dump writes it (a double's shortest form, say).
  void Value(const nlohmann::ordered_json& Any) {
    Separate();
    AppendJsonValue(out_, Any);
  }
  // A member of an object that is a number, the most common kind.
  template <class Integer>
  requires std::is_integral_v<Integer>
  void Field(std::string_view Name, Integer Value) {
    Key(Name);
    Number(Value);
  }

 private:
  void Separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void Open(char Bracket) {
    Separate();
    out_ += Bracket;
    first_ = true;
  }
  void Close(char Bracket) {
    out_ += Bracket;
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;  // the next value or key takes no comma before it
};

// The same calls building the value: a key already in the object is set again
// in its first place, as assigning to it does.
class JsonValueWriter {
 public:
  void BeginObject() { open_.push_back(&Put(nlohmann::ordered_json::object())); }
  void EndObject() { open_.pop_back(); }
  void BeginArray() { open_.push_back(&Put(nlohmann::ordered_json::array())); }
  void EndArray() { open_.pop_back(); }
  void Key(std::string_view Name) { key_ = Name; }
  void Null() { Put(nullptr); }
  void Bool(bool Value) { Put(Value); }
  template <class Integer>
  requires std::is_integral_v<Integer>
  void Number(Integer Value) { Put(Value); }
  void String(std::string_view Text) { Put(std::string(Text)); }
  void Hex(const uint8_t* Data, size_t Size);
  void Value(const nlohmann::ordered_json& Any) { Put(Any); }
  template <class Integer>
  requires std::is_integral_v<Integer>
  void Field(std::string_view Name, Integer Value) {
    Key(Name);
    Number(Value);
  }

  nlohmann::ordered_json Take() { return std::move(root_); }

 private:
  nlohmann::ordered_json& Put(nlohmann::ordered_json Value);

  nlohmann::ordered_json root_;
  std::vector<nlohmann::ordered_json*> open_;  // the open objects and arrays, innermost last
  std::string key_;
};

}  // namespace smmsim
