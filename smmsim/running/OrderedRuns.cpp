#include "smmsim/running/OrderedRuns.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace smmsim {
namespace {

// What a worker sends back for each job it ran, followed by the job's
// standard output and standard error.
struct ResultHeader {
  uint64_t Index;
  uint64_t OutSize;
  uint64_t ErrSize;
  int64_t Status;
};

struct JobResult {
  int Status = 0;
  std::string Out;
  std::string Err;
};

constexpr int STATUS_STOPPED = 2;

bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Written = write(Fd, Data, Size);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return false;
    Data += Written;
    Size -= static_cast<size_t>(Written);
  }
  return true;
}

int RunGuardedJob(const OrderedJob& Job, size_t Index, std::ostream& Out, std::ostream& Err) {
  try {
    return Job(Index, Out, Err);
  } catch (const std::exception& Error) {
    Err << "smmsim: the run stopped: " << Error.what() << '\n';
    return STATUS_STOPPED;
  }
}

// A worker: takes the next job number from the shared counter until none is
// left, and sends each job's result whole through its pipe.
[[noreturn]] void Work(std::atomic<uint64_t>& Next, size_t Count, const OrderedJob& Job, int Fd) {
  for (;;) {
    const uint64_t Index = Next.fetch_add(1);
    if (Index >= Count) break;
    std::ostringstream Out, Err;
    const int Status = RunGuardedJob(Job, Index, Out, Err);
    const std::string OutText = Out.str(), ErrText = Err.str();
    const ResultHeader Header{Index, OutText.size(), ErrText.size(), Status};
    if (!WriteAll(Fd, reinterpret_cast<const char*>(&Header), sizeof Header) ||
        !WriteAll(Fd, OutText.data(), OutText.size()) ||
        !WriteAll(Fd, ErrText.data(), ErrText.size())) {
      break;  // the parent is gone
    }
  }
  _exit(0);  // leave the parent's buffers and static objects alone
}

// The bytes read from one worker, cut into results as they complete.
struct WorkerPipe {
  pid_t Pid = -1;
  int Fd = -1;
  std::string Pending;

  void TakeResults(std::map<size_t, JobResult>& Done) {
    size_t At = 0;
    while (Pending.size() - At >= sizeof(ResultHeader)) {
      ResultHeader Header;
      std::memcpy(&Header, Pending.data() + At, sizeof Header);
      const size_t Body = Header.OutSize + Header.ErrSize;
      if (Pending.size() - At - sizeof Header < Body) break;
      const char* Start = Pending.data() + At + sizeof Header;
      Done[Header.Index] = {static_cast<int>(Header.Status), std::string(Start, Header.OutSize),
                            std::string(Start + Header.OutSize, Header.ErrSize)};
      At += sizeof Header + Body;
    }
    Pending.erase(0, At);
  }
};

int RunInThisProcess(size_t Count, const OrderedJob& Job, std::ostream& Out, std::ostream& Err) {
  int Worst = 0;
  for (size_t Index = 0; Index < Count; ++Index) {
    Worst = std::max(Worst, RunGuardedJob(Job, Index, Out, Err));
    Out.flush();
    Err.flush();
  }
  return Worst;
}

}  // namespace

void ForEachIndexInThreads(size_t Count, unsigned Threads,
                           const std::function<void(size_t Index)>& Job) {
  std::atomic<size_t> Next{0};
  auto Take = [&Next, Count, &Job] {
    for (size_t Index = Next.fetch_add(1); Index < Count; Index = Next.fetch_add(1)) Job(Index);
  };
  std::vector<std::thread> Started;
  const size_t Wanted = std::min<size_t>(Threads, Count);
  for (size_t T = 1; T < Wanted; ++T) {
    try {
      Started.emplace_back(Take);
    } catch (const std::system_error&) {
      break;  // the threads started so far and this one share the indices
    }
  }
  Take();
  for (std::thread& Thread : Started) Thread.join();
}

unsigned AvailableProcessors() {
  cpu_set_t Set;
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) return std::max(1, CPU_COUNT(&Set));
  return 1;
}

namespace {

// Starts up to Workers processes, each taking jobs from Next until none is
// left; the pipes of those that started.
std::vector<WorkerPipe> StartWorkers(std::atomic<uint64_t>& Next, size_t Count,
                                     const OrderedJob& Job, unsigned Workers) {
  std::vector<WorkerPipe> Pipes;
  for (unsigned W = 0; W < Workers; ++W) {
    int Ends[2];
    if (pipe(Ends) != 0) break;
    const pid_t Pid = fork();
    if (Pid == 0) {
      close(Ends[0]);
      for (const WorkerPipe& Other : Pipes) close(Other.Fd);
      Work(Next, Count, Job, Ends[1]);
    }
    close(Ends[1]);
    if (Pid < 0) {
      close(Ends[0]);
      break;
    }
    Pipes.push_back({Pid, Ends[0], {}});
  }
  return Pipes;
}

// Reads the workers' results into Done as they come, calling PrintReady after
// each read, until every pipe has closed; then reaps the workers.
void TakeAllResults(std::vector<WorkerPipe>& Pipes, std::map<size_t, JobResult>& Done,
                    const std::function<void()>& PrintReady) {
  std::vector<pollfd> Polled;
  for (;;) {
    Polled.clear();
    for (const WorkerPipe& P : Pipes) {
      if (P.Fd >= 0) Polled.push_back({P.Fd, POLLIN, 0});
    }
    if (Polled.empty()) break;
    if (poll(Polled.data(), Polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (WorkerPipe& P : Pipes) {
      if (P.Fd < 0) continue;
      const auto Entry = std::find_if(Polled.begin(), Polled.end(),
                                      [&P](const pollfd& F) { return F.fd == P.Fd; });
      if (Entry == Polled.end() || Entry->revents == 0) continue;
      char Chunk[1 << 16];
      const ssize_t Got = read(P.Fd, Chunk, sizeof Chunk);
      if (Got < 0 && errno == EINTR) continue;
      if (Got <= 0) {
        close(P.Fd);
        P.Fd = -1;
        continue;
      }
      P.Pending.append(Chunk, static_cast<size_t>(Got));
      P.TakeResults(Done);
    }
    PrintReady();
  }
  for (WorkerPipe& P : Pipes) {
    if (P.Fd >= 0) close(P.Fd);
    int Status = 0;
    while (waitpid(P.Pid, &Status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

int RunOrdered(const std::vector<std::string>& Names, unsigned Workers, const OrderedJob& Job,
               std::ostream& Out, std::ostream& Err) {
  const size_t Count = Names.size();
  Workers = static_cast<unsigned>(std::min<size_t>(Workers, Count));
  if (Workers <= 1) return RunInThisProcess(Count, Job, Out, Err);

  void* Shared = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (Shared == MAP_FAILED) return RunInThisProcess(Count, Job, Out, Err);
  auto* Next = new (Shared) std::atomic<uint64_t>(0);

  // Nothing buffered may be written twice, once by each process.
  Out.flush();
  Err.flush();
  std::cout.flush();
  std::cerr.flush();

  std::vector<WorkerPipe> Pipes = StartWorkers(*Next, Count, Job, Workers);
  if (Pipes.empty()) {
    munmap(Shared, sizeof(std::atomic<uint64_t>));
    return RunInThisProcess(Count, Job, Out, Err);
  }

  std::map<size_t, JobResult> Done;
  size_t Printed = 0;
  int Worst = 0;
  auto PrintReady = [&] {
    for (auto It = Done.find(Printed); It != Done.end(); It = Done.find(Printed)) {
      Out << It->second.Out;
      Out.flush();
      Err << It->second.Err;
      Err.flush();
      Worst = std::max(Worst, It->second.Status);
      Done.erase(It);
      ++Printed;
    }
  };

  TakeAllResults(Pipes, Done, PrintReady);
  munmap(Shared, sizeof(std::atomic<uint64_t>));

  // A job whose worker died before it sent the result, or that no worker
  // took because every worker died, stopped.
  for (size_t Index = Printed; Index < Count; ++Index) {
    if (Done.count(Index) == 0) {
      Done[Index] = {STATUS_STOPPED, "",
                     "smmsim: " + Names[Index] +
                         ": the run stopped: its worker process ended before it finished\n"};
    }
  }
  PrintReady();
  return Worst;
}

}  // namespace smmsim
