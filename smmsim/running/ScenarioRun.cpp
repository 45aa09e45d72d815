#include "smmsim/running/ScenarioRun.h"

#include <utility>

namespace smmsim {

RunResult RunScenario(const Scenario& Description, Board::EngineFactory Factory,
                      const TraceLog::Sink& Sink, bool WithState) {
  Board Simulated(Description, std::move(Factory));
  Simulated.SetTraceKeeping(false);
  Simulated.SetTraceSink(Sink);
  Simulated.Run();
  if (!WithState) {
    return {{}, nullptr, Simulated.ViolationRecorded()};
  }
  return Simulated.Result();
}

}  // namespace smmsim
