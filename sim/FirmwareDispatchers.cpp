// The three SMM child dispatchers (power button, software SMI, sleep entry):
// their registrations, as the board raises events against them.
#include <algorithm>
#include <cstddef>

#include "platform/PiSmm.h"
#include "sim/FirmwareCore.h"
#include "sim/Trace.h"

namespace smmsim {
namespace {

// Registers handlers for power-button, software and sleep events, with one path for the three
// kinds. Register reads the caller's context, checks it by kind, picks a software SMI value if
// asked to, issues a handle and stores the entry; it traces the call on failure too. The list
// registrations_ ties the steps together: it is searched for software values already in use, and
// its length sets the next handle.
constexpr uint64_t DISPATCH_HANDLE_BASE = 0x4000;  // handles are 0x4010, 0x4020, ...
constexpr uint64_t DISPATCH_HANDLE_STEP = 0x10;
// All bits set asks the dispatcher to choose the value; the number itself is never stored in a
// registration.
constexpr uint64_t SW_SMI_ANY = ~uint64_t{0};

}  // namespace

const char* RegistrationProtocolName(Registration::Kind Kind) {
  switch (Kind) {
    case Registration::Kind::PowerButton: return "power-button";
    case Registration::Kind::Sw: return "sw";
    case Registration::Kind::Sx: return "sx";
  }
  return "";
}

// --- Registrations ------------------------------------------------------------------

uint32_t FirmwareCore::HandlerId(uint64_t Handler) {
  // emplace leaves a known handler's number alone, and the size is taken before the insertion:
  // handlers A, B, A get 1, 2, 1.
  auto [Entry, Added] =
      handler_ids_.emplace(Handler, static_cast<uint32_t>(handler_ids_.size() + 1));
  return Entry->second;
}

bool FirmwareCore::SwValueTaken(uint64_t Value) const {
  return std::any_of(registrations_.begin(), registrations_.end(),
                     [Value](const Registration& Entry) {
                       return Entry.kind == Registration::Kind::Sw && Entry.value == Value;
                     });
}

void FirmwareCore::ReadContext(Registration& Entry) {
  switch (Entry.kind) {
    case Registration::Kind::PowerButton: Entry.phase = ReadU32(Entry.context); break;
    case Registration::Kind::Sw: Entry.value = ReadU64(Entry.context); break;
    case Registration::Kind::Sx:
      Entry.type = ReadU32(Entry.context + offsetof(EFI_SMM_SX_REGISTER_CONTEXT, Type));
      Entry.phase = ReadU32(Entry.context + offsetof(EFI_SMM_SX_REGISTER_CONTEXT, Phase));
      break;
  }
}

EFI_STATUS FirmwareCore::CheckContext(const Registration& Entry) const {
  switch (Entry.kind) {
    case Registration::Kind::PowerButton:
      return Entry.phase > EfiPowerButtonExit ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
    case Registration::Kind::Sw:
      // SW_SMI_ANY is exempt from the range test and cannot count as taken, because Register
      // replaces it before storing. 0xFF passes if free, 0x100 does not.
      return (Entry.value > SW_SMI_MAXIMUM && Entry.value != SW_SMI_ANY) ||
                     SwValueTaken(Entry.value)
                 ? EFI_INVALID_PARAMETER
                 : EFI_SUCCESS;
    case Registration::Kind::Sx:
      // Sleep types S1 to S5 are accepted; S0, the working state, is not a sleep entry.
      return Entry.type == SxS0 || Entry.type > SxS5 || Entry.phase > SxExit ? EFI_UNSUPPORTED
                                                                             : EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS FirmwareCore::Register(Registration::Kind Kind, uint64_t Handler, uint64_t Context,
                                  uint64_t Handle) {
  // The handler gets its number before any check, so a refused registration uses one up too.
  Registration Entry{Kind, Handler, Handler != 0 ? HandlerId(Handler) : 0, Context};
  EFI_STATUS Status =
      Handler == 0 || Context == 0 || Handle == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
  // Read even when the handler or handle pointer is null, so that the trace can still show the
  // context fields.
  if (Context != 0) {
    ReadContext(Entry);  // kept as read now: later changes to the caller's record do not count
  }
  if (Status == EFI_SUCCESS) {
    Status = CheckContext(Entry);
  }
  if (Status == EFI_SUCCESS && !injected_) {
    if (Kind == Registration::Kind::Sw && Entry.value == SW_SMI_ANY) {
      // Starts at 1, so 0 is taken only when a caller names it. With 1 and 2 registered, the
      // choice is 3.
      for (Entry.value = 1; SwValueTaken(Entry.value); ++Entry.value) {
      }
      WriteU64(Context, Entry.value);  // the dispatcher tells the caller the value it chose
    }
    // The list's length before the insertion gives the number: the second registration gets 0x4000
    // + 0x10 * 2 = 0x4020. Removing entries from the list would let a handle be issued twice.
    Entry.handle = DISPATCH_HANDLE_BASE + DISPATCH_HANDLE_STEP * (registrations_.size() + 1);
    WriteU64(Handle, Entry.handle);
    registrations_.push_back(Entry);
  }
  TraceFields Record = CallRecord("Register");
  Record.Word("protocol", RegistrationProtocolName(Kind));
  Record.Maybe("handler", Handler != 0 ? std::optional<uint64_t>(Entry.handler_id) : std::nullopt);
  AddContextFields(Record, Entry, Context != 0);
  return EndCall(Record, Status);
}

// Places the two words in the order Type, Phase without going through CheckContext, and registers
// nothing.
uint64_t FirmwareCore::ForgedSxContext(uint32_t Type, uint32_t Phase) {
  const uint32_t Context[2] = {Type, Phase};
  return Place(Context, sizeof Context);
}

}  // namespace smmsim
