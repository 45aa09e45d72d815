// q35 board support, PEI phase (test firmware only): publishes the SMRAM
// descriptor block HOB that the SMM platform driver reads at start-up. On a
// real board the silicon code builds this HOB; the q35 firmware has the
// descriptors only behind its PEI SMM access PPI, so this PEIM asks the PPI
// and copies what it answers into the HOB, unchanged and in its order. It is
// dispatched once the PPI is installed and permanent memory is found, so the
// HOB is built in the final HOB list.
//
// Each descriptor is also written to the debug port, one line each, so that
// a boot test can see what the driver will be handed.
#include "testfw/q35/DebugPort.h"
#include "testfw/q35/PeiServices.h"

namespace {

const EFI_GUID gEfiPeiSmmAccessPpiGuid = {
    0x268F33A9, 0xCCCD, 0x48BE, {0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6}};
const EFI_GUID gSmmReservedRegionHobGuid = {
    0x6DADF1D1, 0xD4CC, 0x4910, {0xBB, 0x6E, 0x82, 0xB1, 0xFD, 0x80, 0xFF, 0x3D}};

// q35 describes two regions (the S3 resume page and the rest of TSEG); the
// room for a few more costs nothing on the stack.
constexpr UINTN MAX_DESCRIPTORS = 8;

void PutLine(const char* What, EFI_STATUS Status) {
  debugport::Put("q35-pei: ");
  debugport::Put(What);
  debugport::Put(" status ");
  debugport::PutHex(Status, 8);
  debugport::Put("\n");
}

void PutDescriptor(UINTN Index, const EFI_SMRAM_DESCRIPTOR& Descriptor) {
  debugport::Put("q35-pei: SMRAM descriptor ");
  debugport::PutHex(Index, 1);
  debugport::Put(" base ");
  debugport::PutHex(Descriptor.PhysicalStart, 16);
  debugport::Put(" size ");
  debugport::PutHex(Descriptor.PhysicalSize, 16);
  debugport::Put(" state ");
  debugport::PutHex(Descriptor.RegionState, 16);
  debugport::Put("\n");
}

void CopyBytes(VOID* Destination, const VOID* Source, UINTN Count) {
  auto* To = static_cast<volatile UINT8*>(Destination);
  const auto* From = static_cast<const UINT8*>(Source);
  for (UINTN Index = 0; Index < Count; ++Index) To[Index] = From[Index];
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** PeiServices) {
  EFI_PEI_MM_ACCESS_PPI* Access = nullptr;
  EFI_STATUS Status = (*PeiServices)
                          ->LocatePpi(PeiServices, &gEfiPeiSmmAccessPpiGuid, 0, nullptr,
                                      reinterpret_cast<VOID**>(&Access));
  if (EFI_ERROR(Status) || Access == nullptr) {
    PutLine("no PEI SMM access PPI", Status);
    return Status;
  }

  EFI_SMRAM_DESCRIPTOR Descriptors[MAX_DESCRIPTORS];
  UINTN MapSize = sizeof(Descriptors);
  Status = Access->GetCapabilities(const_cast<EFI_PEI_SERVICES**>(PeiServices), Access, &MapSize,
                                   Descriptors);
  if (EFI_ERROR(Status)) {
    PutLine("GetCapabilities failed", Status);
    return Status;
  }
  const UINTN Count = MapSize / sizeof(EFI_SMRAM_DESCRIPTOR);

  const UINTN BlockSize =
      offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor) + Count * sizeof(EFI_SMRAM_DESCRIPTOR);
  VOID* Hob = nullptr;
  Status = (*PeiServices)
               ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                           static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + BlockSize), &Hob);
  if (EFI_ERROR(Status) || Hob == nullptr) {
    PutLine("CreateHob failed", Status);
    return EFI_ERROR(Status) ? Status : EFI_OUT_OF_RESOURCES;
  }
  auto* GuidHob = static_cast<EFI_HOB_GUID_TYPE*>(Hob);
  CopyBytes(&GuidHob->Name, &gSmmReservedRegionHobGuid, sizeof(EFI_GUID));
  auto* Block = reinterpret_cast<EFI_SMRAM_HOB_DESCRIPTOR_BLOCK*>(GuidHob + 1);
  Block->NumberOfSmmReservedRegions = Count;
  CopyBytes(Block->Descriptor, Descriptors, Count * sizeof(EFI_SMRAM_DESCRIPTOR));

  for (UINTN Index = 0; Index < Count; ++Index) PutDescriptor(Index, Descriptors[Index]);
  PutLine("SMRAM descriptor block HOB built", EFI_SUCCESS);
  return EFI_SUCCESS;
}
