// What the report shows of one run, taken from the records that the text and
// jsonl outputs print: each event's summary (as --summary makes it), its
// records as the rows of a table shortened where the text trace shortens
// them, the run's notes and violations, and the final state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Board.h"
#include "sim/Scenario.h"

namespace smmsim {

// One row of an event's table: a record, or a note that the rows above came
// again (Period rows, Times more times).
struct ReportRow {
  uint64_t At = 0;  // the record's place in its event's jsonl records, the begin record 0
  nlohmann::ordered_json Record;  // as jsonl prints it: event_index, register, guid_name
  std::string Bits;               // the named bits the text trace shows; empty: none
  size_t Period = 0;              // a repeat note: 0 for a record
  uint64_t Times = 0;
};

struct ReportEvent {
  int64_t Index = 0;
  std::string Label;               // as the text trace names it: "sleep S5"
  nlohmann::ordered_json Summary;  // the --summary record
  std::vector<ReportRow> Rows;
  std::vector<std::string> Violations;
  uint64_t Records = 0;  // every record of the event, begin and end included
};

struct ReportRun {
  std::string Name;                // as the output names it: its file, "default board", ...
  std::vector<std::string> Notes;  // what a run prints as notes on stderr
  std::vector<ReportEvent> Events;
  nlohmann::ordered_json State;
  std::optional<bool> SetupRead;  // as RunNotes gives it
  // Bytes of ServerSetupData that GetVariable filled from the variable;
  // nullopt when start-up never asked for it.
  std::optional<uint64_t> ServerSetupFilled;
  bool Violation = false;
};

// Runs Description and keeps what the report shows. DataNotes: the notes of
// reading the scenario (data files given but not loaded), shown first. A run
// that stops throws, as RunScenario does.
ReportRun CaptureReportRun(const std::string& Name, const Scenario& Description,
                           const Board::EngineFactory& Factory,
                           std::vector<std::string> DataNotes = {});

}  // namespace smmsim
