// The board's physical memory: the SMRAM regions that the HOB list describes
// and the pages that AllocatePages grants, at addresses the board chooses
// below 4 GiB (address 0 included), each backed by host memory and filled with
// a non-zero pattern before the driver sees it, so that what the driver writes
// shows. The host memory is kept from one board to the next and refilled: each
// board still sees memory as a fresh one would.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace smmsim {

constexpr uint8_t MEMORY_FILL_PATTERN = 0x5A;
constexpr uint64_t SMRAM_REGION_BASE = 0x7F000000;
constexpr uint64_t SMRAM_REGION_SIZE = 0x10000;  // the space each region takes, its largest size
constexpr uint64_t GRANT_BASE = 0x40000000;
constexpr uint64_t GRANT_LIMIT = SMRAM_REGION_BASE;  // grants stay below the SMRAM regions
// The highest address a grant may reach when the caller sets no limit of its own.
constexpr uint64_t MAX_ADDRESS_BELOW_4G = 0xFFFFFFFF;

struct MemoryRegion {
  enum class Kind { Smram, Granted };
  Kind kind;
  uint64_t address;
  uint64_t size;
  uint8_t* host;  // never shown: trace and state speak of physical addresses

  bool Contains(uint64_t Address, uint64_t Size) const {
    return Address >= address && Size <= size && Address - address <= size - Size;
  }
};

// Host mappings by their size in bytes.
using HostMappings = std::multimap<uint64_t, uint8_t*>;

class PhysicalMemory {
 public:
  PhysicalMemory();
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  // Size at most SMRAM_REGION_SIZE; a region of any size starts where it would
  // at full size.
  const MemoryRegion& AddSmramRegion(uint64_t Size = SMRAM_REGION_SIZE);
  // nullptr: no room (below Limit, for AllocateMaxAddress).
  const MemoryRegion* Grant(uint64_t Pages, uint64_t Limit);
  const MemoryRegion& GrantAt(uint64_t Address, uint64_t Pages);

  const MemoryRegion* Find(uint64_t Address, uint64_t Size) const;
  const std::deque<MemoryRegion>& Regions() const { return regions_; }

  // Whether the host may reach the granted pages: the native engine takes
  // them away while a handler runs, so that a touch faults. The board's own
  // reads and writes happen between handlers.
  void SetGrantsAccessible(bool Accessible) const;
  // The granted region whose host memory holds Pointer; nullptr: none.
  const MemoryRegion* GrantHolding(const void* Pointer) const;

  // A page that faults on every touch, handed out for addresses no region maps.
  uint8_t* Unmapped() const { return unmapped_; }
  bool IsUnmappedHost(const void* Pointer) const;

 private:
  const MemoryRegion& Add(MemoryRegion::Kind Kind, uint64_t Address, uint64_t Size);

  std::deque<MemoryRegion> regions_;
  // The last board's mappings, not yet taken back by a region of this one.
  HostMappings spare_;
  uint64_t next_smram_ = SMRAM_REGION_BASE;
  uint64_t next_grant_ = GRANT_BASE;
  uint8_t* unmapped_ = nullptr;
};

}  // namespace smmsim
