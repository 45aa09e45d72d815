// What every fuzz target holds the board to: a run that the scenario did not
// provoke into a violation, within the time budget of each driver call (the
// engines end a call that runs past it with a violation), and, for two
// engines, the same trace and state. Anything else ends the process with a
// message, which the fuzzer reports as a crash.
#pragma once

#include <string>

#include "sim/Scenario.h"

namespace smmfuzz {

[[noreturn]] void Crash(const std::string& Why, const std::string& ScenarioText);

// Runs the scenario on the native engine and checks its violations.
void RunNative(const smmsim::Scenario& Description, const std::string& ScenarioText);

// Runs it on both engines: any difference in trace, state or violations is a crash.
void RunBothEngines(const smmsim::Scenario& Description, const std::string& ScenarioText);

}  // namespace smmfuzz
