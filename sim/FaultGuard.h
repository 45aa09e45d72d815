// Runs a call into the driver so that a memory or arithmetic fault inside it
// ends the call instead of the process: the fault is caught on an alternate
// signal stack and control returns to the guard. A call that runs past its
// CPU-time budget (a loop that does not end) is ended the same way.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "platform/Uefi.h"
#include "sim/DriverFaults.h"
#include "sim/Instrumentation.h"

namespace smmsim {

// The signal a call that ran out of its budget is reported with.
constexpr int BUDGET_SIGNAL = SIGVTALRM;

// CPU time one call into the driver may take, the board's work for it
// included. The driver's own waits are bounded far below this in a plain
// build. An instrumented build (a sanitizer, or the coverage a fuzzer
// needs) runs the same bounded waits many times slower: a stuck clock's
// 50,000 polls per wait, 300,000 reads in one S5 entry, take under 3 s
// plainly and over 35 s with coverage, ASan and UBSan together. Its budget
// is larger, so that only a loop that does not end reaches it.
constexpr uint64_t DEFAULT_CALL_BUDGET_US = INSTRUMENTED ? 80'000'000 : 10'000'000;

struct Fault {
  int signal;                                // BUDGET_SIGNAL: the call ran out of its budget
  uint64_t address;                          // the faulting data or code address
  MemoryAccess access = MemoryAccess::Load;  // what a memory fault was doing
};

// Call is a plain function so that no object with a destructor lives in the
// frames a fault unwinds past.
using GuardedCall = EFI_STATUS (*)(void* Argument);

struct GuardedResult {
  std::optional<EFI_STATUS> status;
  std::optional<Fault> fault;
};

GuardedResult RunGuarded(GuardedCall Call, void* Argument);

// The budget of each call from now on (tests shorten it); returns the old one.
uint64_t SetCallBudget(uint64_t Microseconds);
uint64_t CallBudget();

// The board's side of a call from the driver (a firmware service, a hardware
// access) holds locks and objects with destructors, so a budget that runs out
// there is not acted on at once: the call ends when the board hands control
// back to the driver, at the end of FromDriver. Faults stay immediate: a fault
// in the board's own code is a fault of the board.
void EnterBoard();
void LeaveBoard();  // may not return: the call ran out of its budget

template <typename Body>
auto FromDriver(Body&& Work) {
  EnterBoard();
  if constexpr (std::is_void_v<decltype(Work())>) {
    Work();
    LeaveBoard();
  } else {
    auto Result = Work();
    LeaveBoard();
    return Result;
  }
}

}  // namespace smmsim
