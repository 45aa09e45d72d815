// An x86-64 processor in Unicorn with the firmware image mapped at a base of
// the board's choosing. Everything the image does with the outside world
// leaves through Devices: port instructions, cpuid, loads and stores to the
// memory-mapped windows, and calls to the trap addresses that the firmware
// tables' function pointers hold. The machine is built once per image and
// reset per run: the CPU context, the image's writable data and the memory
// that a run mapped.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HardwareAccess.h"
#include "platform/Uefi.h"
#include "sim/emulated/PeImage.h"

struct uc_struct;

namespace smmsim::emulated {

// Where the machine keeps its own memory. The engine's SMRAM holds the image,
// the firmware's tables and pool, and the stack; the trap page holds one
// `ret` per service, so that a call to a trap address runs the service in a
// hook and then returns to the caller as a real function would.
constexpr uint64_t ENGINE_SMRAM_BASE = 0x7C000000;
// Room for a HOB list at the scenario limits (256 HOBs of up to 64 KiB).
constexpr uint64_t ENGINE_SMRAM_SIZE = 0x02000000;
constexpr uint64_t IMAGE_BASE = ENGINE_SMRAM_BASE;
constexpr uint64_t IMAGE_LIMIT = ENGINE_SMRAM_BASE + 0x00200000;
constexpr uint64_t POOL_BASE = IMAGE_LIMIT;
constexpr uint64_t STACK_TOP = ENGINE_SMRAM_BASE + ENGINE_SMRAM_SIZE;
constexpr uint64_t STACK_SIZE = 0x00100000;
constexpr uint64_t POOL_LIMIT = STACK_TOP - STACK_SIZE;
constexpr uint64_t TRAP_PAGE = STACK_TOP;
constexpr uint64_t TRAP_SLOT_SIZE = 16;
constexpr uint64_t TRAP_SLOTS = 0x100;
// The address a call from the board returns to; reaching it ends the run.
constexpr uint64_t RETURN_TRAP = TRAP_PAGE + TRAP_SLOTS * TRAP_SLOT_SIZE;
// A page no mapping ever covers: a pointer into it faults on every touch.
constexpr uint64_t GUARD_PAGE = TRAP_PAGE + EFI_PAGE_SIZE;

// Translated blocks one call into the driver may run before it counts as a
// loop that does not end. Blocks, not instructions: Unicorn counts
// instructions with a hook on every one of them, which makes a run four times
// slower, while a block hook costs about a tenth of a run. A block is at most a few hundred
// instructions, and each step of a string instruction is a block of its own;
// start-up's 10 MiB clear takes 1.3 million.
constexpr uint64_t BLOCK_BUDGET = 20'000'000;

// The Microsoft x64 arguments of a call that reached a trap address.
class TrapArguments {
 public:
  explicit TrapArguments(uc_struct* Uc) : uc_(Uc) {}
  uint64_t operator[](size_t Index) const;

 private:
  uc_struct* uc_;
};

class Devices {
 public:
  virtual ~Devices() = default;
  virtual uint32_t PortRead(unsigned Width, uint16_t Port) = 0;
  virtual void PortWrite(unsigned Width, uint16_t Port, uint32_t Value) = 0;
  virtual uint32_t MmioRead(unsigned Width, uint64_t Address) = 0;
  virtual void MmioWrite(unsigned Width, uint64_t Address, uint32_t Value) = 0;
  virtual CpuidResult Cpuid(uint32_t Leaf, uint32_t SubLeaf) = 0;
  // A call to trap slot Slot; the result goes to RAX.
  virtual uint64_t Trap(unsigned Slot, const TrapArguments& Arguments) = 0;
};

// Why a run ended before the call returned.
struct Fault {
  enum class Kind { Read, Write, Fetch, InvalidInstruction, Exception, Budget, Emulator };
  Kind kind;
  uint64_t address = 0;     // the address accessed (Read, Write, Fetch)
  bool protection = false;  // mapped, but not for this access (code, constants)
  uint64_t rip = 0;
  unsigned width = 0;    // bits, for Read and Write
  uint32_t vector = 0;   // Exception
  std::string emulator;  // Emulator: Unicorn's own words
};

struct CallResult {
  std::optional<uint64_t> rax;  // nullopt: the run ended in a fault
  std::optional<Fault> fault;
};

class Machine {
 public:
  // nullptr with Error set when the image cannot be loaded or Unicorn fails.
  static std::unique_ptr<Machine> Create(const std::string& ImagePath, std::string& Error);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Back to the image's load state: writable sections restored, pool emptied,
  // every mapping of the previous run removed.
  void Reset(Devices& Devices);

  uint64_t EntryPoint() const { return image_.base + image_.entry_rva; }
  // A symbol of the image by undecorated name, from its link map.
  std::optional<uint64_t> Symbol(const std::string& Name) const;

  // Guest memory as the board sees it (no trace, no hooks).
  bool Read(uint64_t Address, void* Data, size_t Size);
  bool Write(uint64_t Address, const void* Data, size_t Size);
  // Firmware-owned memory in the engine's SMRAM: 16-byte aligned, never freed
  // until the next Reset; 0 when the pool is exhausted.
  uint64_t Allocate(size_t Size);

  // Board memory the driver reaches as plain memory (granted pages).
  bool MapRam(uint64_t Address, uint64_t Size, uint8_t* Host);
  // Whether the driver may reach that memory: taken away while a handler
  // runs, so that its every touch faults. The board reaches it on the host.
  void SetRamAccessible(bool Accessible);
  // Board memory every access of which goes to Devices::MmioRead/MmioWrite,
  // until the next Reset.
  bool MapMmio(uint64_t Address, uint64_t Size);
  // The same for the life of the machine: the fixed register windows, which
  // cost milliseconds to map and unmap again.
  bool MapPermanentMmio(uint64_t Address, uint64_t Size);

  // Calls Function with up to eight Microsoft x64 arguments on a fresh stack.
  // An exception the board throws inside a callback ends the run and is
  // thrown from here.
  CallResult Call(uint64_t Function, const std::vector<uint64_t>& Arguments);

  // For the C callbacks of the hooks.
  // What an MMIO hook is handed: the machine and the base of the window the
  // access fell in. Each lives as long as its mapping, since the emulator
  // keeps its address.
  struct MmioWindow {
    Machine* machine;
    uint64_t base;
  };
  Devices* devices_ = nullptr;
  void RecordFault(const Fault& What);
  uint64_t blocks_ = 0;
  std::exception_ptr pending_;  // thrown by the board inside a callback

 private:
  Machine() = default;
  bool Build(const std::string& ImagePath, std::string& Error);
  // Build's steps, in its order.
  bool LoadImage(const std::string& ImagePath, std::string& Error);
  bool OpenEmulator(std::string& Error);
  bool MapImage(std::string& Error);
  void MapSmramAndTraps(std::string& Error);
  void AddHooks(std::string& Error);
  void SaveContext(std::string& Error);

  uc_struct* uc_ = nullptr;
  PeImage image_;
  uint8_t* image_host_ = nullptr;  // the image's pages as the guest sees them
  uint64_t image_host_size_ = 0;
  std::map<std::string, uint32_t> symbols_;
  uint64_t pool_next_ = POOL_BASE;
  struct Mapping {
    uint64_t address;
    uint64_t size;
  };
  bool MapMmioWindow(uint64_t Address, uint64_t Size,
                     std::vector<std::unique_ptr<MmioWindow>>& Windows,
                     std::vector<Mapping>& Mappings);

  std::vector<Mapping> mappings_;  // per run
  std::vector<Mapping> ram_;       // per run, the plain memory among them
  std::vector<std::unique_ptr<MmioWindow>> mmio_windows_;
  std::vector<std::unique_ptr<MmioWindow>> permanent_mmio_windows_;
  std::vector<Mapping> permanent_mappings_;
  void* context_ = nullptr;  // the CPU state every call starts from
  std::optional<Fault> fault_;
};

}  // namespace smmsim::emulated
