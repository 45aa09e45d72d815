#include "sim/emulated/Machine.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>

#include <cstring>
#include <exception>
#include <utility>

namespace smmsim::emulated {
namespace {

// A service slot starts with RET, so once OnTrap has set rax the driver returns to its caller by
// itself. HLT fills the rest of the page.
constexpr uint8_t RET = 0xC3;
constexpr uint8_t HLT = 0xF4;
constexpr size_t REGISTER_ARGUMENTS = 4;
// Above the return address: the 32-byte shadow space the caller reserves for
// the four register arguments, then the fifth argument onwards.
constexpr uint64_t SHADOW_SPACE = 32;
// 8 + 32 = 40, so on entry to a function the fifth argument is at RSP + 40.
constexpr uint64_t STACK_ARGUMENTS_OFFSET = sizeof(uint64_t) + SHADOW_SPACE;
constexpr uint64_t POOL_ALIGNMENT = 16;
constexpr size_t MAX_ARGUMENTS = 8;
// How far below the stack's top a call's frame starts: room for the return
// address, the shadow space and every stack argument above it.
constexpr uint64_t CALL_FRAME_ROOM = 0x100;
// With all eight arguments the frame reaches 40 + 4 * 8 = 72 bytes above RSP, within the 256
// reserved.
static_assert(STACK_ARGUMENTS_OFFSET + (MAX_ARGUMENTS - REGISTER_ARGUMENTS) * sizeof(uint64_t) <=
              CALL_FRAME_ROOM);
constexpr int ARGUMENT_REGISTERS[REGISTER_ARGUMENTS] = {UC_X86_REG_RCX, UC_X86_REG_RDX,
                                                        UC_X86_REG_R8, UC_X86_REG_R9};

// Valid only for hooks registered with the Machine as user data; the MMIO callbacks receive an
// MmioWindow instead.
Machine& Of(void* User) { return *static_cast<Machine*>(User); }

// The board's side runs inside Unicorn's callbacks, whose C frames an
// exception must not cross: it is held, the run stopped, and it is thrown
// again once uc_emu_start has returned.
template <typename Result, typename Body>
Result Guarded(uc_engine* Uc, Machine& Cpu, Result Otherwise, Body&& Run) {
  try {
    return Run();
  } catch (...) {
    // The first exception is the one Call rethrows; a later one in the same run is dropped.
    if (!Cpu.pending_) {
      Cpu.pending_ = std::current_exception();
    }
    uc_emu_stop(Uc);
    return Otherwise;
  }
}

// Unicorn writes only as many bytes as the register has, so the zeroed value keeps the upper half
// clear for EAX or ECX.
uint64_t Register(uc_engine* Uc, int Which) {
  uint64_t Value = 0;
  uc_reg_read(Uc, Which, &Value);
  return Value;
}

uint32_t OnIn(uc_engine* Uc, uint32_t Port, int Size, void* User) {
  return Guarded(Uc, Of(User), 0u, [&] {
    // Unicorn gives the size in bytes and the devices take bits: a one-byte access becomes width
    // 8.
    return Of(User).devices_->PortRead(Size * 8, static_cast<uint16_t>(Port));
  });
}

void OnOut(uc_engine* Uc, uint32_t Port, int Size, uint32_t Value, void* User) {
  // The 0 is a dummy, since Guarded needs a result to return.
  Guarded(Uc, Of(User), 0, [&] {
    Of(User).devices_->PortWrite(Size * 8, static_cast<uint16_t>(Port), Value);
    return 0;
  });
}

// Returning 1 tells Unicorn the instruction is done; otherwise its own cpuid
// would run afterwards and overwrite the board's answer.
int OnCpuid(uc_engine* Uc, void* User) {
  const CpuidResult Result = Guarded(Uc, Of(User), CpuidResult{}, [&] {
    return Of(User).devices_->Cpuid(static_cast<uint32_t>(Register(Uc, UC_X86_REG_EAX)),
                                    static_cast<uint32_t>(Register(Uc, UC_X86_REG_ECX)));
  });
  // The full 64-bit registers are written because cpuid clears their upper halves in 64-bit mode.
  uint64_t Values[4] = {Result.Eax, Result.Ebx, Result.Ecx, Result.Edx};
  const int Registers[4] = {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX};
  for (int Index = 0; Index < 4; ++Index) {
    uc_reg_write(Uc, Registers[Index], &Values[Index]);
  }
  return 1;
}

uint64_t OnMmioRead(uc_engine* Uc, uint64_t Offset, unsigned Size, void* User) {
  auto* Window = static_cast<Machine::MmioWindow*>(User);
  return Guarded(Uc, *Window->machine, uint64_t{0}, [&] {
    // Unicorn passes an offset into the window, while the bus decodes absolute addresses, so the
    // base is added back.
    return uint64_t{Window->machine->devices_->MmioRead(Size * 8, Window->base + Offset)};
  });
}

void OnMmioWrite(uc_engine* Uc, uint64_t Offset, unsigned Size, uint64_t Value, void* User) {
  auto* Window = static_cast<Machine::MmioWindow*>(User);
  Guarded(Uc, *Window->machine, 0, [&] {
    Window->machine->devices_->MmioWrite(Size * 8, Window->base + Offset,
                                         static_cast<uint32_t>(Value));
    return 0;
  });
}

void OnBlock(uc_engine* Uc, uint64_t, uint32_t, void* User) {
  Machine& Cpu = Of(User);
  // Call starts Unicorn without a time or instruction limit, so this count is what ends an endless
  // loop. Exactly BLOCK_BUDGET blocks may run; the next one is the fault.
  if (++Cpu.blocks_ > BLOCK_BUDGET) {
    Fault What{Fault::Kind::Budget};
    What.rip = Register(Uc, UC_X86_REG_RIP);
    Cpu.RecordFault(What);
    uc_emu_stop(Uc);
  }
}

// Fires before the slot's RET executes, while the return address is still on top of the stack and
// the arguments are where the caller put them.
void OnTrap(uc_engine* Uc, uint64_t Address, uint32_t, void* User) {
  if (Address >= RETURN_TRAP) {
    return;
  }
  // The inverse of ServiceAddress: TRAP_PAGE + 3 * TRAP_SLOT_SIZE gives slot 3.
  const auto Slot = static_cast<unsigned>((Address - TRAP_PAGE) / TRAP_SLOT_SIZE);
  uint64_t Result = Guarded(Uc, Of(User), uint64_t{EFI_UNSUPPORTED},
                            [&] { return Of(User).devices_->Trap(Slot, TrapArguments(Uc)); });
  uc_reg_write(Uc, UC_X86_REG_RAX, &Result);
}

Fault::Kind AccessKind(uc_mem_type Type) {
  switch (Type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT: return Fault::Kind::Read;
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT: return Fault::Kind::Write;
    // What remains are the two fetch types, unmapped and protected.
    default: return Fault::Kind::Fetch;
  }
}

bool OnInvalidMemory(uc_engine* Uc, uc_mem_type Type, uint64_t Address, int Size, int64_t,
                     void* User) {
  Fault What{AccessKind(Type)};
  What.address = Address;
  // Tells a mapped page whose rights forbid the access from an address with no mapping at all; the
  // fault's description differs for the two.
  What.protection =
      Type == UC_MEM_READ_PROT || Type == UC_MEM_WRITE_PROT || Type == UC_MEM_FETCH_PROT;
  What.rip = Register(Uc, UC_X86_REG_RIP);
  What.width = static_cast<unsigned>(Size) * 8;
  Of(User).RecordFault(What);
  // False means the access was not repaired, so Unicorn ends the run with an error. Call prefers
  // the recorded fault to that error.
  return false;
}

bool OnInvalidInstruction(uc_engine* Uc, void* User) {
  Fault What{Fault::Kind::InvalidInstruction};
  What.rip = Register(Uc, UC_X86_REG_RIP);
  Of(User).RecordFault(What);
  return false;
}

void OnInterrupt(uc_engine* Uc, uint32_t Vector, void* User) {
  Fault What{Fault::Kind::Exception};
  What.rip = Register(Uc, UC_X86_REG_RIP);
  What.vector = Vector;
  Of(User).RecordFault(What);
  // Unicorn treats a hooked interrupt as handled and would run on, so the stop has to be explicit.
  uc_emu_stop(Uc);
}

// Whether an emulator call succeeded; the first failure is kept in Error.
bool Check(uc_err Result, const char* What, std::string& Error) {
  if (Result != UC_ERR_OK && Error.empty()) {
    Error = std::string("unicorn: ") + What + ": " + uc_strerror(Result);
  }
  return Result == UC_ERR_OK;
}

}  // namespace

// Reads the live registers and stack, so it is valid only during the trap. Index 5 is read from
// RSP + 40 + 8 = RSP + 48.
uint64_t TrapArguments::operator[](size_t Index) const {
  if (Index < REGISTER_ARGUMENTS) {
    return Register(uc_, ARGUMENT_REGISTERS[Index]);
  }
  // At the trap the return address is on top of the stack.
  const uint64_t Slot = Register(uc_, UC_X86_REG_RSP) + STACK_ARGUMENTS_OFFSET +
                        (Index - REGISTER_ARGUMENTS) * sizeof(uint64_t);
  uint64_t Value = 0;
  uc_mem_read(uc_, Slot, &Value, sizeof Value);
  return Value;
}

std::unique_ptr<Machine> Machine::Create(const std::string& ImagePath, std::string& Error) {
  std::unique_ptr<Machine> Result(new Machine);
  // A machine that fails halfway is destroyed here; the destructor skips whatever was not created.
  if (!Result->Build(ImagePath, Error)) {
    return nullptr;
  }
  return Result;
}

// The machine is built in steps, in this order: the image and its symbols
// read, the emulator opened, the image mapped, the rest of SMRAM and the
// trap page mapped, the hooks added, and the CPU state every call starts
// from saved. A step that cannot go on returns false; a failing emulator
// call keeps its error in Error (the first one) and the later steps still
// run, so that Build says whether any of them failed.
bool Machine::Build(const std::string& ImagePath, std::string& Error) {
  if (!LoadImage(ImagePath, Error) || !OpenEmulator(Error) || !MapImage(Error)) {
    return false;
  }
  MapSmramAndTraps(Error);
  AddHooks(Error);
  SaveContext(Error);
  return Error.empty();
}

bool Machine::LoadImage(const std::string& ImagePath, std::string& Error) {
  PeLoadResult Loaded = LoadPeImage(ImagePath, IMAGE_BASE, IMAGE_LIMIT - IMAGE_BASE);
  if (!Loaded.error.empty()) {
    Error = Loaded.error;
    return false;
  }
  image_ = std::move(Loaded.image);
  symbols_ = ReadLinkMapSymbols(LinkMapPath(ImagePath), Error);
  return Error.empty();
}

bool Machine::OpenEmulator(std::string& Error) {
  uc_err Status = uc_open(UC_ARCH_X86, UC_MODE_64, &uc_);
  if (!Check(Status, "open", Error)) {
    uc_ = nullptr;
    return false;
  }
  return true;
}

bool Machine::MapImage(std::string& Error) {
  // The image's pages are mapped from memory of the machine's own, one
  // mapping per span of the same rights: code stays unwritable and data
  // unexecutable, as the SMM core maps an image, so that a stray store into
  // code or a jump into data is a fault. Changing the rights of part of one
  // mapping would copy the whole mapping out and back, once per section.
  const uint64_t ImagePages = (image_.bytes.size() + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);
  void* Host =
      mmap(nullptr, ImagePages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Host == MAP_FAILED) {
    Error = "no memory for the image";
    return false;
  }
  image_host_ = static_cast<uint8_t*>(Host);
  image_host_size_ = ImagePages;
  std::memcpy(image_host_, image_.bytes.data(), image_.bytes.size());
  std::vector<uint32_t> Rights(ImagePages / EFI_PAGE_SIZE, UC_PROT_READ);  // headers and gaps
  for (const PeImage::Section& Section : image_.sections) {
    const uint32_t Right =
        UC_PROT_READ | (Section.write ? UC_PROT_WRITE : 0) | (Section.execute ? UC_PROT_EXEC : 0);
    const uint64_t First = Section.rva / EFI_PAGE_SIZE;
    const uint64_t End = std::min<uint64_t>(First + Section.size / EFI_PAGE_SIZE, Rights.size());
    std::fill(Rights.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(First, End)),
              Rights.begin() + static_cast<ptrdiff_t>(End), Right);
  }
  for (size_t Page = 0; Page < Rights.size();) {
    size_t End = Page + 1;
    while (End < Rights.size() && Rights[End] == Rights[Page]) ++End;
    Check(uc_mem_map_ptr(uc_, IMAGE_BASE + Page * EFI_PAGE_SIZE, (End - Page) * EFI_PAGE_SIZE,
                         Rights[Page], image_host_ + Page * EFI_PAGE_SIZE),
          "map the image", Error);
    Page = End;
  }
  return true;
}

void Machine::MapSmramAndTraps(std::string& Error) {
  // The rest of the engine's SMRAM (tables, pool, stack) is plain memory,
  // zero until a run writes it.
  Check(uc_mem_map(uc_, IMAGE_BASE + image_host_size_, STACK_TOP - (IMAGE_BASE + image_host_size_),
                   UC_PROT_ALL),
        "map SMRAM", Error);
  Check(uc_mem_map(uc_, TRAP_PAGE, EFI_PAGE_SIZE, UC_PROT_READ | UC_PROT_EXEC), "map traps", Error);
  std::vector<uint8_t> Traps(EFI_PAGE_SIZE, HLT);
  for (uint64_t Slot = 0; Slot < TRAP_SLOTS; ++Slot) {
    Traps[Slot * TRAP_SLOT_SIZE] = RET;
  }
  Check(uc_mem_write(uc_, TRAP_PAGE, Traps.data(), Traps.size()), "write traps", Error);
}

void Machine::AddHooks(std::string& Error) {
  // Every hook goes in before the first instruction is translated: a hook
  // added later would not fire in code already translated.
  uc_hook Hook;
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_INSN, reinterpret_cast<void*>(OnIn), this, 1, 0,
                    UC_X86_INS_IN),
        "hook in", Error);
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_INSN, reinterpret_cast<void*>(OnOut), this, 1, 0,
                    UC_X86_INS_OUT),
        "hook out", Error);
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_INSN, reinterpret_cast<void*>(OnCpuid), this, 1, 0,
                    UC_X86_INS_CPUID),
        "hook cpuid", Error);
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_CODE, reinterpret_cast<void*>(OnTrap), this, TRAP_PAGE,
                    RETURN_TRAP - 1),
        "hook traps", Error);
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(OnInvalidMemory), this,
                    1, 0),
        "hook faults", Error);
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(OnInvalidInstruction),
                    this, 1, 0),
        "hook invalid instructions", Error);
  Check(uc_hook_add(uc_, &Hook, UC_HOOK_INTR, reinterpret_cast<void*>(OnInterrupt), this, 1, 0),
        "hook exceptions", Error);

  Check(uc_hook_add(uc_, &Hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(OnBlock), this, 1, 0),
        "hook blocks", Error);
}

void Machine::SaveContext(std::string& Error) {
  uc_context* Context = nullptr;
  Check(uc_context_alloc(uc_, &Context), "context", Error);
  Check(uc_context_save(uc_, Context), "save context", Error);
  context_ = Context;
}

Machine::~Machine() {
  if (context_ != nullptr) {
    uc_context_free(static_cast<uc_context*>(context_));
  }
  if (uc_ != nullptr) {
    uc_close(uc_);
  }
  if (image_host_ != nullptr) {
    munmap(image_host_, image_host_size_);
  }
}

void Machine::Reset(Devices& Devices) {
  devices_ = &Devices;
  for (const Mapping& Map : mappings_) {
    uc_mem_unmap(uc_, Map.address, Map.size);
  }
  mappings_.clear();
  ram_.clear();
  mmio_windows_.clear();
  for (const PeImage::Section& Section : image_.sections) {
    if (Section.write) {
      uc_mem_write(uc_, image_.base + Section.rva, &image_.bytes[Section.rva], Section.size);
    }
  }
  pool_next_ = POOL_BASE;
  fault_.reset();
}

std::optional<uint64_t> Machine::Symbol(const std::string& Name) const {
  auto Found = symbols_.find(Name);
  if (Found == symbols_.end()) {
    return std::nullopt;
  }
  // The map holds offsets from the image base, so 0x3000 becomes base + 0x3000.
  return image_.base + Found->second;
}

bool Machine::Read(uint64_t Address, void* Data, size_t Size) {
  return uc_mem_read(uc_, Address, Data, Size) == UC_ERR_OK;
}

bool Machine::Write(uint64_t Address, const void* Data, size_t Size) {
  return uc_mem_write(uc_, Address, Data, Size) == UC_ERR_OK;
}

// A bump allocator: nothing is freed until Reset. A next address ending in 0x19 is rounded up to
// 0x20. Zero means the pool is full and leaves it unchanged.
uint64_t Machine::Allocate(size_t Size) {
  const uint64_t Address = (pool_next_ + POOL_ALIGNMENT - 1) & ~(POOL_ALIGNMENT - 1);
  // Comparing with the space left, rather than adding Size to Address, keeps a huge Size from
  // wrapping round.
  if (Size > POOL_LIMIT - Address) {
    return 0;
  }
  pool_next_ = Address + Size;
  return Address;
}

bool Machine::MapRam(uint64_t Address, uint64_t Size, uint8_t* Host) {
  if (uc_mem_map_ptr(uc_, Address, Size, UC_PROT_ALL, Host) != UC_ERR_OK) {
    return false;
  }
  mappings_.push_back({Address, Size});
  ram_.push_back({Address, Size});
  return true;
}

void Machine::SetRamAccessible(bool Accessible) {
  for (const Mapping& Map : ram_) {
    uc_mem_protect(uc_, Map.address, Map.size, Accessible ? UC_PROT_ALL : UC_PROT_NONE);
  }
}

bool Machine::MapMmioWindow(uint64_t Address, uint64_t Size,
                            std::vector<std::unique_ptr<MmioWindow>>& Windows,
                            std::vector<Mapping>& Mappings) {
  // Each window has its own heap object, so the pointer given to Unicorn stays good when the
  // vector grows.
  Windows.push_back(std::make_unique<MmioWindow>(MmioWindow{this, Address}));
  MmioWindow* Window = Windows.back().get();
  if (uc_mmio_map(uc_, Address, Size, OnMmioRead, Window, OnMmioWrite, Window) != UC_ERR_OK) {
    return false;
  }
  Mappings.push_back({Address, Size});
  return true;
}

bool Machine::MapMmio(uint64_t Address, uint64_t Size) {
  return MapMmioWindow(Address, Size, mmio_windows_, mappings_);
}

bool Machine::MapPermanentMmio(uint64_t Address, uint64_t Size) {
  // These lists are not touched by Reset, so the windows last as long as the machine.
  return MapMmioWindow(Address, Size, permanent_mmio_windows_, permanent_mappings_);
}

void Machine::RecordFault(const Fault& What) {
  // The first fault is the cause; later ones in the same run must not replace it.
  if (!fault_) {
    fault_ = What;
  }
}

// Returns either rax or a fault, never both. A held exception comes first, then a recorded fault,
// then Unicorn's own error, then a stop short of RETURN_TRAP.
CallResult Machine::Call(uint64_t Function, const std::vector<uint64_t>& Arguments) {
  CallResult Result;
  if (Arguments.size() > MAX_ARGUMENTS) {
    Result.fault = Fault{Fault::Kind::Emulator};
    Result.fault->emulator = "too many arguments for a call into the driver";
    return Result;
  }
  // Registers start afresh, while memory keeps what earlier calls left, as the handlers need the
  // state the entry point built.
  uc_context_restore(uc_, static_cast<uc_context*>(context_));
  fault_.reset();

  // The frame a `call` would leave: RSP + 8 is 16-byte aligned, the return
  // address on top, the shadow space and stack arguments above it.
  const uint64_t Frame = STACK_TOP - CALL_FRAME_ROOM;
  // The return address lies at STACK_TOP - 0x108, and a fifth argument would lie 40 bytes higher,
  // at STACK_TOP - 0xE0.
  const uint64_t Rsp = Frame - sizeof(uint64_t);
  const uint64_t Return = RETURN_TRAP;
  uc_mem_write(uc_, Rsp, &Return, sizeof Return);
  for (size_t Index = 0; Index < Arguments.size(); ++Index) {
    if (Index < REGISTER_ARGUMENTS) {
      uc_reg_write(uc_, ARGUMENT_REGISTERS[Index], &Arguments[Index]);
    } else {
      uc_mem_write(uc_,
                   Rsp + STACK_ARGUMENTS_OFFSET + (Index - REGISTER_ARGUMENTS) * sizeof(uint64_t),
                   &Arguments[Index], sizeof(uint64_t));
    }
  }
  uc_reg_write(uc_, UC_X86_REG_RSP, &Rsp);

  blocks_ = 0;
  pending_ = nullptr;
  const uc_err Status = uc_emu_start(uc_, Function, RETURN_TRAP, 0, 0);
  if (pending_) {
    // The exchange empties pending_ before throwing, so the machine does not hold on to the
    // exception.
    std::rethrow_exception(std::exchange(pending_, nullptr));
  }
  const uint64_t Rip = Register(uc_, UC_X86_REG_RIP);
  // Checked before Status, since a hook that calls uc_emu_stop leaves UC_ERR_OK behind.
  if (fault_) {
    Result.fault = fault_;
  } else if (Status != UC_ERR_OK) {
    Result.fault = Fault{Fault::Kind::Emulator};
    Result.fault->rip = Rip;
    Result.fault->emulator = uc_strerror(Status);
  } else if (Rip != RETURN_TRAP) {
    // Unicorn also reports success when a HLT ends the run, so only RIP shows whether the function
    // really returned.
    Result.fault = Fault{Fault::Kind::Emulator};
    Result.fault->rip = Rip;
    Result.fault->emulator = "the run stopped before the call returned";
  } else {
    Result.rax = Register(uc_, UC_X86_REG_RAX);
  }
  return Result;
}

}  // namespace smmsim::emulated
