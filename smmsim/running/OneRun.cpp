#include "smmsim/running/OneRun.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "sim/JsonText.h"
#include "smmsim/input/DefaultScenario.h"
#include "smmsim/printing/EventSummary.h"
#include "smmsim/printing/JsonLine.h"
#include "smmsim/printing/JsonlRecords.h"
#include "smmsim/printing/RunNotes.h"
#include "smmsim/printing/StateText.h"
#include "smmsim/printing/TextTrace.h"
#include "smmsim/running/FaultSweep.h"
#include "smmsim/running/ScenarioRun.h"

namespace smmsim {

namespace {

int RunFaultSweepLines(const Scenario& Description, const Board::EngineFactory& Factory,
                       const Output& Shown, std::ostream& Out) {
  const bool Violation =
      RunFaultSweep(Description, Factory, [&Shown, &Out](const nlohmann::ordered_json& Record) {
        if (Shown.Format == TraceFormat::None) return;  // the exit status alone
        Out << (Shown.Format == TraceFormat::Jsonl ? JsonLine(Record) : FaultRunText(Record))
            << '\n';
      });
  Out.flush();
  return Violation ? EXIT_VIOLATION : EXIT_COMPLETED;
}

// The summary block the text trace prints just after an event's end line.
void PrintSummaryText(const SummaryRecord& Made, const Output& Shown, std::ostream& Out) {
  Out << Shown.Colors.Paint(TextRole::EventHeader,
                            "--- summary of event " + std::to_string(Made.event_index))
      << '\n';
  for (const std::string& Line : SummaryLines(Made)) Out << "  " << Line << '\n';
}

// The run itself, its trace printed as it comes; throws when the run stops.
int RunPrinted(Scenario Description, const Board::EngineFactory& Factory, const Output& Shown,
               std::ostream& Out, std::ostream& Err, const std::string& RunName) {
  const TraceFormat Format = Shown.Format;
  TextTrace Text(Out, Shown.Colors);
  JsonlRecords Records;
  TraceLog::Sink Sink = [](const TraceRecord&) {};
  if (Format == TraceFormat::Text) {
    Sink = [&Text](const TraceRecord& Record) { Text.Print(RecordJson(Record)); };
  } else if (Format == TraceFormat::Jsonl) {
    Sink = [&Records, &Out](const TraceRecord& Record) { Out << Records.Line(Record) << '\n'; };
  }
  // Notes are said, and the Setup import's note shown, in text only.
  std::optional<RunNotes> Notes;
  if (Format == TraceFormat::Text) Notes.emplace(Description, DefaultBoard());
  EventSummary Summary(Description.model);
  std::string SummaryLine;  // kept between events, for its capacity
  // jsonl and none: an event's summary record just before its end record;
  // text: the summary's block just after the end line.
  TraceLog::Sink Observed = [&](const TraceRecord& Record) {
    if (Notes) Notes->See(Record);
    if (!Shown.ShowSummary) return Sink(Record);
    const SummaryRecord* Made = Summary.See(Record);
    if (Format == TraceFormat::Text) {
      Text.Print(RecordJson(Record));
      if (!Made) return;
      Text.Flush();
      return PrintSummaryText(*Made, Shown, Out);
    }
    if (Made) {
      SummaryLine.clear();
      AppendSummaryJson(*Made, SummaryLine);
      SummaryLine += '\n';
      Out << SummaryLine;
    }
    if (Format == TraceFormat::Jsonl) Out << Records.Line(Record) << '\n';
  };
  // A run that prints no trace, summary or notes builds no records at all.
  if (Format == TraceFormat::None && !Shown.ShowSummary) Observed = nullptr;
  try {
    const StateForm Form = !Shown.ShowState              ? StateForm::None
                           : Format == TraceFormat::Text ? StateForm::Record
                                                         : StateForm::Line;
    // The notes and the summary keep what they need: the board takes the rest.
    const RunResult Result = RunScenario(std::move(Description), Factory, Observed, Form);
    Text.Flush();
    if (Shown.ShowState && Format == TraceFormat::Text) {
      PrintStateText(Result.state, Out, Notes->SetupRead(), Shown.Colors);
    } else if (Shown.ShowState) {
      Out << Result.state_line << '\n';
    }
    Out.flush();
    // Scenario entries the run never reached test nothing: said on stderr,
    // after the trace, so that the trace and the state stay as they are.
    if (Format == TraceFormat::Text) {
      const std::string Lead = RunName.empty() ? "note: " : "note: " + RunName + ": ";
      for (const std::string& Line : Notes->Untouched()) Err << Lead << Line << '\n';
    }
    return Result.violation ? EXIT_VIOLATION : EXIT_COMPLETED;
  } catch (...) {
    Text.Flush();  // what the run printed before it stopped
    throw;
  }
}

}  // namespace

int RunOne(Scenario Description, const Board::EngineFactory& Factory, const Output& Shown,
           std::ostream& Out, std::ostream& Err, const std::string& RunName) {
  try {
    if (Shown.FaultSweep) return RunFaultSweepLines(Description, Factory, Shown, Out);
    return RunPrinted(std::move(Description), Factory, Shown, Out, Err, RunName);
  } catch (const std::exception& Error) {
    Out.flush();
    Err << "smmsim: the run stopped: " << Error.what() << '\n';
    return EXIT_REFUSED;
  }
}

std::string Frame(const NamedScenario& Run, size_t Index, const Output& Shown) {
  if (Shown.Format == TraceFormat::Text) {
    const std::string Line = "### " + RunName(Run);
    return (Index == 0 ? "" : "\n") + Shown.Colors.Paint(TextRole::Frame, Line) + "\n";
  }
  std::string Line = "{\"kind\":\"scenario\",\"file\":";
  if (Run.Name.empty()) {
    Line += "null";
  } else {
    AppendJsonString(Line, Run.Name);
  }
  if (!Run.Swept.empty()) {
    Line += ",\"sweep\":{";
    // A path swept twice shows once, in its first place, with its last value.
    for (size_t At = 0; At < Run.Swept.size(); ++At) {
      const std::string& Path = Run.Swept[At].Path;
      bool Earlier = false;
      for (size_t Before = 0; Before < At && !Earlier; ++Before) {
        Earlier = Run.Swept[Before].Path == Path;
      }
      if (Earlier) continue;
      const KeyOverride* Last = &Run.Swept[At];
      for (size_t After = At + 1; After < Run.Swept.size(); ++After) {
        if (Run.Swept[After].Path == Path) Last = &Run.Swept[After];
      }
      if (At != 0) Line += ',';
      AppendJsonString(Line, Path);
      Line += ':';
      AppendJsonValue(Line, Last->Value);
    }
    Line += '}';
  }
  Line += "}\n";
  return Line;
}

}  // namespace smmsim
