#include "smmsim/running/OrderedRuns.h"

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "smmsim/running/OrderedWorkers.h"

namespace smmsim {
namespace {

using namespace ordered_workers;

struct JobResult {
  int Status = 0;
  std::string Out;
  std::string Err;
};

// Prints jobs' results in order: each job's output, then its errors, as one
// run alone writes them. Output is gathered and written in large pieces, and
// flushed before any errors and whenever Flush() is called, so that a sweep
// of many short runs is not a system call per run.
class OrderedPrinter {
 public:
  OrderedPrinter(std::ostream& Out, std::ostream& Err) : Out(Out), Err(Err) {}

  void Print(int Status, std::string_view Output, std::string_view Errors) {
    Pending.append(Output);
    if (!Errors.empty()) {
      Flush();
      Err.write(Errors.data(), static_cast<std::streamsize>(Errors.size()));
      Err.flush();
    } else if (Pending.size() >= HELD_OUTPUT) {
      Flush();
    }
    Worst = std::max(Worst, Status);
  }

  void Flush() {
    Out.write(Pending.data(), static_cast<std::streamsize>(Pending.size()));
    Out.flush();
    Pending.clear();
  }

  // The output not yet written, to which a job in this process appends its
  // own before its Print.
  std::string& Held() { return Pending; }

  int Worst = 0;  // the highest exit status printed

 private:
  static constexpr size_t HELD_OUTPUT = 256 * 1024;
  std::ostream& Out;
  std::ostream& Err;
  std::string Pending;
};

// One job written as it comes; several each gathered whole, then printed.
int RunInThisProcess(size_t Count, const OrderedJob& Job, std::ostream& Out, std::ostream& Err) {
  if (Count == 1) {
    const int Status = RunGuardedJob(Job, 0, Out, Err);
    Out.flush();
    Err.flush();
    return Status;
  }
  OrderedPrinter Printer(Out, Err);
  std::string Errors;
  for (size_t Index = 0; Index < Count; ++Index) {
    Errors.clear();
    const int Status = RunInto(Job, Index, Printer.Held(), Errors);
    Printer.Print(Status, {}, Errors);
  }
  Printer.Flush();
  return Printer.Worst;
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

// Results that came before an earlier one was printed. Every result lies
// within the window of jobs after the first not printed, so each has the
// slot of its index modulo the window: keeping one allocates nothing once its
// slot has held one as large, and finding the next to print is one look.
class EarlyResults {
 public:
  explicit EarlyResults(size_t Window) : Slots(Window) {}

  void Keep(size_t Index, int Status, std::string_view Output, std::string_view Errors) {
    Slot& Kept = Slots[Index % Slots.size()];
    Kept.Full = true;
    Kept.Status = Status;
    Kept.Output.assign(Output);
    Kept.Errors.assign(Errors);
    Bytes += Output.size() + Errors.size();
  }

  // The bytes of output and errors kept now.
  size_t Held() const { return Bytes; }

  // Calls Print(Status, Output, Errors) with the result of Index and empties
  // its slot; false when it has not come.
  template <class Printing>
  bool Take(size_t Index, Printing&& Print) {
    Slot& Kept = Slots[Index % Slots.size()];
    if (!Kept.Full) return false;
    Print(Kept.Status, Kept.Output, Kept.Errors);
    Kept.Full = false;
    Bytes -= Kept.Output.size() + Kept.Errors.size();
    // A slot keeps its memory for the next result, unless this one was large.
    if (Kept.Output.capacity() > LARGEST_KEPT) std::string().swap(Kept.Output);
    if (Kept.Errors.capacity() > LARGEST_KEPT) std::string().swap(Kept.Errors);
    return true;
  }

 private:
  static constexpr size_t LARGEST_KEPT = 4 * 1024;
  struct Slot {
    bool Full = false;
    int Status = 0;
    std::string Output;
    std::string Errors;
  };
  std::vector<Slot> Slots;
  size_t Bytes = 0;
};

// The parent's side: which jobs went where, the results that wait for an
// earlier one, and the output printed in job order. Results wait only until
// every job before them is printed, and a job is sent only while it lies
// within JOBS_AHEAD blocks per worker of the first one not printed and the
// results waiting hold less than HELD_BYTES: the memory a sweep takes does
// not grow with its length. The window is wide so that a worker the system
// sets aside for a moment does not stop the others at once. Each worker is
// sent up to QUEUED blocks, so that it has the next at hand; a block is up to
// MOST_PER_BLOCK jobs, fewer in a short sweep, interleaved with the other
// workers' blocks.
class Dispatch {
 public:
  Dispatch(size_t Count, const std::function<std::string(size_t Index)>& NameOf,
           std::vector<WorkerPipe>& Pipes, std::ostream& Out, std::ostream& Err)
      : Count(Count),
        NameOf(NameOf),
        Pipes(Pipes),
        Printer(Out, Err),
        PerBlock(std::clamp<size_t>(Count / (Pipes.size() * 64), 1, MOST_PER_BLOCK)),
        Window(JOBS_AHEAD * PerBlock * Pipes.size()),
        Early(Window) {}

  // Sends, reads and prints until every worker has ended; the highest exit
  // status of the jobs.
  int Run() {
    SendJobs();
    TakeAllResults();
    // A job that no worker took because every worker died stopped.
    while (Printed < Count) {
      PrintReady();
      if (Printed == Count) break;
      const JobResult Lost = Stopped(Printed);
      Print(Lost.Status, Lost.Out, Lost.Err);
    }
    Printer.Flush();
    return Printer.Worst;
  }

 private:
  static constexpr size_t QUEUED = 3;
  static constexpr size_t JOBS_AHEAD = 16;
  static constexpr size_t HELD_BYTES = 1 << 20;
  static constexpr int HOLDER_ALONE_MS = 2;
  static constexpr size_t MOST_PER_BLOCK = 16;

  JobResult Stopped(size_t Index) const {
    return {STATUS_STOPPED, "",
            "smmsim: " + NameOf(Index) +
                ": the run stopped: its worker process ended before it finished\n"};
  }

  void Print(int Status, std::string_view Output, std::string_view Errors) {
    Printer.Print(Status, Output, Errors);
    ++Printed;
  }

  void PrintReady() {
    const auto PrintIt = [this](int Status, std::string_view Output, std::string_view Errors) {
      Print(Status, Output, Errors);
    };
    while (Printed < Count && Early.Take(Printed, PrintIt)) {
    }
  }

  // A result as it comes: printed at once when it is the next in order (the
  // usual case, which copies nothing), else kept until it is.
  void Take(const ResultHeader& Header, const char* Body) {
    const std::string_view Output(Body, Header.OutSize);
    const std::string_view Errors(Body + Header.OutSize, Header.ErrSize);
    const int Status = static_cast<int>(Header.Status);
    if (Header.Index != Printed) {
      Early.Keep(Header.Index, Status, Output, Errors);
      return;
    }
    Print(Status, Output, Errors);
    PrintReady();
  }

  // The next block for a worker: one a dead worker left, else one of the
  // interleaved blocks of the next jobs within the window; none when there is
  // nothing to send yet.
  std::optional<Block> NextBlock() {
    if (!Unsent.empty()) return Unsent.front();
    if (Fresh.empty()) {
      const size_t Limit = std::min(Count, Printed + Window);
      if (NextJob >= Limit || Early.Held() >= HELD_BYTES) return std::nullopt;
      // The next jobs, up to PerBlock for each worker, dealt out in turn.
      const size_t Jobs = std::min(PerBlock * Pipes.size(), Limit - NextJob);
      const size_t Stride = std::min(Pipes.size(), Jobs);
      for (size_t Lane = 0; Lane < Stride; ++Lane) {
        Fresh.push_back({NextJob + Lane, (Jobs - Lane + Stride - 1) / Stride, Stride});
      }
      NextJob += Jobs;
    }
    return Fresh.front();
  }

  void SendJobs() {
    for (WorkerPipe& P : Pipes) {
      while (P.Tasks >= 0 && P.Sent.size() < QUEUED) {
        const std::optional<Block> Jobs = NextBlock();
        if (!Jobs) break;
        if (!P.Send(*Jobs)) {
          P.StopSending();
          break;
        }
        (Unsent.empty() ? Fresh : Unsent).pop_front();
      }
    }
    // Once every job is answered the workers are told there are no more.
    // Not before: a worker that dies hands back the jobs it had not started.
    const bool Answered =
        std::all_of(Pipes.begin(), Pipes.end(), [](const WorkerPipe& P) { return P.Sent.empty(); });
    if (NextJob >= Count && Unsent.empty() && Fresh.empty() && Answered) {
      for (WorkerPipe& P : Pipes) P.StopSending();
    }
  }

  // A worker that ended: the job it was running stopped; those it had not
  // started go to the others.
  void Ended(WorkerPipe& P) {
    close(P.Fd);
    P.Fd = -1;
    P.StopSending();
    if (P.Sent.empty()) return;
    const Block Running = P.Sent.front();
    const JobResult Lost = Stopped(Running.First);
    Early.Keep(Running.First, Lost.Status, Lost.Out, Lost.Err);
    if (Running.Count > 1) {
      Unsent.push_back({Running.First + Running.Stride, Running.Count - 1, Running.Stride});
    }
    Unsent.insert(Unsent.end(), P.Sent.begin() + 1, P.Sent.end());
    P.Sent.clear();
  }

  // The worker whose blocks hold job Index; none when no worker has it.
  WorkerPipe* Holder(size_t Index) {
    for (WorkerPipe& P : Pipes) {
      if (P.Fd < 0) continue;
      for (const Block& Jobs : P.Sent) {
        if (Index >= Jobs.First && (Index - Jobs.First) % Jobs.Stride == 0 &&
            (Index - Jobs.First) / Jobs.Stride < Jobs.Count) {
          return &P;
        }
      }
    }
    return nullptr;
  }

  // Reads the workers' results, printing and sending after each round, until
  // every pipe has closed; then reaps the workers. Each round reads whatever
  // every pipe holds, then waits first for the worker that holds the next job
  // to print: the others' results wait in their pipes meanwhile, and their
  // writes wake nobody, so that the parent takes a core from the workers
  // once a round and not once a result.
  void TakeAllResults() {
    std::vector<pollfd> Polled;
    std::vector<char> Chunk(1 << 16);
    for (;;) {
      Polled.clear();
      for (const WorkerPipe& P : Pipes) {
        if (P.Fd >= 0) Polled.push_back({P.Fd, POLLIN, 0});
      }
      if (Polled.empty()) break;
      int Ready = poll(Polled.data(), Polled.size(), 0);
      if (Ready == 0) {
        // What is printed is written out only before waiting: while results
        // keep coming, it goes in large pieces.
        Printer.Flush();
        // Waiting for the holder alone goes on only so long: should its job
        // be slow, the others' results wake the parent, which sends them
        // more.
        WorkerPipe* Next = Holder(Printed);
        if (Next != nullptr) {
          pollfd One{Next->Fd, POLLIN, 0};
          Ready = poll(&One, 1, HOLDER_ALONE_MS);
          if (Ready < 0 && errno != EINTR) break;
          if (Ready != 0) continue;
        }
        Ready = poll(Polled.data(), Polled.size(), -1);
      }
      if (Ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (WorkerPipe& P : Pipes) {
        if (P.Fd < 0) continue;
        const auto Entry = std::find_if(Polled.begin(), Polled.end(),
                                        [&P](const pollfd& F) { return F.fd == P.Fd; });
        if (Entry == Polled.end() || Entry->revents == 0) continue;
        const ssize_t Got = read(P.Fd, Chunk.data(), Chunk.size());
        if (Got < 0 && errno == EINTR) continue;
        if (Got <= 0) {
          Ended(P);
          continue;
        }
        P.Pending.append(Chunk.data(), static_cast<size_t>(Got));
        P.TakeResults([this](const ResultHeader& Header, const char* Body) { Take(Header, Body); });
      }
      PrintReady();
      SendJobs();
    }
    for (WorkerPipe& P : Pipes) {
      if (P.Fd >= 0) close(P.Fd);
      P.StopSending();
      int Status = 0;
      while (waitpid(P.Pid, &Status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  const size_t Count;
  const std::function<std::string(size_t Index)>& NameOf;
  std::vector<WorkerPipe>& Pipes;
  OrderedPrinter Printer;
  const size_t PerBlock;
  const size_t Window;
  EarlyResults Early;
  std::deque<Block> Unsent;  // jobs of a worker that died before starting them
  std::deque<Block> Fresh;   // blocks made and not sent yet
  size_t NextJob = 0, Printed = 0;
};

}  // namespace

int RunOrdered(size_t Count, const std::function<std::string(size_t Index)>& NameOf,
               unsigned Workers, const OrderedJob& Job, std::ostream& Out, std::ostream& Err) {
  Workers = static_cast<unsigned>(std::min<size_t>(Workers, Count));
  if (Workers <= 1) return RunInThisProcess(Count, Job, Out, Err);

  // Nothing buffered may be written twice, once by each process.
  Out.flush();
  Err.flush();
  std::cout.flush();
  std::cerr.flush();

  std::vector<WorkerPipe> Pipes = StartWorkers(Job, Workers);
  if (Pipes.empty()) return RunInThisProcess(Count, Job, Out, Err);
  return Dispatch(Count, NameOf, Pipes, Out, Err).Run();
}

}  // namespace smmsim
