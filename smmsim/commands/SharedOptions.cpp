// The options more than one command takes, set up the same way for each, and
// the reading of diff's and report's two sides.
#include <tuple>

#include "smmsim/EngineSelection.h"
#include "smmsim/commands/CommandLine.h"

namespace smmsim::command {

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

const char* const SET_HELP =
    "PATH=VALUE: set one key of every scenario (PATH as in the error lines, "
    "platform.lpc.device_id or platform.ports.0x1C08; VALUE as in a file, 0xA145 or "
    "[\"sx-dispatch\"]; a data file's path from the working directory)";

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

std::variant<smmsim::Board::EngineFactory, std::string> ChosenEngine(const Options& Set) {
  smmsim::EngineChoice Choice;
  Choice.Kind =
      Set.EngineName == "emulated" ? smmsim::EngineKind::Emulated : smmsim::EngineKind::Native;
  Choice.Image = Set.Image;
  return smmsim::SelectEngine(Choice);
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

}  // namespace smmsim::command
