// One run of a scenario on the board, with whichever engine was chosen.
#pragma once

#include "sim/Board.h"
#include "sim/Scenario.h"

namespace smmsim {

// What a run gives of its state: none, the record, or the record as one line
// of JSON (made from the board without the record's object).
enum class StateForm { None, Record, Line };

// Boots the driver and raises the scenario's events, handing each trace
// record to Sink as it is made (the board keeps none, so a run of millions of
// records stays small). An empty Factory runs the native engine. The state is
// built only in the form asked for: RunResult's state, or its state_line.
RunResult RunScenario(Scenario Description, Board::EngineFactory Factory,
                      const TraceLog::Sink& Sink, StateForm Form = StateForm::Record);

}  // namespace smmsim
