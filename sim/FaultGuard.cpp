#include "sim/FaultGuard.h"

#include <pthread.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <ctime>

namespace smmsim {
namespace {

constexpr size_t ALTERNATE_STACK_SIZE = 256 * 1024;
constexpr int GUARDED_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The watchdog ticks at a fixed share of the budget, on the CPU clock of the
// thread that runs the driver, for as long as that thread lives: arming a
// timer per call would put two system calls on every call into the driver.
// A call is charged one tick for each tick that finds it still running after
// the first, so it ends after at least its budget and at most one tick more.
constexpr uint64_t TICKS_PER_BUDGET = 100;
constexpr uint64_t MIN_TICK_US = 1'000;
constexpr uint64_t MAX_TICK_US = 100'000;

sigjmp_buf* ActiveJump = nullptr;
Fault LastFault;

uint64_t CallBudgetUs = DEFAULT_CALL_BUDGET_US;
// How deep the board is in work for the driver, and whether the budget ran
// out meanwhile. Only the signal handler and the one thread that runs the
// driver touch them.
volatile sig_atomic_t BoardDepth = 0;
volatile sig_atomic_t BudgetSpent = 0;
// Which outermost call is running (counted up as each starts); the tick's own
// record of the call it last saw and what that call has been charged.
std::atomic<uint32_t> CallNumber = 0;
uint32_t ChargedCall = 0;
uint64_t ChargedUs = 0;
volatile uint64_t TickUs = 0;

uint64_t TickFor(uint64_t Budget) {
  return std::clamp(Budget / TICKS_PER_BUDGET, MIN_TICK_US, MAX_TICK_US);
}

[[noreturn]] void EndCall(Fault What) {
  // The call's frame was entered without saving the signal mask (that would
  // be a system call per call): a handler that ends the call unblocks its
  // own signal, which the kernel blocked on entry.
  sigset_t Own;
  sigemptyset(&Own);
  sigaddset(&Own, What.signal);
  pthread_sigmask(SIG_UNBLOCK, &Own, nullptr);
  LastFault = What;
  siglongjmp(*ActiveJump, 1);
}

// The page-fault error code the kernel passes on: bit 1 a write, bit 4 an
// instruction fetch.
constexpr greg_t PAGE_FAULT_WRITE = 1 << 1;
constexpr greg_t PAGE_FAULT_FETCH = 1 << 4;

MemoryAccess AccessOf(int Signal, const void* Context) {
  if (Signal != SIGSEGV || Context == nullptr) return MemoryAccess::Load;
  const greg_t Error = static_cast<const ucontext_t*>(Context)->uc_mcontext.gregs[REG_ERR];
  if ((Error & PAGE_FAULT_WRITE) != 0) return MemoryAccess::Store;
  if ((Error & PAGE_FAULT_FETCH) != 0) return MemoryAccess::Fetch;
  return MemoryAccess::Load;
}

void OnFault(int Signal, siginfo_t* Info, void* Context) {
  if (ActiveJump == nullptr) {
    std::signal(Signal, SIG_DFL);  // not inside the driver: die as usual
    std::raise(Signal);
    return;
  }
  EndCall({Signal, reinterpret_cast<uint64_t>(Info->si_addr), AccessOf(Signal, Context)});
}

void OnTick(int, siginfo_t*, void*) {
  if (ActiveJump == nullptr) {
    return;  // between calls
  }
  const uint32_t Running = CallNumber.load(std::memory_order_relaxed);
  if (ChargedCall != Running) {
    ChargedCall = Running;  // began within the last tick: not charged for it
    ChargedUs = 0;
    return;
  }
  ChargedUs += TickUs;
  if (ChargedUs < CallBudgetUs) {
    return;
  }
  if (BoardDepth > 0) {
    BudgetSpent = 1;  // ended on the way back to the driver
    return;
  }
  EndCall({BUDGET_SIGNAL, 0});
}

// A timer on this thread's CPU clock, its signal sent to this thread alone,
// so that a call is not charged for time the machine or the process's other
// threads spent on other work. Made on the thread's first guarded call and
// deleted with the thread; a forked child has none until its first call.
struct ThreadWatchdog {
  bool armed = false;
  uint64_t tick_us = 0;
  timer_t timer{};

  void Arm(uint64_t Tick) {
    if (!armed) {
      sigevent Event{};
      Event.sigev_notify = SIGEV_THREAD_ID;
      Event.sigev_signo = BUDGET_SIGNAL;
      Event._sigev_un._tid = gettid();
      if (timer_create(CLOCK_THREAD_CPUTIME_ID, &Event, &timer) != 0) {
        return;
      }
      armed = true;
    }
    itimerspec Every{};
    Every.it_interval.tv_sec = static_cast<time_t>(Tick / 1'000'000);
    Every.it_interval.tv_nsec = static_cast<long>(Tick % 1'000'000 * 1'000);
    Every.it_value = Every.it_interval;
    timer_settime(timer, 0, &Every, nullptr);
    tick_us = Tick;
  }

  ~ThreadWatchdog() {
    if (armed) {
      timer_delete(timer);
    }
  }
};

thread_local ThreadWatchdog Watchdog;

void InstallOnce() {
  static bool Installed = false;
  if (Installed) {
    return;
  }
  Installed = true;
  // Static storage: the stack lives as long as the process and stays
  // reachable from the program itself, not only from the kernel's record.
  alignas(64) static uint8_t AlternateStack[ALTERNATE_STACK_SIZE];
  stack_t Stack{};
  Stack.ss_sp = AlternateStack;
  Stack.ss_size = ALTERNATE_STACK_SIZE;
  sigaltstack(&Stack, nullptr);
  struct sigaction Action {};
  Action.sa_sigaction = OnFault;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  for (int Signal : GUARDED_SIGNALS) {
    sigaction(Signal, &Action, nullptr);
  }
  // The tick lands on whatever the thread is doing between calls too: a
  // system call it interrupts is restarted.
  Action.sa_sigaction = OnTick;
  Action.sa_flags |= SA_RESTART;
  sigaction(BUDGET_SIGNAL, &Action, nullptr);
  // A child does not inherit its parent's timers.
  pthread_atfork(nullptr, nullptr, [] { Watchdog.armed = false; });
}

}  // namespace

uint64_t SetCallBudget(uint64_t Microseconds) {
  const uint64_t Old = CallBudgetUs;
  CallBudgetUs = Microseconds;
  return Old;
}

uint64_t CallBudget() { return CallBudgetUs; }

void EnterBoard() { BoardDepth = BoardDepth + 1; }

void LeaveBoard() {
  BoardDepth = BoardDepth - 1;
  if (BoardDepth == 0 && BudgetSpent && ActiveJump != nullptr) {
    EndCall({BUDGET_SIGNAL, 0});
  }
}

GuardedResult RunGuarded(GuardedCall Call, void* Argument) {
  InstallOnce();
  sigjmp_buf Jump;
  sigjmp_buf* volatile Outer = ActiveJump;
  // Only the outermost call is timed; a nested one counts against it.
  const bool Outermost = Outer == nullptr;
  if (Outermost) {
    const uint64_t Tick = TickFor(CallBudgetUs);
    if (!Watchdog.armed || Watchdog.tick_us != Tick) {
      Watchdog.Arm(Tick);
    }
    TickUs = Tick;
  }
  if (sigsetjmp(Jump, 0) != 0) {
    ActiveJump = Outer;
    if (Outermost) {
      BoardDepth = 0;
      BudgetSpent = 0;
    }
    return {std::nullopt, LastFault};
  }
  if (Outermost) {
    BoardDepth = 0;
    BudgetSpent = 0;
    CallNumber.fetch_add(1, std::memory_order_relaxed);
  }
  ActiveJump = &Jump;
  const EFI_STATUS Status = Call(Argument);
  ActiveJump = Outer;  // first: a tick now ends nothing
  return {Status, std::nullopt};
}

}  // namespace smmsim
