#include "smmsim/printing/EventSummary.h"

#include <cstdio>
#include <string_view>

#include "chipset/ChipsetRegisters.h"
#include "sim/Hex.h"
#include "smmsim/printing/TextFields.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

// A run of identical polls is listed from this many repetitions on.
constexpr uint64_t MIN_POLL_REPEATS = 3;
// The handlers a complete start-up registers: power button, 0xA0, 0xA1, S1, S3, S4, S5.
constexpr uint64_t HANDLERS_REGISTERED = 7;

// The register an access reaches: its name where the map names it, else
// where it lies.
std::string RegisterOf(const TraceRecord& Record, const std::string& Name) {
  if (!Name.empty()) return Name;
  if (Record.kind == TraceKind::Io) return "port " + Hex(Record.address, 4);
  return "mmio " + Hex(Record.address, 8);
}

bool IsAccess(const TraceRecord& Record) {
  return Record.kind == TraceKind::Io || Record.kind == TraceKind::Mmio;
}

bool IsRead(const TraceRecord& Record) {
  return IsAccess(Record) && Record.op != nullptr && std::string_view(Record.op) == "read";
}

// The value as the record prints it; an access that reached no device reads 0.
uint64_t ValueOf(const TraceRecord& Record) {
  return Record.kind == TraceKind::Io && !Record.has_value ? 0 : Record.value;
}

// One row of the sleep-entry decision table: the entry, the settings that
// select the row, the steps it performs and its result.
struct SleepRow {
  const char* entry;  // "S1", "S3", "S4 or S5" or "" (not recognised)
  const char* settings;
  bool rtc, wake, after_g3;  // the steps it performs (S3 always saves its registers)
  const char* actions;
  const char* status;
};

constexpr SleepRow SLEEP_ROWS[] = {
    {"S1", "PmeWakeEnable 1", false, true, false, "wake enables armed", "EFI_SUCCESS"},
    {"S1", "PmeWakeEnable not 1", false, false, false, "nothing done", "EFI_INVALID_PARAMETER"},
    {"S3", "PmeWakeEnable 1", false, true, false, "resume registers saved, wake enables armed",
     "EFI_SUCCESS"},
    {"S3", "PmeWakeEnable not 1", false, false, false, "resume registers saved", "EFI_SUCCESS"},
    {"S4 or S5", "PmeWakeEnable 1, RtcWakeEnable 1", true, true, false,
     "RTC alarm set, wake enables armed", "EFI_SUCCESS"},
    {"S4 or S5", "PmeWakeEnable 1, RtcWakeEnable not 1", false, true, false, "wake enables armed",
     "EFI_SUCCESS"},
    {"S4 or S5", "PmeWakeEnable not 1, RtcWakeEnable 1, AfterG3Policy 0xFF", true, false, true,
     "RTC alarm set, after-G3 policy applied", "EFI_INVALID_PARAMETER"},
    {"S4 or S5", "PmeWakeEnable not 1, RtcWakeEnable 1, AfterG3Policy not 0xFF", true, false, false,
     "RTC alarm set", "EFI_INVALID_PARAMETER"},
    {"S4 or S5", "PmeWakeEnable not 1, RtcWakeEnable not 1, AfterG3Policy 0xFF", false, false, true,
     "after-G3 policy applied", "EFI_INVALID_PARAMETER"},
    {"S4 or S5", "PmeWakeEnable not 1, RtcWakeEnable not 1, AfterG3Policy not 0xFF", false, false,
     false, "nothing done", "EFI_INVALID_PARAMETER"},
    {"", "any settings", false, false, false, "nothing done", "EFI_INVALID_PARAMETER"},
};

bool RowEntryMatches(const SleepRow& Row, uint64_t State) {
  const std::string Entry = Row.entry;
  if (State == 1) return Entry == "S1";
  if (State == 3) return Entry == "S3";
  if (State == 4 || State == 5) return Entry == "S4 or S5";
  return Entry.empty();
}

}  // namespace

void EventSummary::Begin(const ordered_json& Record) {
  ++EventIndex;
  Opening = Record;
  IoReads = IoWrites = MmioReads = MmioWrites = Calls = Cpuids = PricedCalls = 0;
  Registers.clear();
  Violations.clear();
  RtcTouched = WakeEnablesWritten = AfterG3Written = false;
  RegistrationsMade = 0;
  Recent.clear();
  Run.reset();
  Polls = ordered_json::array();
}

void EventSummary::Access(const Seen& Made) {
  const TraceRecord& Record = Made.record;
  const bool Io = Record.kind == TraceKind::Io;
  const bool Write = Record.op != nullptr && std::string_view(Record.op) == "write";
  (Io ? (Write ? IoWrites : IoReads) : (Write ? MmioWrites : MmioReads))++;

  const std::string Name = RegisterOf(Record, Made.name);
  Touched* Entry = nullptr;
  for (Touched& Known : Registers) {
    if (Known.name == Name) Entry = &Known;
  }
  if (Entry == nullptr) Entry = &Registers.emplace_back(Touched{Name});
  (Write ? Entry->writes : Entry->reads)++;

  const uint64_t Port = Io ? Record.address : 0;
  const uint64_t Address = Io ? 0 : Record.address;
  if (Io && (Port == RTC_INDEX_PORT || Port == RTC_DATA_PORT)) RtcTouched = true;
  if (Io && Write && PmBase && Port == uint64_t{*PmBase} + R_GPE0_EN.Offset) {
    WakeEnablesWritten = true;
  }
  if (!Io && Write && Address == PCH_PMC_GEN_PMCON_AFTER_G3.Address) AfterG3Written = true;
  if (!Io && !Write && Address == PCH_PMC_PM_BASE.Address) {
    PmBase = static_cast<uint16_t>(ValueOf(Record) & B_PCH_PMC_PM_BASE_ADDRESS);
  }
}

// Runs of one record, or of a pair (an index write and a data read), repeated
// back to back: a wait polling a register that does not change.
void EventSummary::Poll(const Seen& Record) {
  if (Run) {
    if (Record == Run->pattern[Run->matched]) {
      if (++Run->matched == Run->pattern.size()) {
        ++Run->repeats;
        Run->matched = 0;
      }
      return;
    }
    std::vector<Seen> Partial(Run->pattern.begin(), Run->pattern.begin() + Run->matched);
    EndPollRun(&Record);
    Recent = std::move(Partial);
  }
  Recent.push_back(Record);
  if (Recent.size() > 4) Recent.erase(Recent.begin());
  const size_t N = Recent.size();
  if (N >= 2 && Recent[N - 1] == Recent[N - 2]) {
    Run = PollRun{{Recent[N - 1]}, 2, 0};
  } else if (N >= 4 && Recent[N - 1] == Recent[N - 3] && Recent[N - 2] == Recent[N - 4]) {
    Run = PollRun{{Recent[N - 2], Recent[N - 1]}, 2, 0};
  } else {
    return;
  }
  Recent.clear();
}

void EventSummary::EndPollRun(const Seen* Next) {
  if (!Run) return;
  PollRun Ended = std::move(*Run);
  Run.reset();
  const Seen* Read = nullptr;
  for (const Seen& Record : Ended.pattern) {
    if (IsRead(Record.record)) Read = &Record;
  }
  if (Read == nullptr || Ended.repeats < MIN_POLL_REPEATS) return;
  // What followed: the same register read with another value ends the wait;
  // anything else means the driver moved on with the value unchanged.
  const std::string Name = RegisterOf(Read->record, Read->name);
  std::optional<uint64_t> Then;
  if (Next != nullptr && IsRead(Next->record) && Next->record.kind == Read->record.kind &&
      RegisterOf(Next->record, Next->name) == Name) {
    Then = ValueOf(Next->record);
  }
  const uint64_t Value = ValueOf(Read->record);
  const uint64_t Width = Read->record.width;
  std::string Line = Name + " read \u00D7" + std::to_string(Ended.repeats) + ", ";
  const bool RegisterA = Name.find("RTC_REGISTER_A") != std::string::npos;
  if (RegisterA && (Value & B_RTC_REGISTER_A_UIP) != 0) {
    Line += Then ? "UIP set every time, then clear" : "UIP set every time: the wait gave up";
  } else {
    Line += HexOfWidth(Value, Width) + " every time";
    Line += Then ? ", then " + HexOfWidth(*Then, Width) : ", unchanged as the driver moved on";
  }
  ordered_json Poll;
  Poll["register"] = Name;
  Poll["count"] = Ended.repeats;
  Poll["value"] = Value;
  Poll["then"] = Then ? ordered_json(*Then) : ordered_json(nullptr);
  Poll["text"] = Line;
  Polls.push_back(std::move(Poll));
}

ordered_json EventSummary::End(const ordered_json& Record) {
  EndPollRun(nullptr);
  const std::string Event = RecordString(Opening, "event");
  const auto StatusIt = Record.find("status");
  const bool Ran = StatusIt != Record.end() && !StatusIt->is_null();
  const std::string Status = Ran && StatusIt->is_string() ? StatusIt->get<std::string>() : "";

  std::string Reason;
  if (!Violations.empty() && (!Ran || Record.contains("aborted"))) {
    Reason = "the handler did not return: " + Violations.front();
  } else if (!Ran) {
    Reason = "no handler is registered for this event";
  } else if (Event == "boot") {
    Reason = "start-up returns EFI_SUCCESS on every path; " + std::to_string(RegistrationsMade) +
             " of its " + std::to_string(HANDLERS_REGISTERED) + " handlers registered";
    if (RegistrationsMade < HANDLERS_REGISTERED) {
      Reason += " (registration stops early without a dispatcher or the context block)";
    }
  } else if (Event == "sw-smi") {
    Reason = RecordNumber(Opening, "value") == 0xA0 ? "ACPI mode switched on (SCI_EN set)"
                                                    : "ACPI mode switched off (SCI_EN cleared)";
  } else if (Event == "power-button") {
    Reason = "the power-button handler returns EFI_SUCCESS on every path";
  } else if (Event == "sleep") {
    // The entry the handler recognises: the registration's state, when the
    // context's Type names the same state.
    uint64_t State = RecordNumber(Opening, "state");
    if (Opening.contains("handle_of")) {
      State = RecordNumber(Opening, "handle_of") == RecordNumber(Opening, "type")
                  ? RecordNumber(Opening, "type")
                  : 0;
    }
    const SleepRow* Taken = nullptr;
    size_t Index = 0;
    for (size_t I = 0; I < std::size(SLEEP_ROWS) && Taken == nullptr; ++I) {
      const SleepRow& Row = SLEEP_ROWS[I];
      if (RowEntryMatches(Row, State) && Row.rtc == RtcTouched && Row.wake == WakeEnablesWritten &&
          Row.after_g3 == AfterG3Written && Status == Row.status) {
        Taken = &Row;
        Index = I + 1;
      }
    }
    if (Taken != nullptr) {
      Reason = "decision table row " + std::to_string(Index) + ": " +
               (*Taken->entry ? std::string(Taken->entry) + " entry" : "entry not recognised") +
               ", " + Taken->settings + ": " + Taken->actions;
    } else {
      Reason = "no row of the sleep-entry decision table matches what the handler did";
    }
  }

  const uint64_t Nanoseconds = (IoReads + IoWrites) * Costs.port_io_ns +
                               (MmioReads + MmioWrites) * Costs.mmio_ns +
                               PricedCalls * Costs.protocol_call_ns;

  ordered_json Summary;
  Summary["kind"] = "summary";
  Summary["event_index"] = EventIndex;
  Summary["event"] = Event;
  Summary["io"] = {{"read", IoReads}, {"write", IoWrites}};
  Summary["mmio"] = {{"read", MmioReads}, {"write", MmioWrites}};
  Summary["calls"] = Calls;
  Summary["cpuid"] = Cpuids;
  ordered_json Touches = ordered_json::array();
  for (const Touched& Entry : Registers) {
    Touches.push_back({{"register", Entry.name},
                       {"accesses", Entry.reads + Entry.writes},
                       {"read", Entry.reads},
                       {"write", Entry.writes}});
  }
  Summary["registers"] = std::move(Touches);
  Summary["polls"] = std::move(Polls);
  Summary["status"] = Ran ? *StatusIt : ordered_json(nullptr);
  Summary["reason"] = Reason;
  Summary["model_us"] = static_cast<double>(Nanoseconds) / 1000.0;
  Summary["over_limit"] = Nanoseconds > Costs.limit_us * 1000;
  Summary["limit_us"] = Costs.limit_us;
  return Summary;
}

std::optional<ordered_json> EventSummary::See(const TraceRecord& Record) {
  Seen Made{Record, {}};
  switch (Record.kind) {
    case TraceKind::Other: {
      static const ordered_json NONE;
      const ordered_json& Json = Record.payload ? Record.payload->json : NONE;
      const std::string Kind = RecordString(Json, "kind");
      if (Kind == "begin") {
        Begin(Json);
        return std::nullopt;
      }
      if (Kind == "end") return End(Json);
      if (Kind == "violation") Violations.push_back(RecordString(Json, "what"));
      break;
    }
    case TraceKind::Io:
    case TraceKind::Mmio:
      Made.name = Names.Name(Record);
      Access(Made);
      break;
    case TraceKind::Call: {
      ++Calls;
      const std::string_view Service = Record.word != nullptr ? Record.word : "";
      if (Service.starts_with("PciSave.") || Service == "BootScriptWrite") ++PricedCalls;
      if (Service == "Register" && Record.has_status && Record.status == EFI_SUCCESS) {
        ++RegistrationsMade;
      }
      break;
    }
    case TraceKind::Cpuid: ++Cpuids; break;
  }
  Poll(Made);
  return std::nullopt;
}

std::vector<std::string> SummaryLines(const ordered_json& Summary) {
  auto Count = [&](const char* Kind, const char* Op) { return RecordNumber(Summary[Kind], Op); };
  std::vector<std::string> Lines;
  const uint64_t Io = Count("io", "read") + Count("io", "write");
  const uint64_t Mmio = Count("mmio", "read") + Count("mmio", "write");
  Lines.push_back("accesses   io " + std::to_string(Io) + " (read " +
                  std::to_string(Count("io", "read")) + ", write " +
                  std::to_string(Count("io", "write")) + "), mmio " + std::to_string(Mmio) +
                  " (read " + std::to_string(Count("mmio", "read")) + ", write " +
                  std::to_string(Count("mmio", "write")) + "), calls " +
                  std::to_string(RecordNumber(Summary, "calls")) + ", cpuid " +
                  std::to_string(RecordNumber(Summary, "cpuid")));
  for (const auto& Entry : Summary["registers"]) {
    Lines.push_back("register   " + RecordString(Entry, "register") + " \u00D7" +
                    std::to_string(RecordNumber(Entry, "accesses")) + " (read " +
                    std::to_string(RecordNumber(Entry, "read")) + ", write " +
                    std::to_string(RecordNumber(Entry, "write")) + ")");
  }
  for (const auto& Poll : Summary["polls"])
    Lines.push_back("poll       " + RecordString(Poll, "text"));
  const auto& Status = Summary["status"];
  Lines.push_back("status     " +
                  (Status.is_null() ? std::string("none") : FieldValueText("status", Status)) +
                  ": " + RecordString(Summary, "reason"));
  std::string Model = "model_us   " + Summary["model_us"].dump();
  if (Summary.value("over_limit", false)) {
    Model += "  ABOVE " + std::to_string(RecordNumber(Summary, "limit_us")) + " us";
  }
  Lines.push_back(Model);
  return Lines;
}

}  // namespace smmsim
