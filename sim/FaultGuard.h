// Runs a call into the driver so that a memory or arithmetic fault inside it
// ends the call instead of the process: the fault is caught on an alternate
// signal stack and control returns to the guard.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/Uefi.h"

namespace smmsim {

struct Fault {
  int signal;
  uint64_t address;  // the faulting data or code address
};

// Call is a plain function so that no object with a destructor lives in the
// frames a fault unwinds past.
using GuardedCall = EFI_STATUS (*)(void* Argument);

struct GuardedResult {
  std::optional<EFI_STATUS> status;
  std::optional<Fault> fault;
};

GuardedResult RunGuarded(GuardedCall Call, void* Argument);

}  // namespace smmsim
