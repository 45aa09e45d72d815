// A booted board for the sleep-entry, S3-capture, RTC and configuration
// tests: the wake settings as "ServerSetup" and "Setup" store them, and each
// event's status with its own records.
#pragma once

#include <optional>
#include <string>

#include "tests/board_fixture.h"

namespace smmtest {

// "ServerSetup" bytes 81 (PME wake), 95 (RTC wake) and 96..98 (alarm time).
inline smmsim::VariableConfig ServerSetupVariable(
    size_t Size, std::initializer_list<std::pair<size_t, uint8_t>> Set) {
  return Variable("ServerSetup", gServerSetupVariableGuid, Bytes(Size, Set));
}

// "Setup" whose byte 0x089A becomes AfterG3Policy.
inline smmsim::VariableConfig SetupWithAfterG3Policy(uint8_t Policy) {
  return Variable("Setup", gServerSetupVariableGuid, Bytes(4921, {{0x089A, Policy}}));
}

struct EventResult {
  std::optional<EFI_STATUS> Status;
  Trace Records;  // between the event's begin and end
};

// Booted on construction; the driver's routines may be called directly while
// it lives, since Smst then points at this board's SMM system table.
struct LiveBoard {
  explicit LiveBoard(const Scenario& Description) : Machine(Description) { Machine.Boot(); }

  EventResult Raise(const Event& Which) {
    const size_t Start = Machine.Trace().size();
    EventResult Result;
    Result.Status = Machine.Raise(Which);
    Result.Records = Since(Start);
    if (!Result.Records.empty()) Result.Records.erase(Result.Records.begin());  // begin
    if (!Result.Records.empty()) Result.Records.pop_back();                     // end
    return Result;
  }

  Trace Since(size_t Start) const { return TraceSince(Machine, Start); }

  Board Machine;
};

}  // namespace smmtest
