// The worker processes that RunOrdered runs jobs in: what the parent sends
// a worker (blocks of jobs), what a worker sends back (each job's result
// whole), and the parent's end of each worker.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "smmsim/running/OrderedRuns.h"

namespace smmsim::ordered_workers {

// What a worker sends back for each job it ran, followed by the job's
// standard output and standard error.
struct ResultHeader {
  uint64_t Index;
  uint64_t OutSize;
  uint64_t ErrSize;
  int64_t Status;
};

constexpr int STATUS_STOPPED = 2;

// Jobs sent to one worker in one message: Count of them from First, Stride
// apart. A parent that handled each job alone would be slower than six
// workers running them; and since the workers' blocks interleave, all of
// them work near the first job not yet printed, so that few results wait.
struct Block {
  uint64_t First;
  uint64_t Count;
  uint64_t Stride;
};

// Runs Job(Index), a job that throws ending as stopped with its reason on Err.
int RunGuardedJob(const OrderedJob& Job, size_t Index, std::ostream& Out, std::ostream& Err);

// Runs job Index, its output appended to Output and its errors to Errors;
// its exit status.
int RunInto(const OrderedJob& Job, uint64_t Index, std::string& Output, std::string& Errors);

// One worker: the socket its blocks go down, the pipe its results come back
// on (cut into results as they complete), and the blocks it was sent and has
// not answered in full yet, oldest first: the one it is running, then the next.
struct WorkerPipe {
  pid_t Pid = -1;
  int Tasks = -1;
  int Fd = -1;
  std::string Pending;
  std::deque<Block> Sent;

  // Cuts each complete result off Pending, oldest first, and hands it to
  // Take(Header, Body) while Body still points into Pending.
  template <class Taker>
  void TakeResults(Taker&& Take) {
    size_t At = 0;
    while (Pending.size() - At >= sizeof(ResultHeader)) {
      ResultHeader Header;
      std::memcpy(&Header, Pending.data() + At, sizeof Header);
      const size_t Body = Header.OutSize + Header.ErrSize;
      if (Pending.size() - At - sizeof Header < Body) break;
      Take(Header, Pending.data() + At + sizeof Header);
      if (!Sent.empty() && Sent.front().First == Header.Index) {
        Sent.front().First += Sent.front().Stride;
        if (--Sent.front().Count == 0) Sent.pop_front();
      }
      At += sizeof Header + Body;
    }
    Pending.erase(0, At);
  }

  bool Send(const Block& Jobs) {
    if (send(Tasks, &Jobs, sizeof Jobs, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof Jobs)) {
      return false;
    }
    Sent.push_back(Jobs);
    return true;
  }

  void StopSending() {
    if (Tasks >= 0) close(Tasks);
    Tasks = -1;
  }
};

// Starts up to Workers processes, each running the blocks of jobs its socket
// brings; the pipes of those that started.
std::vector<WorkerPipe> StartWorkers(const OrderedJob& Job, unsigned Workers);

}  // namespace smmsim::ordered_workers
