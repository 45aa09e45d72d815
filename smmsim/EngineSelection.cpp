#include "smmsim/EngineSelection.h"

namespace smmsim {

std::variant<Board::EngineFactory, std::string> SelectEngine(const EngineChoice& Choice) {
  if (Choice.Kind == EngineKind::Emulated || !Choice.Image.empty()) {
    return std::string("this build has no emulated engine (--engine emulated, --image); "
                       "use --engine native");
  }
  return Board::EngineFactory{};
}

RunResult RunScenario(const Scenario& Description, Board::EngineFactory Factory,
                      const TraceLog::Sink& Sink) {
  Board Simulated(Description, std::move(Factory));
  Simulated.SetTraceKeeping(false);
  Simulated.SetTraceSink(Sink);
  Simulated.Run();
  return RunResult{Simulated.State(), Simulated.ViolationRecorded()};
}

}  // namespace smmsim
