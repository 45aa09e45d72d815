// smmsim diff: two runs compared event by event, record by record within each
// event, then field by field in their final states.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/Scenario.h"
#include "smmsim/printing/TextColor.h"
#include "smmsim/printing/TraceFormat.h"

namespace smmsim {

struct DiffSide {
  std::string Name;  // as the output names the run: its file, "default board", ...
  const Scenario* Description = nullptr;
};

// How the differences are printed.
enum class DiffForm {
  Records,  // event by event, the records and state fields that differ
  Stat,     // per event the count of records only in A and only in B, per state field its count
  Unified,  // the two runs' text output (trace and state) as a unified diff
  Quiet,    // nothing: the exit status says it
};

struct DiffOptions {
  TraceFormat Format = TraceFormat::Text;  // Records and Stat: text or jsonl (None: nothing)
  DiffForm Form = DiffForm::Records;
  Palette Colors;  // text only
};

struct DiffOutcome {
  bool Differ = false;
  // Per run, the scenario entries it never touched, as a single run's notes
  // word them ("platform.pci.absent[1] 0:28:4 was never read").
  std::vector<std::string> NotesA, NotesB;
};

// Runs A, then B, and prints where they differ. A run that stops throws, as
// RunScenario does.
DiffOutcome DiffRuns(const DiffSide& A, const DiffSide& B, const Board::EngineFactory& Factory,
                     const DiffOptions& How, std::ostream& Out);

}  // namespace smmsim
