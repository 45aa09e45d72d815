// One run of a scenario as the command line prints it: the trace in the
// chosen format, the summary and the state, or the fault sweep's lines; and
// the frame that starts each run's output when several share it.
#pragma once

#include <ostream>
#include <string>

#include "sim/Board.h"
#include "sim/Scenario.h"
#include "smmsim/printing/TextColor.h"
#include "smmsim/printing/TraceFormat.h"
#include "smmsim/running/RunList.h"

namespace smmsim {

// smmsim's exit status.
constexpr int EXIT_COMPLETED = 0;
constexpr int EXIT_VIOLATION = 1;
constexpr int EXIT_REFUSED = 2;
constexpr int EXIT_DIFFERENT = 1;  // smmsim diff: the two runs differ

// What one run prints: the trace, the state, or the fault sweep's lines.
struct Output {
  TraceFormat Format = TraceFormat::Text;
  bool ShowState = false;
  bool FaultSweep = false;
  bool ShowSummary = false;
  Palette Colors;  // the text trace's; off for every other format
};

// Runs one scenario, printing to Out and Err; its exit status. RunName, when
// several runs share the output, starts each of the run's notes on Err, which
// no frame separates.
int RunOne(Scenario Description, const Board::EngineFactory& Factory, const Output& Shown,
           std::ostream& Out, std::ostream& Err, const std::string& RunName = "");

// The line that starts each run's output when more than one runs.
std::string Frame(const NamedScenario& Run, size_t Index, const Output& Shown);

}  // namespace smmsim
