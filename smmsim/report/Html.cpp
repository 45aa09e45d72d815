#include "smmsim/report/Html.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "sim/Hex.h"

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

void AppendHex(std::string& Out, uint64_t Value, int Digits) { Out += Hex(Value, Digits); }

std::string Decimal(double Value) { return nlohmann::ordered_json(Value).dump(); }

}  // namespace smmsim::html
