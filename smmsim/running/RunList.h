// The runs a command line asks for: the scenario files its arguments name
// (folders standing for their *.json files), each read with the --set keys
// and once per combination of the --sweep values.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/Scenario.h"
#include "smmsim/input/KeyOverride.h"

namespace smmsim {

// A scenario to run and the name its output is framed with.
struct NamedScenario {
  std::string Name;  // the file; empty: the default board
  Scenario Description;
  std::vector<KeyOverride> Swept;  // this run's values of the --sweep keys
};

// How the output and the error lines name a scenario file ("": the default
// board, "-": standard input).
std::string ScenarioName(const std::string& File);

// How the text frame and the error lines name a run: its file and its swept
// values, "NAME PATH=VALUE ...".
std::string RunName(const NamedScenario& Run);

// The scenario files that the arguments name: a folder stands for its *.json
// files in name order. The one error line when a folder holds none.
std::variant<std::vector<std::string>, std::string> ScenarioFilesNamed(
    const std::vector<std::string>& Arguments);

// The --set options, in order, into Sets; the refusal line of the first bad one.
std::optional<std::string> ParseSets(const std::vector<std::string>& Arguments,
                                     std::vector<KeyOverride>& Sets);

// Every combination of the swept values, the first --sweep outermost; one
// empty combination when nothing is swept. The refusal line of the first bad
// --sweep.
std::variant<std::vector<std::vector<KeyOverride>>, std::string> SweepCombinations(
    const std::vector<std::string>& SweepArguments);

// How every file is read: the keys all runs share, and, when Swept, one run
// per combination (read on up to Jobs threads).
struct RunReading {
  std::vector<KeyOverride> Sets;
  bool Swept = false;
  std::vector<std::vector<KeyOverride>> Combinations{1};
  unsigned Jobs = 1;
};

// Reads File ("": the default board, "-": standard input) and appends its
// runs to Runs, and to Notes a line "NAME: ..." for each piece of its data
// given but not used. The refusal line naming the file when it cannot be
// read or a run of it is refused (the first in run order).
std::optional<std::string> ReadRuns(const std::string& File, const RunReading& How,
                                    std::vector<NamedScenario>& Runs,
                                    std::vector<std::string>& Notes);

}  // namespace smmsim
