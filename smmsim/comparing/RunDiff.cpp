#include "smmsim/comparing/RunDiff.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "smmsim/comparing/Alignment.h"
#include "smmsim/comparing/StateDiff.h"
#include "smmsim/input/DefaultScenario.h"
#include "smmsim/printing/JsonLine.h"
#include "smmsim/printing/JsonlRecords.h"
#include "smmsim/printing/RunNotes.h"
#include "smmsim/printing/StateText.h"
#include "smmsim/printing/TextFields.h"
#include "smmsim/printing/TextTrace.h"
#include "smmsim/running/ScenarioRun.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

constexpr uint32_t NO_RECORD = UINT32_MAX;
constexpr std::string_view INDEX_FIELD = ",\"event_index\":";
constexpr std::string_view BEGIN_PREFIX = "{\"kind\":\"begin\"";
// Lines in a group that the text form prints once when it repeats, and the
// times it must come in a row for that, as the text trace does with polls.
constexpr size_t LONGEST_REPEAT = 4;
constexpr size_t SHORTEST_SHORTENED = 3;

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
  ordered_json State;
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
                    RecordKeys& Keys, const CaptureWanted& Wanted) {
  StringTable* Texts = Wanted.Texts;
  CapturedRun Run;
  JsonlRecords Records;
  std::ostringstream Buffer, WholeText;
  TextTrace Text(Buffer);
  TextTrace Whole(WholeText);
  RunNotes Notes(Description, DefaultBoard());
  auto Sink = [&](const TraceRecord& Compact) {
    Notes.See(Compact);
    const ordered_json Record = RecordJson(Compact);
    if (Wanted.Whole) Whole.Print(Record);
    int64_t Index = Run.Events.empty() ? 0 : Run.Events.back().Index;
    const uint32_t Key = Keys.Id(Records.Line(Record), Index);
    if (Run.Events.empty() || Run.Events.back().Index != Index) {
      Run.Events.emplace_back();
      Run.Events.back().Index = Index;
    }
    CapturedEvent& Event = Run.Events.back();
    if (Event.Keys.empty() && Keys.Key(Key).rfind(BEGIN_PREFIX, 0) == 0) {
      const ordered_json Begin = ordered_json::parse(Keys.Key(Key), nullptr, false);
      Event.Begin = Key;
      Event.Kind = RecordString(Begin, "event");
      Event.Label = EventLabel(Begin);
    }
    Event.Keys.push_back(Key);
    if (Texts == nullptr) return;
    // Flushed after each record, the text trace prints it as one line of its
    // own, with no repeat shortened.
    Text.Print(Record);
    Text.Flush();
    std::string Shown = Buffer.str();
    Buffer.str("");
    while (!Shown.empty() && Shown.front() == '\n') Shown.erase(0, 1);
    while (!Shown.empty() && Shown.back() == '\n') Shown.pop_back();
    Event.Texts.push_back(Texts->Id(std::move(Shown)));
  };
  RunResult Result = RunScenario(Description, Factory, Sink);
  if (Wanted.Whole) {
    Whole.Flush();
    PrintStateText(Result.state, WholeText, Notes.SetupRead());
    Run.Whole = WholeText.str();
  }
  Run.State = std::move(Result.state);
  Run.Notes = Notes.Untouched();
  return Run;
}

struct EventPair {
  const CapturedEvent* A = nullptr;  // null: the event is only in the other run
  const CapturedEvent* B = nullptr;
};

std::vector<uint32_t> Numbered(const std::vector<std::string>& Values) {
  StringTable Table;
  std::vector<uint32_t> Ids;
  for (const std::string& Value : Values) Ids.push_back(Table.Id(Value));
  return Ids;
}

// The events of the two runs side by side: those whose begin records are the
// same are paired first; between them, events of the same kind (a sleep entry
// to S5 beside one to S3); the rest stand alone, A's before B's.
std::vector<EventPair> PairEvents(const CapturedRun& A, const CapturedRun& B) {
  auto Begins = [](const CapturedRun& Run) {
    std::vector<uint32_t> Ids;
    for (const CapturedEvent& Event : Run.Events) Ids.push_back(Event.Begin);
    return Ids;
  };
  std::vector<EventPair> Pairs;
  auto Common = [&](size_t FromA, size_t ToA, size_t FromB) {
    for (size_t I = 0; FromA + I < ToA; ++I) {
      Pairs.push_back({&A.Events[FromA + I], &B.Events[FromB + I]});
    }
  };
  size_t AAt = 0, BAt = 0;
  for (const AlignedStretch& Stretch : Align(Begins(A), Begins(B)).Stretches) {
    Common(AAt, Stretch.AFirst, BAt);
    std::vector<std::string> KindsA, KindsB;
    for (size_t I = Stretch.AFirst; I < Stretch.AEnd; ++I) KindsA.push_back(A.Events[I].Kind);
    for (size_t I = Stretch.BFirst; I < Stretch.BEnd; ++I) KindsB.push_back(B.Events[I].Kind);
    std::vector<std::string> Kinds = KindsA;
    Kinds.insert(Kinds.end(), KindsB.begin(), KindsB.end());
    const std::vector<uint32_t> Ids = Numbered(Kinds);
    const std::vector<uint32_t> IdsA(Ids.begin(), Ids.begin() + KindsA.size());
    const std::vector<uint32_t> IdsB(Ids.begin() + KindsA.size(), Ids.end());
    size_t KindA = 0, KindB = 0;
    auto Alone = [&](size_t ToA, size_t ToB) {
      for (; KindA < ToA; ++KindA) Pairs.push_back({&A.Events[Stretch.AFirst + KindA], nullptr});
      for (; KindB < ToB; ++KindB) Pairs.push_back({nullptr, &B.Events[Stretch.BFirst + KindB]});
    };
    for (const AlignedStretch& ByKind : Align(IdsA, IdsB).Stretches) {
      Common(Stretch.AFirst + KindA, Stretch.AFirst + ByKind.AFirst, Stretch.BFirst + KindB);
      KindA = ByKind.AFirst;
      KindB = ByKind.BFirst;
      Alone(ByKind.AEnd, ByKind.BEnd);
    }
    Common(Stretch.AFirst + KindA, Stretch.AEnd, Stretch.BFirst + KindB);
    AAt = Stretch.AEnd;
    BAt = Stretch.BEnd;
  }
  Common(AAt, A.Events.size(), BAt);
  return Pairs;
}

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

// The two runs' text output as a unified diff: each line of both numbered,
// aligned like the records, each stretch that differs shown in a hunk with
// UNIFIED_CONTEXT lines of context, hunks whose context would meet joined.
void PrintUnified(const DiffSide& A, const DiffSide& B, const CapturedRun& RunA,
                  const CapturedRun& RunB, const Palette& Colors, std::ostream& Out) {
  constexpr size_t UNIFIED_CONTEXT = 3;
  StringTable Lines;
  auto Numbered = [&Lines](const std::string& Text, std::vector<std::string>& Kept) {
    std::vector<uint32_t> Ids;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
      Ids.push_back(Lines.Id(Line));
      Kept.push_back(std::move(Line));
    }
    return Ids;
  };
  std::vector<std::string> TextA, TextB;
  const std::vector<uint32_t> IdsA = Numbered(RunA.Whole, TextA);
  const std::vector<uint32_t> IdsB = Numbered(RunB.Whole, TextB);
  const Alignment Found = Align(IdsA, IdsB);
  if (Found.Stretches.empty()) return;
  Out << Colors.Paint(TextRole::Frame, "--- " + A.Name) << '\n'
      << Colors.Paint(TextRole::Frame, "+++ " + B.Name) << '\n';
  // A's and B's lines between stretches are the same, so B's place follows
  // from A's by the offset the stretches before left.
  const auto& Stretches = Found.Stretches;
  for (size_t First = 0; First < Stretches.size();) {
    size_t Last = First;
    while (Last + 1 < Stretches.size() &&
           Stretches[Last + 1].AFirst - Stretches[Last].AEnd <= 2 * UNIFIED_CONTEXT) {
      ++Last;
    }
    const size_t Lead = std::min(UNIFIED_CONTEXT, Stretches[First].AFirst);
    const size_t AStart = Stretches[First].AFirst - Lead, BStart = Stretches[First].BFirst - Lead;
    const size_t Trail = std::min(UNIFIED_CONTEXT, TextA.size() - Stretches[Last].AEnd);
    const size_t AStop = Stretches[Last].AEnd + Trail, BStop = Stretches[Last].BEnd + Trail;
    // A range of no lines is numbered by the line before it.
    auto Range = [](size_t Start, size_t Stop) {
      const size_t Count = Stop - Start;
      return std::to_string(Count == 0 ? Start : Start + 1) + "," + std::to_string(Count);
    };
    Out << Colors.Paint(TextRole::Hunk,
                        "@@ -" + Range(AStart, AStop) + " +" + Range(BStart, BStop) + " @@")
        << '\n';
    size_t AAt = AStart;
    for (size_t I = First; I <= Last; ++I) {
      for (; AAt < Stretches[I].AFirst; ++AAt) Out << ' ' << TextA[AAt] << '\n';
      for (size_t At = Stretches[I].AFirst; At < Stretches[I].AEnd; ++At) {
        Out << Colors.Paint(TextRole::Removed, "-" + TextA[At]) << '\n';
      }
      for (size_t At = Stretches[I].BFirst; At < Stretches[I].BEnd; ++At) {
        Out << Colors.Paint(TextRole::Added, "+" + TextB[At]) << '\n';
      }
      AAt = Stretches[I].AEnd;
    }
    for (; AAt < AStop; ++AAt) Out << ' ' << TextA[AAt] << '\n';
    First = Last + 1;
  }
}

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
      return Capture(*Side.Description, Factory, Keys, Wanted);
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
  for (const EventPair& Pair : PairEvents(RunA, RunB)) {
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
  if (How.Form == DiffForm::Unified) PrintUnified(A, B, RunA, RunB, How.Colors, Out);
  Out.flush();
  return Outcome;
}

}  // namespace smmsim
