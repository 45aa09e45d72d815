#include "sim/NativeEngine.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "config/Config.h"
#include "platform/PciSaveProtocol.h"
#include "platform/PiSmm.h"
#include "sim/DriverFaults.h"
#include "sim/FaultGuard.h"
#include "sim/FirmwareCore.h"
#include "sim/Invariant.h"
#include "sim/PhysicalMemory.h"
#include "sim/ServiceSignature.h"
#include "startup/Startup.h"

// Bounds of the driver library's writable data, gathered into one section by
// the link script DriverState.ld.
extern "C" uint8_t __driver_state_start[];
extern "C" uint8_t __driver_state_end[];

namespace smmsim {
namespace {

NativeEngine* Live = nullptr;

// Copies the driver's data section as a whole. Under AddressSanitizer the
// section also holds the padding the sanitizer puts after each global; its
// poison lives in the shadow map, which this copy never touches, so taking and
// putting back the padding bytes is harmless, but an instrumented copy (or a
// library call, which the sanitizer intercepts) would report each gap. Hence
// no instrumentation here and volatile accesses, which the compiler does not
// turn into a call.
__attribute__((no_sanitize("address"))) void CopyDriverState(uint8_t* To, const uint8_t* From,
                                                             size_t Size) {
  // The section starts 64-byte aligned (DriverState.ld); the snapshot's
  // buffer comes from operator new, aligned for any word.
  size_t Done = 0;
  for (; Done + sizeof(uint64_t) <= Size; Done += sizeof(uint64_t)) {
    *reinterpret_cast<volatile uint64_t*>(To + Done) =
        *reinterpret_cast<const volatile uint64_t*>(From + Done);
  }
  for (; Done < Size; ++Done) {
    *reinterpret_cast<volatile uint8_t*>(To + Done) =
        *reinterpret_cast<const volatile uint8_t*>(From + Done);
  }
}

size_t DriverStateSize() { return static_cast<size_t>(__driver_state_end - __driver_state_start); }

// The driver's data exactly as the image was loaded, taken before main runs.
struct LoadStateSnapshot {
  std::vector<uint8_t> bytes;
  LoadStateSnapshot() : bytes(DriverStateSize()) {
    CopyDriverState(bytes.data(), __driver_state_start, bytes.size());
  }
};
const LoadStateSnapshot LoadState;

// --- Thunks: the firmware tables' function pointers --------------------------

template <typename T>
uint64_t Arg(T Value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(Value);
  } else {
    return static_cast<uint64_t>(Value);
  }
}

EFI_STATUS Call(Service Which, std::initializer_list<uint64_t> Args) {
  return FromDriver([&] {
    return NativeEngine::Current().Firmware().Dispatch(Which, Args.begin(), Args.size());
  });
}

// A service's thunk, with the published signature of the pointer its row
// names: every argument goes on to Dispatch as it came.
template <Service Which, typename Pointer = ServicePointer<Which>>
struct Thunk;
template <Service Which, typename... Arguments>
struct Thunk<Which, EFI_STATUS(EFIAPI*)(Arguments...)> {
  static EFI_STATUS EFIAPI Enter(Arguments... Values) { return Call(Which, {Arg(Values)...}); }
};

// Variadic under the Microsoft convention: the variable part is read only for
// the opcode whose layout is known.
template <>
struct Thunk<Service::BootScriptWrite> {
  static EFI_STATUS EFIAPI Enter(const EFI_S3_SMM_SAVE_STATE_PROTOCOL* This, UINTN OpCode, ...);
};
EFI_STATUS EFIAPI Thunk<Service::BootScriptWrite>::Enter(const EFI_S3_SMM_SAVE_STATE_PROTOCOL* This,
                                                         UINTN OpCode, ...) {
  if (OpCode != EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) {
    return Call(Service::BootScriptWrite, {Arg(This), OpCode});
  }
  __builtin_ms_va_list Args;
  __builtin_ms_va_start(Args, OpCode);
  const UINT32 Width = __builtin_va_arg(Args, UINT32);
  const UINT64 Address = __builtin_va_arg(Args, UINT64);
  const UINTN Count = __builtin_va_arg(Args, UINTN);
  VOID* const Buffer = __builtin_va_arg(Args, VOID*);
  __builtin_ms_va_end(Args);
  return Call(Service::BootScriptWrite, {Arg(This), OpCode, Width, Address, Count, Arg(Buffer)});
}
// Each thunk has the type of the pointer that leads to it.
#define SERVICE(Id, Name, Table, Field, Tail)                                                      \
  static_assert(std::is_same_v<decltype(&Thunk<Service::Id>::Enter), ServicePointer<Service::Id>>, \
                #Id "'s thunk has not the published signature");
#include "sim/Services.def"

// By Service; const, not constexpr, since the addresses come through reinterpret_cast.
const void* const THUNKS[] = {
#define SERVICE(Id, Name, Table, Field, Tail) \
  reinterpret_cast<const void*>(&Thunk<Service::Id>::Enter),
#include "sim/Services.def"
};
static_assert(std::size(THUNKS) == SERVICE_COUNT);

// --- Calls into the driver ----------------------------------------------------

struct EntryCall {
  uint64_t image_handle;
  uint64_t system_table;
};

EFI_STATUS RunEntry(void* Argument) {
  const EntryCall* Entry = static_cast<const EntryCall*>(Argument);
  return ModuleEntry(reinterpret_cast<EFI_HANDLE>(Entry->image_handle),
                     reinterpret_cast<EFI_SYSTEM_TABLE*>(Entry->system_table));
}

struct HandlerCall {
  uint64_t handler, handle, context, comm_buffer, comm_buffer_size;
};

EFI_STATUS RunHandler(void* Argument) {
  const HandlerCall* Call = static_cast<const HandlerCall*>(Argument);
  const auto Handler = reinterpret_cast<EFI_SMM_HANDLER_ENTRY_POINT2>(Call->handler);
  return Handler(
      reinterpret_cast<EFI_HANDLE>(Call->handle), reinterpret_cast<const VOID*>(Call->context),
      reinterpret_cast<VOID*>(Call->comm_buffer), reinterpret_cast<UINTN*>(Call->comm_buffer_size));
}

// The page a hostile CommBuffer points into: no access at all, so that any
// touch by a handler faults and is named. Nothing is ever stored in it, so one
// page serves every engine of the process, mapped once rather than per run.
uint8_t* HostilePage() {
  static uint8_t* const Page = [] {
    void* Mapped = mmap(nullptr, EFI_PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    RequireInvariant(Mapped != MAP_FAILED, "no memory for the CommBuffer page");
    return static_cast<uint8_t*>(Mapped);
  }();
  return Page;
}

}  // namespace

NativeEngine::NativeEngine(const PhysicalMemory& Memory)
    : memory_(Memory), hostile_page_(HostilePage()) {
  RequireInvariant(Live == nullptr, "only one native engine is live at a time");
  Live = this;
}

NativeEngine::~NativeEngine() { Live = nullptr; }

NativeEngine& NativeEngine::Current() {
  RequireInvariant(Live != nullptr, "a firmware service was called with no board live");
  return *Live;
}

// A copy of no bytes touches nothing: an empty variable's data or an empty
// output may come with no buffer at all, and memcpy must not see that pointer.
void NativeEngine::Read(uint64_t Address, void* Data, size_t Size) {
  if (Size == 0) return;
  std::memcpy(Data, reinterpret_cast<const void*>(Address), Size);
}

void NativeEngine::Write(uint64_t Address, const void* Data, size_t Size) {
  if (Size == 0) return;
  std::memcpy(reinterpret_cast<void*>(Address), Data, Size);
}

// The driver's data and the firmware's own blocks: all that a pointer the
// driver publishes may rightly point at.
bool NativeEngine::Known(uint64_t Address, size_t Size) const {
  auto Within = [Address, Size](const uint8_t* Start, size_t Length) {
    const uint64_t Base = reinterpret_cast<uintptr_t>(Start);
    return Address >= Base && Size <= Length && Address - Base <= Length - Size;
  };
  if (Within(__driver_state_start, DriverStateSize())) {
    return true;
  }
  for (const Block& Entry : blocks_) {
    if (Within(Entry.bytes.get(), Entry.size)) {
      return true;
    }
  }
  return false;
}

bool NativeEngine::Readable(uint64_t Address, size_t Size) {
  if (Address == 0) {
    return false;
  }
  if (Known(Address, Size)) {
    return true;
  }
  // Anywhere else, ask the kernel: a read of our own memory that fails
  // instead of faulting.
  std::vector<uint8_t> Probe(Size);
  iovec Local{Probe.data(), Size};
  iovec Remote{reinterpret_cast<void*>(Address), Size};
  return process_vm_readv(getpid(), &Local, 1, &Remote, 1, 0) == static_cast<ssize_t>(Size);
}

uint64_t NativeEngine::Allocate(size_t Size) {
  blocks_.push_back({std::make_unique<uint8_t[]>(Size), Size});
  return reinterpret_cast<uintptr_t>(blocks_.back().bytes.get());
}

uint64_t NativeEngine::ServiceAddress(Service Which) {
  return reinterpret_cast<uintptr_t>(THUNKS[static_cast<size_t>(Which)]);
}

void NativeEngine::LoadDriver() {
  CopyDriverState(__driver_state_start, LoadState.bytes.data(), LoadState.bytes.size());
}

std::string NativeEngine::DescribeFault(int Signal, uint64_t Address, MemoryAccess Access) const {
  if (Signal == SIGFPE) {
    return ARITHMETIC_FAULT;
  }
  if (Signal == SIGILL) {
    return ILLEGAL_INSTRUCTION_FAULT;
  }
  if (Signal == BUDGET_SIGNAL) {
    return RunawayFault(std::to_string(CallBudget() / 1000) + " ms of CPU time");
  }
  const uint64_t Hostile = reinterpret_cast<uintptr_t>(hostile_page_);
  if (Address >= Hostile && Address < Hostile + EFI_PAGE_SIZE) {
    return CommBufferFault(Address >= Hostile + HOSTILE_COMM_BUFFER_SIZE_OFFSET);
  }
  if (const MemoryRegion* Grant = memory_.GrantHolding(reinterpret_cast<const void*>(Address))) {
    return OutsideSmramFault(Access,
                             Grant->address + (Address - reinterpret_cast<uintptr_t>(Grant->host)));
  }
  if (memory_.IsUnmappedHost(reinterpret_cast<const void*>(Address))) {
    return "the driver touched physical memory that the board does not map";
  }
  if (Address < NULL_PAGE_LIMIT) {
    return NullPointerFault(Address);
  }
  return std::string("the driver faulted on a memory access ") + OUTSIDE_BOARD;
}

DriverCall NativeEngine::CallEntry(uint64_t ImageHandle, uint64_t SystemTable) {
  EntryCall Entry{ImageHandle, SystemTable};
  const GuardedResult Result = RunGuarded(RunEntry, &Entry);
  if (Result.fault) {
    return {std::nullopt,
            DescribeFault(Result.fault->signal, Result.fault->address, Result.fault->access)};
  }
  return {Result.status, {}};
}

DriverCall NativeEngine::CallHandler(uint64_t Handler, uint64_t DispatchHandle, uint64_t Context,
                                     uint64_t CommBuffer, uint64_t CommBufferSize) {
  HandlerCall Call{Handler, DispatchHandle, Context, CommBuffer, CommBufferSize};
  // The granted pages lie outside SMRAM: a handler's touch of them faults.
  memory_.SetGrantsAccessible(false);
  const GuardedResult Result = RunGuarded(RunHandler, &Call);
  memory_.SetGrantsAccessible(true);
  if (Result.fault) {
    return {std::nullopt,
            DescribeFault(Result.fault->signal, Result.fault->address, Result.fault->access)};
  }
  return {Result.status, {}};
}

std::pair<uint64_t, uint64_t> NativeEngine::HostileCommBuffer() {
  const uint64_t Page = reinterpret_cast<uintptr_t>(hostile_page_);
  return {Page, Page + HOSTILE_COMM_BUFFER_SIZE_OFFSET};
}

std::vector<uint8_t> NativeEngine::ReadDriverRecord(DriverRecord Which) {
  switch (Which) {
    case DriverRecord::PchSetup: return std::vector<uint8_t>(PchSetup, PchSetup + PCH_SETUP_SIZE);
    case DriverRecord::ServerSetupData:
      return std::vector<uint8_t>(ServerSetupData, ServerSetupData + SERVER_SETUP_SIZE);
  }
  return {};
}

}  // namespace smmsim
