#include "smmsim/comparing/RunDiff.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "smmsim/comparing/Alignment.h"
#include "smmsim/comparing/CapturedRun.h"
#include "smmsim/comparing/StateDiff.h"
#include "smmsim/comparing/UnifiedDiff.h"
#include "smmsim/printing/JsonLine.h"
#include "smmsim/printing/StateText.h"
#include "smmsim/printing/TextFields.h"

namespace smmsim {

namespace {

using comparing::CapturedEvent;
using comparing::CapturedRun;
using comparing::CaptureWanted;
using comparing::EventPair;
using comparing::RecordKeys;
using comparing::StringTable;
using nlohmann::ordered_json;

// Lines in a group that the text form prints once when it repeats, and the
// times it must come in a row for that, as the text trace does with polls.
constexpr size_t LONGEST_REPEAT = 4;
constexpr size_t SHORTEST_SHORTENED = 3;

// One record of a stretch as printed: its side and its place in its event.
struct Shown {
  bool InA;
  size_t At;
};

class Printer {
 public:
  Printer(TraceFormat Format, const Palette& Colors, std::ostream& Out, const RecordKeys& Keys,
          const StringTable& Texts)
      : Jsonl(Format == TraceFormat::Jsonl),
        Silent(Format == TraceFormat::None),
        Colors(Colors),
        Out(Out),
        Keys(Keys),
        Texts(Texts) {}

  void Header(const std::string& NameA, const std::string& NameB) {
    if (Silent) return;
    if (Jsonl) {
      Out << JsonLine(ordered_json{{"kind", "diff"}, {"a", NameA}, {"b", NameB}}) << '\n';
    } else {
      Out << Colors.Paint(TextRole::Frame, "--- A " + NameA) << '\n'
          << Colors.Paint(TextRole::Frame, "+++ B " + NameB) << '\n';
    }
  }

  void Event(const EventPair& Pair, const Alignment& Found) {
    if (Silent) return;
    if (Jsonl) {
      ordered_json Record{
          {"kind", "diff-event"}, {"a", EventJson(Pair.A)}, {"b", EventJson(Pair.B)}};
      // Only an event in both runs is aligned: by an edit script, or pair by
      // pair where that would cost too much.
      if (Pair.A != nullptr && Pair.B != nullptr) {
        Record["aligned"] = Found.SideBySide ? "side-by-side" : "edit-script";
      }
      Out << JsonLine(Record) << '\n';
    } else {
      Out << '\n'
          << Colors.Paint(TextRole::EventHeader, "=== " + EventHeader(Pair) + " ===") << '\n';
    }
    for (const AlignedStretch& Stretch : Found.Stretches) {
      std::vector<Shown> Lines;
      if (Found.SideBySide) {
        for (size_t I = 0; Stretch.AFirst + I < Stretch.AEnd || Stretch.BFirst + I < Stretch.BEnd;
             ++I) {
          const size_t AAt = Stretch.AFirst + I, BAt = Stretch.BFirst + I;
          const bool InA = AAt < Stretch.AEnd, InB = BAt < Stretch.BEnd;
          if (InA && InB && Pair.A->Keys[AAt] == Pair.B->Keys[BAt]) continue;
          if (InA) Lines.push_back({true, AAt});
          if (InB) Lines.push_back({false, BAt});
        }
      } else {
        for (size_t At = Stretch.AFirst; At < Stretch.AEnd; ++At) Lines.push_back({true, At});
        for (size_t At = Stretch.BFirst; At < Stretch.BEnd; ++At) Lines.push_back({false, At});
      }
      if (Jsonl) {
        for (const Shown& Line : Lines) RecordLine(Pair, Line);
        continue;
      }
      std::string Hunk = "@@ " + Place("A", Stretch.AFirst, Stretch.AEnd) + ", " +
                         Place("B", Stretch.BFirst, Stretch.BEnd);
      if (Found.SideBySide) {
        Hunk += ": too many records between the common start and end to align them (" +
                std::to_string(Stretch.AEnd - Stretch.AFirst) + " and " +
                std::to_string(Stretch.BEnd - Stretch.BFirst) +
                "); shown side by side, record for record";
      }
      Out << Colors.Paint(TextRole::Hunk, Hunk + " @@") << '\n';
      PrintShortened(Pair, Lines);
    }
  }

  // One line (jsonl: one record) per event that differs: how many of its
  // records only A has and only B has.
  void EventStat(const EventPair& Pair, const Alignment& Found) {
    if (Silent) return;
    size_t OnlyA = 0, OnlyB = 0;
    for (const AlignedStretch& Stretch : Found.Stretches) {
      if (!Found.SideBySide) {
        OnlyA += Stretch.AEnd - Stretch.AFirst;
        OnlyB += Stretch.BEnd - Stretch.BFirst;
        continue;
      }
      for (size_t I = 0; Stretch.AFirst + I < Stretch.AEnd || Stretch.BFirst + I < Stretch.BEnd;
           ++I) {
        const size_t AAt = Stretch.AFirst + I, BAt = Stretch.BFirst + I;
        const bool InA = AAt < Stretch.AEnd, InB = BAt < Stretch.BEnd;
        if (InA && InB && Pair.A->Keys[AAt] == Pair.B->Keys[BAt]) continue;
        OnlyA += InA ? 1 : 0;
        OnlyB += InB ? 1 : 0;
      }
    }
    if (Jsonl) {
      Out << JsonLine(ordered_json{{"kind", "diff-stat-event"},
                                   {"a", EventJson(Pair.A)},
                                   {"b", EventJson(Pair.B)},
                                   {"only_a", OnlyA},
                                   {"only_b", OnlyB}})
          << '\n';
      return;
    }
    Out << EventHeader(Pair) << ": " << Colors.Paint(TextRole::Removed, "-" + std::to_string(OnlyA))
        << ' ' << Colors.Paint(TextRole::Added, "+" + std::to_string(OnlyB)) << " records\n";
  }

  // One line (jsonl: one record) per state field that differs, with the
  // count of its differences (rows of a setup block, elements of a list).
  void StateStat(const std::vector<StateDifference>& Differences) {
    if (Silent) return;
    std::vector<std::pair<std::string, size_t>> Fields;
    for (const StateDifference& Difference : Differences) {
      if (Fields.empty() || Fields.back().first != Difference.Field) {
        Fields.emplace_back(Difference.Field, 0);
      }
      ++Fields.back().second;
    }
    for (const auto& [Field, Count] : Fields) {
      if (Jsonl) {
        Out << JsonLine(ordered_json{
                   {"kind", "diff-stat-state"}, {"field", Field}, {"differences", Count}})
            << '\n';
      } else {
        Out << "state " << Field << ": " << Count << " difference" << (Count == 1 ? "" : "s")
            << '\n';
      }
    }
  }

  void State(const std::vector<StateDifference>& Differences) {
    if (Silent || Differences.empty()) return;
    if (!Jsonl) Out << '\n' << Colors.Paint(TextRole::EventHeader, "=== state ===") << '\n';
    for (const StateDifference& Difference : Differences) {
      if (Jsonl) {
        Out << JsonLine(StateJson(Difference)) << '\n';
        continue;
      }
      auto Side = [&](const char* Sign, const std::string& Text, std::optional<size_t> Index) {
        if (Text.empty() && Difference.Element) return;
        std::string Line = std::string(Sign) + ' ' + Difference.Field;
        if (Index) Line += '[' + std::to_string(*Index) + ']';
        Out << Colors.Paint(*Sign == '-' ? TextRole::Removed : TextRole::Added, Line + ' ' + Text)
            << '\n';
      };
      Side("-", Difference.AText, Difference.AIndex);
      Side("+", Difference.BText, Difference.BIndex);
    }
  }

 private:
  static ordered_json EventJson(const CapturedEvent* Event) {
    if (Event == nullptr) return nullptr;
    return ordered_json{{"event_index", Event->Index},
                        {"event", Event->Kind},
                        {"label", Event->Label},
                        {"records", Event->Keys.size()}};
  }

  static std::string EventName(const CapturedEvent& Event) {
    return "event " + std::to_string(Event.Index) + ": " + Event.Label;
  }

  static std::string EventHeader(const EventPair& Pair) {
    if (Pair.A == nullptr) return EventName(*Pair.B) + " only in B";
    if (Pair.B == nullptr) return EventName(*Pair.A) + " only in A";
    const std::string NameA = EventName(*Pair.A), NameB = EventName(*Pair.B);
    return NameA == NameB ? NameA : NameA + " in A, " + NameB + " in B";
  }

  // "A 12", "A 12..13", "A none at 12": records counted from the event's begin, 0.
  static std::string Place(const char* Side, size_t First, size_t End) {
    if (First == End) return std::string(Side) + " none at " + std::to_string(First);
    if (End - First == 1) return std::string(Side) + " " + std::to_string(First);
    return std::string(Side) + " " + std::to_string(First) + ".." + std::to_string(End - 1);
  }

  void RecordLine(const EventPair& Pair, const Shown& Line) {
    const CapturedEvent& Event = Line.InA ? *Pair.A : *Pair.B;
    Out << "{\"kind\":\"diff-record\",\"event_index\":" << Event.Index << ",\"side\":\""
        << (Line.InA ? 'A' : 'B') << "\",\"at\":" << Line.At
        << ",\"record\":" << Keys.Line(Event.Keys[Line.At], Event.Index) << "}\n";
  }

  uint32_t TextOf(const EventPair& Pair, const Shown& Line) const {
    return (Line.InA ? Pair.A : Pair.B)->Texts[Line.At];
  }

  // Each line with its sign; a group of up to LONGEST_REPEAT lines that comes
  // SHORTEST_SHORTENED times or more in a row printed once, with its count.
  void PrintShortened(const EventPair& Pair, const std::vector<Shown>& Lines) {
    auto Same = [&](size_t I, size_t J) {
      return Lines[I].InA == Lines[J].InA && TextOf(Pair, Lines[I]) == TextOf(Pair, Lines[J]);
    };
    for (size_t At = 0; At < Lines.size();) {
      size_t Period = 0, Repeats = 1;
      for (size_t Candidate = 1; Candidate <= LONGEST_REPEAT; ++Candidate) {
        size_t Times = 1;
        while (At + (Times + 1) * Candidate <= Lines.size()) {
          bool Again = true;
          for (size_t I = 0; I < Candidate && Again; ++I) {
            Again = Same(At + I, At + Times * Candidate + I);
          }
          if (!Again) break;
          ++Times;
        }
        if (Times >= SHORTEST_SHORTENED && Times * Candidate > Repeats * Period) {
          Period = Candidate;
          Repeats = Times;
        }
      }
      const size_t Printed = Period == 0 ? 1 : Period;
      for (size_t I = 0; I < Printed; ++I) {
        const bool InA = Lines[At + I].InA;
        Out << Colors.Paint(InA ? TextRole::Removed : TextRole::Added,
                            (InA ? "- " : "+ ") + Texts[TextOf(Pair, Lines[At + I])])
            << '\n';
      }
      if (Period != 0) {
        Out << Colors.Paint(TextRole::Repeat,
                            "    ... " +
                                (Period == 1 ? std::string("the line above")
                                             : "the " + std::to_string(Period) + " lines above") +
                                " " + std::to_string(Repeats - 1) + " more time" +
                                (Repeats == 2 ? "" : "s") +
                                " (diff --trace jsonl lists every record)")
            << '\n';
      }
      At += Printed * (Period == 0 ? 1 : Repeats);
    }
  }

  static ordered_json StateJson(const StateDifference& Difference) {
    ordered_json Record{{"kind", "diff-state"}, {"field", Difference.Field}};
    if (Difference.Row) {
      Record["row"] = RowLayoutText(*Difference.Row);
      Record["first"] = Difference.Row->first;
      Record["last"] = Difference.Row->last;
      if (!Difference.Row->name.empty()) Record["name"] = Difference.Row->name;
    }
    if (Difference.Element) {
      Record["a_index"] = Difference.AIndex ? ordered_json(*Difference.AIndex) : ordered_json();
      Record["b_index"] = Difference.BIndex ? ordered_json(*Difference.BIndex) : ordered_json();
    }
    Record["a"] = Difference.A;
    Record["b"] = Difference.B;
    return Record;
  }

  const bool Jsonl;
  const bool Silent;
  const Palette& Colors;
  std::ostream& Out;
  const RecordKeys& Keys;
  const StringTable& Texts;
};

}  // namespace

DiffOutcome DiffRuns(const DiffSide& A, const DiffSide& B, const Board::EngineFactory& Factory,
                     const DiffOptions& How, std::ostream& Out) {
  RecordKeys Keys;
  StringTable Texts;
  CaptureWanted Wanted;
  if (How.Form == DiffForm::Unified) {
    Wanted.Whole = true;
  } else if (How.Form == DiffForm::Records && How.Format == TraceFormat::Text) {
    Wanted.Texts = &Texts;
  }
  auto Run = [&](const DiffSide& Side) {
    try {
      return comparing::Capture(*Side.Description, Factory, Keys, Wanted);
    } catch (const std::exception& Error) {
      throw std::runtime_error("the run of " + Side.Name + " stopped: " + Error.what());
    }
  };
  const CapturedRun RunA = Run(A);
  const CapturedRun RunB = Run(B);
  DiffOutcome Outcome;
  Outcome.NotesA = RunA.Notes;
  Outcome.NotesB = RunB.Notes;

  std::ostringstream Discarded;
  const bool Printed = How.Form == DiffForm::Records || How.Form == DiffForm::Stat;
  Printer Print(Printed ? How.Format : TraceFormat::None, How.Colors, Printed ? Out : Discarded,
                Keys, Texts);
  Print.Header(A.Name, B.Name);
  for (const EventPair& Pair : comparing::PairEvents(RunA, RunB)) {
    Alignment Found;
    if (Pair.A != nullptr && Pair.B != nullptr) {
      Found = Align(Pair.A->Keys, Pair.B->Keys);
    } else {
      const CapturedEvent& Alone = Pair.A != nullptr ? *Pair.A : *Pair.B;
      const size_t Count = Alone.Keys.size();
      Found.Stretches.push_back(
          {0, Pair.A != nullptr ? Count : 0, 0, Pair.B != nullptr ? Count : 0});
    }
    if (Found.Stretches.empty()) continue;
    Outcome.Differ = true;
    if (How.Form == DiffForm::Stat) {
      Print.EventStat(Pair, Found);
    } else {
      Print.Event(Pair, Found);
    }
  }
  const std::vector<StateDifference> Differences = CompareStates(RunA.State, RunB.State);
  if (How.Form == DiffForm::Stat) {
    Print.StateStat(Differences);
  } else {
    Print.State(Differences);
  }
  Outcome.Differ = Outcome.Differ || !Differences.empty();
  if (How.Form == DiffForm::Unified) comparing::PrintUnified(A, B, RunA, RunB, How.Colors, Out);
  Out.flush();
  return Outcome;
}

}  // namespace smmsim
