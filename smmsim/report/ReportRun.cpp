#include "smmsim/report/ReportRun.h"

#include <deque>
#include <sstream>
#include <utility>

#include "smmsim/input/DefaultScenario.h"
#include "smmsim/printing/EventSummary.h"
#include "smmsim/printing/JsonlRecords.h"
#include "smmsim/printing/LineRepeats.h"
#include "smmsim/printing/RunNotes.h"
#include "smmsim/printing/TextFields.h"
#include "smmsim/printing/TextTrace.h"
#include "smmsim/running/ScenarioRun.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

// The set bits as the text trace shows them: "[SCI_EN SLP_TYP=7]".
std::string BitsText(const std::vector<std::string>& Bits) {
  std::string Text;
  for (const std::string& Name : Bits) Text += (Text.empty() ? "[" : " ") + Name;
  return Text.empty() ? Text : Text + "]";
}

// The records of one run, event by event, into a ReportRun. A stuck clock
// makes millions of records and the page shows a few hundred, so a record's
// object is made only for the rows shown and for lines not seen just before.
class Collector {
 public:
  Collector(ReportRun& Run, const Scenario& Description)
      : Run(Run),
        Notes(Description, DefaultBoard()),
        Summary(Description.model),
        Lines(Unused),
        Folding([this](const std::string&, uint64_t At) { Shown(At); },
                [this](size_t Period, uint64_t Times) { Repeated(Period, Times); }) {}

  void See(const TraceRecord& Compact) {
    Notes.See(Compact);
    if (Compact.kind == TraceKind::Other) return SeeOther(Compact);
    JsonlRecords::Additions Added = Records.Next(Compact);
    if (Run.Events.empty()) return;  // nothing comes before start-up's begin
    ReportEvent& Event = Run.Events.back();
    ++Event.Records;
    Summary.See(Compact);  // a summary comes only at an end record
    Held Record{At++ + 1, Compact, std::move(Added), std::nullopt, {}};
    const bool Access = Compact.kind == TraceKind::Io || Compact.kind == TraceKind::Mmio;
    if (Access) Record.Bits = BitsText(Record.Added.Bits);
    if (Compact.kind == TraceKind::Call) {
      Record.Board = RecordJson(Compact);
      if (RecordString(*Record.Board, "service") == "GetVariable" &&
          RecordString(*Record.Board, "name") == "ServerSetup") {
        Run.ServerSetupFilled = RecordString(*Record.Board, "status") == "EFI_SUCCESS"
                                    ? RecordNumber(*Record.Board, "size_out")
                                    : 0;
      }
    }
    // The text trace's line of the record decides what is shortened.
    std::string Line = Access ? KnownLine(Record) : LineOf(Record);
    const uint64_t Place = Record.At;
    Pending.push_back(std::move(Record));
    Folding.Add(std::move(Line), Place);
    if (Pending.size() > LineRepeats::MOST_HELD) Pending.pop_front();  // folded
  }

  void Finish(RunResult Result) {
    Folding.Flush();
    Run.State = std::move(Result.state);
    Run.Violation = Run.Violation || Result.violation;
    Run.SetupRead = Notes.SetupRead();
    for (const std::string& Line : Notes.Untouched()) Run.Notes.push_back(Line);
  }

 private:
  // A record waiting on the fold, with what its row needs.
  struct Held {
    uint64_t At = 0;
    TraceRecord Compact;
    JsonlRecords::Additions Added;
    std::optional<ordered_json> Board;  // the board's object, once made
    std::string Bits;
  };
  // An access's line as last made, for the same access with the same names.
  struct KnownAccess {
    TraceRecord Compact;
    std::string Register, Bits, Line;
  };
  static constexpr size_t KNOWN_ACCESSES = 8;

  // Begin, end and violation records.
  void SeeOther(const TraceRecord& Compact) {
    const ordered_json Board = RecordJson(Compact);
    ordered_json Record = Records.Annotate(Board);
    const std::string Kind = RecordString(Record, "kind");
    if (Kind == "begin") {
      Run.Events.emplace_back();
      Run.Events.back().Index = Record.value("event_index", int64_t{0});
      Run.Events.back().Label = EventLabel(Board);
      At = 0;
    }
    if (Run.Events.empty()) return;
    ReportEvent& Event = Run.Events.back();
    ++Event.Records;
    if (const SummaryRecord* Made = Summary.See(Compact)) Event.Summary = Made->Json();
    if (Kind == "begin") return;
    if (Kind == "end") {
      Folding.Flush();
      Pending.clear();
      return;
    }
    // A violation stands on its own, as it does in the text trace.
    const uint64_t Place = At++ + 1;
    Run.Violation = true;
    Event.Violations.push_back(RecordString(Record, "what"));
    Folding.Flush();
    ReportRow Row;
    Row.At = Place;
    Row.Record = std::move(Record);
    Pending.clear();
    Run.Events.back().Rows.push_back(std::move(Row));
  }

  std::string LineOf(Held& Record) {
    if (!Record.Board) Record.Board = RecordJson(Record.Compact);
    return Lines.Line(*Record.Board, Record.Added.Register, Record.Bits);
  }

  // A poll makes the same access again and again: its line is made once.
  std::string KnownLine(Held& Record) {
    for (const KnownAccess& Known : Known) {
      if (Known.Compact == Record.Compact && Known.Register == Record.Added.Register &&
          Known.Bits == Record.Bits) {
        return Known.Line;
      }
    }
    std::string Line = LineOf(Record);
    KnownAccess Made{Record.Compact, Record.Added.Register, Record.Bits, Line};
    if (Known.size() < KNOWN_ACCESSES) {
      Known.push_back(std::move(Made));
    } else {
      Known[NextKnown] = std::move(Made);
      NextKnown = (NextKnown + 1) % KNOWN_ACCESSES;
    }
    return Line;
  }

  // Shown in order, so the records held before the one shown were folded
  // into a repeat.
  void Shown(uint64_t Place) {
    while (!Pending.empty() && Pending.front().At < Place) Pending.pop_front();
    if (Pending.empty() || Pending.front().At != Place) return;
    Held& Record = Pending.front();
    ReportRow Row;
    Row.At = Record.At;
    Row.Record = JsonlRecords::Annotated(Record.Board ? *Record.Board : RecordJson(Record.Compact),
                                         Record.Added);
    Row.Bits = std::move(Record.Bits);
    Run.Events.back().Rows.push_back(std::move(Row));
    Pending.pop_front();
  }

  void Repeated(size_t Period, uint64_t Times) {
    ReportRow Note;
    Note.Period = Period;
    Note.Times = Times;
    Run.Events.back().Rows.push_back(std::move(Note));
  }

  ReportRun& Run;
  RunNotes Notes;
  EventSummary Summary;
  JsonlRecords Records;
  std::ostringstream Unused;  // TextTrace prints nothing here: only its lines are asked for
  TextTrace Lines;
  LineRepeats Folding;
  std::deque<Held> Pending;  // records whose rows wait on the fold
  std::vector<KnownAccess> Known;
  size_t NextKnown = 0;
  uint64_t At = 0;
};

}  // namespace

ReportRun CaptureReportRun(const std::string& Name, const Scenario& Description,
                           const Board::EngineFactory& Factory,
                           std::vector<std::string> DataNotes) {
  ReportRun Run;
  Run.Name = Name;
  Run.Notes = std::move(DataNotes);
  Collector Collect(Run, Description);
  RunResult Result = RunScenario(Description, Factory,
                                 [&Collect](const TraceRecord& Record) { Collect.See(Record); });
  Collect.Finish(std::move(Result));
  return Run;
}

}  // namespace smmsim
