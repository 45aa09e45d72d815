// One run of a scenario on the board, with whichever engine was chosen.
#pragma once

#include "sim/Board.h"
#include "sim/Scenario.h"

namespace smmsim {

// Boots the driver and raises the scenario's events, handing each trace
// record to Sink as it is made (the board keeps none, so a run of millions of
// records stays small). An empty Factory runs the native engine. The state
// record is built only WithState: a run whose state nobody prints leaves it
// null.
RunResult RunScenario(const Scenario& Description, Board::EngineFactory Factory,
                      const TraceLog::Sink& Sink, bool WithState = true);

}  // namespace smmsim
