#include "smmsim/report/Html.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace smmsim::html {

std::string Escaped(std::string_view Text) {
  std::string Out;
  AppendEscaped(Out, Text);
  return Out;
}

void AppendNumber(std::string& Out, uint64_t Value) {
  char Digits[20];
  const auto Made = std::to_chars(Digits, Digits + sizeof Digits, Value);
  Out.append(Digits, Made.ptr);
}

void AppendEscaped(std::string& Out, std::string_view Text) {
  auto Special = [](char C) { return C == '&' || C == '<' || C == '>' || C == '"' || C == '\''; };
  if (std::none_of(Text.begin(), Text.end(), Special)) {
    Out += Text;
    return;
  }
  for (const char C : Text) {
    switch (C) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\'': Out += "&#39;"; break;
      default: Out += C;
    }
  }
}

void AppendHex(std::string& Out, uint64_t Value, int Digits) {
  char Text[16];
  int Count = 0;
  do {
    Text[Count++] = "0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  while (Count < Digits && Count < static_cast<int>(sizeof Text)) Text[Count++] = '0';
  Out += "0x";
  while (Count > 0) Out += Text[--Count];
}

std::string Decimal(double Value) { return nlohmann::ordered_json(Value).dump(); }

}  // namespace smmsim::html
