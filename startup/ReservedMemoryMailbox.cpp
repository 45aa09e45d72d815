// Reserves the 10 MiB ACPI NVS buffer and leaves its address, its size and
// the installed-memory total in a mailbox in the last SMM reserved region,
// for a firmware component outside this driver.
#include "startup/ReservedMemoryMailbox.h"
#include "platform/Guids.h"
#include "platform/HardwareAccess.h"
#include "platform/PiHob.h"
#include "platform/UnalignedLoad.h"
#include "startup/Startup.h"

constexpr UINTN NVS_BUFFER_PAGES = 0xA00;
constexpr UINT32 NVS_BUFFER_SIZE = NVS_BUFFER_PAGES * EFI_PAGE_SIZE;
constexpr EFI_PHYSICAL_ADDRESS NVS_BUFFER_MAX_ADDRESS = 0xFFFFFFFF;

// The first 1 MiB is always there and is not described as system memory above
// it; descriptors starting below it are not counted.
constexpr UINT64 LOW_MEMORY_SIZE = 0x100000;

// The walk moves over bytes and copies every header and field out (see
// platform/UnalignedLoad.h): a producer's odd HOB length misaligns all that
// follows it.
typedef const UINT8* HobCursor;

static EFI_HOB_GENERIC_HEADER HeaderAt(HobCursor Hob) {
  return LoadUnaligned<EFI_HOB_GENERIC_HEADER>(Hob);
}

// A HOB shorter than its header would stall the walk or run it backwards, so
// it ends the walk as the end-of-list HOB does.
static bool IsEndOfWalk(HobCursor Hob) {
  EFI_HOB_GENERIC_HEADER Header = HeaderAt(Hob);
  return Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ||
         Header.HobLength < sizeof(EFI_HOB_GENERIC_HEADER);
}

static HobCursor NextHob(HobCursor Hob) { return Hob + HeaderAt(Hob).HobLength; }

static HobCursor FirstHob() { return static_cast<HobCursor>(HobList); }

// Fields are read only from a HOB long enough to hold them: a HOB of the
// right type but shorter than its structure is passed over.
static bool HobHolds(HobCursor Hob, UINT16 Type, UINTN StructureSize) {
  EFI_HOB_GENERIC_HEADER Header = HeaderAt(Hob);
  return Header.HobType == Type && Header.HobLength >= StructureSize;
}

static UINT64 SumInstalledMemory() {
  UINT64 Total = LOW_MEMORY_SIZE;
  for (HobCursor Hob = FirstHob(); !IsEndOfWalk(Hob); Hob = NextHob(Hob)) {
    if (!HobHolds(Hob, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR))) {
      continue;
    }
    auto Resource = LoadUnaligned<EFI_HOB_RESOURCE_DESCRIPTOR>(Hob);
    if (Resource.ResourceType == EFI_RESOURCE_SYSTEM_MEMORY &&
        Resource.PhysicalStart >= LOW_MEMORY_SIZE) {
      Total += Resource.ResourceLength;
    }
  }
  return Total;
}

static HobCursor FindSmmReservedRegionHob() {
  for (HobCursor Hob = FirstHob(); !IsEndOfWalk(Hob); Hob = NextHob(Hob)) {
    if (!HobHolds(Hob, EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE))) {
      continue;
    }
    auto GuidHob = LoadUnaligned<EFI_HOB_GUID_TYPE>(Hob);
    if (GuidEquals(GuidHob.Name, gSmmReservedRegionHobGuid)) {
      return Hob;
    }
  }
  return nullptr;
}

// The last descriptor of the first block, copied into Region; false when the
// block names no region: no regions, or Descriptor[index] not inside the HOB.
static bool FindLastSmmReservedRegion(EFI_SMRAM_DESCRIPTOR& Region) {
  HobCursor GuidHob = FindSmmReservedRegionHob();
  if (GuidHob == nullptr) {
    return false;
  }
  UINT64 HobLength = HeaderAt(GuidHob).HobLength;
  if (HobLength < sizeof(EFI_HOB_GUID_TYPE) + sizeof(UINT32)) {
    return false;
  }
  HobCursor Block = GuidHob + sizeof(EFI_HOB_GUID_TYPE);
  UINT32 RegionCount = LoadUnaligned<UINT32>(
      Block, offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, NumberOfSmmReservedRegions));
  if (RegionCount == 0) {
    return false;
  }
  UINT64 LastIndex = RegionCount - 1;
  UINT64 DescriptorStart = offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor) +
                           LastIndex * sizeof(EFI_SMRAM_DESCRIPTOR);
  if (sizeof(EFI_HOB_GUID_TYPE) + DescriptorStart + sizeof(EFI_SMRAM_DESCRIPTOR) > HobLength) {
    return false;
  }
  Region = LoadUnaligned<EFI_SMRAM_DESCRIPTOR>(Block, DescriptorStart);
  return true;
}

void FillReservedMemoryMailbox() {
  if (HobList == nullptr) {
    return;
  }
  UINT64 MemoryTotal = SumInstalledMemory();
  // The words lie at the end of the region's first page: a region smaller
  // than that page cannot hold them and counts as no region at all.
  EFI_SMRAM_DESCRIPTOR Region;
  if (!FindLastSmmReservedRegion(Region) || Region.PhysicalSize < MAILBOX_REGION_MINIMUM_SIZE) {
    return;
  }
  EFI_PHYSICAL_ADDRESS RegionBase = Region.PhysicalStart;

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
