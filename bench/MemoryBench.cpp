// The board's memory between runs: a 10 MiB grant taken back from the last
// board and refilled, against a plain memset of the same 10 MiB in the same
// process, the floor any refill has to pay.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstring>

#include "sim/PhysicalMemory.h"

namespace {

constexpr uint64_t GRANT_PAGES = 0xA00;  // the driver's grant on the default board
constexpr uint64_t GRANT_BYTES = GRANT_PAGES * 0x1000;

void GrantRefilled(benchmark::State& State) {
  for (auto _ : State) {
    smmsim::PhysicalMemory Memory;
    const smmsim::MemoryRegion* Grant = Memory.Grant(GRANT_PAGES, 0xFFFFFFFF);
    benchmark::DoNotOptimize(Grant->host);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * GRANT_BYTES));
}

void PlainMemset(benchmark::State& State) {
  void* Host =
      mmap(nullptr, GRANT_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Host == MAP_FAILED) {
    State.SkipWithError("no memory");
    return;
  }
  for (auto _ : State) {
    std::memset(Host, smmsim::MEMORY_FILL_PATTERN, GRANT_BYTES);
    benchmark::DoNotOptimize(Host);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * GRANT_BYTES));
  munmap(Host, GRANT_BYTES);
}

BENCHMARK(PlainMemset)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GrantRefilled)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
