// The PEI interfaces the q35 board-support PEIM uses, laid out for IA32, the
// processor mode the PEI phase of the test firmware runs in: UINTN and
// pointers are 32 bits, EFIAPI is the C calling convention, and the 64-bit
// members of a structure are aligned to 8 bytes. The mode-independent types
// and the HOB layouts are platform/'s. Members the PEIM never
// touches are untyped slots so that every member it uses keeps its offset.
// Only for the test-only PEIM; the driver's own interfaces are platform/'s.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/PiHob.h"

static_assert(sizeof(void*) == 4, "the PEI phase runs in 32-bit protected mode");

#define EFIAPI

typedef uint32_t UINTN;
typedef UINTN EFI_STATUS;
typedef VOID* EFI_PEI_FILE_HANDLE;
typedef VOID* PEI_UNUSED_SLOT;

constexpr EFI_STATUS EFI_ERROR_BIT = 0x80000000U;
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;

constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

// The HOB layouts are the same in every mode: the SMRAM descriptor block's
// count is padded to its descriptors' 8-byte alignment here too.
static_assert(offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor) == 8);

// --- PEI services table --------------------------------------------------------

struct EFI_PEI_SERVICES;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  VOID* Ppi;
};

typedef EFI_STATUS(EFIAPI* EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES** PeiServices,
                                               const EFI_GUID* Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi);
typedef EFI_STATUS(EFIAPI* EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES** PeiServices, UINT16 Type,
                                               UINT16 Length, VOID** Hob);

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  PEI_UNUSED_SLOT InstallPpi;
  PEI_UNUSED_SLOT ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  PEI_UNUSED_SLOT NotifyPpi;
  PEI_UNUSED_SLOT GetBootMode;
  PEI_UNUSED_SLOT SetBootMode;
  PEI_UNUSED_SLOT GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
};
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 32);
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 52);

// --- PEI SMM access PPI ----------------------------------------------------------

struct EFI_PEI_MM_ACCESS_PPI;

typedef EFI_STATUS(EFIAPI* EFI_PEI_MM_CAPABILITIES)(EFI_PEI_SERVICES** PeiServices,
                                                    EFI_PEI_MM_ACCESS_PPI* This,
                                                    UINTN* SmramMapSize,
                                                    EFI_SMRAM_DESCRIPTOR* SmramMap);

struct EFI_PEI_MM_ACCESS_PPI {
  PEI_UNUSED_SLOT Open;
  PEI_UNUSED_SLOT Close;
  PEI_UNUSED_SLOT Lock;
  EFI_PEI_MM_CAPABILITIES GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(offsetof(EFI_PEI_MM_ACCESS_PPI, GetCapabilities) == 12);
