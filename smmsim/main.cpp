// smmsim: runs the driver on a simulated board and prints what it does.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <openssl/evp.h>
#include <CLI/CLI.hpp>

#include "smmsim/EngineSelection.h"
#include "smmsim/comparing/RunDiff.h"
#include "smmsim/input/Capture.h"
#include "smmsim/input/DefaultScenario.h"
#include "smmsim/input/ScenarioReader.h"
#include "smmsim/printing/EventSummary.h"
#include "smmsim/printing/JsonlRecords.h"
#include "smmsim/printing/RunNotes.h"
#include "smmsim/printing/StateText.h"
#include "smmsim/printing/TextColor.h"
#include "smmsim/printing/TextTrace.h"
#include "smmsim/running/FaultSweep.h"
#include "smmsim/running/OrderedRuns.h"
#include "smmsim/running/ScenarioRun.h"

namespace {

constexpr int EXIT_COMPLETED = 0;
constexpr int EXIT_VIOLATION = 1;
constexpr int EXIT_REFUSED = 2;
constexpr int EXIT_DIFFERENT = 1;  // smmsim diff: the two runs differ

constexpr const char* FOOTER = R"(
Without SCENARIO the embedded default board runs: start-up, then S5 entry with
RTC wake at 06:30:00 and PME wake off. --print-default prints it as a
commented scenario file to start from; README.md lists every scenario key and
its default.

Exit status: 0 the run completed; 1 the run completed and a violation was
recorded; 2 usage or scenario error (nothing ran; one line on stderr).)";

std::string Jsonl(const nlohmann::ordered_json& Record) {
  return Record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// What one run prints: the trace, the state, or the fault sweep's lines.
struct Output {
  std::string TraceFormat = "text";
  bool ShowState = false;
  bool FaultSweep = false;
  bool ShowSummary = false;
  smmsim::Palette Colors;  // the text trace's; off for every other format
};

// Runs one scenario, printing to Out and Err; its exit status. RunName, when
// several runs share the output, starts each of the run's notes on Err, which
// no frame separates.
int RunOne(const smmsim::Scenario& Description, const smmsim::Board::EngineFactory& Factory,
           const Output& Shown, std::ostream& Out, std::ostream& Err,
           const std::string& RunName = "") {
  const std::string& TraceFormat = Shown.TraceFormat;
  try {
    if (Shown.FaultSweep) {
      const bool Violation = smmsim::RunFaultSweep(
          Description, Factory, [&TraceFormat, &Out](const nlohmann::ordered_json& Record) {
            Out << (TraceFormat == "jsonl" ? Jsonl(Record) : smmsim::FaultRunText(Record)) << '\n';
          });
      Out.flush();
      return Violation ? EXIT_VIOLATION : EXIT_COMPLETED;
    }
    smmsim::TextTrace Text(Out, Shown.Colors);
    smmsim::JsonlRecords Records;
    smmsim::TraceLog::Sink Sink = [](const smmsim::TraceRecord&) {};
    if (TraceFormat == "text") {
      Sink = [&Text](const smmsim::TraceRecord& Record) { Text.Print(smmsim::RecordJson(Record)); };
    } else if (TraceFormat == "jsonl") {
      Sink = [&Records, &Out](const smmsim::TraceRecord& Record) {
        Out << Records.Line(smmsim::RecordJson(Record)) << '\n';
      };
    }
    smmsim::RunNotes Notes(Description);
    smmsim::EventSummary Summary(Description.model);
    // jsonl and none: an event's summary record just before its end record;
    // text: the summary's block just after the end line.
    auto Observed = [&](const smmsim::TraceRecord& Record) {
      Notes.See(Record);
      if (!Shown.ShowSummary) return Sink(Record);
      const nlohmann::ordered_json Annotated = Records.Annotate(smmsim::RecordJson(Record));
      const std::optional<nlohmann::ordered_json> Made = Summary.See(Annotated);
      if (Made && TraceFormat != "text") Out << Jsonl(*Made) << '\n';
      if (TraceFormat == "jsonl") Out << Jsonl(Annotated) << '\n';
      if (TraceFormat == "text") Text.Print(smmsim::RecordJson(Record));
      if (Made && TraceFormat == "text") {
        Text.Flush();
        Out << Shown.Colors.Paint(
                   smmsim::TextRole::EventHeader,
                   "--- summary of event " + std::to_string((*Made)["event_index"].get<int64_t>()))
            << '\n';
        for (const std::string& Line : smmsim::SummaryLines(*Made)) Out << "  " << Line << '\n';
      }
    };
    try {
      const smmsim::RunResult Result = smmsim::RunScenario(Description, Factory, Observed);
      Text.Flush();
      if (Shown.ShowState && TraceFormat == "text") {
        smmsim::PrintStateText(Result.state, Out, Notes.SetupRead(), Shown.Colors);
      } else if (Shown.ShowState) {
        Out << Jsonl(Result.state) << '\n';
      }
      Out.flush();
      // Scenario entries the run never reached test nothing: said on stderr,
      // after the trace, so that the trace and the state stay as they are.
      if (TraceFormat == "text") {
        const std::string Lead = RunName.empty() ? "note: " : "note: " + RunName + ": ";
        for (const std::string& Line : Notes.Untouched()) Err << Lead << Line << '\n';
      }
      return Result.violation ? EXIT_VIOLATION : EXIT_COMPLETED;
    } catch (...) {
      Text.Flush();  // what the run printed before it stopped
      throw;
    }
  } catch (const std::exception& Error) {
    Out.flush();
    Err << "smmsim: the run stopped: " << Error.what() << '\n';
    return EXIT_REFUSED;
  }
}

// A scenario to run and the name its output is framed with.
struct NamedScenario {
  std::string Name;  // empty: the default board
  smmsim::Scenario Description;
  std::vector<smmsim::KeyOverride> Swept;  // this run's values of the --sweep keys
};

// The scenario files that the arguments name: a folder stands for its *.json
// files in name order. The one error line when a folder holds none.
std::variant<std::vector<std::string>, std::string> ScenarioFiles(
    const std::vector<std::string>& Arguments) {
  std::vector<std::string> Files;
  for (const std::string& Argument : Arguments) {
    std::error_code Error;
    if (!std::filesystem::is_directory(Argument, Error)) {
      Files.push_back(Argument);
      continue;
    }
    std::vector<std::string> InFolder;
    for (const auto& Entry : std::filesystem::directory_iterator(Argument, Error)) {
      if (Entry.path().extension() == ".json" && !Entry.is_directory(Error)) {
        InFolder.push_back((std::filesystem::path(Argument) / Entry.path().filename()).string());
      }
    }
    if (Error) return Argument + ": expected a readable folder, got " + Error.message();
    if (InFolder.empty())
      return Argument + ": expected a folder holding *.json scenario files, got none";
    std::sort(InFolder.begin(), InFolder.end());
    Files.insert(Files.end(), InFolder.begin(), InFolder.end());
  }
  return Files;
}

// How the text frame and the error lines name a run: its file and its swept
// values, "NAME PATH=VALUE ...".
std::string RunName(const NamedScenario& Run) {
  std::string Name = Run.Name.empty() ? std::string("default board") : Run.Name;
  for (const smmsim::KeyOverride& Value : Run.Swept) {
    Name += " " + Value.Path + "=" + Value.ValueText;
  }
  return Name;
}

// The line that starts each run's output when more than one runs.
std::string Frame(const NamedScenario& Run, size_t Index, const Output& Shown) {
  if (Shown.TraceFormat == "text") {
    const std::string Line = "### " + RunName(Run);
    return (Index == 0 ? "" : "\n") + Shown.Colors.Paint(smmsim::TextRole::Frame, Line) + "\n";
  }
  nlohmann::ordered_json Record{{"kind", "scenario"}, {"file", nullptr}};
  if (!Run.Name.empty()) Record["file"] = Run.Name;
  if (!Run.Swept.empty()) {
    Record["sweep"] = nlohmann::ordered_json::object();
    for (const smmsim::KeyOverride& Value : Run.Swept) Record["sweep"][Value.Path] = Value.Value;
  }
  return Jsonl(Record) + "\n";
}

// Every combination of the swept values, the first --sweep outermost; one
// empty combination when nothing is swept. The refusal line of the first bad
// --sweep.
std::variant<std::vector<std::vector<smmsim::KeyOverride>>, std::string> SweepCombinations(
    const std::vector<std::string>& SweepArguments) {
  std::vector<std::vector<smmsim::KeyOverride>> Combinations(1);
  for (const std::string& Argument : SweepArguments) {
    auto Values = smmsim::ParseSweep(Argument);
    if (auto* Refusal = std::get_if<std::string>(&Values)) return *Refusal;
    std::vector<std::vector<smmsim::KeyOverride>> Next;
    for (const auto& Before : Combinations) {
      for (const smmsim::KeyOverride& Value : std::get<std::vector<smmsim::KeyOverride>>(Values)) {
        Next.push_back(Before);
        Next.back().push_back(Value);
      }
    }
    Combinations = std::move(Next);
  }
  return Combinations;
}

// How the output and the error lines name a scenario file.
std::string ScenarioName(const std::string& File) {
  return File.empty() ? "default board" : File == "-" ? "standard input" : File;
}

// Where the data files of File ("": the default board, "-": standard input)
// are found.
std::filesystem::path DataFolder(const std::string& File) {
  return File.empty() || File == "-" ? std::filesystem::path()
                                     : std::filesystem::path(File).parent_path();
}

// A scenario read from File, or its refusal line with the file named.
template <class Read>
std::variant<Read, std::string> Named(const std::string& File,
                                      std::variant<Read, std::string> Got) {
  if (auto* Refusal = std::get_if<std::string>(&Got)) return ScenarioName(File) + ": " + *Refusal;
  return Got;
}

// The scenario of File whose text is Text, with the overrides set; the
// refusal line naming it otherwise.
std::variant<smmsim::Scenario, std::string> ParseNamed(
    const std::string& File, const std::string& Text,
    const std::vector<smmsim::KeyOverride>& Overrides, std::vector<std::string>& Notes) {
  return Named(File, smmsim::ParseScenarioWithOverrides(Text, Overrides, DataFolder(File), &Notes));
}

// The --set options, in order; the refusal line of the first bad one.
std::optional<std::string> ParseSets(const std::vector<std::string>& Arguments,
                                     std::vector<smmsim::KeyOverride>& Sets) {
  for (const std::string& Argument : Arguments) {
    auto One = smmsim::ParseKeyOverride("--set", Argument);
    if (auto* Refusal = std::get_if<std::string>(&One)) return *Refusal;
    Sets.push_back(std::move(std::get<smmsim::KeyOverride>(One)));
  }
  return std::nullopt;
}

std::variant<smmsim::Board::EngineFactory, std::string> ChosenEngine(const std::string& Name,
                                                                     const std::string& Image) {
  smmsim::EngineChoice Choice;
  Choice.Kind = Name == "emulated" ? smmsim::EngineKind::Emulated : smmsim::EngineKind::Native;
  Choice.Image = Image;
  return smmsim::SelectEngine(Choice);
}

// smmsim diff A B: both scenarios read (and refused, exit 2, as a run refuses
// them) before either runs; exit 0 when the runs are the same, 1 when not.
int DiffCommand(const std::string& FileA, const std::string& FileB,
                const std::vector<std::string>& Extra, const CLI::App& App,
                const std::string& TraceFormat, const std::vector<std::string>& SetArguments,
                const std::string& EngineName, const std::string& Image) {
  for (const char* Option : {"--state", "--summary", "--fault-sweep", "--sweep", "--jobs",
                             "--print-default", "--version"}) {
    if (App.count(Option) != 0) {
      std::cerr << "smmsim diff: " << Option
                << " is not an option of diff, which compares two runs' traces and states "
                   "(it takes --trace, --engine, --image and --set)\n";
      return EXIT_REFUSED;
    }
  }
  if (!Extra.empty()) {
    std::cerr << "smmsim diff: expected two scenario files, A and B, got " << Extra.size() + 2
              << " (" << Extra.front() << " is one too many)\n";
    return EXIT_REFUSED;
  }
  if (FileA == "-" && FileB == "-") {
    std::cerr << "smmsim diff: expected at most one of A and B to be - (standard input is read "
                 "once), got both\n";
    return EXIT_REFUSED;
  }
  std::vector<smmsim::KeyOverride> Sets;
  if (auto Refusal = ParseSets(SetArguments, Sets)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  std::vector<smmsim::Scenario> Read;
  std::vector<std::string> Notes;
  for (const std::string& File : {FileA, FileB}) {
    std::string Text;
    if (auto Refusal = smmsim::ReadScenarioText(File, Text)) {
      std::cerr << *Refusal << '\n';
      return EXIT_REFUSED;
    }
    std::vector<std::string> Unused;
    auto One = ParseNamed(File, Text, Sets, Unused);
    if (auto* Refusal = std::get_if<std::string>(&One)) {
      std::cerr << *Refusal << '\n';
      return EXIT_REFUSED;
    }
    for (const std::string& Note : Unused) Notes.push_back(ScenarioName(File) + ": " + Note);
    Read.push_back(std::move(std::get<smmsim::Scenario>(One)));
  }
  auto Engine = ChosenEngine(EngineName, Image);
  if (auto* Refusal = std::get_if<std::string>(&Engine)) {
    std::cerr << "smmsim: " << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  for (const std::string& Note : Notes) std::cerr << "note: " << Note << '\n';
  try {
    const bool Differ =
        smmsim::DiffRuns({ScenarioName(FileA), &Read[0]}, {ScenarioName(FileB), &Read[1]},
                         std::get<smmsim::Board::EngineFactory>(Engine), TraceFormat, std::cout);
    return Differ ? EXIT_DIFFERENT : EXIT_COMPLETED;
  } catch (const std::exception& Error) {
    std::cout.flush();
    std::cerr << "smmsim diff: " << Error.what() << '\n';
    return EXIT_REFUSED;
  }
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

// The whole command: its exit status, with the output written to std::cout.
int Main(int argc, char** argv) {
  CLI::App App{
      "Runs the SMM platform driver on a simulated board and prints every hardware "
      "access and firmware call it makes.",
      "smmsim"};
  std::vector<std::string> ScenarioArguments;
  Output Shown;
  std::string EngineName = "native";
  std::string Image;
  unsigned Jobs = smmsim::AvailableProcessors();
  bool PrintDefault = false;
  bool ShowVersion = false;
  std::vector<std::string> SetArguments, SweepArguments;
  std::string Color = "auto";
  App.add_option("SCENARIO", ScenarioArguments,
                 "Scenario files (JSON, // comments allowed) or folders of them (their *.json, "
                 "in name order); each runs in turn, its output preceded by ### FILE (jsonl: a "
                 "scenario record)");
  App.add_option("--trace", Shown.TraceFormat,
                 "text (for people), jsonl (one JSON record a line) or none")
      ->check(CLI::IsMember({"text", "jsonl", "none"}));
  App.add_option("--color", Color,
                 "auto (the default: colour only when stdout is a terminal and NO_COLOR is unset "
                 "or empty), always or never: violations, writes and event headers in colour in "
                 "the text trace; jsonl and JSON are never coloured")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  App.add_flag("--state", Shown.ShowState,
               "After the last event print the final state (jsonl and none: one state record, "
               "the last line; text: the state, PchSetup and ServerSetupData whole by row)");
  App.add_flag("--summary", Shown.ShowSummary,
               "Per event: accesses, registers touched, polls, the status and why, and the "
               "modelled SMI time (jsonl and none: one summary record before the event's end; "
               "text: a block after it)");
  App.add_option("--engine", EngineName,
                 "native (the driver linked in) or emulated (the firmware image in a CPU emulator)")
      ->check(CLI::IsMember({"native", "emulated"}));
  App.add_option(
      "--image", Image,
      "Firmware image for --engine emulated (default: the installed one, " SMMSIM_INSTALLED_IMAGE
      " from the folder smmsim lies in, where that exists; else the one the build "
      "made)");
  App.add_option("--jobs", Jobs,
                 "Scenarios run at the same time (default: every processor); the output stays "
                 "in argument order")
      ->check(CLI::Range(1u, 4096u));
  App.add_option("--set", SetArguments,
                 "PATH=VALUE: set one key of every scenario (PATH as in the error lines, "
                 "platform.lpc.device_id; VALUE as in a file, 0xA145 or [\"sx-dispatch\"])")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  App.add_option("--sweep", SweepArguments,
                 "PATH=V1,V2,... or PATH=FROM..TO: run every scenario once per value, framed "
                 "like several files (several --sweep: every combination)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  App.add_flag("--version", ShowVersion,
               "Print the version, the revision built from and the SHA-256 of the firmware image "
               "that --engine emulated runs, and exit");
  App.add_flag("--print-default", PrintDefault, "Print the embedded default scenario and exit")
      ->excludes(App.get_option("SCENARIO"));
  App.add_flag("--fault-sweep", Shown.FaultSweep,
               "Run the scenario clean, then once per fallible firmware call it made with that "
               "call failing; one line (jsonl: one fault-run record) per run")
      ->excludes("--state")
      ->excludes("--summary")
      ->excludes("--print-default");
  std::string CaptureOut;
  std::string Sysfs = "/sys";
  CLI::App* Capture = App.add_subcommand(
      "capture",
      "Write a scenario of the machine this runs on: OUT.json, with OUT.lspci (PCI "
      "configuration space from sysfs) and OUT.efivars (the variables the driver reads) beside it");
  Capture->add_option("OUT", CaptureOut, "The scenario file to write (OUT.json)")->required();
  Capture->add_option("--sysfs", Sysfs, "Where sysfs is mounted (default /sys)");
  std::string DiffA, DiffB;
  CLI::App* Diff = App.add_subcommand(
      "diff",
      "Run scenarios A and B and print where they differ: event by event the trace records "
      "that differ (aligned within each event), then the state fields that differ, PchSetup "
      "and ServerSetupData by row. Takes --trace, --engine, --image and --set. Exit 0 the "
      "same, 1 they differ, 2 bad input");
  Diff->add_option("A", DiffA, "The first scenario file (- : standard input)")->required();
  Diff->add_option("B", DiffB, "The second scenario file")->required();
  Diff->fallthrough();  // the run's options, after or before the files
  App.footer(FOOTER);
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == 0) return App.exit(Error);  // --help
    std::cerr << "smmsim: " << Error.what() << " (smmsim --help lists the options)\n";
    return EXIT_REFUSED;
  }

  // An empty argument names no file; left to stand, it would run the default
  // board or the built image as if the argument had been left out.
  const bool EmptyScenario = std::find(ScenarioArguments.begin(), ScenarioArguments.end(), "") !=
                                 ScenarioArguments.end() ||
                             (Diff->parsed() && (DiffA.empty() || DiffB.empty()));
  if (EmptyScenario) {
    std::cerr << "smmsim: SCENARIO: expected a scenario file, a folder or -, got an empty "
                 "argument\n";
    return EXIT_REFUSED;
  }
  if (App.count("--image") > 0 && Image.empty()) {
    std::cerr << "smmsim: --image: expected the path of a firmware image, got an empty argument\n";
    return EXIT_REFUSED;
  }

  if (Shown.TraceFormat == "text") {
    Shown.Colors = smmsim::Palette(
        smmsim::ColorWanted(Color, isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR")));
  }

  if (Capture->parsed()) {
    auto Captured = smmsim::CaptureMachine(CaptureOut, Sysfs);
    if (auto* Refusal = std::get_if<std::string>(&Captured)) {
      std::cerr << *Refusal << '\n';
      return EXIT_REFUSED;
    }
    for (const std::string& Line : std::get<smmsim::CaptureReport>(Captured).Lines) {
      std::cout << "smmsim capture: " << Line << '\n';
    }
    return EXIT_COMPLETED;
  }

  if (Diff->parsed()) {
    return DiffCommand(DiffA, DiffB, ScenarioArguments, App, Shown.TraceFormat, SetArguments,
                       EngineName, Image);
  }

  if (ShowVersion) {
    const std::string ImagePath = Image.empty() ? smmsim::DefaultImage() : Image;
    const std::string Sha = FileSha256(ImagePath);
    std::cout << "smmsim " << SMMSIM_VERSION << "\nrevision " << SMMSIM_REVISION << "\nimage "
              << ImagePath << " sha256 " << (Sha.empty() ? "(not readable)" : Sha) << '\n';
    return EXIT_COMPLETED;
  }

  if (PrintDefault) {
    std::cout << smmsim::DefaultScenarioText();
    return EXIT_COMPLETED;
  }

  // Every scenario is read before anything runs, so that a bad one stops all.
  auto Files = ScenarioFiles(ScenarioArguments);
  if (auto* Refusal = std::get_if<std::string>(&Files)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  std::vector<smmsim::KeyOverride> Sets;
  if (auto Refusal = ParseSets(SetArguments, Sets)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  auto Swept = SweepCombinations(SweepArguments);
  if (auto* Refusal = std::get_if<std::string>(&Swept)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  const auto& Combinations = std::get<std::vector<std::vector<smmsim::KeyOverride>>>(Swept);

  std::vector<NamedScenario> Runs;
  std::vector<std::string> UnusedData;
  const bool Framed = ScenarioArguments.size() > 1 || !SweepArguments.empty() ||
                      std::get<std::vector<std::string>>(Files) != ScenarioArguments;
  std::vector<std::string> Sources = std::get<std::vector<std::string>>(Files);
  if (Sources.empty()) Sources.push_back("");  // the default board
  for (const std::string& File : Sources) {
    std::string Text = File.empty() ? std::string(smmsim::DefaultScenarioText()) : "";
    if (!File.empty()) {
      if (auto Refusal = smmsim::ReadScenarioText(File, Text)) {
        std::cerr << *Refusal << '\n';
        return EXIT_REFUSED;
      }
    }
    const std::string Name = ScenarioName(File);
    // A sweep parses the text and sets the --set keys once, then reads each
    // run with its own swept values set on that parsed form.
    std::optional<smmsim::ScenarioDocument> Document;
    if (!SweepArguments.empty()) {
      auto Made = Named(File, smmsim::ScenarioDocument::Make(Text, Sets, DataFolder(File)));
      if (auto* Refusal = std::get_if<std::string>(&Made)) {
        std::cerr << *Refusal << '\n';
        return EXIT_REFUSED;
      }
      Document.emplace(std::move(std::get<smmsim::ScenarioDocument>(Made)));
    }
    // The runs of a sweep are read on up to --jobs threads; the first
    // refusal in run order is the one shown, as when read one after another.
    std::vector<std::variant<smmsim::Scenario, std::string>> Read(Combinations.size());
    std::vector<std::string> Notes;  // the first run's: the data is the same for all
    if (Document) {
      smmsim::ForEachIndexInThreads(Combinations.size(), Jobs, [&](size_t Index) {
        Read[Index] =
            Named(File, Document->With(Combinations[Index], Index == 0 ? &Notes : nullptr));
      });
    } else {
      Read.front() = ParseNamed(File, Text, Sets, Notes);
    }
    for (size_t Index = 0; Index < Combinations.size(); ++Index) {
      if (auto* Refusal = std::get_if<std::string>(&Read[Index])) {
        std::cerr << *Refusal << '\n';
        return EXIT_REFUSED;
      }
      Runs.push_back(
          {File, std::move(std::get<smmsim::Scenario>(Read[Index])), Combinations[Index]});
    }
    for (const std::string& Note : Notes) UnusedData.push_back(Name + ": " + Note);
  }

  auto Engine = ChosenEngine(EngineName, Image);
  if (auto* Refusal = std::get_if<std::string>(&Engine)) {
    std::cerr << "smmsim: " << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  const auto& Factory = std::get<smmsim::Board::EngineFactory>(Engine);

  // Data files given but not loaded: said before the runs, which go on.
  for (const std::string& Line : UnusedData) std::cerr << "note: " << Line << '\n';

  if (!Framed) return RunOne(Runs.front().Description, Factory, Shown, std::cout, std::cerr);
  std::vector<std::string> Names;
  for (const NamedScenario& Run : Runs) Names.push_back(RunName(Run));
  return smmsim::RunOrdered(
      Names, Jobs,
      [&](size_t Index, std::ostream& Out, std::ostream& Err) {
        Out << Frame(Runs[Index], Index, Shown);
        return RunOne(Runs[Index].Description, Factory, Shown, Out, Err, Names[Index]);
      },
      std::cout, std::cerr);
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
