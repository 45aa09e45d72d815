// smmsim report: its option set-up and its body.
#include <exception>
#include <iostream>
#include <span>
#include <sstream>

#include "smmsim/commands/CommandLine.h"
#include "smmsim/report/ReportPage.h"
#include "smmsim/report/ReportRun.h"
#include "tools/output/OutputFile.h"

namespace smmsim::command {

using smmsim::EXIT_COMPLETED;
using smmsim::EXIT_REFUSED;
using smmsim::EXIT_VIOLATION;

void AddReportCommand(CLI::App& App, Options& Set) {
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

}  // namespace smmsim::command
