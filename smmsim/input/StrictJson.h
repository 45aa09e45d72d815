// A strict reader for hand-written JSON input files. `//` comments are
// allowed; a key given twice in one object and deep nesting are refused while
// the text is parsed. Numbers are JSON integers or "0x..." strings (object
// keys that are numbers may also be decimal). Every refusal is one line,
// "PATH: expected ..., got ...", with PATH the JSON path of the value
// (`platform.ports["0x1C08"]`, `events[2]`; `$` for the whole document), so
// that a schema reader built on these pieces says exactly where a file is
// wrong and what belonged there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace smmsim::strict_json {

using nlohmann::json;

// Thrown by the readers below; Parse and Read turn it into the error line.
struct Refusal {
  std::string Line;
};

[[noreturn]] void Refuse(const std::string& Path, const std::string& Expected,
                         const std::string& Got);

// A short rendering of what the file holds at a place, for the "got" part.
std::string Describe(const json& V);

// The path of an object's member and of an array's element.
std::string Member(const std::string& Path, const std::string& Key);
// Member(Path, Key) into Out, reusing its storage.
void AssignMember(std::string& Out, const std::string& Path, const std::string& Key);
std::string Element(const std::string& Path, size_t Index);

// --- Numbers ------------------------------------------------------------------

enum class NumberText { Ok, Malformed, TooLarge };

// "0x" and hexadecimal digits, or (for object keys only) decimal digits.
NumberText ParseNumberText(const std::string& Text, bool AllowDecimal, uint64_t& Value);

// What a number of a given width is expected to be, in the error line.
std::string WidthText(uint64_t Max);

// A JSON integer or a "0x..." string, at most Max.
uint64_t ReadUnsigned(const json& V, const std::string& Path, uint64_t Max,
                      const std::string& What);

// Whether ReadUnsigned takes V for Max, and the number it reads into Value:
// a reader tries this first and builds the path and the texts a refusal
// names only when it refuses, so that reading a valid file makes none.
bool FitsUnsigned(const json& V, uint64_t Max, uint64_t& Value);

// A number written as an object key: decimal digits or "0x...".
uint64_t ReadKeyNumber(const std::string& Key, const std::string& Path, uint64_t Max,
                       const std::string& What);

// An object keyed by numbers (decimal or "0x..."), each at most MaxKey:
// Each(Key, Value, Path) for every member. The texts are built only for a
// refusal, and the members' paths share one string.
template <class Visit>
void ForEachNumberedMember(const json& V, const std::string& Path, std::string_view OfWhat,
                           uint64_t MaxKey, std::string_view KeyWhat, Visit Each) {
  if (!V.is_object()) Refuse(Path, "an object of " + std::string(OfWhat), Describe(V));
  std::string At;
  for (const auto& Item : V.items()) {
    AssignMember(At, Path, Item.key());
    uint64_t Key = 0;
    if (ParseNumberText(Item.key(), true, Key) != NumberText::Ok || Key > MaxKey)
      ReadKeyNumber(Item.key(), At, MaxKey, std::string(KeyWhat));  // refuses
    Each(Key, Item.value(), At);
  }
}

// An unsigned number that fits T.
template <class T>
void ReadWidth(const json& V, const std::string& Path, T& Out) {
  constexpr uint64_t Max = std::numeric_limits<T>::max();
  uint64_t Value = 0;
  Out = static_cast<T>(FitsUnsigned(V, Max, Value) ? Value
                                                   : ReadUnsigned(V, Path, Max, WidthText(Max)));
}

bool ReadBool(const json& V, const std::string& Path);

// One of a few small numbers, such as the sleep states.
uint32_t ReadChoice(const json& V, const std::string& Path, std::initializer_list<uint32_t> Choices,
                    const std::string& What);

// --- Objects, arrays and strings ------------------------------------------------

// An object whose every key must be one of those given.
class Fields {
 public:
  Fields(const json& V, std::string Path, std::span<const char* const> Keys);
  Fields(const json& V, std::string Path, std::initializer_list<const char*> Keys)
      : Fields(V, std::move(Path), std::span<const char* const>(Keys.begin(), Keys.size())) {}

  const json* Find(const char* Key) const;
  std::string PathOf(const char* Key) const { return Member(Path, Key); }
  const std::string& Where() const { return Path; }

  template <class T>
  void Width(const char* Key, T& Out) const {
    const json* V = Find(Key);
    if (V == nullptr) return;
    uint64_t Value = 0;
    if (FitsUnsigned(*V, std::numeric_limits<T>::max(), Value)) {
      Out = static_cast<T>(Value);
    } else {
      ReadWidth(*V, PathOf(Key), Out);
    }
  }

  template <class T>
  void Width(const char* Key, std::optional<T>& Out) const {
    if (Find(Key) != nullptr) Width(Key, Out.emplace());
  }

  void Bool(const char* Key, bool& Out) const {
    if (const json* V = Find(Key)) Out = ReadBool(*V, PathOf(Key));
  }

 private:
  const json& Object;
  std::string Path;
};

// An array of at most MaxItems elements.
const json& ArrayAt(const json& V, const std::string& Path, std::string_view OfWhat,
                    size_t MaxItems);

const std::string& StringAt(const json& V, const std::string& Path, const std::string& What);

// --- Documents ------------------------------------------------------------------

// The document in Text, or the error line: "line L, column C: expected JSON,
// got ..." for text that is not JSON, "PATH: expected each key once, got it
// twice" for a repeated key, and a refusal past 32 levels of nesting.
std::variant<json, std::string> Parse(std::string_view Text);

// What Read(Document) returns, or the line of the refusal it threw.
template <class T, class Reader>
std::variant<T, std::string> Read(const json& Document, Reader ReadDocument) {
  try {
    return ReadDocument(Document);
  } catch (const Refusal& Refused) {
    return Refused.Line;
  }
}

}  // namespace smmsim::strict_json
