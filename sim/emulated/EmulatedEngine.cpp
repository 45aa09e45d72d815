#include "sim/emulated/EmulatedEngine.h"

#include <cstring>
#include <map>
#include <memory>

#include "chipset/ChipsetRegisters.h"
#include "config/Config.h"
#include "platform/PiSmm.h"
#include "sim/Bus.h"
#include "sim/ChipsetModel.h"
#include "sim/DriverFaults.h"
#include "sim/Engine.h"
#include "sim/FirmwareCore.h"
#include "sim/Hex.h"
#include "sim/PhysicalMemory.h"
#include "sim/ServiceSignature.h"
#include "sim/Trace.h"
#include "sim/emulated/Machine.h"

namespace smmsim::emulated {
namespace {

// A CommBuffer and its size pointer in a page the machine never maps.
constexpr uint64_t HOSTILE_COMM_BUFFER = GUARD_PAGE;
constexpr uint64_t HOSTILE_COMM_BUFFER_SIZE = GUARD_PAGE + HOSTILE_COMM_BUFFER_SIZE_OFFSET;
// The driver's records that the state shows, by their names in the link map.
constexpr const char* PCH_SETUP_SYMBOL = "PchSetup";
constexpr const char* SERVER_SETUP_SYMBOL = "ServerSetupData";

uint64_t CutToWidth(uint64_t Value, unsigned Bits) {
  return Bits >= 64 ? Value : Value & ((1ULL << Bits) - 1);
}

struct LoadedImage {
  std::string path;
  std::unique_ptr<Machine> machine;
};
LoadedImage Loaded;

class EmulatedEngine final : public Engine, private Devices {
 public:
  EmulatedEngine(Machine& Cpu, const PhysicalMemory& Memory) : cpu_(Cpu), memory_(Memory) {}

  // As on the native engine, a copy of no bytes touches nothing.
  void Read(uint64_t Address, void* Data, size_t Size) override {
    if (Size == 0) return;
    if (const MemoryRegion* Region = memory_.Find(Address, Size)) {
      std::memcpy(Data, Region->host + (Address - Region->address), Size);
    } else if (!cpu_.Read(Address, Data, Size)) {
      std::memset(Data, 0, Size);
    }
  }

  void Write(uint64_t Address, const void* Data, size_t Size) override {
    if (Size == 0) return;
    if (const MemoryRegion* Region = memory_.Find(Address, Size)) {
      std::memcpy(Region->host + (Address - Region->address), Data, Size);
    } else {
      cpu_.Write(Address, Data, Size);
    }
  }

  bool Readable(uint64_t Address, size_t Size) override {
    if (memory_.Find(Address, Size) != nullptr) {
      return true;
    }
    std::vector<uint8_t> Probe(Size);
    return Address != 0 && cpu_.Read(Address, Probe.data(), Size);
  }

  // The pool holds the largest HOB list and tables the scenario limits allow;
  // running out would hand the driver a null pointer the native engine never
  // gives, so it is said aloud.
  uint64_t Allocate(size_t Size) override {
    const uint64_t Address = cpu_.Allocate(Size);
    if (Address == 0) {
      Board::Current().Log().Violation("the emulated engine's pool cannot hold " +
                                       std::to_string(Size) + " more bytes");
    }
    return Address;
  }

  uint64_t ServiceAddress(Service Which) override {
    return TRAP_PAGE + static_cast<uint64_t>(Which) * TRAP_SLOT_SIZE;
  }

  void LoadDriver() override {
    cpu_.Reset(*this);
    mapped_regions_ = 0;
  }

  DriverCall CallEntry(uint64_t ImageHandle, uint64_t SystemTable) override {
    return Run(cpu_.EntryPoint(), {ImageHandle, SystemTable});
  }

  DriverCall CallHandler(uint64_t Handler, uint64_t DispatchHandle, uint64_t Context,
                         uint64_t CommBuffer, uint64_t CommBufferSize) override {
    // The granted pages lie outside SMRAM: a handler's touch of them faults.
    MapNewRegions();
    cpu_.SetRamAccessible(false);
    DriverCall Result = Run(Handler, {DispatchHandle, Context, CommBuffer, CommBufferSize});
    cpu_.SetRamAccessible(true);
    return Result;
  }

  std::pair<uint64_t, uint64_t> HostileCommBuffer() override {
    return {HOSTILE_COMM_BUFFER, HOSTILE_COMM_BUFFER_SIZE};
  }

  std::vector<uint8_t> ReadDriverRecord(DriverRecord Which) override {
    const bool Pch = Which == DriverRecord::PchSetup;
    std::vector<uint8_t> Bytes(Pch ? PCH_SETUP_SIZE : SERVER_SETUP_SIZE);
    // The factory refuses an image whose link map does not place both.
    const std::optional<uint64_t> Address =
        cpu_.Symbol(Pch ? PCH_SETUP_SYMBOL : SERVER_SETUP_SYMBOL);
    cpu_.Read(*Address, Bytes.data(), Bytes.size());
    return Bytes;
  }

 private:
  Bus& TheBus() { return Board::Current().GetBus(); }

  uint32_t PortRead(unsigned Width, uint16_t Port) override {
    return TheBus().IoRead(IoPath::Direct, Width, Port);
  }
  void PortWrite(unsigned Width, uint16_t Port, uint32_t Value) override {
    TheBus().IoWrite(IoPath::Direct, Width, Port, Value);
  }
  uint32_t MmioRead(unsigned Width, uint64_t Address) override {
    return TheBus().MmioRead(Width, Address);
  }
  void MmioWrite(unsigned Width, uint64_t Address, uint32_t Value) override {
    TheBus().MmioWrite(Width, Address, Value);
  }
  CpuidResult Cpuid(uint32_t Leaf, uint32_t SubLeaf) override {
    return TheBus().Cpuid(Leaf, SubLeaf);
  }

  uint64_t Trap(unsigned Slot, const TrapArguments& Arguments) override {
    if (Slot >= static_cast<unsigned>(Service::Count)) {
      return EFI_UNSUPPORTED;
    }
    const Service Which = static_cast<Service>(Slot);
    // Each argument cut to the width of its published type.
    const ServiceShape& Shape = ShapeOf(Which);
    uint64_t Values[MAX_SERVICE_ARGUMENTS];
    for (unsigned Index = 0; Index < Shape.count; ++Index) {
      Values[Index] = CutToWidth(Arguments[Index], Shape.bits[Index]);
    }
    unsigned Count = Shape.count;
    if (Which == Service::BootScriptWrite && Values[1] != EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) {
      Count = Shape.fixed;  // only the io-write layout of the variable part is known
    }
    const EFI_STATUS Status = firmware_->Dispatch(Which, Values, Count);
    MapNewRegions();
    return Status;
  }

  // The board places SMRAM regions when it builds the HOB list and grants
  // pages inside AllocatePages; each is mapped before the driver can see its
  // address. SMRAM goes through the bus so that the mailbox words are traced;
  // granted pages are plain memory. SMRAM regions that follow one another
  // share one mapping, gaps between them included (the bus answers there as
  // it does anywhere outside the board's memory): Unicorn holds only a few
  // thousand mappings, fewer than the regions a HOB list may describe.
  void MapNewRegions() {
    const auto& Regions = memory_.Regions();
    while (mapped_regions_ < Regions.size()) {
      const MemoryRegion& First = Regions[mapped_regions_++];
      uint64_t End = PageEnd(First);
      if (First.kind == MemoryRegion::Kind::Smram) {
        for (; mapped_regions_ < Regions.size(); ++mapped_regions_) {
          const MemoryRegion& Next = Regions[mapped_regions_];
          if (Next.kind != MemoryRegion::Kind::Smram || Next.address < End) break;
          End = PageEnd(Next);
        }
      }
      const uint64_t Size = End - First.address;
      if (Size == 0) {
        continue;  // an empty region has nothing to map
      }
      const bool Mapped = First.kind == MemoryRegion::Kind::Smram
                              ? cpu_.MapMmio(First.address, Size)
                              : cpu_.MapRam(First.address, Size, First.host);
      if (!Mapped) {
        Board::Current().Log().Violation("the emulated engine cannot map board memory at " +
                                         Hex(First.address) + " (it overlaps the engine's own)");
      }
    }
  }

  static uint64_t PageEnd(const MemoryRegion& Region) {
    return Region.address + ((Region.size + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1));
  }

  DriverCall Run(uint64_t Function, const std::vector<uint64_t>& Arguments) {
    MapNewRegions();
    const CallResult Result = cpu_.Call(Function, Arguments);
    if (Result.rax) {
      return {*Result.rax, {}};
    }
    return {std::nullopt, Describe(*Result.fault)};
  }

  std::string Describe(const Fault& What) const {
    const std::string At = " (RIP " + Hex(What.rip) + ")";
    switch (What.kind) {
      case Fault::Kind::Read:
      case Fault::Kind::Write:
      case Fault::Kind::Fetch:
        if (What.address >= GUARD_PAGE && What.address < GUARD_PAGE + EFI_PAGE_SIZE) {
          return CommBufferFault(What.address >= HOSTILE_COMM_BUFFER_SIZE);
        }
        if (const MemoryRegion* Region = memory_.Find(What.address, 1);
            Region != nullptr && Region->kind == MemoryRegion::Kind::Granted) {
          return OutsideSmramFault(What.kind == Fault::Kind::Write   ? MemoryAccess::Store
                                   : What.kind == Fault::Kind::Fetch ? MemoryAccess::Fetch
                                                                     : MemoryAccess::Load,
                                   What.address);
        }
        if (What.protection) {
          return What.kind == Fault::Kind::Fetch
                     ? "the driver jumped into its own data at " + Hex(What.address) + At
                     : "the driver wrote " + std::to_string(What.width) +
                           " bits into its own code or constants at " + Hex(What.address) + At;
        }
        if (What.address < NULL_PAGE_LIMIT) {
          return NullPointerFault(What.address);
        }
        if (What.kind == Fault::Kind::Fetch) {
          return "the driver jumped to " + Hex(What.address) + ", where no memory is mapped" + At;
        }
        return "the driver faulted on a " + std::to_string(What.width) + "-bit " +
               (What.kind == Fault::Kind::Read ? "load from " : "store to ") + Hex(What.address) +
               ", " + OUTSIDE_BOARD + At;
      case Fault::Kind::InvalidInstruction:
        return std::string(ILLEGAL_INSTRUCTION_FAULT) + " at " + Hex(What.rip);
      case Fault::Kind::Exception:
        return What.vector == 0
                   ? ARITHMETIC_FAULT + At
                   : "the driver raised processor exception " + std::to_string(What.vector) + At;
      case Fault::Kind::Budget:
        return RunawayFault(std::to_string(BLOCK_BUDGET) + " blocks of instructions") + At;
      case Fault::Kind::Emulator: break;
    }
    return "the emulator stopped the driver: " + What.emulator + At;
  }

  Machine& cpu_;
  const PhysicalMemory& memory_;
  size_t mapped_regions_ = 0;
};

}  // namespace

const char* DefaultImagePath() { return SMM_DEFAULT_IMAGE; }

std::variant<Board::EngineFactory, std::string> EmulatedEngineFactory(
    const std::string& ImagePath) {
  if (!Loaded.machine || Loaded.path != ImagePath) {
    Loaded.machine.reset();
    std::string Error;
    Loaded.machine = Machine::Create(ImagePath, Error);
    if (!Loaded.machine) {
      return Error;
    }
    // Without them the state would show zeros for what the driver built.
    for (const char* Record : {PCH_SETUP_SYMBOL, SERVER_SETUP_SYMBOL}) {
      if (!Loaded.machine->Symbol(Record)) {
        Loaded.machine.reset();
        return LinkMapPath(ImagePath) + ": expected a link map that places " + PCH_SETUP_SYMBOL +
               " and " + SERVER_SETUP_SYMBOL + ", got none for " + Record;
      }
    }
    // The chipset's register windows stay where the board decodes them.
    if (!Loaded.machine->MapPermanentMmio(PCI_EXPRESS_BASE_ADDRESS, PCI_EXPRESS_WINDOW_SIZE) ||
        !Loaded.machine->MapPermanentMmio(PCH_PCR_BASE_ADDRESS, PRIVATE_CONFIG_WINDOW_SIZE)) {
      Loaded.machine.reset();
      return std::string("unicorn: cannot map the chipset's register windows");
    }
    Loaded.path = ImagePath;
  }
  Machine* Cpu = Loaded.machine.get();
  return Board::EngineFactory([Cpu](const PhysicalMemory& Memory) -> std::unique_ptr<Engine> {
    return std::make_unique<EmulatedEngine>(*Cpu, Memory);
  });
}

}  // namespace smmsim::emulated
