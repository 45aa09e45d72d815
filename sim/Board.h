// The simulated board: firmware core, SMM core with its dispatchers, chipset
// and memory, with the driver loaded into it. A board boots the driver from
// its load state, raises the scenario's SMIs, and keeps the trace of every
// hardware access and firmware call and the state they leave behind.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Uefi.h"
#include "sim/Engine.h"
#include "sim/Scenario.h"
#include "sim/Trace.h"

namespace smmsim {

class Bus;
class ChipsetModel;
class FirmwareCore;
class PhysicalMemory;
struct Registration;

// What a run of a board leaves: its trace (empty when keeping was off), its
// state record and whether a violation was recorded.
struct RunResult {
  std::vector<TraceRecord> trace;
  nlohmann::ordered_json state;
  bool violation = false;
  std::string state_line;  // the state as one JSON line, where that was asked for instead
};

class Board {
 public:
  // Builds the engine that runs the driver; empty: the native engine.
  using EngineFactory = std::function<std::unique_ptr<Engine>(const PhysicalMemory&)>;

  // Only one board is live at a time: the driver's globals and the hardware
  // layer route to it.
  explicit Board(Scenario Board, EngineFactory Factory = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Fresh board, driver from its load state, then ModuleEntry; its status,
  // or EFI_ERROR_BIT alone when the entry faulted (a violation says how).
  EFI_STATUS Boot();
  // nullopt: no handler registered for the event, or the handler faulted
  // (a violation then says what happened).
  std::optional<EFI_STATUS> Raise(const Event& Which);
  // Boot, then every event of the scenario.
  void Run();

  const std::vector<TraceRecord>& Trace() const { return trace_.Records(); }
  bool ViolationRecorded() const { return trace_.ViolationRecorded(); }
  // The --state record, "kind": "state" first.
  nlohmann::ordered_json State() const;
  // The same record as one line of compact JSON (invalid UTF-8 replaced), the
  // bytes State()'s dump gives, written as text without building the record.
  std::string StateLine() const;
  // The trace, the state and the violation flag together.
  RunResult Result() const { return {Trace(), State(), ViolationRecorded(), {}}; }

  // A sink sees each record as it is made (smmsim prints through one); with
  // keeping off, Trace() stays empty, for runs that make millions of records.
  void SetTraceSink(TraceLog::Sink Sink) { trace_.SetSink(std::move(Sink)); }
  void SetTraceKeeping(bool Keep) { trace_.SetKeeping(Keep); }

  static Board& Current();
  const Scenario& GetScenario() const { return scenario_; }
  TraceLog& Log() { return trace_; }
  Bus& GetBus() { return *bus_; }
  ChipsetModel& Chipset() { return *chipset_; }
  PhysicalMemory& Memory() { return *memory_; }
  FirmwareCore& Firmware() { return *firmware_; }
  Engine& GetEngine() { return *engine_; }
  // The board side of PhysicalAddressToPointer.
  void* PhysicalToHost(uint64_t Address);

 private:
  void Reset();
  // The state record, through a JsonTextWriter or a JsonValueWriter.
  template <class Writer>
  void WriteState(Writer& Out) const;
  const Registration* FindRegistration(const Event& Which) const;

  Scenario scenario_;
  EngineFactory factory_;
  TraceLog trace_;
  std::unique_ptr<ChipsetModel> chipset_;
  std::unique_ptr<PhysicalMemory> memory_;
  std::unique_ptr<Bus> bus_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<FirmwareCore> firmware_;
  bool used_ = false;  // booted or raised an event since the last reset
};

}  // namespace smmsim
