#include <benchmark/benchmark.h>

#include <algorithm>
#include <variant>

#include "sim/Board.h"
#include "sim/emulated/EmulatedEngine.h"
#include "smmsim/DefaultScenario.h"
#include "smmsim/ScenarioReader.h"

namespace {

smmsim::Scenario DefaultBoard(bool WithSmramHob) {
  smmsim::Scenario Board =
      std::get<smmsim::Scenario>(smmsim::ParseScenario(smmsim::DefaultScenarioText()));
  if (!WithSmramHob) {
    auto& Hobs = Board.firmware.hobs;
    Hobs.erase(std::remove_if(Hobs.begin(), Hobs.end(),
                              [](const smmsim::HobConfig& Hob) {
                                return Hob.kind == smmsim::HobConfig::Kind::Smram;
                              }),
               Hobs.end());
  }
  return Board;
}

// Args: 0 native / 1 emulated; 0 without / 1 with the SMRAM HOB.
void StartUpAndEvents(benchmark::State& State) {
  const bool Emulated = State.range(0) != 0;
  const smmsim::Scenario Board = DefaultBoard(State.range(1) != 0);
  smmsim::Board::EngineFactory Factory;
  if (Emulated) {
    auto Made = smmsim::emulated::EmulatedEngineFactory(smmsim::emulated::DefaultImagePath());
    if (auto* Error = std::get_if<std::string>(&Made)) {
      State.SkipWithError(Error->c_str());
      return;
    }
    Factory = std::get<smmsim::Board::EngineFactory>(Made);
  }
  for (auto _ : State) {
    smmsim::Board Machine(Board, Factory);
    Machine.Run();
    benchmark::DoNotOptimize(Machine.Trace().size());
  }
  State.counters["runs_per_second"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(StartUpAndEvents)
    ->ArgNames({"emulated", "smram_hob"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
