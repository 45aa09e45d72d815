#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench/BenchBoards.h"
#include "sim/Board.h"
#include "sim/PhysicalMemory.h"
#include "sim/emulated/EmulatedEngine.h"
#include "sim/emulated/Machine.h"

namespace {

using smmbench::DefaultBoard;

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

// The emulated engine's start-up: the image read, laid out and mapped, the
// processor made and hooked; what a process pays once before its first run.
void EmulatedStartUp(benchmark::State& State) {
  for (auto _ : State) {
    std::string Error;
    std::unique_ptr<smmsim::emulated::Machine> Made =
        smmsim::emulated::Machine::Create(smmsim::emulated::DefaultImagePath(), Error);
    if (!Made) {
      State.SkipWithError(Error.c_str());
      return;
    }
    benchmark::DoNotOptimize(Made.get());
  }
}

BENCHMARK(EmulatedStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();

// A native run on the default board, and then the stores no such run can
// avoid, made as two plain memsets on the grant that run left behind: the
// fresh board's fill pattern over the 10 MiB and the driver's zero fill. Both
// are timed in turn in one loop, so that on a shared machine they see the same
// load; "run_per_stores" is the one figure to compare across loads.
void DefaultBoardAgainstItsStores(benchmark::State& State) {
  using Clock = std::chrono::steady_clock;
  const smmsim::Scenario Board = DefaultBoard(true);
  Clock::duration RunTime{}, StoresTime{};
  for (auto _ : State) {
    const Clock::time_point Start = Clock::now();
    std::optional<smmsim::Board> Machine(std::in_place, Board);
    Machine->Run();
    benchmark::DoNotOptimize(Machine->Trace().size());
    const Clock::time_point Ran = Clock::now();
    for (const smmsim::MemoryRegion& Region : Machine->Memory().Regions()) {
      if (Region.kind != smmsim::MemoryRegion::Kind::Granted) continue;
      std::memset(Region.host, smmsim::MEMORY_FILL_PATTERN, Region.size);
      benchmark::ClobberMemory();
      std::memset(Region.host, 0, Region.size);
      benchmark::ClobberMemory();
    }
    const Clock::time_point Stored = Clock::now();
    Machine.reset();
    RunTime += (Ran - Start) + (Clock::now() - Stored);
    StoresTime += Stored - Ran;
  }
  using Micro = std::chrono::duration<double, std::micro>;
  const double Runs = static_cast<double>(State.iterations());
  State.counters["run_us"] = Micro(RunTime).count() / Runs;
  State.counters["stores_us"] = Micro(StoresTime).count() / Runs;
  State.counters["run_per_stores"] =
      static_cast<double>(RunTime.count()) / static_cast<double>(StoresTime.count());
}

BENCHMARK(DefaultBoardAgainstItsStores)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor the runs are measured against: a plain copy of 64 KiB, a fixed
// job that the driver's code does not change, so that runs/s divided by
// copies/s compares across machines and loads. Both buffers start on a page:
// where the heap put them, a copy between buffers whose distance is not a
// multiple of the cache line took up to 17 times as long.
void FloorCopy64KiB(benchmark::State& State) {
  constexpr size_t BYTES = 64 * 1024;
  constexpr size_t ALIGNMENT = 4096;
  struct Free {
    void operator()(unsigned char* Block) const { std::free(Block); }
  };
  auto Aligned = [] {
    return std::unique_ptr<unsigned char, Free>(
        static_cast<unsigned char*>(std::aligned_alloc(ALIGNMENT, BYTES)));
  };
  const auto From = Aligned();
  const auto To = Aligned();
  std::memset(From.get(), 0x5A, BYTES);
  std::memset(To.get(), 0, BYTES);
  for (auto _ : State) {
    std::memcpy(To.get(), From.get(), BYTES);
    benchmark::DoNotOptimize(To.get());
    benchmark::ClobberMemory();
  }
  State.counters["copies_per_second"] =
      benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(FloorCopy64KiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
