#include "sim/DriverFaults.h"

#include "sim/Hex.h"

namespace smmsim {

std::string CommBufferFault(bool ThroughSize) {
  return ThroughSize ? "the handler read or wrote through CommBufferSize, which points into SMRAM"
                     : "the handler read or wrote the CommBuffer, which points into SMRAM";
}

std::string NullPointerFault(uint64_t Address) {
  return "the driver faulted at address " + Hex(Address) +
         ": a call or access through a null pointer, such as a protocol the firmware does not "
         "have";
}

std::string OutsideSmramFault(MemoryAccess Access, uint64_t Address) {
  const char* Did = Access == MemoryAccess::Store   ? "stored to"
                    : Access == MemoryAccess::Fetch ? "jumped to"
                                                    : "loaded from";
  return std::string("the handler ") + Did + " " + Hex(Address) +
         ", in the pages granted at start-up: memory outside SMRAM, which no handler may touch";
}

// Spent is placed mid-sentence, so it must read as an amount.
std::string RunawayFault(const std::string& Spent) {
  return "the driver ran " + Spent + " without returning: a loop that does not end";
}

}  // namespace smmsim
