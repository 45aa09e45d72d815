#include "smmsim/running/RunList.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "smmsim/input/DefaultScenario.h"
#include "smmsim/input/ScenarioReader.h"
#include "smmsim/running/OrderedRuns.h"

namespace smmsim {

namespace {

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

}  // namespace

std::string ScenarioName(const std::string& File) {
  return File.empty() ? "default board" : File == "-" ? "standard input" : File;
}

std::string RunName(const NamedScenario& Run) {
  std::string Name = Run.Name.empty() ? std::string("default board") : Run.Name;
  for (const KeyOverride& Value : Run.Swept) {
    Name += " " + Value.Path + "=" + Value.ValueText;
  }
  return Name;
}

std::variant<std::vector<std::string>, std::string> ScenarioFilesNamed(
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

std::optional<std::string> ParseSets(const std::vector<std::string>& Arguments,
                                     std::vector<KeyOverride>& Sets) {
  for (const std::string& Argument : Arguments) {
    auto One = ParseKeyOverride("--set", Argument);
    if (auto* Refusal = std::get_if<std::string>(&One)) return *Refusal;
    Sets.push_back(std::move(std::get<KeyOverride>(One)));
  }
  return std::nullopt;
}

std::variant<SweepCombinations, std::string> SweepCombinationsOf(
    const std::vector<std::string>& SweepArguments) {
  std::vector<SweepValues> Sweeps;
  for (const std::string& Argument : SweepArguments) {
    auto Values = ParseSweep(Argument);
    if (auto* Refusal = std::get_if<std::string>(&Values)) return *Refusal;
    Sweeps.push_back(std::move(std::get<SweepValues>(Values)));
  }
  return SweepCombinations(std::move(Sweeps));
}

std::optional<std::string> ReadRuns(const std::string& File, const RunReading& How,
                                    std::vector<NamedScenario>& Runs,
                                    std::vector<std::string>& Notes) {
  std::string Text = File.empty() ? std::string(DefaultScenarioText()) : "";
  if (!File.empty()) {
    if (auto Refusal = ReadScenarioText(File, Text)) return Refusal;
  }
  // A sweep parses the text and sets the --set keys once, then reads each
  // run with its own swept values set on that parsed form.
  std::optional<ScenarioDocument> Document;
  if (How.Swept) {
    auto Made = Named(File, ScenarioDocument::Make(Text, How.Sets, DataFolder(File)));
    if (auto* Refusal = std::get_if<std::string>(&Made)) return *Refusal;
    Document.emplace(std::move(std::get<ScenarioDocument>(Made)));
  }
  // The runs of a sweep are read on up to Jobs threads; the first refusal
  // in run order is the one shown, as when read one after another.
  const auto& Combinations = How.Combinations;
  std::vector<std::variant<Scenario, std::string>> Read(Combinations.size());
  std::vector<std::string> Unused;  // the first run's: the data is the same for all
  if (Document) {
    ForEachIndexInThreads(Combinations.size(), How.Jobs, [&](size_t Index) {
      Read[Index] =
          Named(File, Document->With(Combinations[Index], Index == 0 ? &Unused : nullptr));
    });
  } else {
    Read.front() =
        Named(File, ParseScenarioWithOverrides(Text, How.Sets, DataFolder(File), &Unused));
  }
  for (size_t Index = 0; Index < Combinations.size(); ++Index) {
    if (auto* Refusal = std::get_if<std::string>(&Read[Index])) return *Refusal;
    Runs.push_back({File, std::move(std::get<Scenario>(Read[Index])), Combinations[Index]});
  }
  for (const std::string& Note : Unused) Notes.push_back(ScenarioName(File) + ": " + Note);
  return std::nullopt;
}

std::optional<std::string> RunList::Add(const std::string& Name, std::vector<std::string>& Notes) {
  std::string Text = Name.empty() ? std::string(DefaultScenarioText()) : "";
  if (!Name.empty()) {
    if (auto Refusal = ReadScenarioText(Name, Text)) return Refusal;
  }
  File Made{Name, std::nullopt, std::nullopt};
  std::vector<std::string> Unused;  // the first run's: the data is the same for all
  if (Swept) {
    // A sweep parses the text and sets the --set keys once, then reads each
    // run with its own swept values set on that parsed form.
    auto Parsed = Named(Name, ScenarioDocument::Make(Text, Sets, DataFolder(Name)));
    if (auto* Refusal = std::get_if<std::string>(&Parsed)) return *Refusal;
    Made.Document.emplace(std::move(std::get<ScenarioDocument>(Parsed)));
    // Read on up to Jobs threads, keeping only whether each was refused; the
    // first refusal in run order is the one shown, as when read one after
    // another.
    std::mutex Lock;
    size_t FirstRefused = Combinations.Size();
    std::string Refusal;
    // The first run also collects the notes; the others are only checked.
    ForEachIndexInThreads(Combinations.Size(), Jobs, [&](size_t Index) {
      const std::vector<KeyOverride> Keys = Combinations.At(Index);
      std::optional<std::string> Why;
      if (Index == 0) {
        auto One = Made.Document->With(Keys, &Unused);
        if (auto* Refused = std::get_if<std::string>(&One)) Why = std::move(*Refused);
      } else {
        Why = Made.Document->Refusal(Keys);
      }
      if (Why) {
        const std::lock_guard<std::mutex> Held(Lock);
        if (Index < FirstRefused) {
          FirstRefused = Index;
          Refusal = ScenarioName(Name) + ": " + *Why;
        }
      }
    });
    if (FirstRefused < Combinations.Size()) return Refusal;
  } else {
    auto One = Named(Name, ParseScenarioWithOverrides(Text, Sets, DataFolder(Name), &Unused));
    if (auto* Refusal = std::get_if<std::string>(&One)) return *Refusal;
    Made.Whole.emplace(std::move(std::get<Scenario>(One)));
  }
  Files.push_back(std::move(Made));
  for (const std::string& Note : Unused) Notes.push_back(ScenarioName(Name) + ": " + Note);
  return std::nullopt;
}

NamedScenario RunList::Which(size_t Index) const {
  const size_t PerFile = Combinations.Size();
  return {Files[Index / PerFile].Name, {}, Combinations.At(Index % PerFile)};
}

NamedScenario RunList::Read(size_t Index) const {
  const size_t PerFile = Combinations.Size();
  const File& From = Files[Index / PerFile];
  std::vector<KeyOverride> Swept = Combinations.At(Index % PerFile);
  // A sweep's run was read without a refusal before anything ran: it reads
  // the same now.
  Scenario Description = From.Whole ? *From.Whole : From.Document->Checked(Swept);
  return {From.Name, std::move(Description), std::move(Swept)};
}

}  // namespace smmsim
