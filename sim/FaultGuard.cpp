#include "sim/FaultGuard.h"

#include <sys/time.h>
#include <sys/ucontext.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>

namespace smmsim {
namespace {

constexpr size_t ALTERNATE_STACK_SIZE = 256 * 1024;
constexpr int GUARDED_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

sigjmp_buf* ActiveJump = nullptr;
Fault LastFault;

uint64_t CallBudgetUs = DEFAULT_CALL_BUDGET_US;
// How deep the board is in work for the driver, and whether the budget ran
// out meanwhile. Only the signal handler and the one thread that runs the
// driver touch them.
volatile sig_atomic_t BoardDepth = 0;
volatile sig_atomic_t BudgetSpent = 0;

[[noreturn]] void EndCall(Fault What) {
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

void OnBudgetSpent(int, siginfo_t*, void*) {
  if (ActiveJump == nullptr) {
    return;  // the call ended as the timer fired
  }
  if (BoardDepth > 0) {
    BudgetSpent = 1;  // ended on the way back to the driver
    return;
  }
  EndCall({BUDGET_SIGNAL, 0});
}

// ITIMER_VIRTUAL counts this process's CPU time in user mode, so a call is
// not charged for time the machine spent on other work.
void ArmBudget(uint64_t Microseconds) {
  itimerval Timer{};
  Timer.it_value.tv_sec = static_cast<time_t>(Microseconds / 1'000'000);
  Timer.it_value.tv_usec = static_cast<suseconds_t>(Microseconds % 1'000'000);
  setitimer(ITIMER_VIRTUAL, &Timer, nullptr);
}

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
  Action.sa_sigaction = OnBudgetSpent;
  sigaction(BUDGET_SIGNAL, &Action, nullptr);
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
  if (sigsetjmp(Jump, 1) != 0) {
    ActiveJump = Outer;
    if (Outermost) {
      ArmBudget(0);
      BoardDepth = 0;
      BudgetSpent = 0;
    }
    return {std::nullopt, LastFault};
  }
  if (Outermost) {
    BoardDepth = 0;
    BudgetSpent = 0;
  }
  ActiveJump = &Jump;
  if (Outermost) {
    ArmBudget(CallBudgetUs);
  }
  const EFI_STATUS Status = Call(Argument);
  ActiveJump = Outer;  // first: a timer firing now ends nothing
  if (Outermost) {
    ArmBudget(0);
  }
  return {Status, std::nullopt};
}

}  // namespace smmsim
