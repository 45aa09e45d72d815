// What one event did, at a glance: accesses counted by kind and direction,
// each register touched, runs of identical polls collapsed, the handler's
// status with the reason for it, and a modelled SMI residency priced by the
// scenario's cost table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Scenario.h"
#include "sim/Trace.h"
#include "smmsim/printing/RegisterNames.h"

namespace smmsim {

// One event's summary record, kept as plain values: a sweep prints one per
// event of every run, so its JSON line is written from these directly.
struct SummaryRecord {
  struct Touched {
    RegisterKey key;
    uint64_t reads = 0;
    uint64_t writes = 0;
  };
  struct PollRow {
    std::string register_name;
    uint64_t count = 0;
    uint64_t value = 0;
    std::optional<uint64_t> then;  // the value read when the wait ended
    std::string text;
  };

  int64_t event_index = -1;
  std::string event;
  uint64_t io_reads = 0, io_writes = 0, mmio_reads = 0, mmio_writes = 0, calls = 0, cpuid = 0;
  std::vector<Touched> registers;  // in the order first touched
  std::vector<PollRow> polls;
  nlohmann::ordered_json status;  // the end record's; null when no handler ran
  std::string reason;
  uint64_t model_ns = 0;
  bool over_limit = false;
  uint64_t limit_us = 0;

  double ModelMicroseconds() const { return static_cast<double>(model_ns) / 1000.0; }
  // The record as an object, for the report and other readers of its fields.
  nlohmann::ordered_json Json() const;
};

// The text a summary row shows for a register: its name where the map names
// it, else where it lies.
std::string RegisterOf(const RegisterKey& Key);
void AppendRegisterOf(const RegisterKey& Key, std::string& Out);

// Appends JsonLine(Summary.Json()), the same bytes, without building the object.
void AppendSummaryJson(const SummaryRecord& Summary, std::string& Out);

class EventSummary {
 public:
  explicit EventSummary(const ResidencyModel& Costs) : Costs(Costs) {}

  // Every record of a run passes here once, in order. At an event's end
  // record, the summary record of that event, to be placed before the end;
  // it stays valid until the next call. Accesses and calls are read from the
  // compact record: only the rare begin, end and violation records are JSON.
  const SummaryRecord* See(const TraceRecord& Record);

 private:
  // A record as the poll finder compares it: with the register it reached,
  // which depends on what went before.
  struct Seen {
    TraceRecord record;
    RegisterKey key;  // None: not an access
  };
  struct PollRun {
    std::array<Seen, 2> pattern;  // one repetition
    size_t length = 0;            // of the repetition: 1 or 2 records
    uint64_t repeats = 0;
    size_t matched = 0;  // records of the next repetition matched so far
  };
  // What End reads of the event's begin record.
  struct Opening {
    std::string event;
    uint64_t value = 0, state = 0, type = 0;
    std::optional<uint64_t> handle_of;
  };

  void Begin(const nlohmann::ordered_json& Record);
  void Access(const TraceRecord& Record, const RegisterKey& Key);
  void Poll(const TraceRecord& Record, const RegisterKey& Key);
  void Remember(const TraceRecord& Record, const RegisterKey& Key);
  Seen& Back(size_t Age) { return Recent[(RecentNext + Recent.size() - 1 - Age) % Recent.size()]; }
  void EndPollRun(const TraceRecord* Next, const RegisterKey& NextKey);
  const SummaryRecord& End(const nlohmann::ordered_json& Record);

  ResidencyModel Costs;
  int64_t EventIndex = -1;
  std::optional<uint16_t> PmBase;  // learned from the driver's read of the PM base register

  // The event now running; its counts and polls are made in Made.
  Opening Opened;
  SummaryRecord Made;
  uint64_t PricedCalls = 0;  // PCI-save and boot-script calls
  std::optional<std::string> FirstViolation;
  bool RtcTouched = false, WakeEnablesWritten = false, AfterG3Written = false;
  uint64_t RegistrationsMade = 0;
  RegisterNamer Names;
  // The last records, for spotting a run: a ring, as every record passes
  // through it.
  std::array<Seen, 4> Recent;
  size_t RecentCount = 0;  // of them now seen, up to 4
  size_t RecentNext = 0;   // the slot the next record goes in
  PollRun Run;
  bool Running = false;  // Run is a run of polls now being matched
};

// The summary record as lines of the text trace's block after the event.
std::vector<std::string> SummaryLines(const SummaryRecord& Summary);

}  // namespace smmsim
