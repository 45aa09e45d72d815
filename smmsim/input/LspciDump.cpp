#include "smmsim/input/LspciDump.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include "sim/Hex.h"
#include "sim/PrintableText.h"

namespace smmsim {
namespace {

constexpr size_t BYTES_PER_LINE = 16;
constexpr size_t CONFIG_SPACE_BYTES = 4096;
constexpr size_t MAX_SHOWN = 40;  // characters of a line quoted in an error

bool IsSpace(char C) { return C == ' ' || C == '\t'; }

// Exactly MinDigits..MaxDigits hexadecimal digits and nothing else.
std::optional<uint32_t> HexNumber(std::string_view Text, size_t MinDigits, size_t MaxDigits) {
  if (Text.size() < MinDigits || Text.size() > MaxDigits) return std::nullopt;
  uint32_t Value = 0;
  for (char C : Text) {
    const int Digit = HexDigit(C);
    if (Digit < 0) return std::nullopt;
    Value = Value << 4 | static_cast<uint32_t>(Digit);
  }
  return Value;
}

// The line as the error shows it: quoted, cut short, control bytes as '?'.
std::string Quoted(std::string_view Line) {
  std::string Shown;
  for (char C : Line.substr(0, MAX_SHOWN)) {
    Shown += PrintableOrQuestionMark(C);
  }
  return "\"" + Shown + (Line.size() > MAX_SHOWN ? "...\"" : "\"");
}

std::string FunctionText(const PciFunction& F) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%02x:%02x.%x", F.bus, F.device, F.function);
  return Text;
}

// Splits at runs of spaces and tabs.
std::vector<std::string_view> Words(std::string_view Line) {
  std::vector<std::string_view> Result;
  size_t At = 0;
  while (At < Line.size()) {
    while (At < Line.size() && IsSpace(Line[At])) ++At;
    const size_t Start = At;
    while (At < Line.size() && !IsSpace(Line[At])) ++At;
    if (At > Start) Result.push_back(Line.substr(Start, At - Start));
  }
  return Result;
}

class DumpParser {
 public:
  std::optional<LspciError> Line(size_t Number, std::string_view Text) {
    while (!Text.empty() && (IsSpace(Text.back()) || Text.back() == '\r')) Text.remove_suffix(1);
    if (Text.empty()) return std::nullopt;
    const size_t Colon = Text.find(':');
    const bool BytesLine =
        Colon != std::string_view::npos && (Colon + 1 == Text.size() || IsSpace(Text[Colon + 1]));
    if (BytesLine && !IsSpace(Text[0])) return BytesOf(Number, Text, Colon);
    if (!BytesLine && Colon != std::string_view::npos && !IsSpace(Text[0])) {
      return HeaderOf(Number, Text);
    }
    return LspciError{Number,
                      "a function header \"BB:DD.F description\", a line \"OOO: XX ... XX\" of 16 "
                      "bytes or a blank line",
                      Quoted(Text)};
  }

  std::optional<LspciError> End(size_t LastLine) {
    if (std::optional<LspciError> Error = CloseFunction()) return Error;
    if (Functions.empty()) {
      return LspciError{LastLine == 0 ? 1 : LastLine,
                        "at least one function, as `lspci -xxxx` prints them", "none"};
    }
    return std::nullopt;
  }

  std::vector<LspciFunction> Functions;

 private:
  std::optional<LspciError> HeaderOf(size_t Number, std::string_view Text) {
    if (std::optional<LspciError> Error = CloseFunction()) return Error;
    const std::string_view Word = Words(Text).front();
    const std::optional<LspciAddress> Parsed = ParseLspciAddress(Word);
    if (!Parsed) {
      return LspciError{Number,
                        "a function header \"BB:DD.F\" or \"DDDD:BB:DD.F\" (bus 00 to ff, device "
                        "00 to 1f, function 0 to 7)",
                        Quoted(Text)};
    }
    if (Parsed->Domain != 0) {
      return LspciError{Number, "a function of PCI domain 0000 (the board has only that one)",
                        "domain " + std::string(Word.substr(0, Word.find(':')))};
    }
    auto [Seen, Inserted] = FirstLine.emplace(Parsed->Function, Number);
    if (!Inserted) {
      return LspciError{Number, "each function once",
                        FunctionText(Parsed->Function) + " again (first at line " +
                            std::to_string(Seen->second) + ")"};
    }
    Functions.push_back({Parsed->Function, Number, {}});
    Open = true;
    NextOffset = 0;
    AnyBytes = false;
    return std::nullopt;
  }

  std::optional<LspciError> BytesOf(size_t Number, std::string_view Text, size_t Colon) {
    if (!Open) {
      return LspciError{Number, "a function header \"BB:DD.F description\" before its bytes",
                        Quoted(Text)};
    }
    const std::optional<uint32_t> Offset = HexNumber(Text.substr(0, Colon), 2, 3);
    if (!Offset || *Offset % BYTES_PER_LINE != 0) {
      return LspciError{Number, "an offset \"OOO:\", a multiple of 0x10 from 00 to ff0",
                        Quoted(Text)};
    }
    if (AnyBytes && *Offset + BYTES_PER_LINE == NextOffset) {
      return LspciError{Number, "each offset once", "offset " + Hex(*Offset, 3) + " again"};
    }
    if (AnyBytes && *Offset < NextOffset) {
      return LspciError{
          Number,
          "an offset above " + Hex(NextOffset - BYTES_PER_LINE, 3) + " (offsets in rising order)",
          "offset " + Hex(*Offset, 3)};
    }
    const std::vector<std::string_view> Bytes = Words(Text.substr(Colon + 1));
    uint8_t Values[BYTES_PER_LINE];
    bool Valid = Bytes.size() == BYTES_PER_LINE;
    for (size_t I = 0; Valid && I < BYTES_PER_LINE; ++I) {
      const std::optional<uint32_t> Byte = HexNumber(Bytes[I], 2, 2);
      Valid = Byte.has_value();
      Values[I] = Byte ? static_cast<uint8_t>(*Byte) : 0;
    }
    if (!Valid) {
      return LspciError{Number, "16 bytes of two hexadecimal digits each after the offset",
                        Quoted(Text)};
    }
    for (size_t I = 0; I < BYTES_PER_LINE; I += 4) {
      const uint32_t Dword = uint32_t{Values[I]} | uint32_t{Values[I + 1]} << 8 |
                             uint32_t{Values[I + 2]} << 16 | uint32_t{Values[I + 3]} << 24;
      Functions.back().Dwords[static_cast<uint16_t>(*Offset + I)] = Dword;
    }
    NextOffset = *Offset + BYTES_PER_LINE;
    AnyBytes = true;
    return std::nullopt;
  }

  // A header alone, as plain `lspci` prints it, says nothing of the bytes.
  std::optional<LspciError> CloseFunction() {
    if (Open && !AnyBytes) {
      const LspciFunction& Last = Functions.back();
      return LspciError{Last.Line,
                        "the function's bytes after its header (lines \"OOO: XX ... XX\", as "
                        "`lspci -xxxx` prints them)",
                        "none"};
    }
    Open = false;
    return std::nullopt;
  }

  std::map<PciFunction, size_t> FirstLine;
  bool Open = false;
  bool AnyBytes = false;
  uint32_t NextOffset = 0;
};

}  // namespace

std::optional<LspciAddress> ParseLspciAddress(std::string_view Word) {
  LspciAddress Result;
  const size_t Dot = Word.rfind('.');
  if (Dot == std::string_view::npos) return std::nullopt;
  const std::optional<uint32_t> Function = HexNumber(Word.substr(Dot + 1), 1, 1);
  std::string_view Rest = Word.substr(0, Dot);
  const size_t DeviceColon = Rest.rfind(':');
  if (DeviceColon == std::string_view::npos) return std::nullopt;
  const std::optional<uint32_t> Device = HexNumber(Rest.substr(DeviceColon + 1), 2, 2);
  Rest = Rest.substr(0, DeviceColon);
  const size_t BusColon = Rest.rfind(':');
  const std::optional<uint32_t> Bus =
      HexNumber(BusColon == std::string_view::npos ? Rest : Rest.substr(BusColon + 1), 2, 2);
  if (BusColon != std::string_view::npos) {
    const std::optional<uint32_t> Domain = HexNumber(Rest.substr(0, BusColon), 4, 8);
    if (!Domain) return std::nullopt;
    Result.Domain = *Domain;
  }
  if (!Function || *Function > 7 || !Device || *Device > 31 || !Bus) return std::nullopt;
  Result.Function = {static_cast<uint8_t>(*Bus), static_cast<uint8_t>(*Device),
                     static_cast<uint8_t>(*Function)};
  return Result;
}

std::variant<std::vector<LspciFunction>, LspciError> ParseLspciDump(std::string_view Text) {
  DumpParser Parser;
  size_t Number = 0;
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find('\n', Start);
    if (End == std::string_view::npos) End = Text.size();
    if (std::optional<LspciError> Error = Parser.Line(++Number, Text.substr(Start, End - Start))) {
      return *Error;
    }
    Start = End + 1;
  }
  if (std::optional<LspciError> Error = Parser.End(Number)) return *Error;
  return std::move(Parser.Functions);
}

std::string LspciFunctionText(const PciFunction& Address, std::string_view Description,
                              const std::vector<uint8_t>& Bytes) {
  std::string Text = FunctionText(Address);
  if (!Description.empty()) Text += " " + std::string(Description);
  Text += '\n';
  const size_t Count = std::min(Bytes.size(), CONFIG_SPACE_BYTES) / BYTES_PER_LINE * BYTES_PER_LINE;
  for (size_t Offset = 0; Offset < Count; Offset += BYTES_PER_LINE) {
    char Part[8];
    std::snprintf(Part, sizeof Part, "%02zx:", Offset);
    Text += Part;
    for (size_t I = 0; I < BYTES_PER_LINE; ++I) {
      std::snprintf(Part, sizeof Part, " %02x", Bytes[Offset + I]);
      Text += Part;
    }
    Text += '\n';
  }
  return Text;
}

}  // namespace smmsim
