#include "sim/FaultGuard.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>

namespace smmsim {
namespace {

constexpr size_t ALTERNATE_STACK_SIZE = 256 * 1024;
constexpr int GUARDED_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

sigjmp_buf* ActiveJump = nullptr;
Fault LastFault;

void OnFault(int Signal, siginfo_t* Info, void*) {
  if (ActiveJump == nullptr) {
    std::signal(Signal, SIG_DFL);  // not inside the driver: die as usual
    std::raise(Signal);
    return;
  }
  LastFault = {Signal, reinterpret_cast<uint64_t>(Info->si_addr)};
  siglongjmp(*ActiveJump, 1);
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
}

}  // namespace

GuardedResult RunGuarded(GuardedCall Call, void* Argument) {
  InstallOnce();
  sigjmp_buf Jump;
  sigjmp_buf* volatile Outer = ActiveJump;
  if (sigsetjmp(Jump, 1) != 0) {
    ActiveJump = Outer;
    return {std::nullopt, LastFault};
  }
  ActiveJump = &Jump;
  const EFI_STATUS Status = Call(Argument);
  ActiveJump = Outer;
  return {Status, std::nullopt};
}

}  // namespace smmsim
