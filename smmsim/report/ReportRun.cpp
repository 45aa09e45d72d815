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

// The records of one run, event by event, into a ReportRun.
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
    const ordered_json Board = RecordJson(Compact);
    ordered_json Record = Records.Annotate(Board);
    const std::string Kind = RecordString(Record, "kind");
    if (Kind == "begin") {
      Run.Events.emplace_back();
      Run.Events.back().Index = Record.value("event_index", int64_t{0});
      Run.Events.back().Label = EventLabel(Board);
      At = 0;
    }
    if (Run.Events.empty()) return;  // nothing comes before start-up's begin
    ReportEvent& Event = Run.Events.back();
    ++Event.Records;
    if (std::optional<ordered_json> Made = Summary.See(Compact)) Event.Summary = std::move(*Made);
    if (Kind == "call" && RecordString(Record, "service") == "GetVariable" &&
        RecordString(Record, "name") == "ServerSetup") {
      Run.ServerSetupFilled =
          RecordString(Record, "status") == "EFI_SUCCESS" ? RecordNumber(Record, "size_out") : 0;
    }
    if (Kind == "begin") return;
    if (Kind == "end") {
      Folding.Flush();
      Pending.clear();
      return;
    }
    const uint64_t Place = At++ + 1;
    // The text trace's line of the record decides what is shortened; a
    // violation stands on its own, as it does there.
    std::string Line = Lines.Line(Board);
    Pending.push_back(
        {Place, std::move(Record), Kind == "io" || Kind == "mmio" ? Lines.SetBits() : ""});
    if (Kind == "violation") {
      Run.Violation = true;
      Event.Violations.push_back(RecordString(Pending.back().Record, "what"));
      Folding.Flush();
      Shown(Place);
      return;
    }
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
  // Shown in order, so the records held before the one shown were folded
  // into a repeat.
  void Shown(uint64_t Place) {
    while (!Pending.empty() && Pending.front().At < Place) Pending.pop_front();
    if (Pending.empty() || Pending.front().At != Place) return;
    Run.Events.back().Rows.push_back(std::move(Pending.front()));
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
  std::deque<ReportRow> Pending;  // records whose rows wait on the fold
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
