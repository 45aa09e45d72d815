#include "smmsim/running/ScenarioRun.h"

#include <utility>

namespace smmsim {

RunResult RunScenario(Scenario Description, Board::EngineFactory Factory,
                      const TraceLog::Sink& Sink, StateForm Form) {
  Board Simulated(std::move(Description), std::move(Factory));
  Simulated.SetTraceKeeping(false);
  Simulated.SetTraceSink(Sink);
  Simulated.Run();
  RunResult Result{{}, nullptr, Simulated.ViolationRecorded(), {}};
  if (Form == StateForm::Record) Result.state = Simulated.State();
  if (Form == StateForm::Line) Result.state_line = Simulated.StateLine();
  return Result;
}

}  // namespace smmsim
