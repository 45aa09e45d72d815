// What one event did, at a glance: accesses counted by kind and direction,
// each register touched, runs of identical polls collapsed, the handler's
// status with the reason for it, and a modelled SMI residency priced by the
// scenario's cost table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Scenario.h"
#include "sim/Trace.h"
#include "smmsim/printing/RegisterNames.h"

namespace smmsim {

class EventSummary {
 public:
  explicit EventSummary(const ResidencyModel& Costs) : Costs(Costs) {}

  // Every record of a run passes here once, in order. At an event's end
  // record, the summary record of that event, to be placed before the end.
  // Accesses and calls are read from the compact record: only the summary
  // itself and the rare begin, end and violation records are JSON.
  std::optional<nlohmann::ordered_json> See(const TraceRecord& Record);

 private:
  struct Touched {
    std::string name;
    uint64_t reads = 0;
    uint64_t writes = 0;
  };
  // A record as the poll finder compares it: with the name of the register
  // it reached, which depends on what went before.
  struct Seen {
    TraceRecord record;
    std::string name;  // empty: none, or not an access
    bool operator==(const Seen& Other) const = default;
  };
  struct PollRun {
    std::vector<Seen> pattern;  // one repetition: 1 or 2 records
    uint64_t repeats = 0;
    size_t matched = 0;  // records of the next repetition matched so far
  };

  void Begin(const nlohmann::ordered_json& Record);
  void Access(const Seen& Access);
  void Poll(const Seen& Record);
  void EndPollRun(const Seen* Next);
  nlohmann::ordered_json End(const nlohmann::ordered_json& Record);

  ResidencyModel Costs;
  int64_t EventIndex = -1;
  std::optional<uint16_t> PmBase;  // learned from the driver's read of the PM base register

  // The event now running.
  nlohmann::ordered_json Opening;
  uint64_t IoReads = 0, IoWrites = 0, MmioReads = 0, MmioWrites = 0, Calls = 0, Cpuids = 0;
  uint64_t PricedCalls = 0;  // PCI-save and boot-script calls
  std::vector<Touched> Registers;
  std::vector<std::string> Violations;
  bool RtcTouched = false, WakeEnablesWritten = false, AfterG3Written = false;
  uint64_t RegistrationsMade = 0;
  RegisterNamer Names;
  std::vector<Seen> Recent;  // the last records, for spotting a run
  std::optional<PollRun> Run;
  nlohmann::ordered_json Polls = nlohmann::ordered_json::array();
};

// The summary record as lines of the text trace's block after the event.
std::vector<std::string> SummaryLines(const nlohmann::ordered_json& Summary);

}  // namespace smmsim
