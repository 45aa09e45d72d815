// What the command line sets, the option set-up its commands share, and each
// command's own set-up and body: main.cpp adds the options and dispatches.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "smmsim/running/OneRun.h"
#include "smmsim/running/OrderedRuns.h"
#include "smmsim/running/RunList.h"

namespace smmsim::command {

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

// The options more than one command takes (SharedOptions.cpp).
extern const char* const SET_HELP;
void AddTraceAndColorOptions(CLI::App& App, Options& Set, const char* TraceHelp,
                             const char* ColorHelp);
void AddEngineOptions(CLI::App& App, Options& Set);
void AddSetOption(CLI::App& App, Options& Set, const char* Help);
void AddSideSetOptions(CLI::App& Command, Options& Set);

// The engine --engine and --image name, or the line refusing them.
std::variant<smmsim::Board::EngineFactory, std::string> ChosenEngine(const Options& Set);

// The two sides of diff or report read (SharedOptions.cpp).
std::optional<smmsim::Board::EngineFactory> ReadSides(const std::string& Command,
                                                      const std::vector<std::string>& Files,
                                                      const Options& Set,
                                                      std::vector<smmsim::NamedScenario>& Read,
                                                      std::vector<std::string>& Notes);

// The subcommands, each set up on App and run once parsed.
void AddCaptureCommand(CLI::App& App, Options& Set);
int CaptureCommand(const Options& Set);
void AddDiffCommand(CLI::App& App, Options& Set);
int DiffCommand(const CLI::App& App, const Options& Set);
void AddReportCommand(CLI::App& App, Options& Set);
int ReportCommand(const CLI::App& App, const Options& Set);

// What the main command does without a subcommand.
int VersionCommand(const Options& Set);
int RunCommand(const Options& Set);

}  // namespace smmsim::command
