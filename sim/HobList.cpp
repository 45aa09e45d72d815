/*
 * Serializes the configured HOBs into one byte vector, each appended straight after the last, so
 * their order in the scenario is their order in memory. The Smram kind also changes the board: it
 * adds regions to PhysicalMemory while its descriptors are written, so a second build with the
 * same memory adds them again. The end-of-list HOB closes the result, even when no HOBs are
 * configured.
 */
#include "sim/HobList.h"

#include <cstring>

#include "platform/Guids.h"
#include "platform/PiHob.h"
#include "sim/PhysicalMemory.h"

namespace smmsim {
namespace {

void Append(std::vector<uint8_t>& List, const void* Data, size_t Size) {
  const uint8_t* Bytes = static_cast<const uint8_t*>(Data);
  List.insert(List.end(), Bytes, Bytes + Size);
}

void AppendResource(std::vector<uint8_t>& List, const HobConfig& Hob) {
  EFI_HOB_RESOURCE_DESCRIPTOR Resource{};
  Resource.Header.HobType = EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;
  Resource.Header.HobLength = sizeof Resource;
  Resource.ResourceType = Hob.resource_type;
  Resource.PhysicalStart = Hob.start;
  Resource.ResourceLength = Hob.length;
  Append(List, &Resource, sizeof Resource);
}

void AppendSmramBlock(std::vector<uint8_t>& List, const HobConfig& Hob, PhysicalMemory& Memory) {
  constexpr size_t DESCRIPTORS_OFFSET = offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor);
  const size_t DataSize = DESCRIPTORS_OFFSET + Hob.regions * sizeof(EFI_SMRAM_DESCRIPTOR);
  EFI_HOB_GUID_TYPE Header{};
  Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  // The length covers the GUID header, the count with any padding after it, and the descriptors
  // actually appended.
  Header.Header.HobLength = static_cast<UINT16>(sizeof Header + DataSize);
  Header.Name = gSmmReservedRegionHobGuid;
  Append(List, &Header, sizeof Header);

  // Zeroed up to the descriptor array's offset, so padding after the 32-bit count has a fixed
  // value and the descriptors land where the struct expects them.
  uint8_t Count[DESCRIPTORS_OFFSET] = {};
  // A configured count replaces only the stored number: regions 2 with count 5 stores 5, yet two
  // descriptors follow and HobLength covers two.
  const uint32_t Stored = Hob.count.value_or(Hob.regions);
  std::memcpy(Count, &Stored, sizeof Stored);
  Append(List, Count, sizeof Count);
  for (uint32_t Index = 0; Index < Hob.regions; ++Index) {
    const MemoryRegion& Region = Memory.AddSmramRegion(Hob.region_size);
    EFI_SMRAM_DESCRIPTOR Descriptor{};
    Descriptor.PhysicalStart = Region.address;
    Descriptor.CpuStart = Region.address;
    Descriptor.PhysicalSize = Region.size;
    Append(List, &Descriptor, sizeof Descriptor);
  }
}

// A HOB of any type with the HobLength given; a length shorter than a header
// is kept as given, since that is what such a HOB exists to test. Its header
// is still stored whole, and the next HOB follows the larger of the two.
void AppendOther(std::vector<uint8_t>& List, const HobConfig& Hob) {
  EFI_HOB_GENERIC_HEADER Header{};
  Header.HobType = Hob.other_type;
  Header.HobLength = Hob.other_length;
  Append(List, &Header, sizeof Header);
  if (Hob.other_length > sizeof Header) {
    // The header is 8 bytes, so a length of 12 adds 4 zero bytes, while a length of 4 adds none.
    List.resize(List.size() + (Hob.other_length - sizeof Header), 0);
  }
}

}  // namespace

std::vector<uint8_t> BuildHobList(const std::vector<HobConfig>& Hobs, PhysicalMemory& Memory) {
  std::vector<uint8_t> List;
  for (const HobConfig& Hob : Hobs) {
    switch (Hob.kind) {
      case HobConfig::Kind::Resource: AppendResource(List, Hob); break;
      case HobConfig::Kind::Smram: AppendSmramBlock(List, Hob, Memory); break;
      case HobConfig::Kind::Other: AppendOther(List, Hob); break;
    }
  }
  EFI_HOB_GENERIC_HEADER End{};
  End.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End.HobLength = sizeof End;
  Append(List, &End, sizeof End);
  return List;
}

}  // namespace smmsim
