#include "smmsim/input/StrictJson.h"

#include <cctype>
#include <map>
#include <vector>

#include "sim/Hex.h"
#include "sim/PrintableText.h"

namespace smmsim::strict_json {

namespace {

constexpr size_t MAX_SHOWN = 40;  // characters of a value or key quoted in the error line

// "line L, column C" of a byte position, for a file that is not JSON.
std::string Position(std::string_view Text, size_t Byte) {
  size_t Line = 1, Column = 1;
  for (size_t I = 0; I < Byte && I < Text.size(); ++I) {
    if (Text[I] == '\n') {
      ++Line;
      Column = 1;
    } else {
      ++Column;
    }
  }
  return "line " + std::to_string(Line) + ", column " + std::to_string(Column);
}

// What the parser has open while it reads: the path of every object and
// array, and each object's keys so far. It lives outside the callback (which
// the parser copies) so that an error the library throws can be placed too.
struct ParseState {
  struct Frame {
    bool IsObject;
    std::string Path;
    std::map<std::string, std::string> Keys;  // by KeyIdentity: the spelling first given
    std::string Key;
    size_t NextIndex;
  };
  std::vector<Frame> Open;

  // The path of the value that starts now, within what is open; Advance
  // moves an array on to its next element.
  std::string ChildPath(bool Advance) {
    if (Open.empty()) return "";
    Frame& Parent = Open.back();
    if (Parent.IsObject) return Member(Parent.Path, Parent.Key);
    return Element(Parent.Path, Advance ? Parent.NextIndex++ : Parent.NextIndex);
  }
};

// A key that is a number, or numbers joined by ':' (a PCI function), each
// decimal or "0x...", in one spelling for each value: "100" and "0x64" are
// one key, as are "0:31:0" and "0:0x1F:0". Any other key is itself.
std::string KeyIdentity(const std::string& Key) {
  std::string Identity = "#";
  size_t Start = 0;
  for (;;) {
    const size_t End = Key.find(':', Start);
    uint64_t Value = 0;
    const std::string Part = Key.substr(Start, End == std::string::npos ? End : End - Start);
    if (ParseNumberText(Part, true, Value) != NumberText::Ok) return Key;
    Identity += std::to_string(Value);
    if (End == std::string::npos) return Identity;
    Identity += ':';
    Start = End + 1;
  }
}

// The parser keeps the last of two equal keys; a key given twice is refused
// instead, so that an edit never silently loses to an older line below it.
// A scenario nests a few levels deep; far deeper input is refused before it
// costs anything.
class DuplicateKeyCheck {
  static constexpr size_t MAX_NESTING = 32;

 public:
  explicit DuplicateKeyCheck(ParseState& State) : State(&State) {}

  bool operator()(int, json::parse_event_t Event, json& Parsed) {
    std::vector<ParseState::Frame>& Open = State->Open;
    switch (Event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        std::string Path = State->ChildPath(true);
        if (Open.size() == MAX_NESTING)
          Refuse(Path, "at most " + std::to_string(MAX_NESTING) + " levels of nesting", "more");
        Open.push_back({Event == json::parse_event_t::object_start, std::move(Path), {}, {}, 0});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end: Open.pop_back(); break;
      case json::parse_event_t::key: {
        ParseState::Frame& Object = Open.back();
        Object.Key = Parsed.get<std::string>();
        const auto [First, Added] = Object.Keys.emplace(KeyIdentity(Object.Key), Object.Key);
        if (!Added) {
          Refuse(Member(Object.Path, Object.Key), "each key once",
                 First->second == Object.Key
                     ? "it twice"
                     : "it twice (" + Describe(json(First->second)) + " before)");
        }
        break;
      }
      case json::parse_event_t::value: State->ChildPath(true); break;
    }
    return true;
  }

 private:
  ParseState* State;
};

// Text the library quotes from the file, made printable and cut short: an
// unterminated string or comment would otherwise put the rest of the file
// into the line.
std::string Printable(std::string Text, size_t Longest) {
  if (Text.size() > Longest) Text = Text.substr(0, Longest) + "...";
  for (char& C : Text) {
    C = PrintableOrQuestionMark(C);  // the line may quote the bad bytes themselves
  }
  return Text;
}

// What the library's message quotes after Marker, up to the closing quote.
std::string Quoted(const std::string& Message, const std::string& Marker) {
  const size_t At = Message.find(Marker);
  if (At == std::string::npos) return "";
  const size_t From = At + Marker.size();
  const size_t To = Message.rfind('\'');
  return Message.substr(From, To == std::string::npos || To < From ? std::string::npos : To - From);
}

}  // namespace

[[noreturn]] void Refuse(const std::string& Path, const std::string& Expected,
                         const std::string& Got) {
  throw Refusal{(Path.empty() ? "$" : Path) + ": expected " + Expected + ", got " + Got};
}

// A short rendering of what the file holds at a place; never recursive, so a
// deeply nested value costs nothing to describe.
std::string Describe(const json& V) {
  switch (V.type()) {
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: {
      std::string Quoted = json(V.get_ref<const std::string&>()).dump(-1, ' ', true);
      if (Quoted.size() > MAX_SHOWN) Quoted = Quoted.substr(0, MAX_SHOWN) + "...\"";
      return Quoted;
    }
    default: return V.dump();
  }
}

std::string Member(const std::string& Path, const std::string& Key) {
  std::string Out;
  AssignMember(Out, Path, Key);
  return Out;
}

void AssignMember(std::string& Out, const std::string& Path, const std::string& Key) {
  bool Plain = !Key.empty() && Key.size() <= MAX_SHOWN;
  for (char C : Key) {
    // ASCII letters and digits, as isalnum in the C locale the tools keep.
    const bool Alnum = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
    Plain = Plain && (Alnum || C == '_' || C == ':');
  }
  if (Plain) {
    Out.assign(Path);
    if (!Path.empty()) Out += '.';
    Out += Key;
    return;
  }
  std::string Shown = json(Key).dump(-1, ' ', true, json::error_handler_t::replace);
  if (Shown.size() > MAX_SHOWN) Shown = Shown.substr(0, MAX_SHOWN) + "...\"";
  Out = (Path.empty() ? "$" : Path) + "[" + Shown + "]";
}

std::string Element(const std::string& Path, size_t Index) {
  return Path + "[" + std::to_string(Index) + "]";
}

NumberText ParseNumberText(const std::string& Text, bool AllowDecimal, uint64_t& Value) {
  Value = 0;
  bool IsHex = Text.size() > 2 && Text[0] == '0' && Text[1] == 'x';
  if (!IsHex && !AllowDecimal) return NumberText::Malformed;
  size_t Start = IsHex ? 2 : 0;
  if (Start == Text.size()) return NumberText::Malformed;
  uint64_t Base = IsHex ? 16 : 10;
  bool Overflow = false;
  for (size_t I = Start; I < Text.size(); ++I) {
    char C = Text[I];
    uint64_t Digit;
    if (C >= '0' && C <= '9') {
      Digit = static_cast<uint64_t>(C - '0');
    } else if (IsHex && C >= 'a' && C <= 'f') {
      Digit = static_cast<uint64_t>(C - 'a' + 10);
    } else if (IsHex && C >= 'A' && C <= 'F') {
      Digit = static_cast<uint64_t>(C - 'A' + 10);
    } else {
      return NumberText::Malformed;
    }
    if (Value > (std::numeric_limits<uint64_t>::max() - Digit) / Base) Overflow = true;
    Value = Value * Base + Digit;
  }
  return Overflow ? NumberText::TooLarge : NumberText::Ok;
}

std::string WidthText(uint64_t Max) {
  switch (Max) {
    case 0xFF: return "a byte (0 to 0xFF)";
    case 0xFFFF: return "a 16-bit value (0 to 0xFFFF)";
    case 0xFFFFFFFF: return "a 32-bit value (0 to 0xFFFFFFFF)";
    case std::numeric_limits<uint64_t>::max(): return "a 64-bit value";
    default: return "a number from 0 to " + Hex(Max);
  }
}

bool FitsUnsigned(const json& V, uint64_t Max, uint64_t& Value) {
  Value = 0;
  if (V.is_number_unsigned()) {
    Value = V.get<uint64_t>();
  } else if (V.is_number_integer()) {
    if (V.get<int64_t>() != 0) return false;  // negative; -0 is the integer 0
  } else if (!V.is_string() ||
             ParseNumberText(V.get_ref<const std::string&>(), false, Value) != NumberText::Ok) {
    return false;
  }
  return Value <= Max;
}

uint64_t ReadUnsigned(const json& V, const std::string& Path, uint64_t Max,
                      const std::string& What) {
  uint64_t Value = 0;
  if (FitsUnsigned(V, Max, Value)) return Value;
  // Why not, in the refusal's words: not a number at all, a string that is
  // not one, or one out of range (negative, too large, above Max).
  if (!V.is_number_integer() && !V.is_string()) {
    Refuse(Path, What + " as an integer or a \"0x...\" string", Describe(V));
  }
  if (V.is_string() &&
      ParseNumberText(V.get_ref<const std::string&>(), false, Value) == NumberText::Malformed) {
    Refuse(Path, What + " as an integer or a \"0x...\" hexadecimal string", Describe(V));
  }
  Refuse(Path, What, Describe(V));
}

uint64_t ReadKeyNumber(const std::string& Key, const std::string& Path, uint64_t Max,
                       const std::string& What) {
  uint64_t Value = 0;
  NumberText Result = ParseNumberText(Key, true, Value);
  if (Result == NumberText::Malformed) {
    Refuse(Path, What + " as a decimal or \"0x...\" key", Describe(json(Key)));
  }
  if (Result == NumberText::TooLarge || Value > Max) Refuse(Path, What, Describe(json(Key)));
  return Value;
}

bool ReadBool(const json& V, const std::string& Path) {
  if (!V.is_boolean()) Refuse(Path, "true or false", Describe(V));
  return V.get<bool>();
}

uint32_t ReadChoice(const json& V, const std::string& Path, std::initializer_list<uint32_t> Choices,
                    const std::string& What) {
  uint64_t Value = ReadUnsigned(V, Path, std::numeric_limits<uint64_t>::max(), What);
  for (uint32_t Choice : Choices) {
    if (Value == Choice) return Choice;
  }
  Refuse(Path, What, Describe(V));
}

Fields::Fields(const json& V, std::string Path, std::span<const char* const> Keys)
    : Object(V), Path(std::move(Path)) {
  // The keys' list is written only for a refusal: every object read makes a Fields.
  auto Known = [Keys] {
    std::string List;
    for (const char* Key : Keys) List += std::string(List.empty() ? "" : ", ") + Key;
    return List;
  };
  if (!V.is_object()) Refuse(this->Path, "an object with the keys " + Known(), Describe(V));
  for (const auto& [Name, Value] : V.get_ref<const json::object_t&>()) {
    bool Allowed = false;
    // The first character tells most keys apart without measuring them.
    for (const char* Key : Keys) Allowed = Allowed || (Name[0] == Key[0] && Name == Key);
    if (!Allowed) Refuse(Member(this->Path, Name), "one of " + Known(), "an unknown key");
  }
}

const json* Fields::Find(const char* Key) const {
  auto It = Object.find(std::string_view(Key));  // measured once, not at every member compared
  return It == Object.end() ? nullptr : &*It;
}

const json& ArrayAt(const json& V, const std::string& Path, std::string_view OfWhat,
                    size_t MaxItems) {
  if (!V.is_array()) Refuse(Path, "an array of " + std::string(OfWhat), Describe(V));
  if (V.size() > MaxItems) {
    Refuse(Path, "at most " + std::to_string(MaxItems) + " " + std::string(OfWhat),
           std::to_string(V.size()));
  }
  return V;
}

const std::string& StringAt(const json& V, const std::string& Path, const std::string& What) {
  if (!V.is_string()) Refuse(Path, What, Describe(V));
  return V.get_ref<const std::string&>();
}

std::variant<json, std::string> Parse(std::string_view Text) {
  json Document;
  ParseState State;
  try {
    Document = json::parse(Text.begin(), Text.end(), DuplicateKeyCheck(State), true,
                           /*ignore_comments=*/true);
  } catch (const Refusal& Refused) {
    return Refused.Line;
  } catch (const json::parse_error& Error) {
    // The library's message ends with what it read and what it wanted there.
    std::string What = Error.what();
    size_t Colon = What.find(": ", What.find("parse error"));
    std::string Detail = Colon == std::string::npos ? What : What.substr(Colon + 2);
    const std::string Marker = "last read: '";
    const size_t Read = Detail.find(Marker);
    if (Read != std::string::npos) {
      Detail = Detail.substr(0, Read + Marker.size()) +
               Printable(Quoted(Detail, Marker), MAX_SHOWN) + "'";
    }
    return Position(Text, Error.byte == 0 ? 0 : Error.byte - 1) + ": expected JSON, got " +
           Printable(Detail, std::string::npos);
  } catch (const json::out_of_range& Error) {
    // A number beyond what a double holds (1e400, or an integer of thousands
    // of digits); the library names no position, the open path places it.
    std::string Path = State.ChildPath(false);
    return (Path.empty() ? "$" : Path) + ": expected a number that fits in 64 bits, got " +
           Printable(Quoted(Error.what(), "parsing '"), MAX_SHOWN);
  } catch (const json::exception& Error) {
    return "$: expected JSON, got " + Printable(Error.what(), 2 * MAX_SHOWN);
  }
  return Document;
}

}  // namespace smmsim::strict_json
