// smmsim: runs the driver on a simulated board and prints what it does.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "smmsim/commands/CommandLine.h"
#include "smmsim/input/DefaultScenario.h"
#include "smmsim/printing/TextColor.h"

namespace {

constexpr int OUTPUT_PIPE_BYTES = 1 << 20;

using smmsim::EXIT_COMPLETED;
using smmsim::EXIT_REFUSED;
namespace command = smmsim::command;
using command::Options;

constexpr const char* FOOTER = R"(
Without SCENARIO the embedded default board runs: start-up, then S5 entry with
RTC wake at 06:30:00 and PME wake off. --print-default prints it as a
commented scenario file to start from; README.md lists every scenario key and
its default.

Exit status: 0 the run completed; 1 the run completed and a violation was
recorded; 2 usage or scenario error (nothing ran; one line on stderr).)";

// The scenarios and what a run prints. Options are added in the order --help
// lists them.
void AddOutputOptions(CLI::App& App, Options& Set) {
  App.add_option("SCENARIO", Set.ScenarioArguments,
                 "Scenario files (JSON, // comments allowed) or folders of them (their *.json, "
                 "in name order); each runs in turn, its output preceded by ### FILE (jsonl: a "
                 "scenario record)");
  command::AddTraceAndColorOptions(
      App, Set, "text (for people), jsonl (one JSON record a line) or none",
      "auto (the default: colour only when stdout is a terminal and NO_COLOR is unset "
      "or empty), always or never: violations, writes and event headers in colour in "
      "the text trace; jsonl and JSON are never coloured");
  App.add_flag("--state", Set.Shown.ShowState,
               "After the last event print the final state (jsonl and none: one state record, "
               "the last line; text: the state, PchSetup and ServerSetupData whole by row)");
  App.add_flag("--summary", Set.Shown.ShowSummary,
               "Per event: accesses, registers touched, polls, the status and why, and the "
               "modelled SMI time (jsonl and none: one summary record before the event's end; "
               "text: a block after it)");
}

// How the runs are made, and the options that print something and exit.
void AddRunOptions(CLI::App& App, Options& Set) {
  command::AddEngineOptions(App, Set);
  App.add_option("--jobs", Set.Jobs,
                 "Scenarios run at the same time (default: every processor); the output stays "
                 "in argument order")
      ->check(CLI::Range(1u, 4096u));
  command::AddSetOption(App, Set, command::SET_HELP);
  App.add_option("--sweep", Set.SweepArguments,
                 "PATH=V1,V2,... or PATH=FROM..TO: run every scenario once per value, framed "
                 "like several files (several --sweep: every combination)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  App.add_flag("--version", Set.ShowVersion,
               "Print the version, the revision built from and the SHA-256 of the firmware image "
               "that --engine emulated runs, and exit");
  App.add_flag("--print-default", Set.PrintDefault, "Print the embedded default scenario and exit")
      ->excludes(App.get_option("SCENARIO"));
  App.add_flag("--fault-sweep", Set.Shown.FaultSweep,
               "Run the scenario clean, then once per fallible firmware call it made with that "
               "call failing; one line (jsonl: one fault-run record) per run")
      ->excludes("--state")
      ->excludes("--summary")
      ->excludes("--print-default");
}

// The subcommands, in the order --help lists them.
void AddSubcommands(CLI::App& App, Options& Set) {
  command::AddCaptureCommand(App, Set);
  command::AddDiffCommand(App, Set);
  command::AddReportCommand(App, Set);
}

// The refusal line of an argument that is given but empty: an empty argument
// names no file or image; left to stand, it would run the default board or
// the built image as if the argument had been left out.
std::optional<std::string> EmptyArgument(const CLI::App& App, const Options& Set) {
  const bool EmptyScenario =
      std::find(Set.ScenarioArguments.begin(), Set.ScenarioArguments.end(), "") !=
          Set.ScenarioArguments.end() ||
      (Set.Diff->parsed() && (Set.DiffA.empty() || Set.DiffB.empty())) ||
      (Set.Report->parsed() &&
       std::find(Set.ReportFiles.begin(), Set.ReportFiles.end(), "") != Set.ReportFiles.end());
  if (EmptyScenario) {
    return "smmsim: SCENARIO: expected a scenario file, a folder or -, got an empty argument";
  }
  if (Set.Report->parsed() && Set.Report->count("--output") > 0 && Set.ReportOutput.empty()) {
    return "smmsim report: -o: expected the path of the page to write, got an empty argument";
  }
  if (App.count("--image") > 0 && Set.Image.empty()) {
    return "smmsim: --image: expected the path of a firmware image, got an empty argument";
  }
  return std::nullopt;
}

// --version and --print-default print something and exit: an option that
// would shape a run is one they would ignore, so it is refused, not dropped.
std::optional<std::string> IgnoredOptions(const CLI::App& App, const Options& Set) {
  if (!Set.ShowVersion && !Set.PrintDefault) return std::nullopt;
  const char* Mode = Set.ShowVersion ? "--version" : "--print-default";
  for (const char* Option : {"--state", "--summary", "--trace", "--fault-sweep", "--set", "--sweep",
                             "--jobs", "--color"}) {
    if (App.count(Option) != 0) {
      return std::string("smmsim: ") + Option + " has no effect with " + Mode +
             ", which prints and exits without a run; expected one or the other";
    }
  }
  if (Set.PrintDefault && !Set.ShowVersion) {
    for (const char* Option : {"--engine", "--image"}) {
      if (App.count(Option) != 0) {
        return std::string("smmsim: ") + Option +
               " has no effect with --print-default, which prints the default scenario and "
               "exits; expected one or the other";
      }
    }
  }
  if (Set.ShowVersion && Set.PrintDefault) {
    return std::string("smmsim: --version and --print-default each print and exit; expected one");
  }
  return std::nullopt;
}

// The whole command: its exit status, with the output written to std::cout.
int Main(int argc, char** argv) {
  CLI::App App{
      "Runs the SMM platform driver on a simulated board and prints every hardware "
      "access and firmware call it makes.",
      "smmsim"};
  Options Set;
  AddOutputOptions(App, Set);
  AddRunOptions(App, Set);
  AddSubcommands(App, Set);
  App.footer(FOOTER);
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == 0) return App.exit(Error);  // --help
    std::cerr << "smmsim: " << Error.what() << " (smmsim --help lists the options)\n";
    return EXIT_REFUSED;
  }
  if (auto Refusal = EmptyArgument(App, Set)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  Set.Shown.Format = *smmsim::TraceFormatNamed(Set.Trace);
  if (Set.Shown.Format == smmsim::TraceFormat::Text) {
    Set.Shown.Colors = smmsim::Palette(
        smmsim::ColorWanted(Set.Color, isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR")));
  }

  if (auto Refusal = IgnoredOptions(App, Set)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  if (Set.Capture->parsed()) return command::CaptureCommand(Set);
  if (Set.Diff->parsed()) return command::DiffCommand(App, Set);
  if (Set.Report->parsed()) return command::ReportCommand(App, Set);
  if (Set.ShowVersion) return command::VersionCommand(Set);
  if (Set.PrintDefault) {
    std::cout << smmsim::DefaultScenarioText();
    return EXIT_COMPLETED;
  }
  return command::RunCommand(Set);
}

// Output goes in pieces of up to a few hundred KiB (a sweep's runs, a long
// trace). Into a pipe of 1 MiB such a piece goes in one write, where the
// default 64 KiB makes the writer wait for its reader after every 64 KiB.
// Where the system refuses (its limit on pipe memory), the pipe stays as it is.
void GrowOutputPipe() {
  struct stat Output {};
  if (fstat(STDOUT_FILENO, &Output) == 0 && S_ISFIFO(Output.st_mode)) {
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, OUTPUT_PIPE_BYTES);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);  // the trace can run to millions of lines
  GrowOutputPipe();
  const int Status = Main(argc, argv);
  // Output that could not be written (a full disk, a device that takes
  // nothing) is lost: the run must not end as if it had been printed.
  if (!std::cout.flush()) {
    std::cerr << "smmsim: standard output: expected to take the whole output, got a write "
                 "error; what it holds is incomplete\n";
    return EXIT_REFUSED;
  }
  return Status;
}
