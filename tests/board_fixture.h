// Helpers every test uses: describe a board, run it, and pick records out of
// its trace and fields out of its state.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/Guids.h"
#include "platform/PiSmm.h"
#include "sim/Board.h"
#include "sim/FirmwareCore.h"
#include "sim/Scenario.h"
#include "tests/engine_differential_fixture.h"

namespace smmtest {

using smmsim::Board;
using smmsim::Event;
using smmsim::Scenario;
// Tests read records and state as the JSON smmsim prints.
using TraceRecord = nlohmann::ordered_json;
using Trace = std::vector<TraceRecord>;

inline Trace JsonTrace(const std::vector<smmsim::TraceRecord>& Records) {
  return smmsim::RecordsJson(Records);
}
inline Trace TraceOf(const Board& Machine) { return JsonTrace(Machine.Trace()); }
// The records of Machine from index Start on.
inline Trace TraceSince(const Board& Machine, size_t Start) {
  const auto& Records = Machine.Trace();
  return JsonTrace({Records.begin() + static_cast<std::ptrdiff_t>(Start), Records.end()});
}

// --- Describing a board ---------------------------------------------------------

// Every protocol present, the struct defaults of Scenario.h for the rest.
inline Scenario DefaultScenario() { return Scenario{}; }

inline smmsim::VariableConfig Variable(std::string Name, const EFI_GUID& Guid,
                                       std::vector<uint8_t> Data) {
  return {std::move(Name), Guid, std::move(Data)};
}

// `Size` bytes of `Fill` with the given bytes set, as a scenario's
// "size"/"fill"/"bytes" describes a variable.
inline std::vector<uint8_t> Bytes(size_t Size,
                                  std::initializer_list<std::pair<size_t, uint8_t>> Set = {},
                                  uint8_t Fill = 0) {
  std::vector<uint8_t> Data(Size, Fill);
  for (const auto& [Offset, Value] : Set) {
    Data.at(Offset) = Value;
  }
  return Data;
}

inline smmsim::HobConfig ResourceHob(uint32_t Type, uint64_t Start, uint64_t Length) {
  smmsim::HobConfig Hob;
  Hob.kind = smmsim::HobConfig::Kind::Resource;
  Hob.resource_type = Type;
  Hob.start = Start;
  Hob.length = Length;
  return Hob;
}

inline smmsim::HobConfig SmramHob(uint32_t Regions, std::optional<uint32_t> Count = std::nullopt) {
  smmsim::HobConfig Hob;
  Hob.kind = smmsim::HobConfig::Kind::Smram;
  Hob.regions = Regions;
  Hob.count = Count;
  return Hob;
}

inline smmsim::HobConfig OtherHob(uint16_t Type, uint16_t Length) {
  smmsim::HobConfig Hob;
  Hob.kind = smmsim::HobConfig::Kind::Other;
  Hob.other_type = Type;
  Hob.other_length = Length;
  return Hob;
}

inline Event SwSmi(uint8_t Value) {
  Event E;
  E.kind = Event::Kind::SwSmi;
  E.sw_value = Value;
  return E;
}

inline Event PowerButton() {
  Event E;
  E.kind = Event::Kind::PowerButton;
  return E;
}

inline Event Sleep(uint32_t State, bool HostileCommBuffer = false) {
  Event E;
  E.kind = Event::Kind::Sleep;
  E.sleep_state = State;
  E.hostile_comm_buffer = HostileCommBuffer;
  return E;
}

inline Event SleepRaw(uint32_t HandleOf, uint32_t Type) {
  Event E;
  E.kind = Event::Kind::SleepRaw;
  E.handle_of = HandleOf;
  E.type = Type;
  return E;
}

// --- Reading the trace ------------------------------------------------------------

using Match = std::function<bool(const TraceRecord&)>;

inline Trace Filter(const Trace& Records, const Match& Keep) {
  Trace Kept;
  for (const TraceRecord& Record : Records) {
    if (Keep(Record)) {
      Kept.push_back(Record);
    }
  }
  return Kept;
}

inline Trace OfKind(const Trace& Records, const std::string& Kind) {
  return Filter(Records, [&](const TraceRecord& R) { return R["kind"] == Kind; });
}

// `call` records of one service ("GetVariable", "Register", "PciSave.SaveRegister", ...).
inline Trace Calls(const Trace& Records, const std::string& Service) {
  return Filter(Records, [&](const TraceRecord& R) {
    return R["kind"] == "call" && R["service"] == Service;
  });
}

// `io` records at one port; Op "read", "write" or empty for both.
inline Trace IoAt(const Trace& Records, uint16_t Port, const std::string& Op = "") {
  return Filter(Records, [&](const TraceRecord& R) {
    return R["kind"] == "io" && R["port"] == Port && (Op.empty() || R["op"] == Op);
  });
}

// `mmio` records at one address; Op "read", "write" or empty for both.
inline Trace MmioAt(const Trace& Records, uint64_t Address, const std::string& Op = "") {
  return Filter(Records, [&](const TraceRecord& R) {
    return R["kind"] == "mmio" && R["address"] == Address && (Op.empty() || R["op"] == Op);
  });
}

inline Trace Violations(const Trace& Records) { return OfKind(Records, "violation"); }

// The records of the Nth event (0: boot), begin and end excluded.
inline Trace EventRecords(const Trace& Records, size_t Index) {
  Trace Inside;
  size_t Seen = 0;
  bool In = false;
  for (const TraceRecord& Record : Records) {
    if (Record["kind"] == "begin") {
      In = Seen++ == Index;
      continue;
    }
    if (Record["kind"] == "end") {
      In = false;
      continue;
    }
    if (In) {
      Inside.push_back(Record);
    }
  }
  return Inside;
}

// The `end` record of the Nth event (0: boot).
inline TraceRecord EndOf(const Trace& Records, size_t Index) {
  const Trace Ends = OfKind(Records, "end");
  return Index < Ends.size() ? Ends[Index] : TraceRecord();
}

// --- Reading the state --------------------------------------------------------------

inline std::vector<uint8_t> FromHex(const std::string& Text) {
  std::vector<uint8_t> Data;
  for (size_t Index = 0; Index + 1 < Text.size(); Index += 2) {
    Data.push_back(static_cast<uint8_t>(std::stoul(Text.substr(Index, 2), nullptr, 16)));
  }
  return Data;
}

inline std::vector<uint8_t> PchSetupOf(const TraceRecord& State) {
  return FromHex(State["pch_setup"].get<std::string>());
}

inline std::vector<uint8_t> ServerSetupOf(const TraceRecord& State) {
  return FromHex(State["server_setup"].get<std::string>());
}

// --- Reaching the board's protocols (native engine: guest addresses are host ones) ---

template <typename Interface>
Interface* ProtocolOf(Board& Machine, smmsim::Protocol Which) {
  return reinterpret_cast<Interface*>(static_cast<uintptr_t>(Machine.Firmware().Interface(Which)));
}

// Registers a test's own handler with the software-SMI dispatcher of a booted
// board, so that raising SwSmi(Value) runs it.
inline EFI_HANDLE RegisterSwSmiHandler(Board& Machine, EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                       EFI_SMM_SW_REGISTER_CONTEXT& Context) {
  auto* Sw = ProtocolOf<EFI_SMM_SW_DISPATCH2_PROTOCOL>(Machine, smmsim::Protocol::SwDispatch);
  EFI_HANDLE Handle = nullptr;
  return Sw->Register(Sw, Handler, &Context, &Handle) == EFI_SUCCESS ? Handle : nullptr;
}

// --- Running ------------------------------------------------------------------------

// What a run left, its trace as JSON.
struct RunResult {
  Trace trace;
  TraceRecord state;
  bool violation = false;
};

// Builds the board, boots it, raises every event of the scenario, and keeps
// what the run left.
inline RunResult RunScenario(const Scenario& Description) {
  smmsim::RunResult Result;
  {
    Board Machine(Description);
    Machine.Run();
    Result = Machine.Result();
  }
  ExpectSameOnEmulatedEngine(Description, Result);
  return {JsonTrace(Result.trace), std::move(Result.state), Result.violation};
}

}  // namespace smmtest
