// smmsim diff: two runs compared event by event, record by record within each
// event, then field by field in their final states.
#pragma once

#include <ostream>
#include <string>

#include "sim/Board.h"
#include "sim/Scenario.h"
#include "smmsim/printing/TraceFormat.h"

namespace smmsim {

struct DiffSide {
  std::string Name;  // as the output names the run: its file, "default board", ...
  const Scenario* Description = nullptr;
};

// Runs A, then B, and prints where they differ in Format (None: nothing). True when they differ. A
// run that stops throws, as RunScenario does.
bool DiffRuns(const DiffSide& A, const DiffSide& B, const Board::EngineFactory& Factory,
              TraceFormat Format, std::ostream& Out);

}  // namespace smmsim
