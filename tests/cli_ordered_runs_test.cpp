// Jobs run in worker processes and printed whole, in order: a slow job holds
// back the output after it but not the memory of the whole run, and a worker
// that dies takes only its own job with it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "smmsim/running/OrderedRuns.h"

namespace {

// Counters every worker process sees.
struct Shared {
  std::atomic<int64_t> highest_started{-1};
  std::atomic<int64_t> highest_while_first_ran{-1};
};

class OrderedRuns : public testing::Test {
 protected:
  void SetUp() override {
    void* Memory =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(Memory, MAP_FAILED);
    Counters = new (Memory) Shared;
  }
  void TearDown() override { munmap(Counters, sizeof(Shared)); }

  static std::string NameOf(size_t Index) { return "job " + std::to_string(Index); }
  static std::string Numbered(size_t Count, size_t Skipped) {
    std::string Lines;
    for (size_t Index = 0; Index < Count; ++Index) {
      if (Index != Skipped) Lines += std::to_string(Index) + "\n";
    }
    return Lines;
  }

  Shared* Counters = nullptr;
};

TEST_F(OrderedRuns, ASlowFirstJobHoldsBackOnlyAFewJobsPerWorker) {
  constexpr size_t JOBS = 200;
  constexpr unsigned WORKERS = 3;
  std::ostringstream Out, Err;
  const int Status = smmsim::RunOrdered(
      JOBS, NameOf, WORKERS,
      [this](size_t Index, std::ostream& JobOut, std::ostream&) {
        int64_t Seen = Counters->highest_started.load();
        while (static_cast<int64_t>(Index) > Seen &&
               !Counters->highest_started.compare_exchange_weak(Seen, Index)) {
        }
        if (Index == 0) {
          usleep(300'000);  // every other job could finish meanwhile
          Counters->highest_while_first_ran = Counters->highest_started.load();
        }
        JobOut << Index << '\n';
        return Index == 7 ? 1 : 0;
      },
      Out, Err);
  EXPECT_EQ(Out.str(), Numbered(JOBS, JOBS));
  EXPECT_EQ(Err.str(), "");
  EXPECT_EQ(Status, 1);
  // Printing waits for job 0; the jobs after it are not all run meanwhile,
  // but the other workers go on well past the blocks they had queued.
  EXPECT_LT(Counters->highest_while_first_ran.load(), static_cast<int64_t>(20 * WORKERS));
  EXPECT_GE(Counters->highest_while_first_ran.load(), static_cast<int64_t>(4 * WORKERS))
      << "the other workers went on";
}

TEST_F(OrderedRuns, AWorkerThatDiesStopsItsOwnJobOnly) {
  constexpr size_t JOBS = 40;
  constexpr size_t DYING = 5;
  std::ostringstream Out, Err;
  const int Status = smmsim::RunOrdered(
      JOBS, NameOf, 4,
      [](size_t Index, std::ostream& JobOut, std::ostream&) {
        if (Index == DYING) _exit(3);
        JobOut << Index << '\n';
        return 0;
      },
      Out, Err);
  EXPECT_EQ(Out.str(), Numbered(JOBS, DYING)) << "the jobs queued behind it ran elsewhere";
  EXPECT_EQ(Err.str(),
            "smmsim: job 5: the run stopped: its worker process ended before it finished\n");
  EXPECT_EQ(Status, 2);
}

}  // namespace
