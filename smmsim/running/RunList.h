// The runs a command line asks for: the scenario files its arguments name
// (folders standing for their *.json files), each read with the --set keys
// and once per combination of the --sweep values.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sim/Scenario.h"
#include "smmsim/input/KeyOverride.h"
#include "smmsim/input/ScenarioReader.h"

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

// Every combination of the swept values, the first --sweep outermost, each
// made when asked for; one empty combination when nothing is swept. The
// refusal line of the first bad --sweep.
std::variant<SweepCombinations, std::string> SweepCombinationsOf(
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

// The runs of the command line's files, file by file and within a file
// combination by combination. A file without --sweep keeps its scenario; a
// swept file keeps its parsed text, and each of its runs is read again from
// it when it runs, so that a sweep of any length holds one text per file and
// no run's scenario longer than the run.
class RunList {
 public:
  // Each file read with Sets, and when Swept once per combination (read on
  // up to Jobs threads).
  RunList(std::vector<KeyOverride> Sets, bool Swept, SweepCombinations Combinations, unsigned Jobs)
      : Sets(std::move(Sets)), Swept(Swept), Combinations(std::move(Combinations)), Jobs(Jobs) {}

  // Reads File ("": the default board, "-": standard input) and adds its runs,
  // and to Notes a line "NAME: ..." for each piece of its data given but not
  // used. Every run of a sweep is read now too, so that a bad one refuses
  // before anything runs: the refusal line naming the file when it cannot be
  // read or a run of it is refused (the first in run order).
  std::optional<std::string> Add(const std::string& File, std::vector<std::string>& Notes);

  size_t Size() const { return Files.size() * Combinations.Size(); }
  // The run's file and swept values, its Description left as a default.
  NamedScenario Which(size_t Index) const;
  // Run Index whole, for the run to keep: its file, its swept values and its
  // scenario (a copy of the file's own, or a sweep's run read again).
  NamedScenario Read(size_t Index) const;

 private:
  struct File {
    std::string Name;
    std::optional<ScenarioDocument> Document;  // swept
    std::optional<Scenario> Whole;             // not swept
  };
  std::vector<KeyOverride> Sets;
  bool Swept;
  SweepCombinations Combinations;
  unsigned Jobs;
  std::vector<File> Files;
};

}  // namespace smmsim
