// The command line's sweeps, run as a user runs them (a child process, its
// output read through a pipe), each beside what it is measured against in the
// same loop: the same runs in this process, the same sweep on one worker, or
// the stores its runs make as plain memsets on as many cores at once.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchBoards.h"
#include "sim/Board.h"

namespace {

using Clock = std::chrono::steady_clock;
using Micro = std::chrono::duration<double, std::micro>;

// The default board without its SMRAM HOB and grant, as a --set.
constexpr const char* WITHOUT_THE_GRANT =
    R"(firmware.hobs=[{"resource":{"type":0,"start":"0x100000","length":"0x7FF00000"}}])";

struct Finished {
  uint64_t bytes = 0;     // of standard output
  uint64_t peak_kib = 0;  // the largest resident set of the process and its workers
  Clock::duration wall{};
  double cpu_seconds = 0;  // user and system time of the process and its workers
  int status = -1;
};

double ThreadCpuSeconds() {
  timespec Now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) / 1e9;
}

// Runs smmsim with Arguments, its standard output counted and dropped.
Finished RunSmmsim(const std::vector<std::string>& Arguments) {
  Finished Result;
  int Ends[2];
  if (pipe(Ends) != 0) return Result;
  const Clock::time_point Start = Clock::now();
  const pid_t Pid = fork();
  if (Pid == 0) {
    dup2(Ends[1], STDOUT_FILENO);
    close(Ends[0]);
    close(Ends[1]);
    std::vector<char*> Argv;
    // SMM_BENCH_SMMSIM names another build's smmsim, to set one tree's
    // sweeps beside another's in one run.
    const char* Other = std::getenv("SMM_BENCH_SMMSIM");
    std::string Program = Other != nullptr && *Other != '\0' ? Other : SMMSIM_BINARY;
    Argv.push_back(Program.data());
    std::vector<std::string> Kept = Arguments;
    for (std::string& Argument : Kept) Argv.push_back(Argument.data());
    Argv.push_back(nullptr);
    execv(Program.c_str(), Argv.data());
    _exit(127);
  }
  close(Ends[1]);
  std::vector<char> Chunk(1 << 20);
  for (ssize_t Got; (Got = read(Ends[0], Chunk.data(), Chunk.size())) != 0;) {
    if (Got > 0) Result.bytes += static_cast<uint64_t>(Got);
  }
  close(Ends[0]);
  int Status = 0;
  rusage Usage{};
  wait4(Pid, &Status, 0, &Usage);
  Result.wall = Clock::now() - Start;
  Result.peak_kib = static_cast<uint64_t>(Usage.ru_maxrss);
  for (const timeval& Spent : {Usage.ru_utime, Usage.ru_stime}) {
    Result.cpu_seconds +=
        static_cast<double>(Spent.tv_sec) + static_cast<double>(Spent.tv_usec) / 1e6;
  }
  Result.status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

std::vector<std::string> Sweep(uint64_t Values, unsigned Jobs, bool WithGrant,
                               std::vector<std::string> Shown) {
  char Last[24];
  std::snprintf(Last, sizeof Last, "0x%llX", static_cast<unsigned long long>(Values - 1));
  std::vector<std::string> Arguments = {"--sweep",
                                        std::string("platform.lpc.device_id=0x0..") + Last,
                                        "--jobs", std::to_string(Jobs)};
  if (!WithGrant) {
    Arguments.push_back("--set");
    Arguments.push_back(WITHOUT_THE_GRANT);
  }
  Arguments.insert(Arguments.end(), Shown.begin(), Shown.end());
  return Arguments;
}

// Arg: 0 --trace none, 1 --trace none --state, 2 --trace none --summary,
// 3 --trace jsonl. A sweep of 8,192 runs on one worker, then as many runs of
// the same board in this process (start-up and S5, trace kept); "per_run" is
// the sweep's time per run over the in-process run's.
void SweepAgainstInProcessRun(benchmark::State& State) {
  // Enough runs that the process's start-up (some 3 ms) is not a per-run cost.
  constexpr uint64_t VALUES = 8192;
  static const std::vector<std::string> SHOWN[] = {{"--trace", "none"},
                                                   {"--trace", "none", "--state"},
                                                   {"--trace", "none", "--summary"},
                                                   {"--trace", "jsonl"}};
  const std::vector<std::string> Arguments =
      Sweep(VALUES, 1, false, SHOWN[static_cast<size_t>(State.range(0))]);
  const smmsim::Scenario Board = smmbench::DefaultBoard(false);
  Clock::duration SweepTime{}, InProcessTime{};
  double SweepCpu = 0, InProcessCpu = 0;
  uint64_t Bytes = 0;
  for (auto _ : State) {
    const Finished Swept = RunSmmsim(Arguments);
    if (Swept.status != 0) {
      State.SkipWithError("the sweep failed");
      return;
    }
    SweepTime += Swept.wall;
    SweepCpu += Swept.cpu_seconds;
    Bytes += Swept.bytes;
    const Clock::time_point Start = Clock::now();
    const double CpuStart = ThreadCpuSeconds();
    for (uint64_t Run = 0; Run < VALUES; ++Run) {
      smmsim::Board Machine(Board);
      Machine.Run();
      benchmark::DoNotOptimize(Machine.Trace().size());
    }
    InProcessCpu += ThreadCpuSeconds() - CpuStart;
    InProcessTime += Clock::now() - Start;
  }
  const double Runs = static_cast<double>(State.iterations() * VALUES);
  State.counters["sweep_us_per_run"] = Micro(SweepTime).count() / Runs;
  State.counters["in_process_us_per_run"] = Micro(InProcessTime).count() / Runs;
  State.counters["per_run"] =
      static_cast<double>(SweepTime.count()) / static_cast<double>(InProcessTime.count());
  // The same in processor time, which a loaded machine does not stretch.
  State.counters["per_run_cpu"] = SweepCpu / InProcessCpu;
  State.counters["output_MB_per_s"] =
      static_cast<double>(Bytes) / 1e6 / std::chrono::duration<double>(SweepTime).count();
  State.counters["output_MB_per_cpu_s"] = static_cast<double>(Bytes) / 1e6 / SweepCpu;
}

BENCHMARK(SweepAgainstInProcessRun)
    ->ArgName("shown")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: values, jobs. The peak resident memory of a sweep (its process and
// workers), which must not grow with the number of values.
void SweepPeakMemory(benchmark::State& State) {
  const std::vector<std::string> Arguments =
      Sweep(static_cast<uint64_t>(State.range(0)), static_cast<unsigned>(State.range(1)), false,
            {"--trace", "none", "--state"});
  uint64_t Peak = 0;
  for (auto _ : State) {
    const Finished Swept = RunSmmsim(Arguments);
    if (Swept.status != 0) {
      State.SkipWithError("the sweep failed");
      return;
    }
    Peak = std::max(Peak, Swept.peak_kib);
  }
  State.counters["peak_rss_KiB"] = static_cast<double>(Peak);
}

BENCHMARK(SweepPeakMemory)
    ->ArgNames({"values", "jobs"})
    ->Args({1024, 1})
    ->Args({65536, 1})
    ->Args({1024, 6})
    ->Args({65536, 6})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: jobs, 0 without / 1 with the grant (and --state, which reads it back).
// The sweep on one worker and then on Jobs, in turn; "speed_up" is the first's
// time over the second's. Pin the benchmark to Jobs free cores (taskset).
void SweepOnJobs(benchmark::State& State) {
  const unsigned Jobs = static_cast<unsigned>(State.range(0));
  const bool WithGrant = State.range(1) != 0;
  // Long enough to show the rate a sweep keeps up: what it pays once (the
  // process's start-up, and at --jobs 6 the threads that check every value
  // and the six forks, some 9 ms in all) is a tenth of a 16,384-value sweep
  // on six workers and a fortieth of this one.
  const uint64_t Values = WithGrant ? 256 : 65536;
  const std::vector<std::string> Shown =
      WithGrant ? std::vector<std::string>{"--trace", "none", "--state"}
                : std::vector<std::string>{"--trace", "none"};
  Clock::duration One{}, Many{};
  double OneCpu = 0, ManyCpu = 0;
  for (auto _ : State) {
    const Finished Alone = RunSmmsim(Sweep(Values, 1, WithGrant, Shown));
    const Finished Shared = RunSmmsim(Sweep(Values, Jobs, WithGrant, Shown));
    if (Alone.status != 0 || Shared.status != 0) {
      State.SkipWithError("the sweep failed");
      return;
    }
    One += Alone.wall;
    Many += Shared.wall;
    OneCpu += Alone.cpu_seconds;
    ManyCpu += Shared.cpu_seconds;
  }
  const double Runs = static_cast<double>(State.iterations() * Values);
  State.counters["runs_per_s_one"] = Runs / std::chrono::duration<double>(One).count();
  State.counters["runs_per_s_jobs"] = Runs / std::chrono::duration<double>(Many).count();
  State.counters["speed_up"] = static_cast<double>(One.count()) / static_cast<double>(Many.count());
  // Processor time per run on Jobs workers over that on one: what the
  // workers and the parent spend beyond the runs themselves.
  State.counters["cpu_per_run_ratio"] = ManyCpu / OneCpu;
}

BENCHMARK(SweepOnJobs)
    ->ArgNames({"jobs", "grant"})
    ->Args({6, 0})
    ->Args({6, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Arg: threads. The stores of a run on the default board (the 10 MiB grant
// filled, then zeroed) and the read of it that --state makes, on each of
// Threads threads at once, each on its own memory: the most that memory
// bandwidth lets that many workers do. "per_thread" is runs/s of one thread.
void StoresOnCoresAtOnce(benchmark::State& State) {
  constexpr size_t GRANT_BYTES = 10 << 20;
  constexpr int ROUNDS = 16;
  const unsigned Threads = static_cast<unsigned>(State.range(0));
  std::vector<std::unique_ptr<unsigned char[]>> Memory;
  for (unsigned T = 0; T < Threads; ++T) {
    Memory.emplace_back(new unsigned char[GRANT_BYTES]);
    std::memset(Memory.back().get(), 0, GRANT_BYTES);
  }
  Clock::duration Spent{};
  for (auto _ : State) {
    const Clock::time_point Start = Clock::now();
    std::vector<std::thread> Running;
    for (unsigned T = 0; T < Threads; ++T) {
      Running.emplace_back([Block = Memory[T].get()] {
        for (int Round = 0; Round < ROUNDS; ++Round) {
          std::memset(Block, 0xAF, GRANT_BYTES);
          benchmark::ClobberMemory();
          std::memset(Block, 0, GRANT_BYTES);
          benchmark::ClobberMemory();
          // The read-back of --state: the region checked to be all zero,
          // as the board checks it.
          benchmark::DoNotOptimize(Block[0] == 0 &&
                                   std::memcmp(Block, Block + 1, GRANT_BYTES - 1) == 0);
        }
      });
    }
    for (std::thread& Thread : Running) Thread.join();
    Spent += Clock::now() - Start;
  }
  const double Seconds = std::chrono::duration<double>(Spent).count();
  const double Runs = static_cast<double>(State.iterations() * ROUNDS * Threads);
  State.counters["runs_per_s"] = Runs / Seconds;
  State.counters["per_thread"] = Runs / Seconds / Threads;
}

BENCHMARK(StoresOnCoresAtOnce)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
