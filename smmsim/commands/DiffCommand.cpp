// smmsim diff: its option set-up, the form of output it prints, and its body.
#include <cstdlib>
#include <exception>
#include <iostream>

#include <unistd.h>

#include "smmsim/commands/CommandLine.h"
#include "smmsim/comparing/RunDiff.h"
#include "smmsim/printing/TextColor.h"

namespace smmsim::command {

using smmsim::EXIT_COMPLETED;
using smmsim::EXIT_DIFFERENT;
using smmsim::EXIT_REFUSED;

void AddDiffCommand(CLI::App& App, Options& Set) {
  Set.Diff = App.add_subcommand(
      "diff",
      "Run scenarios A and B and print where they differ: event by event the trace records "
      "that differ (aligned within each event), then the state fields that differ, PchSetup "
      "and ServerSetupData by row; each run's notes on stderr. Exit 0 the same, 1 they "
      "differ, 2 bad input");
  Set.Diff->add_option("A", Set.DiffA, "The first scenario file (- : standard input)")->required();
  Set.Diff->add_option("B", Set.DiffB, "The second scenario file")->required();
  AddTraceAndColorOptions(*Set.Diff, Set,
                          "text (for people), jsonl (one JSON record a line) or none (the exit "
                          "status alone)",
                          "auto (the default: at a terminal without NO_COLOR), always or never: "
                          "A's lines red, B's green, the places cyan in the text forms");
  AddEngineOptions(*Set.Diff, Set);
  AddSetOption(*Set.Diff, Set, SET_HELP);
  Set.Diff->add_flag("--stat", Set.DiffStat,
                     "Counts only: per event the records only A and only B have, per state "
                     "field its differences");
  Set.Diff->add_flag("-u,--unified", Set.DiffUnified,
                     "The two runs' text output (trace and state, as smmsim FILE --state prints "
                     "it) as a unified diff, which diff viewers and patch tools read");
  Set.Diff->add_flag("-q,--quiet", Set.DiffQuiet,
                     "Print nothing, not even the notes: the exit status says whether the runs "
                     "differ");
  AddSideSetOptions(*Set.Diff, Set);
}

namespace {

// The form of diff's output its flags ask for, or the line refusing a
// combination of them.
std::variant<smmsim::DiffForm, std::string> DiffFormChosen(const CLI::App& Diff,
                                                           const Options& Set) {
  const int Chosen = int{Set.DiffStat} + int{Set.DiffUnified} + int{Set.DiffQuiet};
  if (Chosen > 1) {
    return std::string(
        "smmsim diff: --stat, --unified and --quiet are different forms of the "
        "output; expected one of them");
  }
  if (Set.DiffUnified && Set.Shown.Format != smmsim::TraceFormat::Text) {
    return std::string(
               "smmsim diff: --unified compares the text output; expected it without "
               "--trace ") +
           Set.Trace;
  }
  if ((Set.DiffStat || Set.DiffQuiet) && Set.Trace == "none" && Diff.count("--trace") != 0) {
    return std::string("smmsim diff: --trace none prints nothing; expected it without ") +
           (Set.DiffStat ? "--stat" : "--quiet");
  }
  if (Set.DiffQuiet || Set.Shown.Format == smmsim::TraceFormat::None)
    return smmsim::DiffForm::Quiet;
  if (Set.DiffStat) return smmsim::DiffForm::Stat;
  if (Set.DiffUnified) return smmsim::DiffForm::Unified;
  return smmsim::DiffForm::Records;
}

}  // namespace

// smmsim diff A B: both scenarios read (and refused, exit 2, as a run refuses
// them) before either runs; exit 0 when the runs are the same, 1 when not.
int DiffCommand(const CLI::App& App, const Options& Set) {
  for (const char* Option : {"--state", "--summary", "--fault-sweep", "--sweep", "--jobs",
                             "--print-default", "--version"}) {
    if (App.count(Option) != 0) {
      std::cerr << "smmsim diff: " << Option
                << " is not an option of diff, which compares two runs' traces and states "
                   "(smmsim diff --help lists those it takes)\n";
      return EXIT_REFUSED;
    }
  }
  const std::vector<std::string>& Extra = Set.ScenarioArguments;
  if (!Extra.empty()) {
    std::cerr << "smmsim diff: expected two scenario files, A and B, got " << Extra.size() + 2
              << " (" << Extra.front() << " is one too many)\n";
    return EXIT_REFUSED;
  }
  std::vector<smmsim::NamedScenario> Read;
  std::vector<std::string> Notes;
  auto Engine = ReadSides("diff", {Set.DiffA, Set.DiffB}, Set, Read, Notes);
  if (!Engine) return EXIT_REFUSED;
  const auto Form = DiffFormChosen(*Set.Diff, Set);
  if (auto* Refused = std::get_if<std::string>(&Form)) {
    std::cerr << *Refused << '\n';
    return EXIT_REFUSED;
  }
  smmsim::DiffOptions Printed;
  Printed.Format = Set.Shown.Format;
  Printed.Form = std::get<smmsim::DiffForm>(Form);
  Printed.Colors = smmsim::Palette(
      smmsim::ColorWanted(Set.Color, isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR")));
  const bool Quiet = Printed.Form == smmsim::DiffForm::Quiet;
  if (!Quiet) {
    for (const std::string& Note : Notes) std::cerr << "note: " << Note << '\n';
  }
  try {
    const std::string NameA = smmsim::ScenarioName(Set.DiffA);
    const std::string NameB = smmsim::ScenarioName(Set.DiffB);
    const smmsim::DiffOutcome Outcome = smmsim::DiffRuns(
        {NameA, &Read[0].Description}, {NameB, &Read[1].Description}, *Engine, Printed, std::cout);
    // Each run's notes, as a single run of it prints them, named by its side.
    if (!Quiet && Printed.Format == smmsim::TraceFormat::Text) {
      for (const std::string& Note : Outcome.NotesA)
        std::cerr << "note: A " << NameA << ": " << Note << '\n';
      for (const std::string& Note : Outcome.NotesB)
        std::cerr << "note: B " << NameB << ": " << Note << '\n';
    }
    return Outcome.Differ ? EXIT_DIFFERENT : EXIT_COMPLETED;
  } catch (const std::exception& Error) {
    std::cout.flush();
    std::cerr << "smmsim diff: " << Error.what() << '\n';
    return EXIT_REFUSED;
  }
}

}  // namespace smmsim::command
