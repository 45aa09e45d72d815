// Runs many independent jobs, several at a time, and prints each job's output
// whole and in the jobs' order, whatever order they finish in.
//
// The jobs run in worker processes, not threads: the native engine runs the
// driver linked into this process, whose data is one copy per process, so two
// boards cannot share one process at the same time.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace smmsim {

// One job: writes its output to Out and Err and returns its exit status
// (0 completed, 1 violation, 2 refused or stopped).
using OrderedJob = std::function<int(size_t Index, std::ostream& Out, std::ostream& Err)>;

// Runs Job for every index below Count (NameOf(Index) says which job it is in
// the line printed for a job whose worker died) in up to Workers processes;
// with one worker, in this process: one job's output written as it comes,
// several each gathered whole and then printed. Returns the highest exit
// status of the jobs. The parent holds only the output of jobs that finished
// before an earlier one: no job is handed out more than a set number of
// blocks per worker ahead of the first not yet printed, nor while those
// waiting hold 1 MiB, so memory stays the same however many jobs there are.
int RunOrdered(size_t Count, const std::function<std::string(size_t Index)>& NameOf,
               unsigned Workers, const OrderedJob& Job, std::ostream& Out, std::ostream& Err);

// Calls Job(Index) for every index below Count on up to Threads threads of
// this process (with one, or if no thread can be started, in the caller's),
// returning when every call is done. Only for work that touches no board:
// the driver linked into this process has one copy of its data, so runs go
// through RunOrdered. Job must not throw.
void ForEachIndexInThreads(size_t Count, unsigned Threads,
                           const std::function<void(size_t Index)>& Job);

// The number of processors this process may run on (at least 1).
unsigned AvailableProcessors();

}  // namespace smmsim
