// What a run's trace is printed as: lines for people, one JSON record a line,
// or nothing (the state and the summary still print, as JSON).
#pragma once

#include <optional>
#include <string_view>

namespace smmsim {

enum class TraceFormat { Text, Jsonl, None };

// The format the word names ("text", "jsonl" or "none"); nullopt for any other.
constexpr std::optional<TraceFormat> TraceFormatNamed(std::string_view Word) {
  if (Word == "text") return TraceFormat::Text;
  if (Word == "jsonl") return TraceFormat::Jsonl;
  if (Word == "none") return TraceFormat::None;
  return std::nullopt;
}

}  // namespace smmsim
