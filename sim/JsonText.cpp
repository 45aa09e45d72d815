#include "sim/JsonText.h"

#include <array>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace smmsim {

namespace {

// Each byte's two lower-case hex digits.
constexpr std::array<std::array<char, 2>, 256> HEX_PAIRS = [] {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> Pairs{};
  for (size_t Byte = 0; Byte < Pairs.size(); ++Byte)
    Pairs[Byte] = {DIGITS[Byte >> 4], DIGITS[Byte & 0xF]};
  return Pairs;
}();

void WriteHexDigits(char* Into, const uint8_t* Data, size_t Size) {
  size_t Index = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, most of a setup record: each nibble becomes '0'
  // plus the nibble, and 'a' - '0' - 10 more from 10 on; the high and the low
  // digits are then interleaved, high first.
  const __m128i Low = _mm_set1_epi8(0x0F);
  const __m128i Nine = _mm_set1_epi8(9);
  const __m128i Zero = _mm_set1_epi8('0');
  const __m128i Letter = _mm_set1_epi8('a' - '0' - 10);
  const auto Digits = [&](__m128i Nibbles) {
    const __m128i Above = _mm_and_si128(_mm_cmpgt_epi8(Nibbles, Nine), Letter);
    return _mm_add_epi8(_mm_add_epi8(Nibbles, Zero), Above);
  };
  for (; Index + 16 <= Size; Index += 16) {
    const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + Index));
    const __m128i High = Digits(_mm_and_si128(_mm_srli_epi16(Bytes, 4), Low));
    const __m128i Lower = Digits(_mm_and_si128(Bytes, Low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Into + 2 * Index), _mm_unpacklo_epi8(High, Lower));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Into + 2 * Index + 16),
                     _mm_unpackhi_epi8(High, Lower));
  }
#endif
  for (; Index < Size; ++Index) {
    std::memcpy(Into + 2 * Index, HEX_PAIRS[Data[Index]].data(), 2);
  }
}

template <class Json>
std::string Dumped(const Json& Value) {
  return Value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Printable ASCII with nothing to escape: as a dump writes it, between quotes.
constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> Plain{};
  for (size_t C = 0x20; C < 0x7F; ++C) Plain[C] = C != '"' && C != '\\';
  return Plain;
}();

}  // namespace

bool IsPlainJsonText(std::string_view Text) {
  for (const char C : Text) {
    if (!PLAIN[static_cast<unsigned char>(C)]) return false;
  }
  return true;
}

void AppendJsonString(std::string& Out, std::string_view Text) {
  if (!IsPlainJsonText(Text)) {
    Out += Dumped(nlohmann::ordered_json(std::string(Text)));
    return;
  }
  // One growth for the quotes and the text: most of a record's strings are
  // short keys.
  const size_t At = Out.size();
  Out.resize(At + Text.size() + 2);
  char* Into = &Out[At];
  Into[0] = '"';
  std::memcpy(Into + 1, Text.data(), Text.size());
  Into[Text.size() + 1] = '"';
}

void AppendJsonHex(std::string& Out, const uint8_t* Data, size_t Size) {
  const size_t At = Out.size();
  Out.resize(At + 2 * Size + 2);
  Out[At] = '"';
  WriteHexDigits(&Out[At + 1], Data, Size);
  Out.back() = '"';
}

namespace {

template <class Json>
void AppendAnyValue(std::string& Out, const Json& Value) {
  if (Value.is_string()) {
    AppendJsonString(Out, Value.template get_ref<const std::string&>());
  } else if (Value.is_number_unsigned()) {
    AppendJsonNumber(Out, Value.template get<uint64_t>());
  } else if (Value.is_number_integer()) {
    AppendJsonNumber(Out, Value.template get<int64_t>());
  } else {
    Out += Dumped(Value);
  }
}

}  // namespace

void AppendJsonValue(std::string& Out, const nlohmann::json& Value) { AppendAnyValue(Out, Value); }

void AppendJsonValue(std::string& Out, const nlohmann::ordered_json& Value) {
  AppendAnyValue(Out, Value);
}

void JsonValueWriter::Hex(const uint8_t* Data, size_t Size) {
  std::string Digits(2 * Size, '\0');
  WriteHexDigits(Digits.data(), Data, Size);
  Put(std::move(Digits));
}

nlohmann::ordered_json& JsonValueWriter::Put(nlohmann::ordered_json Value) {
  if (open_.empty()) {
    root_ = std::move(Value);
    return root_;
  }
  nlohmann::ordered_json& Inner = *open_.back();
  if (Inner.is_object()) return Inner[key_] = std::move(Value);
  Inner.push_back(std::move(Value));
  return Inner.back();
}

}  // namespace smmsim
