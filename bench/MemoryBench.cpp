// The board's memory between runs: a 10 MiB grant taken back from the last
// board and refilled, against a plain memset of the same 10 MiB in the same
// process, the floor any refill has to pay. And the stores a run on the
// default board cannot avoid, made as plain memsets on a grant mapped as the
// board maps it: the fresh board's fill and the driver's own zero fill.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "platform/Uefi.h"
#include "sim/PhysicalMemory.h"

namespace {

constexpr uint64_t GRANT_PAGES = 0xA00;  // the driver's grant on the default board
constexpr uint64_t GRANT_BYTES = GRANT_PAGES * EFI_PAGE_SIZE;

void GrantRefilled(benchmark::State& State) {
  for (auto _ : State) {
    smmsim::PhysicalMemory Memory;
    const smmsim::MemoryRegion* Grant = Memory.Grant(GRANT_PAGES, smmsim::MAX_ADDRESS_BELOW_4G);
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

// Arg: the bytes filled, then zeroed, at a time. 10 MiB: the fresh board's
// fill and then the driver's zero fill, each over the whole grant, as a run
// does them. 2 MiB: each huge page filled and then zeroed while it is still in
// the cache, the most that filling a page only when the driver first touches
// it could save.
void FillThenZeroFill(benchmark::State& State) {
  const uint64_t Step = static_cast<uint64_t>(State.range(0));
  smmsim::PhysicalMemory Memory;
  uint8_t* Host = Memory.Grant(GRANT_PAGES, smmsim::MAX_ADDRESS_BELOW_4G)->host;
  for (auto _ : State) {
    for (uint64_t Offset = 0; Offset < GRANT_BYTES; Offset += Step) {
      std::memset(Host + Offset, smmsim::MEMORY_FILL_PATTERN, Step);
      benchmark::ClobberMemory();
      std::memset(Host + Offset, 0, Step);
      benchmark::ClobberMemory();
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * 2 * GRANT_BYTES));
}

// The driver's zero fill alone on the same memory: what a run would take if
// the fresh board's fill cost nothing.
void ZeroFillAlone(benchmark::State& State) {
  smmsim::PhysicalMemory Memory;
  uint8_t* Host = Memory.Grant(GRANT_PAGES, smmsim::MAX_ADDRESS_BELOW_4G)->host;
  for (auto _ : State) {
    std::memset(Host, 0, GRANT_BYTES);
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * GRANT_BYTES));
}

BENCHMARK(PlainMemset)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(GrantRefilled)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(FillThenZeroFill)
    ->ArgName("bytes_at_a_time")
    ->Arg(GRANT_BYTES)
    ->Arg(0x200000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(ZeroFillAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
