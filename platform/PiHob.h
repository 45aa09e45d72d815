// HOB list formats handed over by the PEI phase, and the SMRAM descriptors
// carried in the SMM reserved-region GUID HOB. Published layouts.
#pragma once

#include <stddef.h>

#include "platform/UefiBaseTypes.h"

// Gives the byte layout of hand-off blocks, which lie one after another in memory and each start
// with the same header. A reader picks the struct to overlay from HobType and stops at the end
// type. The static_asserts hold sizes and offsets fixed, because other firmware writes this data.
constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

// HobLength counts this header as well as the body, so adding it to a HOB's address gives the next
// one.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

typedef UINT32 EFI_RESOURCE_TYPE;
constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_SYSTEM_MEMORY = 0x00000000;
constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_MAPPED_IO = 0x00000001;
constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_IO = 0x00000002;
constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_RESERVED = 0x00000005;

struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  UINT32 ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType) == 24);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32);
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceLength) == 40);
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48);

// The GUID's data follows the header directly.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

struct EFI_SMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32);

struct EFI_SMRAM_HOB_DESCRIPTOR_BLOCK {
  UINT32 NumberOfSmmReservedRegions;
  // Stands for as many entries as the count says: three regions take 8 + 3 * 32 = 104 bytes, while
  // sizeof the block is 40.
  EFI_SMRAM_DESCRIPTOR Descriptor[1];
};
// Four bytes of padding follow the 4-byte count, since the descriptor's 64-bit fields are aligned
// to 8.
static_assert(offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor) == 8);
