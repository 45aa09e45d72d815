// How both engines describe a fault of the driver in the violation record.
// The native engine learns of a fault from a signal, the emulated one from the
// CPU emulator; what the driver did wrong reads the same from either.
#pragma once

#include <cstdint>
#include <string>

namespace smmsim {

// Below this address a fault is taken for a call or access through a null
// pointer (a member of a table the firmware left empty).
constexpr uint64_t NULL_PAGE_LIMIT = 0x10000;

constexpr const char* ARITHMETIC_FAULT =
    "the driver faulted on an arithmetic error (a division by zero)";
constexpr const char* ILLEGAL_INSTRUCTION_FAULT = "the driver executed an illegal instruction";
constexpr const char* OUTSIDE_BOARD = "outside everything the board handed it";

// A touch of the hostile CommBuffer (or, ThroughSize, of CommBufferSize).
std::string CommBufferFault(bool ThroughSize);
// A fault at an address below NULL_PAGE_LIMIT.
std::string NullPointerFault(uint64_t Address);
enum class MemoryAccess { Load, Store, Fetch };

// After start-up, an access at a physical address of the pages AllocatePages
// granted: memory outside SMRAM, which a handler must not use.
std::string OutsideSmramFault(MemoryAccess Access, uint64_t Address);
// A call that used up its budget (Spent says what it used) without returning.
std::string RunawayFault(const std::string& Spent);

}  // namespace smmsim
