#include "sim/Board.h"

#include <cstring>
#include <utility>

#include "chipset/ChipsetRegisters.h"
#include "config/Config.h"
#include "platform/PiSmm.h"
#include "sim/BoardRegisters.h"
#include "sim/Bus.h"
#include "sim/ChipsetModel.h"
#include "sim/FirmwareCore.h"
#include "sim/Hex.h"
#include "sim/Invariant.h"
#include "sim/JsonText.h"
#include "sim/NativeEngine.h"
#include "sim/PhysicalMemory.h"
#include "startup/ReservedMemoryMailbox.h"

namespace smmsim {
namespace {

constexpr uint64_t IMAGE_HANDLE = 0x1000;  // the driver's image handle, board-chosen
// The state shows the clock, its alarm and its status registers A to D.
constexpr unsigned RTC_STATE_REGISTERS = RTC_REGISTER_D.Index + 1u;

// Set by the constructor and cleared by the destructor; Current() hands it to code that has no
// board passed to it.
Board* Live = nullptr;

// Both sleep kinds share one name; in the trace, a SleepRaw begin record is told apart by its
// handle_of and type fields.
const char* EventName(const Event& Which) {
  switch (Which.kind) {
    case Event::Kind::SwSmi: return "sw-smi";
    case Event::Kind::PowerButton: return "power-button";
    case Event::Kind::Sleep:
    case Event::Kind::SleepRaw: return "sleep";
  }
  return "";
}

// ordered_json keeps insertion order, so kind and event lead the record and callers append their
// own fields after them.
nlohmann::ordered_json EventRecord(const char* Kind, const Event& Which) {
  nlohmann::ordered_json Record;
  Record["kind"] = Kind;
  Record["event"] = EventName(Which);
  return Record;
}

}  // namespace

Board::Board(Scenario Description, EngineFactory Factory)
    : scenario_(std::move(Description)), factory_(std::move(Factory)) {
  RequireInvariant(Live == nullptr, "only one board is live at a time");
  Live = this;
  Reset();
}

Board::~Board() {
  // Firmware goes before the engine it refers to, and both go while Live is still set, so
  // Current() keeps working during their teardown.
  firmware_.reset();
  engine_.reset();
  Live = nullptr;
}

Board& Board::Current() {
  RequireInvariant(Live != nullptr, "the hardware layer was used with no board live");
  return *Live;
}

void Board::Reset() {
  // Teardown runs from users to the parts they use: firmware refers to all the others, and bus to
  // chipset and memory. Building below runs the other way. The trace is a plain member, so it is
  // cleared in place and references to it stay valid.
  firmware_.reset();
  engine_.reset();
  bus_.reset();
  memory_.reset();
  chipset_.reset();
  trace_.Clear();
  chipset_ = std::make_unique<ChipsetModel>(scenario_.platform, trace_);
  memory_ = std::make_unique<PhysicalMemory>();
  bus_ = std::make_unique<Bus>(*chipset_, *memory_, trace_);
  engine_ = factory_ ? factory_(*memory_) : std::make_unique<NativeEngine>(*memory_);
  firmware_ = std::make_unique<FirmwareCore>(scenario_.firmware, *engine_, *bus_, *chipset_,
                                             *memory_, trace_);
  // Engine and firmware need each other: firmware takes the engine at construction, so the engine
  // can get its pointer back only now.
  engine_->SetFirmware(firmware_.get());
}

EFI_STATUS Board::Boot() {
  // A board just built is already fresh: one reset per run.
  if (used_) {
    Reset();
  }
  // Set before the driver runs, so even a boot that faults makes the next Boot start from a fresh
  // board.
  used_ = true;
  engine_->LoadDriver();
  const uint64_t SystemTable = firmware_->InstallTables();
  nlohmann::ordered_json Begin;
  Begin["kind"] = "begin";
  Begin["event"] = "boot";
  trace_.Add(std::move(Begin));
  const DriverCall Result = engine_->CallEntry(IMAGE_HANDLE, SystemTable);
  if (!Result.status) {
    trace_.Violation(Result.fault);
  }
  nlohmann::ordered_json End;
  End["kind"] = "end";
  End["event"] = "boot";
  End["status"] = Result.status ? StatusJson(*Result.status) : nlohmann::ordered_json(nullptr);
  if (!Result.status) {
    End["aborted"] = true;
  }
  trace_.Add(std::move(End));
  // The bare error bit equals none of the status constants in Uefi.h, which keeps a fault distinct
  // from those errors.
  return Result.status.value_or(EFI_ERROR_BIT);
}

// Returns the first match in registration order, so a later duplicate is not reached. Power-button
// and sleep events match entry-phase registrations only.
const Registration* Board::FindRegistration(const Event& Which) const {
  for (const Registration& Entry : firmware_->Registrations()) {
    switch (Which.kind) {
      case Event::Kind::SwSmi:
        if (Entry.kind == Registration::Kind::Sw && Entry.value == Which.sw_value) {
          return &Entry;
        }
        break;
      case Event::Kind::PowerButton:
        if (Entry.kind == Registration::Kind::PowerButton && Entry.phase == EfiPowerButtonEntry) {
          return &Entry;
        }
        break;
      case Event::Kind::Sleep:
      case Event::Kind::SleepRaw: {
        // SleepRaw picks the handler by handle_of, not by type. With handle_of 3 and type 5, the
        // S3 handler is found and Raise gives it a context that says S5.
        const uint32_t State =
            Which.kind == Event::Kind::Sleep ? Which.sleep_state : Which.handle_of;
        if (Entry.kind == Registration::Kind::Sx && Entry.type == State && Entry.phase == SxEntry) {
          return &Entry;
        }
        break;
      }
    }
  }
  return nullptr;
}

std::optional<EFI_STATUS> Board::Raise(const Event& Which) {
  // An event also counts as use, so a Boot after it resets the board even if no Boot came before.
  used_ = true;
  nlohmann::ordered_json Begin = EventRecord("begin", Which);
  switch (Which.kind) {
    case Event::Kind::SwSmi: Begin["value"] = Which.sw_value; break;
    case Event::Kind::PowerButton: break;
    case Event::Kind::Sleep: Begin["state"] = Which.sleep_state; break;
    case Event::Kind::SleepRaw:
      Begin["handle_of"] = Which.handle_of;
      Begin["type"] = Which.type;
      break;
  }
  if (Which.hostile_comm_buffer) {
    Begin["comm_buffer"] = "smram";
  }
  trace_.Add(std::move(Begin));

  std::optional<EFI_STATUS> Status;
  bool Aborted = false;
  if (const Registration* Entry = FindRegistration(Which)) {
    const uint64_t Context = Which.kind == Event::Kind::SleepRaw
                                 ? firmware_->ForgedSxContext(Which.type, Entry->phase)
                                 : Entry->context;
    // Both values stay zero, meaning no communication buffer, unless the event asks for one.
    std::pair<uint64_t, uint64_t> Comm{0, 0};
    if (Which.hostile_comm_buffer) {
      Comm = engine_->HostileCommBuffer();
    }
    // The flag brackets the handler call alone. A faulting handler also returns here, so the flag
    // is dropped on that path too.
    firmware_->SetInHandler(true);
    const DriverCall Result =
        engine_->CallHandler(Entry->handler, Entry->handle, Context, Comm.first, Comm.second);
    firmware_->SetInHandler(false);
    if (!Result.status) {
      trace_.Violation(Result.fault);
      Aborted = true;
    }
    Status = Result.status;
  }
  nlohmann::ordered_json End = EventRecord("end", Which);
  // A null status has two meanings: with aborted set the handler faulted, without it no handler
  // was registered.
  End["status"] = Status ? StatusJson(*Status) : nlohmann::ordered_json(nullptr);
  if (Aborted) {
    End["aborted"] = true;
  }
  trace_.Add(std::move(End));
  return Status;
}

void Board::Run() {
  // Neither status is checked, so the events are raised even after a failed boot; failures show up
  // in the trace.
  Boot();
  for (const Event& Which : scenario_.events) {
    Raise(Which);
  }
}

void* Board::PhysicalToHost(uint64_t Address) {
  // Only the byte at Address is looked up. For a region at 0x1000, address 0x1010 gives host +
  // 0x10, usable up to the region's end.
  if (const MemoryRegion* Region = memory_->Find(Address, 1)) {
    return Region->host + (Address - Region->address);
  }
  trace_.Violation("the driver asked for plain memory at physical address " + Hex(Address) +
                   ", which is neither SMRAM nor granted pages");
  return memory_->Unmapped();
}

template <class Writer>
void Board::WriteState(Writer& Out) const {
  Out.BeginObject();
  Out.Key("kind");
  Out.String("state");
  Out.Field("pm_base", chipset_->PmBase());
  Out.Key("pm");
  Out.BeginObject();
  for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
    Out.Field(Register.key, chipset_->PmRegister(Register.offset, Register.width));
  }
  Out.EndObject();
  Out.Field("after_g3", chipset_->AfterG3());
  Out.Key("rtc");
  Out.BeginObject();
  Out.Key("registers");
  Out.BeginArray();
  for (unsigned Index = 0; Index < RTC_STATE_REGISTERS; ++Index) {
    Out.Number(chipset_->RtcRegister(static_cast<uint8_t>(Index)));
  }
  Out.EndArray();
  Out.Field("index", chipset_->RtcIndex());
  Out.EndObject();

  Out.Key("smram");
  Out.BeginArray();
  for (const MemoryRegion& Region : memory_->Regions()) {
    if (Region.kind != MemoryRegion::Kind::Smram) {
      continue;
    }
    Out.BeginObject();
    Out.Field("start", Region.address);
    Out.Field("size", Region.size);
    Out.Key("mailbox");
    // A region too small to hold the mailbox words shows none.
    if (Region.size >= MAILBOX_REGION_MINIMUM_SIZE) {
      Out.BeginArray();
      for (unsigned Word = 0; Word < MAILBOX_WORDS; ++Word) {
        uint32_t Value;
        std::memcpy(&Value, Region.host + MAILBOX_BUFFER_ADDRESS + 4 * Word, sizeof Value);
        Out.Number(Value);
      }
      Out.EndArray();
    } else {
      Out.Null();
    }
    Out.EndObject();
  }
  Out.EndArray();
  Out.Key("granted_pages");
  firmware_->WriteGrantedPagesState(Out);
  Out.Key("slept");
  if (const std::optional<uint32_t> Slept = chipset_->Slept()) {
    Out.Number(*Slept);
  } else {
    Out.Null();
  }

  for (const auto& [Key, Which] : {std::pair{"pch_setup", DriverRecord::PchSetup},
                                   std::pair{"server_setup", DriverRecord::ServerSetupData}}) {
    const std::vector<uint8_t> Bytes = engine_->ReadDriverRecord(Which);
    Out.Key(Key);
    Out.Hex(Bytes.data(), Bytes.size());
  }
  firmware_->WriteLaterState(Out);
  Out.EndObject();
}

nlohmann::ordered_json Board::State() const {
  JsonValueWriter Record;
  WriteState(Record);
  return Record.Take();
}

std::string Board::StateLine() const {
  // Most of the line is the two setup records' hex digits.
  std::string Text;
  Text.reserve(2 * (PCH_SETUP_SIZE + SERVER_SETUP_SIZE) + 2048);
  JsonTextWriter Line(Text);
  WriteState(Line);
  return Text;
}

}  // namespace smmsim
