#include "sim/PhysicalMemory.h"

#include <sys/mman.h>

#include <cstring>

#include "platform/Uefi.h"
#include "sim/Invariant.h"

namespace smmsim {
namespace {

constexpr uint64_t UNMAPPED_SIZE = 16 * EFI_PAGE_SIZE;

// Host memory is mapped in whole pages, at least one.
uint64_t HostSize(uint64_t Size) {
  return Size == 0 ? EFI_PAGE_SIZE : (Size + EFI_PAGE_SIZE - 1) & ~(EFI_PAGE_SIZE - 1);
}

uint8_t* MapHost(uint64_t Size, int Protection) {
  void* Host = mmap(nullptr, Size, Protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  RequireInvariant(Host != MAP_FAILED, "no host memory for the board's physical memory");
  return static_cast<uint8_t*>(Host);
}

// A region of whole huge pages or more is mapped on huge-page boundaries and
// asked for huge pages: the board refills it on every run and the driver
// zeroes it, and in small pages each pass over 10 MiB misses the TLB on
// nearly every page. Where the kernel gives no huge pages it stays as mapped.
constexpr uint64_t HUGE_PAGE_SIZE = 0x200000;

uint8_t* MapRegionHost(uint64_t Size) {
  if (Size < HUGE_PAGE_SIZE) {
    return MapHost(Size, PROT_READ | PROT_WRITE);
  }
  uint8_t* Mapped = MapHost(Size + HUGE_PAGE_SIZE, PROT_READ | PROT_WRITE);
  const uintptr_t Start = reinterpret_cast<uintptr_t>(Mapped);
  uint8_t* Host = reinterpret_cast<uint8_t*>((Start + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1));
  const uint64_t Head = static_cast<uint64_t>(Host - Mapped);
  if (Head != 0) {
    munmap(Mapped, Head);
  }
  munmap(Host + Size, HUGE_PAGE_SIZE - Head);
  madvise(Host, Size, MADV_HUGEPAGE);
  return Host;
}

// Host memory outlives the board that used it. Mapping a 10 MiB grant afresh
// on every run costs the kernel a page fault per page and an unmap at the
// end, far more than the run itself; the next board takes the mappings back
// instead and refills them. The pool keeps one board's memory at most: what a
// board does not take back is unmapped when it ends. One board is live at a
// time, so one memory draws on the pool at a time.
struct HostPool {
  HostMappings spare;
  uint8_t* unmapped = nullptr;  // never written, shared by every board
};

HostPool& Pool() {
  static HostPool Shared;
  return Shared;
}

void Unmap(const HostMappings& Mappings) {
  for (const auto& [Size, Host] : Mappings) {
    munmap(Host, Size);
  }
}

// What a fresh board's memory holds: Size bytes of the fill pattern, then
// zeros to the end of the MappedSize bytes mapped for them.
void FillAsFresh(uint8_t* Host, uint64_t Size, uint64_t MappedSize) {
  std::memset(Host, MEMORY_FILL_PATTERN, Size);
  std::memset(Host + Size, 0, MappedSize - Size);
}

}  // namespace

PhysicalMemory::PhysicalMemory() {
  HostPool& Shared = Pool();
  if (Shared.unmapped == nullptr) {
    Shared.unmapped = MapHost(UNMAPPED_SIZE, PROT_NONE);
  }
  unmapped_ = Shared.unmapped;
  spare_.swap(Shared.spare);
}

PhysicalMemory::~PhysicalMemory() {
  HostPool& Shared = Pool();
  Unmap(spare_);
  Unmap(Shared.spare);
  Shared.spare.clear();
  for (const MemoryRegion& Region : regions_) {
    Shared.spare.emplace(HostSize(Region.size), Region.host);
  }
}

bool PhysicalMemory::IsUnmappedHost(const void* Pointer) const {
  const uint8_t* Byte = static_cast<const uint8_t*>(Pointer);
  return Byte >= unmapped_ && Byte < unmapped_ + UNMAPPED_SIZE;
}

void PhysicalMemory::SetGrantsAccessible(bool Accessible) const {
  for (const MemoryRegion& Region : regions_) {
    if (Region.kind == MemoryRegion::Kind::Granted) {
      const int Result = mprotect(Region.host, HostSize(Region.size),
                                  Accessible ? PROT_READ | PROT_WRITE : PROT_NONE);
      RequireInvariant(Result == 0, "cannot change the protection of granted pages");
    }
  }
}

const MemoryRegion* PhysicalMemory::GrantHolding(const void* Pointer) const {
  const uint8_t* Byte = static_cast<const uint8_t*>(Pointer);
  for (const MemoryRegion& Region : regions_) {
    if (Region.kind == MemoryRegion::Kind::Granted && Byte >= Region.host &&
        Byte < Region.host + HostSize(Region.size)) {
      return &Region;
    }
  }
  return nullptr;
}

const MemoryRegion& PhysicalMemory::Add(MemoryRegion::Kind Kind, uint64_t Address, uint64_t Size) {
  const uint64_t MappedSize = HostSize(Size);
  uint8_t* Host;
  if (auto Spare = spare_.find(MappedSize); Spare != spare_.end()) {
    Host = Spare->second;
    spare_.erase(Spare);
  } else {
    Host = MapRegionHost(MappedSize);
  }
  // A mapping taken back holds what the last board left in it.
  FillAsFresh(Host, Size, MappedSize);
  regions_.push_back({Kind, Address, Size, Host});
  return regions_.back();
}

const MemoryRegion& PhysicalMemory::AddSmramRegion(uint64_t Size) {
  RequireInvariant(Size <= SMRAM_REGION_SIZE, "an SMRAM region larger than the board places");
  const uint64_t Address = next_smram_;
  next_smram_ += SMRAM_REGION_SIZE;
  return Add(MemoryRegion::Kind::Smram, Address, Size);
}

const MemoryRegion* PhysicalMemory::Grant(uint64_t Pages, uint64_t Limit) {
  if (Pages == 0 || Pages > (GRANT_LIMIT - next_grant_) / EFI_PAGE_SIZE) {
    return nullptr;
  }
  const uint64_t Size = Pages * EFI_PAGE_SIZE;
  if (next_grant_ + Size - 1 > Limit) {
    return nullptr;
  }
  const uint64_t Address = next_grant_;
  next_grant_ += Size;
  return &Add(MemoryRegion::Kind::Granted, Address, Size);
}

const MemoryRegion& PhysicalMemory::GrantAt(uint64_t Address, uint64_t Pages) {
  return Add(MemoryRegion::Kind::Granted, Address, Pages * EFI_PAGE_SIZE);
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
