#include "smmsim/input/KeyOverride.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "sim/Hex.h"
#include "smmsim/input/StrictJson.h"

namespace smmsim {
namespace {

using strict_json::Describe;
using strict_json::Element;
using strict_json::Member;
using strict_json::Refuse;

// A sweep of more values than this is a mistake, not a board.
constexpr uint64_t MAX_SWEEP_VALUES = 65536;

struct Step {
  bool IsIndex = false;
  std::string Key;
  size_t Index = 0;
};

bool PlainKeyChar(char C) {
  return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == ':';
}

// The steps of a path; empty when it is not one.
std::vector<Step> ParsePath(const std::string& Path) {
  std::vector<Step> Steps;
  Steps.reserve(4);  // most keys are a few steps deep: one allocation
  size_t At = 0;
  while (At < Path.size()) {
    if (Path[At] == '[') {
      const size_t Close = Path[At + 1] == '"' ? Path.find("\"]", At + 2) : Path.find(']', At);
      if (Close == std::string::npos) return {};
      const std::string Inside =
          Path.substr(At + 1, (Path[At + 1] == '"' ? Close + 1 : Close) - At - 1);
      Step S;
      if (!Inside.empty() && Inside[0] == '"') {
        try {
          S.Key = nlohmann::json::parse(Inside).get<std::string>();
        } catch (const nlohmann::json::exception&) {
          return {};
        }
      } else {
        if (Inside.empty() || Inside.size() > 6) return {};
        for (char C : Inside) {
          if (!std::isdigit(static_cast<unsigned char>(C))) return {};
        }
        S.IsIndex = true;
        S.Index = std::stoul(Inside);
      }
      Steps.push_back(S);
      At = Path[At + 1] == '"' ? Close + 2 : Close + 1;
    } else {
      if (At > 0) {
        if (Path[At] != '.') return {};
        ++At;
      }
      const size_t Start = At;
      while (At < Path.size() && PlainKeyChar(Path[At])) ++At;
      if (At == Start) return {};
      Steps.push_back({false, Path.substr(Start, At - Start), 0});
    }
  }
  return Steps;
}

// The first '=' outside ["..."]: where the path ends.
size_t PathEnd(const std::string& Argument) {
  bool InBrackets = false;
  for (size_t I = 0; I < Argument.size(); ++I) {
    if (Argument[I] == '[') InBrackets = true;
    if (Argument[I] == ']') InBrackets = false;
    if (Argument[I] == '=' && !InBrackets) return I;
  }
  return std::string::npos;
}

std::variant<nlohmann::json, std::string> ParseValue(const std::string& Text) {
  const bool MustBeJson = !Text.empty() && (Text[0] == '[' || Text[0] == '{' || Text[0] == '"');
  // A plain word (0xA145, smram) is no JSON: a quick check first, since a
  // sweep has a thousand of them and the full parse fails by throwing.
  if (!MustBeJson && !nlohmann::json::accept(Text, /*ignore_comments=*/true)) {
    return nlohmann::json(Text);
  }
  auto Parsed = strict_json::Parse(Text);
  if (auto* Value = std::get_if<nlohmann::json>(&Parsed)) return *Value;
  if (MustBeJson) return std::get<std::string>(Parsed);
  return nlohmann::json(Text);
}

// The values of a sweep, split at the commas outside brackets and strings.
std::vector<std::string> SplitValues(const std::string& Text) {
  std::vector<std::string> Values(1);
  int Depth = 0;
  bool InString = false;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (InString) {
      if (C == '\\' && I + 1 < Text.size()) {
        Values.back() += C;
        Values.back() += Text[++I];
        continue;
      }
      if (C == '"') InString = false;
    } else if (C == '"') {
      InString = true;
    } else if (C == '[' || C == '{') {
      ++Depth;
    } else if (C == ']' || C == '}') {
      --Depth;
    } else if (C == ',' && Depth == 0) {
      Values.emplace_back();
      continue;
    }
    Values.back() += C;
  }
  return Values;
}

bool ParseBound(const std::string& Text, uint64_t& Value, bool& IsHex) {
  IsHex = Text.size() > 2 && Text[0] == '0' && Text[1] == 'x';
  return strict_json::ParseNumberText(Text, true, Value) == strict_json::NumberText::Ok;
}

// Whether the path is a key that names a data file: platform.pci.lspci,
// firmware.variables_dir, firmware.variables[N].file.
bool NamesDataFile(const std::vector<Step>& Steps) {
  auto Is = [&Steps](size_t At, const char* Key) {
    return At < Steps.size() && !Steps[At].IsIndex && Steps[At].Key == Key;
  };
  if (Steps.size() == 3 && Is(0, "platform") && Is(1, "pci") && Is(2, "lspci")) return true;
  if (Steps.size() == 2 && Is(0, "firmware") && Is(1, "variables_dir")) return true;
  return Steps.size() == 4 && Is(0, "firmware") && Is(1, "variables") && Steps[2].IsIndex &&
         Is(3, "file");
}

}  // namespace

std::variant<KeyOverride, std::string> ParseKeyOverride(const std::string& Option,
                                                        const std::string& Argument) {
  const std::string Origin = Option + " " + Argument;
  const size_t Equals = PathEnd(Argument);
  if (Equals == std::string::npos) return Origin + ": expected PATH=VALUE, got no '='";
  KeyOverride Override{Origin, Argument.substr(0, Equals), Argument.substr(Equals + 1), {}};
  if (ParsePath(Override.Path).empty()) {
    return Origin +
           ": expected a key path such as platform.lpc.device_id or events[0].sleep, got \"" +
           Override.Path + "\"";
  }
  auto Value = ParseValue(Override.ValueText);
  if (auto* Error = std::get_if<std::string>(&Value)) return Origin + ": " + *Error;
  Override.Value = std::move(std::get<nlohmann::json>(Value));
  // A file named on the command line is found where the user typed it, not
  // beside the scenario, whose relative paths are its own.
  if (NamesDataFile(ParsePath(Override.Path)) && Override.Value.is_string()) {
    const std::filesystem::path Given(Override.Value.get<std::string>());
    std::error_code Error;
    const std::filesystem::path Absolute = std::filesystem::absolute(Given, Error);
    if (!Given.empty() && !Error) Override.Value = Absolute.string();
  }
  return Override;
}

std::variant<SweepValues, std::string> ParseSweep(const std::string& Argument) {
  const std::string Origin = "--sweep " + Argument;
  const size_t Equals = PathEnd(Argument);
  if (Equals == std::string::npos) {
    return Origin + ": expected PATH=V1,V2,... or PATH=FROM..TO, got no '='";
  }
  SweepValues Made;
  Made.Path = Argument.substr(0, Equals);
  const std::string Values = Argument.substr(Equals + 1);
  const size_t Dots = Values.find("..");
  uint64_t From = 0, To = 0;
  bool FromHex = false, ToHex = false;
  if (Dots != std::string::npos && ParseBound(Values.substr(0, Dots), From, FromHex) &&
      ParseBound(Values.substr(Dots + 2), To, ToHex)) {
    if (From > To || To - From >= MAX_SWEEP_VALUES) {
      return Origin + ": expected FROM..TO with FROM at most TO and at most " +
             std::to_string(MAX_SWEEP_VALUES) + " values, got " + std::to_string(To - From + 1);
    }
    Made.From = From;
    Made.Count = To - From + 1;
    Made.InHex = FromHex;
    // Every value of a range is a number of the same form: the first stands
    // for them all, and a path the scenario has no place for is refused now.
    auto First =
        ParseKeyOverride("--sweep", Made.Path + "=" + (FromHex ? Hex(From) : std::to_string(From)));
    if (auto* Error = std::get_if<std::string>(&First)) return *Error;
    Made.Plain = std::get<KeyOverride>(First).Value == Made.ValueOf(From);
    return Made;
  }
  const std::vector<std::string> Texts = SplitValues(Values);
  if (Texts.size() > MAX_SWEEP_VALUES) {
    return Origin + ": expected at most " + std::to_string(MAX_SWEEP_VALUES) + " values, got " +
           std::to_string(Texts.size());
  }
  for (const std::string& Text : Texts) {
    auto One = ParseKeyOverride("--sweep", Made.Path + "=" + Text);
    if (auto* Error = std::get_if<std::string>(&One)) return *Error;
    Made.Listed.push_back(std::move(std::get<KeyOverride>(One)));
  }
  return Made;
}

KeyOverride SweepValues::At(size_t Index) const {
  if (!Listed.empty()) return Listed[Index];
  const uint64_t Value = From + Index;
  if (Plain) {
    const std::string Text = InHex ? Hex(Value) : std::to_string(Value);
    return {"--sweep " + Path + "=" + Text, Path, Text, ValueOf(Value)};
  }
  return std::get<KeyOverride>(
      ParseKeyOverride("--sweep", Path + "=" + (InHex ? Hex(Value) : std::to_string(Value))));
}

nlohmann::json SweepValues::ValueOf(uint64_t Value) const {
  return InHex ? nlohmann::json(Hex(Value)) : nlohmann::json(Value);
}

size_t SweepCombinations::Size() const {
  size_t Total = 1;
  for (const SweepValues& Values : Sweeps) Total *= Values.Size();
  return Total;
}

std::vector<KeyOverride> SweepCombinations::At(size_t Index) const {
  std::vector<KeyOverride> Combination(Sweeps.size());
  for (size_t Sweep = Sweeps.size(); Sweep-- > 0;) {
    const size_t Size = Sweeps[Sweep].Size();
    Combination[Sweep] = Sweeps[Sweep].At(Index % Size);
    Index /= Size;
  }
  return Combination;
}

void ApplyKeyOverride(nlohmann::json& Document, const KeyOverride& Override, KeyUndo* Undo) {
  const std::vector<Step> Steps = ParsePath(Override.Path);
  nlohmann::json* Node = &Document;
  size_t Depth = 0;  // the steps taken to Node
  // Node's path, in the form of the error lines: built only for a refusal.
  auto At = [&Steps, &Depth] {
    std::string Path;
    for (size_t I = 0; I < Depth; ++I) {
      Path = Steps[I].IsIndex ? Element(Path, Steps[I].Index) : Member(Path, Steps[I].Key);
    }
    return Path;
  };
  nlohmann::json::json_pointer Where;
  // The first change is the one put back: every later one is inside what it
  // made, or is the key's own value.
  auto Changing = [&](KeyUndo::Change Made, const std::string& Key = {}) {
    if (Undo == nullptr || Undo->Made != KeyUndo::Change::None) return;
    Undo->Made = Made;
    Undo->Where = Where;
    Undo->Key = Key;
  };
  for (const Step& S : Steps) {
    if (S.IsIndex) {
      // A list the scenario leaves out is its default, the empty list, so
      // element 0 of it is the one past its end, added like any other.
      if (Node->is_null()) {
        Changing(KeyUndo::Change::Filled);
        *Node = nlohmann::json::array();
      }
      if (!Node->is_array())
        Refuse(At(), "an array to set element " + std::to_string(S.Index) + " in", Describe(*Node));
      if (S.Index > Node->size()) {
        Refuse(At(), "an array of at least " + std::to_string(S.Index) + " elements",
               std::to_string(Node->size()));
      }
      if (S.Index == Node->size()) {
        Changing(KeyUndo::Change::Appended);
        Node->push_back(nullptr);
      }
      Node = &(*Node)[S.Index];
      if (Undo != nullptr) Where.push_back(std::to_string(S.Index));
      ++Depth;
    } else {
      if (Node->is_null()) {
        Changing(KeyUndo::Change::Filled);
        *Node = nlohmann::json::object();
      }
      if (!Node->is_object()) Refuse(At(), "an object to set " + S.Key + " in", Describe(*Node));
      const auto Found = Node->find(S.Key);
      if (Found == Node->end()) {
        Changing(KeyUndo::Change::Added, S.Key);
        Node = &(*Node)[S.Key];
      } else {
        Node = &*Found;
      }
      if (Undo != nullptr) Where.push_back(S.Key);
      ++Depth;
    }
  }
  if (Undo != nullptr && Undo->Made == KeyUndo::Change::None) {
    Changing(KeyUndo::Change::Replaced);
    Undo->Old = std::move(*Node);
  }
  *Node = Override.Value;
}

void KeyUndo::Restore(nlohmann::json& Document) {
  if (Made == Change::None) return;
  nlohmann::json& Node = Document.at(Where);
  switch (Made) {
    case Change::None: break;
    case Change::Filled: Node = nullptr; break;
    case Change::Appended: Node.erase(Node.size() - 1); break;
    case Change::Added: Node.erase(Key); break;
    case Change::Replaced: Node = std::move(Old); break;
  }
  Made = Change::None;
}

}  // namespace smmsim
