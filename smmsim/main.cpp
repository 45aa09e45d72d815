// smmsim: runs the driver on a simulated board and prints what it does.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include <openssl/evp.h>
#include <CLI/CLI.hpp>

#include "smmsim/EngineSelection.h"
#include "smmsim/comparing/RunDiff.h"
#include "smmsim/input/Capture.h"
#include "smmsim/input/DefaultScenario.h"
#include "smmsim/printing/TextColor.h"
#include "smmsim/report/ReportPage.h"
#include "smmsim/report/ReportRun.h"
#include "smmsim/running/OneRun.h"
#include "smmsim/running/OrderedRuns.h"
#include "smmsim/running/RunList.h"
#include "smmsim/running/SweepNotes.h"
#include "tools/output/OutputFile.h"

namespace {

using smmsim::EXIT_COMPLETED;
using smmsim::EXIT_DIFFERENT;
using smmsim::EXIT_REFUSED;
using smmsim::EXIT_VIOLATION;

constexpr const char* FOOTER = R"(
Without SCENARIO the embedded default board runs: start-up, then S5 entry with
RTC wake at 06:30:00 and PME wake off. --print-default prints it as a
commented scenario file to start from; README.md lists every scenario key and
its default.

Exit status: 0 the run completed; 1 the run completed and a violation was
recorded; 2 usage or scenario error (nothing ran; one line on stderr).)";

// What the command line sets, and the subcommands it may name.
struct Options {
  std::vector<std::string> ScenarioArguments;
  std::string Trace = "text";  // checked against TraceFormatNamed's words
  smmsim::Output Shown;
  std::string EngineName = "native";
  std::string Image;
  unsigned Jobs = smmsim::AvailableProcessors();
  bool PrintDefault = false;
  bool ShowVersion = false;
  std::vector<std::string> SetArguments, SweepArguments;
  std::string Color = "auto";
  std::string CaptureOut;
  std::string Sysfs = "/sys";
  std::string DiffA, DiffB;
  std::vector<std::string> ReportFiles;
  std::string ReportOutput;
  // diff and report: PATH=VALUE keys of side A only and of side B only,
  // set after every --set.
  std::vector<std::string> SetA, SetB;
  bool DiffStat = false, DiffQuiet = false, DiffUnified = false;
  CLI::App* Capture = nullptr;
  CLI::App* Diff = nullptr;
  CLI::App* Report = nullptr;
};

// The scenarios and what a run prints. Options are added in the order --help
// lists them.
void AddTraceAndColorOptions(CLI::App& App, Options& Set, const char* TraceHelp,
                             const char* ColorHelp) {
  App.add_option("--trace", Set.Trace, TraceHelp)->check(CLI::IsMember({"text", "jsonl", "none"}));
  App.add_option("--color", Set.Color, ColorHelp)
      ->check(CLI::IsMember({"auto", "always", "never"}));
}

void AddEngineOptions(CLI::App& App, Options& Set) {
  App.add_option("--engine", Set.EngineName,
                 "native (the driver linked in) or emulated (the firmware image in a CPU emulator)")
      ->check(CLI::IsMember({"native", "emulated"}));
  App.add_option(
      "--image", Set.Image,
      "Firmware image for --engine emulated (default: the installed one, " SMMSIM_INSTALLED_IMAGE
      " from the folder smmsim lies in, where that exists; else the one the build "
      "made)");
}

void AddSetOption(CLI::App& App, Options& Set, const char* Help) {
  App.add_option("--set", Set.SetArguments, Help)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

constexpr const char* SET_HELP =
    "PATH=VALUE: set one key of every scenario (PATH as in the error lines, "
    "platform.lpc.device_id or platform.ports.0x1C08; VALUE as in a file, 0xA145 or "
    "[\"sx-dispatch\"]; a data file's path from the working directory)";

void AddOutputOptions(CLI::App& App, Options& Set) {
  App.add_option("SCENARIO", Set.ScenarioArguments,
                 "Scenario files (JSON, // comments allowed) or folders of them (their *.json, "
                 "in name order); each runs in turn, its output preceded by ### FILE (jsonl: a "
                 "scenario record)");
  AddTraceAndColorOptions(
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
  AddEngineOptions(App, Set);
  App.add_option("--jobs", Set.Jobs,
                 "Scenarios run at the same time (default: every processor); the output stays "
                 "in argument order")
      ->check(CLI::Range(1u, 4096u));
  AddSetOption(App, Set, SET_HELP);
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

// The options by which diff and report change one side only, set up the same
// way for both.
void AddSideSetOptions(CLI::App& Command, Options& Set) {
  for (auto [Name, Into, Side] :
       {std::tuple{"--set-a", &Set.SetA, "A"}, std::tuple{"--set-b", &Set.SetB, "B"}}) {
    Command
        .add_option(Name, *Into,
                    std::string("PATH=VALUE: set one key of ") + Side +
                        " only, after every --set (as --set spells it)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }
}

void AddSubcommands(CLI::App& App, Options& Set) {
  Set.Capture = App.add_subcommand(
      "capture",
      "Write a scenario of the machine this runs on: OUT.json, with OUT.lspci (PCI "
      "configuration space from sysfs) and OUT.efivars (the variables the driver reads) beside it");
  Set.Capture->add_option("OUT", Set.CaptureOut, "The scenario file to write (OUT.json)")
      ->required();
  Set.Capture->add_option("--sysfs", Set.Sysfs, "Where sysfs is mounted (default /sys)");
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
  Set.Diff->fallthrough();  // the main command's other options are refused by name
  Set.Report = App.add_subcommand(
      "report",
      "Run a scenario (default: the default board) and write one self-contained HTML page of "
      "it: the PchSetup and ServerSetupData bytes by origin, each event's modelled SMI time "
      "against the limit with its accesses, each event's records, the final state, the notes "
      "and violations. Two scenarios, or one with --set-a or --set-b: the two runs side by "
      "side, what differs marked. Takes -o, --engine, --image, --set, --set-a and --set-b. "
      "Exit 0 written, 1 written and a violation recorded, 2 bad input or not written");
  Set.Report->add_option("SCENARIO", Set.ReportFiles,
                         "The scenario file, or A and B (- : standard input)");
  Set.Report->add_option(
      "-o,--output", Set.ReportOutput,
      "Write the page to FILE (whole, or not at all) instead of standard output");
  Set.Report->fallthrough();
  AddSideSetOptions(*Set.Report, Set);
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

std::variant<smmsim::Board::EngineFactory, std::string> ChosenEngine(const Options& Set) {
  smmsim::EngineChoice Choice;
  Choice.Kind =
      Set.EngineName == "emulated" ? smmsim::EngineKind::Emulated : smmsim::EngineKind::Native;
  Choice.Image = Set.Image;
  return smmsim::SelectEngine(Choice);
}

// smmsim capture OUT: this machine written as a scenario.
int CaptureCommand(const Options& Set) {
  auto Captured = smmsim::CaptureMachine(Set.CaptureOut, Set.Sysfs);
  if (auto* Refusal = std::get_if<std::string>(&Captured)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  for (const std::string& Line : std::get<smmsim::CaptureReport>(Captured).Lines) {
    std::cout << "smmsim capture: " << Line << '\n';
  }
  return EXIT_COMPLETED;
}

// The two sides of diff or report read (and refused, as a run refuses them)
// before either runs, each with --set then its own --set-a or --set-b, and
// the engine to run them on; nullopt, with the refusal on stderr, when a
// file, a key or the engine is refused. One file twice is read once.
std::optional<smmsim::Board::EngineFactory> ReadSides(const std::string& Command,
                                                      const std::vector<std::string>& Files,
                                                      const Options& Set,
                                                      std::vector<smmsim::NamedScenario>& Read,
                                                      std::vector<std::string>& Notes) {
  if (Files.size() == 2 && Files[0] == "-" && Files[1] == "-" &&
      (Command == "diff" || Set.ReportFiles.size() == 2)) {
    std::cerr << "smmsim " << Command
              << ": expected at most one of A and B to be - (standard input is read once), got "
                 "both\n";
    return std::nullopt;
  }
  smmsim::RunReading How;
  std::vector<smmsim::KeyOverride> OnA, OnB;
  std::optional<std::string> Refusal = smmsim::ParseSets(Set.SetArguments, How.Sets);
  if (!Refusal) Refusal = smmsim::ParseSets(Set.SetA, OnA);
  if (!Refusal) Refusal = smmsim::ParseSets(Set.SetB, OnB);
  const bool BesideItself = Files.size() == 2 && Files[0] == Files[1];
  if (!Refusal && BesideItself) {
    // A scenario beside itself: read once, each side's keys set on it as a
    // sweep sets its values, and named by them.
    How.Swept = true;
    How.Combinations = {OnA, OnB};
    Refusal = smmsim::ReadRuns(Files[0], How, Read, Notes);
  }
  for (size_t Side = 0; !Refusal && !BesideItself && Side < Files.size(); ++Side) {
    smmsim::RunReading Own = How;
    const auto& Keys = Side == 0 ? OnA : OnB;
    Own.Sets.insert(Own.Sets.end(), Keys.begin(), Keys.end());
    Refusal = smmsim::ReadRuns(Files[Side], Own, Read, Notes);
  }
  if (Refusal) {
    std::cerr << *Refusal << '\n';
    return std::nullopt;
  }
  auto Engine = ChosenEngine(Set);
  if (auto* Refused = std::get_if<std::string>(&Engine)) {
    std::cerr << "smmsim: " << *Refused << '\n';
    return std::nullopt;
  }
  return std::get<smmsim::Board::EngineFactory>(Engine);
}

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

// smmsim report [A [B]]: one run, or two side by side (two files, or one
// scenario with --set-a or --set-b beside itself), as one HTML page on
// standard output or in the -o file. Exit 0 the page was written, 1 it was
// and a run recorded a violation, 2 bad input or the page not written.
int ReportCommand(const CLI::App& App, const Options& Set) {
  for (const char* Option : {"--trace", "--state", "--summary", "--color", "--fault-sweep",
                             "--sweep", "--jobs", "--print-default", "--version"}) {
    if (App.count(Option) != 0) {
      std::cerr << "smmsim report: " << Option
                << " is not an option of report, which writes one page of the trace, the "
                   "summaries and the state (it takes -o, --engine, --image, --set, --set-a and "
                   "--set-b)\n";
      return EXIT_REFUSED;
    }
  }
  std::vector<std::string> Files = Set.ScenarioArguments;
  Files.insert(Files.end(), Set.ReportFiles.begin(), Set.ReportFiles.end());
  if (Files.size() > 2) {
    std::cerr << "smmsim report: expected at most two scenario files, A and B, got " << Files.size()
              << " (" << Files[2] << " is one too many)\n";
    return EXIT_REFUSED;
  }
  if (Files.empty()) Files.push_back("");  // the default board
  if (Files.size() == 1 && (!Set.SetA.empty() || !Set.SetB.empty())) Files.push_back(Files[0]);
  std::vector<std::string> Inputs;
  for (const std::string& File : Files) {
    if (!File.empty() && File != "-") Inputs.push_back(File);
  }
  if (!Set.ReportOutput.empty()) {
    if (std::string Why = outputfile::CheckOutput(Set.ReportOutput, Inputs); !Why.empty()) {
      std::cerr << "smmsim report: " << Set.ReportOutput << ": " << Why << '\n';
      return EXIT_REFUSED;
    }
  }
  std::vector<smmsim::NamedScenario> Read;
  std::vector<std::string> Notes;
  auto Engine = ReadSides("report", Files, Set, Read, Notes);
  if (!Engine) return EXIT_REFUSED;
  const bool BesideItself = Files.size() == 2 && Files[0] == Files[1];
  std::vector<smmsim::ReportRun> Runs;
  bool Violation = false;
  for (size_t Side = 0; Side < Read.size(); ++Side) {
    std::string Name = smmsim::RunName(Read[Side]);
    if (BesideItself && Read[Side].Swept.empty()) Name += " as it is";
    // Each side's notes of its data files: a scenario beside itself has one set.
    std::vector<std::string> Own;
    for (const std::string& Note : Notes) {
      if (BesideItself || Note.rfind(smmsim::ScenarioName(Files[Side]) + ": ", 0) == 0) {
        Own.push_back(Note);
      }
    }
    try {
      Runs.push_back(
          smmsim::CaptureReportRun(Name, Read[Side].Description, *Engine, std::move(Own)));
    } catch (const std::exception& Error) {
      std::cerr << "smmsim report: the run of " << Name << " stopped: " << Error.what()
                << "; no page was written\n";
      return EXIT_REFUSED;
    }
    Violation = Violation || Runs.back().Violation;
  }
  std::ostringstream Page;
  smmsim::WriteReportPage(Runs, Page);
  if (Set.ReportOutput.empty()) {
    std::cout << Page.str();
  } else {
    const std::string Text = Page.str();
    const std::string Why = outputfile::WriteOutput(
        Set.ReportOutput, std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()),
        Inputs);
    if (!Why.empty()) {
      std::cerr << "smmsim report: " << Set.ReportOutput << ": " << Why
                << "; no page was written\n";
      return EXIT_REFUSED;
    }
  }
  return Violation ? EXIT_VIOLATION : EXIT_COMPLETED;
}

// The SHA-256 of a file in hex, or empty when it cannot be read (a folder, a
// pipe or a device is not read: it could block or never end).
std::string FileSha256(const std::string& Path) {
  std::error_code Ignored;
  if (!std::filesystem::is_regular_file(Path, Ignored)) return "";
  std::ifstream File(Path, std::ios::binary);
  if (!File) return "";
  EVP_MD_CTX* Context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(Context, EVP_sha256(), nullptr);
  char Chunk[1 << 16];
  while (File.read(Chunk, sizeof Chunk) || File.gcount() > 0) {
    EVP_DigestUpdate(Context, Chunk, static_cast<size_t>(File.gcount()));
  }
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Size = 0;
  EVP_DigestFinal_ex(Context, Digest, &Size);
  EVP_MD_CTX_free(Context);
  if (File.bad()) return "";
  std::ostringstream Hex;
  for (unsigned int I = 0; I < Size; ++I) {
    Hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(Digest[I]);
  }
  return Hex.str();
}

int VersionCommand(const Options& Set) {
  const std::string ImagePath = Set.Image.empty() ? smmsim::DefaultImage() : Set.Image;
  const std::string Sha = FileSha256(ImagePath);
  std::cout << "smmsim " << SMMSIM_VERSION << "\nrevision " << SMMSIM_REVISION << "\nimage "
            << ImagePath << " sha256 " << (Sha.empty() ? "(not readable)" : Sha) << '\n';
  return EXIT_COMPLETED;
}

// The scenarios the arguments name, each run once per swept combination:
// one run printed as it is, several framed, in argument order.
int RunCommand(const Options& Set) {
  auto Files = smmsim::ScenarioFilesNamed(Set.ScenarioArguments);
  if (auto* Refusal = std::get_if<std::string>(&Files)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  std::vector<smmsim::KeyOverride> Sets;
  if (auto Refusal = smmsim::ParseSets(Set.SetArguments, Sets)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  auto Swept = smmsim::SweepCombinationsOf(Set.SweepArguments);
  if (auto* Refusal = std::get_if<std::string>(&Swept)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  const bool Sweeping = !Set.SweepArguments.empty();
  smmsim::RunList Runs(std::move(Sets), Sweeping,
                       std::move(std::get<smmsim::SweepCombinations>(Swept)), Set.Jobs);

  const std::vector<std::string>& Named = std::get<std::vector<std::string>>(Files);
  const bool Framed =
      Set.ScenarioArguments.size() > 1 || Sweeping || Named != Set.ScenarioArguments;
  std::vector<std::string> UnusedData;
  const std::vector<std::string> Sources = Named.empty() ? std::vector<std::string>{""} : Named;
  for (const std::string& File : Sources) {
    if (auto Refusal = Runs.Add(File, UnusedData)) {
      std::cerr << *Refusal << '\n';
      return EXIT_REFUSED;
    }
  }

  auto Engine = ChosenEngine(Set);
  if (auto* Refusal = std::get_if<std::string>(&Engine)) {
    std::cerr << "smmsim: " << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  const auto& Factory = std::get<smmsim::Board::EngineFactory>(Engine);

  // Data files given but not loaded: said before the runs, which go on.
  for (const std::string& Line : UnusedData) std::cerr << "note: " << Line << '\n';

  const smmsim::Output& Shown = Set.Shown;
  std::optional<smmsim::Scenario> Held;
  if (!Framed)
    return smmsim::RunOne(Runs.ScenarioOf(0, Held), Factory, Shown, std::cout, std::cerr);
  auto NameOf = [&Runs](size_t Index) { return smmsim::RunName(Runs.Which(Index)); };
  // The runs of a sweep share their board: a note every one of them makes is
  // said once.
  smmsim::SweepNotes Notes(Sweeping ? Runs.Size() : 0, NameOf, std::cerr);
  const int Status = smmsim::RunOrdered(
      Runs.Size(), NameOf, Set.Jobs,
      [&](size_t Index, std::ostream& Out, std::ostream& Err) {
        const smmsim::NamedScenario Run = Runs.Which(Index);
        Out << smmsim::Frame(Run, Index, Shown);
        std::optional<smmsim::Scenario> ReadAgain;
        return smmsim::RunOne(Runs.ScenarioOf(Index, ReadAgain), Factory, Shown, Out, Err,
                              smmsim::RunName(Run));
      },
      std::cout, Notes);
  Notes.Finish();
  return Status;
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
  if (Set.Capture->parsed()) return CaptureCommand(Set);
  if (Set.Diff->parsed()) return DiffCommand(App, Set);
  if (Set.Report->parsed()) return ReportCommand(App, Set);
  if (Set.ShowVersion) return VersionCommand(Set);
  if (Set.PrintDefault) {
    std::cout << smmsim::DefaultScenarioText();
    return EXIT_COMPLETED;
  }
  return RunCommand(Set);
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);  // the trace can run to millions of lines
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
