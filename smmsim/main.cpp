// smmsim: runs the driver on a simulated board and prints what it does.
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "smmsim/DefaultScenario.h"
#include "smmsim/EngineSelection.h"
#include "smmsim/FaultSweep.h"
#include "smmsim/JsonlRecords.h"
#include "smmsim/RunNotes.h"
#include "smmsim/ScenarioReader.h"
#include "smmsim/ScenarioRun.h"
#include "smmsim/StateText.h"
#include "smmsim/TextTrace.h"

namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitViolation = 1;
constexpr int kExitRefused = 2;

constexpr const char* kFooter = R"(
Without SCENARIO the embedded default board runs: start-up, then S5 entry with
RTC wake at 06:30:00 and PME wake off. --print-default prints it as a
commented scenario file to start from; README.md lists every scenario key and
its default.

Exit status: 0 the run completed; 1 the run completed and a violation was
recorded; 2 usage or scenario error (nothing ran; one line on stderr).)";

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);  // the trace can run to millions of lines
  CLI::App App{
      "Runs the SMM platform driver on a simulated board and prints every hardware "
      "access and firmware call it makes.",
      "smmsim"};
  std::string ScenarioFile;
  std::string TraceFormat = "text";
  std::string EngineName = "native";
  std::string Image;
  bool ShowState = false;
  bool FaultSweep = false;
  bool PrintDefault = false;
  App.add_option("SCENARIO", ScenarioFile, "Scenario file (JSON, // comments allowed)");
  App.add_option("--trace", TraceFormat,
                 "text (for people), jsonl (one JSON record a line) or none")
      ->check(CLI::IsMember({"text", "jsonl", "none"}));
  App.add_flag("--state", ShowState,
               "After the last event print the final state (jsonl and none: one state record, "
               "the last line; text: the state, PchSetup and ServerSetupData whole by row)");
  App.add_option("--engine", EngineName,
                 "native (the driver linked in) or emulated (the firmware image in a CPU emulator)")
      ->check(CLI::IsMember({"native", "emulated"}));
  App.add_option("--image", Image, "Firmware image for --engine emulated (default: the one built)");
  App.add_flag("--print-default", PrintDefault, "Print the embedded default scenario and exit")
      ->excludes(App.get_option("SCENARIO"));
  App.add_flag("--fault-sweep", FaultSweep,
               "Run the scenario clean, then once per fallible firmware call it made with that "
               "call failing; one line (jsonl: one fault-run record) per run")
      ->excludes("--state")
      ->excludes("--print-default");
  App.footer(kFooter);
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == 0) return App.exit(Error);  // --help
    std::cerr << "smmsim: " << Error.what() << " (smmsim --help lists the options)\n";
    return kExitRefused;
  }

  if (PrintDefault) {
    std::cout << smmsim::DefaultScenarioText();
    return kExitCompleted;
  }

  auto Read = ScenarioFile.empty() ? smmsim::ParseScenario(smmsim::DefaultScenarioText())
                                   : smmsim::ReadScenarioFile(ScenarioFile);
  if (auto* Refusal = std::get_if<std::string>(&Read)) {
    std::cerr << (ScenarioFile.empty() ? "default board: " : "") << *Refusal << '\n';
    return kExitRefused;
  }

  smmsim::EngineChoice Choice;
  Choice.Kind =
      EngineName == "emulated" ? smmsim::EngineKind::Emulated : smmsim::EngineKind::Native;
  Choice.Image = Image;
  auto Engine = smmsim::SelectEngine(Choice);
  if (auto* Refusal = std::get_if<std::string>(&Engine)) {
    std::cerr << "smmsim: " << *Refusal << '\n';
    return kExitRefused;
  }

  if (FaultSweep) {
    try {
      const bool Violation = smmsim::RunFaultSweep(
          std::get<smmsim::Scenario>(Read), std::get<smmsim::Board::EngineFactory>(Engine),
          [&TraceFormat](const nlohmann::ordered_json& Record) {
            std::cout << (TraceFormat == "jsonl"
                              ? Record.dump(-1, ' ', false,
                                            nlohmann::ordered_json::error_handler_t::replace)
                              : smmsim::FaultRunText(Record))
                      << '\n';
          });
      std::cout.flush();
      return Violation ? kExitViolation : kExitCompleted;
    } catch (const std::exception& Error) {
      std::cout.flush();
      std::cerr << "smmsim: the run stopped: " << Error.what() << '\n';
      return kExitRefused;
    }
  }

  smmsim::TextTrace Text(std::cout);
  smmsim::JsonlRecords Jsonl;
  smmsim::TraceLog::Sink Sink = [](const nlohmann::ordered_json&) {};
  if (TraceFormat == "text") {
    Sink = [&Text](const nlohmann::ordered_json& Record) { Text.Print(Record); };
  } else if (TraceFormat == "jsonl") {
    Sink = [&Jsonl](const nlohmann::ordered_json& Record) {
      std::cout << Jsonl.Line(Record) << '\n';
    };
  }

  const smmsim::Scenario& Description = std::get<smmsim::Scenario>(Read);
  smmsim::RunNotes Notes(Description);
  auto Observed = [&Notes, &Sink](const nlohmann::ordered_json& Record) {
    Notes.See(Record);
    Sink(Record);
  };
  try {
    const smmsim::RunResult Result = smmsim::RunScenario(
        Description, std::move(std::get<smmsim::Board::EngineFactory>(Engine)), Observed);
    Text.Flush();
    if (ShowState && TraceFormat == "text") {
      smmsim::PrintStateText(Result.state, std::cout, Notes.SetupRead());
    } else if (ShowState) {
      std::cout << Result.state.dump(-1, ' ', false,
                                     nlohmann::ordered_json::error_handler_t::replace)
                << '\n';
    }
    std::cout.flush();
    // Scenario entries the run never reached test nothing: said on stderr,
    // after the trace, so that the trace and the state stay as they are.
    if (TraceFormat == "text") {
      for (const std::string& Line : Notes.Untouched()) std::cerr << "note: " << Line << '\n';
    }
    return Result.violation ? kExitViolation : kExitCompleted;
  } catch (const std::exception& Error) {
    Text.Flush();
    std::cerr << "smmsim: the run stopped: " << Error.what() << '\n';
    return kExitRefused;
  }
}
