// smmsim [SCENARIO...]: the runs the arguments name, one printed as it is,
// several framed.
#include <iostream>
#include <string>
#include <utility>

#include "smmsim/commands/CommandLine.h"
#include "smmsim/running/OrderedRuns.h"
#include "smmsim/running/SweepNotes.h"

namespace smmsim::command {

using smmsim::EXIT_REFUSED;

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
  if (!Framed) {
    return smmsim::RunOne(std::move(Runs.Read(0).Description), Factory, Shown, std::cout,
                          std::cerr);
  }
  auto NameOf = [&Runs](size_t Index) { return smmsim::RunName(Runs.Which(Index)); };
  // The runs of a sweep share their board: a note every one of them makes is
  // said once.
  smmsim::SweepNotes Notes(Sweeping ? Runs.Size() : 0, NameOf, std::cerr);
  const int Status = smmsim::RunOrdered(
      Runs.Size(), NameOf, Set.Jobs,
      [&](size_t Index, std::ostream& Out, std::ostream& Err) {
        smmsim::NamedScenario Run = Runs.Read(Index);
        Out << smmsim::Frame(Run, Index, Shown);
        const std::string Name = smmsim::RunName(Run);
        return smmsim::RunOne(std::move(Run.Description), Factory, Shown, Out, Err, Name);
      },
      std::cout, Notes);
  Notes.Finish();
  return Status;
}

}  // namespace smmsim::command
