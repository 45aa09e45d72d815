// Reserves the 10 MiB ACPI NVS buffer and leaves its address, its size and
// the installed-memory total in a mailbox in the last SMM reserved region,
// for a firmware component outside this driver.
#include "core/ReservedMemoryMailbox.h"
#include "core/Driver.h"
#include "platform/Guids.h"
#include "platform/HardwareAccess.h"
#include "platform/PiHob.h"

constexpr UINTN NVS_BUFFER_PAGES = 0xA00;
constexpr UINT32 NVS_BUFFER_SIZE = NVS_BUFFER_PAGES * EFI_PAGE_SIZE;
constexpr EFI_PHYSICAL_ADDRESS NVS_BUFFER_MAX_ADDRESS = 0xFFFFFFFF;

// The first 1 MiB is always there and is not described as system memory above
// it; descriptors starting below it are not counted.
constexpr UINT64 LOW_MEMORY_SIZE = 0x100000;

// A HOB shorter than its header would stall the walk or run it backwards, so
// it ends the walk as the end-of-list HOB does.
static bool IsEndOfWalk(const EFI_HOB_GENERIC_HEADER* Hob) {
  return Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ||
         Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER);
}

static const EFI_HOB_GENERIC_HEADER* NextHob(const EFI_HOB_GENERIC_HEADER* Hob) {
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<const UINT8*>(Hob) +
                                                         Hob->HobLength);
}

static const EFI_HOB_GENERIC_HEADER* FirstHob() {
  return static_cast<const EFI_HOB_GENERIC_HEADER*>(HobList);
}

// Fields are read only from a HOB long enough to hold them.
static UINT64 SumInstalledMemory() {
  UINT64 Total = LOW_MEMORY_SIZE;
  for (const EFI_HOB_GENERIC_HEADER* Hob = FirstHob(); !IsEndOfWalk(Hob); Hob = NextHob(Hob)) {
    if (Hob->HobType != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR ||
        Hob->HobLength < sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
      continue;
    }
    auto* Resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(Hob);
    if (Resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY &&
        Resource->PhysicalStart >= LOW_MEMORY_SIZE) {
      Total += Resource->ResourceLength;
    }
  }
  return Total;
}

static const EFI_HOB_GUID_TYPE* FindSmmReservedRegionHob() {
  for (const EFI_HOB_GENERIC_HEADER* Hob = FirstHob(); !IsEndOfWalk(Hob); Hob = NextHob(Hob)) {
    if (Hob->HobType != EFI_HOB_TYPE_GUID_EXTENSION || Hob->HobLength < sizeof(EFI_HOB_GUID_TYPE)) {
      continue;
    }
    auto* GuidHob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(Hob);
    if (GuidEquals(GuidHob->Name, gSmmReservedRegionHobGuid)) {
      return GuidHob;
    }
  }
  return nullptr;
}

// The last descriptor of the first block, or null when the block names no
// region: no regions, or Descriptor[index] not inside the HOB.
static const EFI_SMRAM_DESCRIPTOR* FindLastSmmReservedRegion() {
  const EFI_HOB_GUID_TYPE* GuidHob = FindSmmReservedRegionHob();
  if (GuidHob == nullptr) {
    return nullptr;
  }
  UINT64 HobLength = GuidHob->Header.HobLength;
  if (HobLength < sizeof(EFI_HOB_GUID_TYPE) + sizeof(UINT32)) {
    return nullptr;
  }
  auto* Block = reinterpret_cast<const EFI_SMRAM_HOB_DESCRIPTOR_BLOCK*>(GuidHob + 1);
  if (Block->NumberOfSmmReservedRegions == 0) {
    return nullptr;
  }
  UINT64 Index = Block->NumberOfSmmReservedRegions - 1;
  UINT64 DescriptorEnd = sizeof(EFI_HOB_GUID_TYPE) +
                         offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor) +
                         (Index + 1) * sizeof(EFI_SMRAM_DESCRIPTOR);
  if (DescriptorEnd > HobLength) {
    return nullptr;
  }
  return &Block->Descriptor[Index];
}

void FillReservedMemoryMailbox() {
  if (HobList == nullptr) {
    return;
  }
  UINT64 MemoryTotal = SumInstalledMemory();
  const EFI_SMRAM_DESCRIPTOR* Region = FindLastSmmReservedRegion();
  if (Region == nullptr) {
    return;
  }
  EFI_PHYSICAL_ADDRESS RegionBase = Region->PhysicalStart;

  EFI_PHYSICAL_ADDRESS Buffer = NVS_BUFFER_MAX_ADDRESS;
  EFI_STATUS Status =
      BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, NVS_BUFFER_PAGES, &Buffer);
  if (!EFI_ERROR(Status)) {
    // The pages are ours even at address 0, so they are zeroed there too.
    __builtin_memset(PhysicalAddressToPointer(Buffer), 0, NVS_BUFFER_SIZE);
    if (Buffer != 0) {
      MmioWrite32(RegionBase + MAILBOX_BUFFER_ADDRESS, static_cast<UINT32>(Buffer));
      MmioWrite32(RegionBase + MAILBOX_BUFFER_SIZE, NVS_BUFFER_SIZE);
    }
  }
  // The consumer takes the low 32 bits of the total.
  MmioWrite32(RegionBase + MAILBOX_MEMORY_TOTAL, static_cast<UINT32>(MemoryTotal));
}
