#include "smmsim/printing/EventSummary.h"

#include <algorithm>
#include <iterator>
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

bool IsAccess(const TraceRecord& Record) {
  return Record.kind == TraceKind::Io || Record.kind == TraceKind::Mmio;
}

bool IsRead(const TraceRecord& Record) { return IsAccess(Record) && OpIs(Record, "read"); }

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
  const std::string_view Entry = Row.entry;
  if (State == 1) return Entry == "S1";
  if (State == 3) return Entry == "S3";
  if (State == 4 || State == 5) return Entry == "S4 or S5";
  return Entry.empty();
}

// A field of a begin or end record, without copying it.
const ordered_json* Field(const ordered_json& Record, const char* Key) {
  if (!Record.is_object()) return nullptr;
  const auto It = Record.find(Key);
  return It == Record.end() ? nullptr : &*It;
}

std::string_view StringField(const ordered_json& Record, const char* Key) {
  const ordered_json* Value = Field(Record, Key);
  if (Value == nullptr || !Value->is_string()) return {};
  return Value->get_ref<const std::string&>();
}

// The same record reaching the same register; the fields that tell most
// accesses apart first, before the whole record.
bool Same(const TraceRecord& A, const RegisterKey& AKey, const TraceRecord& B,
          const RegisterKey& BKey) {
  return AKey == BKey && A.address == B.address && A.value == B.value && A.kind == B.kind && A == B;
}

}  // namespace

void AppendRegisterOf(const RegisterKey& Key, std::string& Out) {
  if (Key.form == RegisterKey::Form::Port) {
    Out += "port ";
    Out += Hex(Key.at, 4);
  } else if (Key.form == RegisterKey::Form::Mmio) {
    Out += "mmio ";
    Out += Hex(Key.at, 8);
  } else {
    AppendRegisterName(Key, Out);
  }
}

std::string RegisterOf(const RegisterKey& Key) {
  std::string Text;
  AppendRegisterOf(Key, Text);
  return Text;
}

void EventSummary::Begin(const ordered_json& Record) {
  ++EventIndex;
  Opened = Opening{std::string(StringField(Record, "event")), RecordNumber(Record, "value"),
                   RecordNumber(Record, "state"), RecordNumber(Record, "type"), std::nullopt};
  if (Field(Record, "handle_of") != nullptr) Opened.handle_of = RecordNumber(Record, "handle_of");
  Made.io_reads = Made.io_writes = Made.mmio_reads = Made.mmio_writes = Made.calls = Made.cpuid = 0;
  PricedCalls = 0;
  Made.registers.clear();
  Made.polls.clear();
  FirstViolation.reset();
  RtcTouched = WakeEnablesWritten = AfterG3Written = false;
  RegistrationsMade = 0;
  RecentCount = 0;
  Running = false;
}

void EventSummary::Access(const TraceRecord& Record, const RegisterKey& Key) {
  const bool Io = Record.kind == TraceKind::Io;
  const bool Write = OpIs(Record, "write");
  (Io ? (Write ? Made.io_writes : Made.io_reads) : (Write ? Made.mmio_writes : Made.mmio_reads))++;

  SummaryRecord::Touched* Entry = nullptr;
  for (SummaryRecord::Touched& Known : Made.registers) {
    if (Known.key == Key) {
      Entry = &Known;
      break;
    }
  }
  if (Entry == nullptr) Entry = &Made.registers.emplace_back(SummaryRecord::Touched{Key});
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

void EventSummary::Remember(const TraceRecord& Record, const RegisterKey& Key) {
  Seen& Slot = Recent[RecentNext];
  Slot.record = Record;
  Slot.key = Key;
  RecentNext = (RecentNext + 1) % Recent.size();
  RecentCount = std::min(RecentCount + 1, Recent.size());
}

// Runs of one record, or of a pair (an index write and a data read), repeated
// back to back: a wait polling a register that does not change.
void EventSummary::Poll(const TraceRecord& Record, const RegisterKey& Key) {
  if (Running) {
    const Seen& Expected = Run.pattern[Run.matched];
    if (Same(Expected.record, Expected.key, Record, Key)) {
      if (++Run.matched == Run.length) {
        ++Run.repeats;
        Run.matched = 0;
      }
      return;
    }
    EndPollRun(&Record, Key);
    // The part of a repetition matched before the run ended starts what is seen next.
    RecentCount = 0;
    for (size_t I = 0; I < Run.matched; ++I) Remember(Run.pattern[I].record, Run.pattern[I].key);
  }
  Remember(Record, Key);
  auto Equal = [](const Seen& A, const Seen& B) { return Same(A.record, A.key, B.record, B.key); };
  const size_t N = RecentCount;
  if (N >= 2 && Equal(Back(0), Back(1))) {
    Run.pattern[0] = std::move(Back(0));
    Run.length = 1;
  } else if (N >= 4 && Equal(Back(0), Back(2)) && Equal(Back(1), Back(3))) {
    Run.pattern[0] = std::move(Back(1));
    Run.pattern[1] = std::move(Back(0));
    Run.length = 2;
  } else {
    return;
  }
  Run.repeats = 2;
  Run.matched = 0;
  Running = true;
  RecentCount = 0;
}

void EventSummary::EndPollRun(const TraceRecord* Next, const RegisterKey& NextKey) {
  if (!Running) return;
  Running = false;
  const PollRun& Ended = Run;
  const Seen* Read = nullptr;
  for (size_t I = 0; I < Ended.length; ++I) {
    if (IsRead(Ended.pattern[I].record)) Read = &Ended.pattern[I];
  }
  if (Read == nullptr || Ended.repeats < MIN_POLL_REPEATS) return;
  // What followed: the same register read with another value ends the wait;
  // anything else means the driver moved on with the value unchanged.
  const std::string Name = RegisterOf(Read->key);
  std::optional<uint64_t> Then;
  if (Next != nullptr && IsRead(*Next) && Next->kind == Read->record.kind && NextKey == Read->key) {
    Then = ValueOf(*Next);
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
  Made.polls.push_back({Name, Ended.repeats, Value, Then, std::move(Line)});
}

const SummaryRecord& EventSummary::End(const ordered_json& Record) {
  EndPollRun(nullptr, {});
  const std::string_view Event = Opened.event;
  const ordered_json* Status = Field(Record, "status");
  const bool Ran = Status != nullptr && !Status->is_null();
  const std::string_view StatusName =
      Ran && Status->is_string() ? std::string_view(Status->get_ref<const std::string&>()) : "";

  std::string& Reason = Made.reason;
  Reason.clear();
  if (FirstViolation && (!Ran || Field(Record, "aborted") != nullptr)) {
    Reason = "the handler did not return: " + *FirstViolation;
  } else if (!Ran) {
    Reason = "no handler is registered for this event";
  } else if (Event == "boot") {
    Reason = "start-up returns EFI_SUCCESS on every path; " + std::to_string(RegistrationsMade) +
             " of its " + std::to_string(HANDLERS_REGISTERED) + " handlers registered";
    if (RegistrationsMade < HANDLERS_REGISTERED) {
      Reason += " (registration stops early without a dispatcher or the context block)";
    }
  } else if (Event == "sw-smi") {
    Reason = Opened.value == 0xA0 ? "ACPI mode switched on (SCI_EN set)"
                                  : "ACPI mode switched off (SCI_EN cleared)";
  } else if (Event == "power-button") {
    Reason = "the power-button handler returns EFI_SUCCESS on every path";
  } else if (Event == "sleep") {
    // The entry the handler recognises: the registration's state, when the
    // context's Type names the same state.
    uint64_t State = Opened.state;
    if (Opened.handle_of) State = *Opened.handle_of == Opened.type ? Opened.type : 0;
    const SleepRow* Taken = nullptr;
    size_t Index = 0;
    for (size_t I = 0; I < std::size(SLEEP_ROWS) && Taken == nullptr; ++I) {
      const SleepRow& Row = SLEEP_ROWS[I];
      if (RowEntryMatches(Row, State) && Row.rtc == RtcTouched && Row.wake == WakeEnablesWritten &&
          Row.after_g3 == AfterG3Written && StatusName == Row.status) {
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

  Made.event_index = EventIndex;
  Made.event = Opened.event;
  Made.status = Ran ? *Status : ordered_json(nullptr);
  Made.model_ns = (Made.io_reads + Made.io_writes) * Costs.port_io_ns +
                  (Made.mmio_reads + Made.mmio_writes) * Costs.mmio_ns +
                  PricedCalls * Costs.protocol_call_ns;
  Made.over_limit = Made.model_ns > Costs.limit_us * 1000;
  Made.limit_us = Costs.limit_us;
  return Made;
}

const SummaryRecord* EventSummary::See(const TraceRecord& Record) {
  RegisterKey Key;  // None but for an access
  switch (Record.kind) {
    case TraceKind::Other: {
      static const ordered_json NONE;
      const ordered_json& Json = Record.payload ? Record.payload->json : NONE;
      const std::string_view Kind = StringField(Json, "kind");
      if (Kind == "begin") {
        Begin(Json);
        return nullptr;
      }
      if (Kind == "end") return &End(Json);
      if (Kind == "violation" && !FirstViolation) {
        FirstViolation = std::string(StringField(Json, "what"));
      }
      break;
    }
    case TraceKind::Io:
    case TraceKind::Mmio:
      Key = Names.Key(Record);
      Access(Record, Key);
      break;
    case TraceKind::Call: {
      ++Made.calls;
      const std::string_view Service = Record.word != nullptr ? Record.word : "";
      if (Service.starts_with("PciSave.") || Service == "BootScriptWrite") ++PricedCalls;
      if (Service == "Register" && Record.has_status && Record.status == EFI_SUCCESS) {
        ++RegistrationsMade;
      }
      break;
    }
    case TraceKind::Cpuid: ++Made.cpuid; break;
  }
  Poll(Record, Key);
  return nullptr;
}

}  // namespace smmsim
