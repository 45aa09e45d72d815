#include "sim/PhysicalMemory.h"

#include <sys/mman.h>

#include <cstring>

#include "sim/Invariant.h"

namespace smmsim {
namespace {

constexpr uint64_t PAGE_SIZE = 0x1000;
constexpr uint64_t UNMAPPED_SIZE = 16 * PAGE_SIZE;

// Host memory is mapped in whole pages, at least one.
uint64_t HostSize(uint64_t Size) {
  return Size == 0 ? PAGE_SIZE : (Size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
}

uint8_t* MapHost(uint64_t Size, int Protection) {
  void* Host = mmap(nullptr, Size, Protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  RequireInvariant(Host != MAP_FAILED, "no host memory for the board's physical memory");
  return static_cast<uint8_t*>(Host);
}

}  // namespace

PhysicalMemory::PhysicalMemory() { unmapped_ = MapHost(UNMAPPED_SIZE, PROT_NONE); }

PhysicalMemory::~PhysicalMemory() {
  for (const MemoryRegion& Region : regions_) {
    munmap(Region.host, HostSize(Region.size));
  }
  munmap(unmapped_, UNMAPPED_SIZE);
}

bool PhysicalMemory::IsUnmappedHost(const void* Pointer) const {
  const uint8_t* Byte = static_cast<const uint8_t*>(Pointer);
  return Byte >= unmapped_ && Byte < unmapped_ + UNMAPPED_SIZE;
}

const MemoryRegion& PhysicalMemory::Add(MemoryRegion::Kind Kind, uint64_t Address, uint64_t Size) {
  MemoryRegion Region{Kind, Address, Size, MapHost(HostSize(Size), PROT_READ | PROT_WRITE)};
  std::memset(Region.host, MEMORY_FILL_PATTERN, Size);
  regions_.push_back(Region);
  return regions_.back();
}

const MemoryRegion& PhysicalMemory::AddSmramRegion(uint64_t Size) {
  RequireInvariant(Size <= SMRAM_REGION_SIZE, "an SMRAM region larger than the board places");
  const uint64_t Address = next_smram_;
  next_smram_ += SMRAM_REGION_SIZE;
  return Add(MemoryRegion::Kind::Smram, Address, Size);
}

const MemoryRegion* PhysicalMemory::Grant(uint64_t Pages, uint64_t Limit) {
  if (Pages == 0 || Pages > (GRANT_LIMIT - next_grant_) / PAGE_SIZE) {
    return nullptr;
  }
  const uint64_t Size = Pages * PAGE_SIZE;
  if (next_grant_ + Size - 1 > Limit) {
    return nullptr;
  }
  const uint64_t Address = next_grant_;
  next_grant_ += Size;
  return &Add(MemoryRegion::Kind::Granted, Address, Size);
}

const MemoryRegion& PhysicalMemory::GrantAt(uint64_t Address, uint64_t Pages) {
  return Add(MemoryRegion::Kind::Granted, Address, Pages * PAGE_SIZE);
}

const MemoryRegion* PhysicalMemory::Find(uint64_t Address, uint64_t Size) const {
  for (const MemoryRegion& Region : regions_) {
    if (Region.Contains(Address, Size)) {
      return &Region;
    }
  }
  return nullptr;
}

}  // namespace smmsim
