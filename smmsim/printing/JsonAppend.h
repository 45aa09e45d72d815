// Pieces of a compact JSON line appended as JsonLine writes them, for the
// records printed once per event of every run of a sweep, whose objects
// would cost more than the run.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "smmsim/printing/JsonLine.h"

namespace smmsim {

namespace json_append_detail {

inline bool Continues(unsigned char Byte, unsigned char Low = 0x80, unsigned char High = 0xBF) {
  return Byte >= Low && Byte <= High;
}

// The length of the well-formed UTF-8 sequence that starts at Text[At], a
// byte of 0x80 or above; 0 when it is not one.
inline size_t SequenceLength(std::string_view Text, size_t At) {
  const size_t Left = Text.size() - At;
  auto Byte = [&](size_t I) { return static_cast<unsigned char>(Text[At + I]); };
  const unsigned char Lead = Byte(0);
  if (Lead >= 0xC2 && Lead <= 0xDF) return Left >= 2 && Continues(Byte(1)) ? 2 : 0;
  if (Lead >= 0xE0 && Lead <= 0xEF) {
    const unsigned char Low = Lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char High = Lead == 0xED ? 0x9F : 0xBF;
    return Left >= 3 && Continues(Byte(1), Low, High) && Continues(Byte(2)) ? 3 : 0;
  }
  if (Lead >= 0xF0 && Lead <= 0xF4) {
    const unsigned char Low = Lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char High = Lead == 0xF4 ? 0x8F : 0xBF;
    return Left >= 4 && Continues(Byte(1), Low, High) && Continues(Byte(2)) && Continues(Byte(3))
               ? 4
               : 0;
  }
  return 0;
}

}  // namespace json_append_detail

// Printable ASCII, without quotes or backslashes: written between quotes as it is.
inline bool IsPlainJsonText(std::string_view Text) {
  for (const char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte < 0x20 || Byte >= 0x80 || Byte == '"' || Byte == '\\') return false;
  }
  return true;
}

// Text as a JSON string: quotes, backslashes and control characters escaped,
// UTF-8 as it is. Text that is not UTF-8 is left to the dump, which replaces
// what it cannot read.
inline void AppendJsonString(std::string& Out, std::string_view Text) {
  const size_t Start = Out.size();
  Out += '"';
  size_t Plain = 0;  // the start of the bytes not yet appended, which need no escape
  for (size_t At = 0; At < Text.size();) {
    const auto Byte = static_cast<unsigned char>(Text[At]);
    if (Byte >= 0x80) {
      const size_t Length = json_append_detail::SequenceLength(Text, At);
      if (Length == 0) {
        Out.resize(Start);
        Out += JsonLine(nlohmann::ordered_json(std::string(Text)));
        return;
      }
      At += Length;
      continue;
    }
    if (Byte >= 0x20 && Byte != '"' && Byte != '\\') {
      ++At;
      continue;
    }
    Out.append(Text.data() + Plain, At - Plain);
    switch (Byte) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\b': Out += "\\b"; break;
      case '\t': Out += "\\t"; break;
      case '\n': Out += "\\n"; break;
      case '\f': Out += "\\f"; break;
      case '\r': Out += "\\r"; break;
      default: {
        char Escaped[8];
        std::snprintf(Escaped, sizeof Escaped, "\\u%04x", unsigned{Byte});
        Out += Escaped;
      }
    }
    Plain = ++At;
  }
  Out.append(Text.data() + Plain, Text.size() - Plain);
  Out += '"';
}

template <class Integer>
void AppendJsonNumber(std::string& Out, Integer Value) {
  char Digits[24];
  const auto End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
  Out.append(Digits, End);
}

}  // namespace smmsim
