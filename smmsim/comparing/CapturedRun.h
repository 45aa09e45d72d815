// The runs smmsim diff compares, each record taken in its printed form and
// numbered, and their events paired: what every form of the diff reads.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Board.h"
#include "sim/Scenario.h"

namespace smmsim::comparing {

inline constexpr uint32_t NO_RECORD = UINT32_MAX;
inline constexpr std::string_view INDEX_FIELD = ",\"event_index\":";

// Strings numbered in the order first seen: records then compare as numbers,
// and the million equal polls of a stuck clock hold one copy of their text.
class StringTable {
 public:
  uint32_t Id(std::string Text) {
    const auto [At, New] = Ids.emplace(std::move(Text), static_cast<uint32_t>(Texts.size()));
    if (New) Texts.push_back(&At->first);
    return At->second;
  }
  const std::string& operator[](uint32_t Id) const { return *Texts[Id]; }

 private:
  std::unordered_map<std::string, uint32_t> Ids;
  std::vector<const std::string*> Texts;
};

// A record's jsonl line without its event_index, by which records compare
// (the same record in the second event of one run and the third of the
// other is the same record), and where the field stood, to put it back.
class RecordKeys {
 public:
  uint32_t Id(std::string Line, int64_t& EventIndex) {
    const size_t At = Line.find(INDEX_FIELD);
    if (At == std::string::npos) {
      const uint32_t Id = Keys.Id(std::move(Line));
      if (Id == Places.size()) Places.push_back(std::string::npos);
      return Id;
    }
    const size_t Digits = At + INDEX_FIELD.size();
    size_t End = Digits;
    while (End < Line.size() && Line[End] >= '0' && Line[End] <= '9') ++End;
    std::from_chars(Line.data() + Digits, Line.data() + End, EventIndex);
    Line.erase(At, End - At);
    const uint32_t Id = Keys.Id(std::move(Line));
    if (Id == Places.size()) Places.push_back(At);
    return Id;
  }
  const std::string& Key(uint32_t Id) const { return Keys[Id]; }
  // The jsonl line of the record as it stood in event EventIndex.
  std::string Line(uint32_t Id, int64_t EventIndex) const {
    std::string Line = Keys[Id];
    if (Places[Id] != std::string::npos) {
      Line.insert(Places[Id], std::string(INDEX_FIELD) + std::to_string(EventIndex));
    }
    return Line;
  }

 private:
  StringTable Keys;
  std::vector<size_t> Places;
};

struct CapturedEvent {
  int64_t Index = 0;
  std::string Kind;   // the begin record's event: boot, sleep, ...
  std::string Label;  // as the text trace names it: "sleep S5"
  uint32_t Begin = NO_RECORD;
  std::vector<uint32_t> Keys;   // every record, in order
  std::vector<uint32_t> Texts;  // its text-trace line (text output only)
};

struct CapturedRun {
  std::vector<CapturedEvent> Events;
  nlohmann::ordered_json State;
  std::vector<std::string> Notes;
  std::string Whole;  // the text a run prints with --state, for the unified form
};

// What a capture keeps besides the records.
struct CaptureWanted {
  StringTable* Texts = nullptr;  // each record's text line
  bool Whole = false;            // the whole text output
};

// One run, every record taken in its printed form: the line jsonl prints and,
// for the text output, the line the text trace prints for it alone.
CapturedRun Capture(const Scenario& Description, const Board::EngineFactory& Factory,
                    RecordKeys& Keys, const CaptureWanted& Wanted);

struct EventPair {
  const CapturedEvent* A = nullptr;  // null: the event is only in the other run
  const CapturedEvent* B = nullptr;
};

// The events of the two runs side by side: those whose begin records are the
// same are paired first; between them, events of the same kind (a sleep entry
// to S5 beside one to S3); the rest stand alone, A's before B's.
std::vector<EventPair> PairEvents(const CapturedRun& A, const CapturedRun& B);

}  // namespace smmsim::comparing
