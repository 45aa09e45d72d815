// The firmware's PCI register save protocol: it reads a PCI configuration
// register described by a record and keeps register and value so that resume
// from S3 writes the value back.
#pragma once

#include "platform/Uefi.h"

// One register: bits 0..11 offset, 12..14 function, 15..19 device, 20..27 bus.
struct PciRegisterRecord {
  UINT32 Address;
  UINT32 Reserved1;
  UINT32 Flags;  // bits 8..11 access width (1: 16 bits, 2: 32 bits), bit 13 save
  UINT32 Reserved3;
};
static_assert(sizeof(PciRegisterRecord) == 16);

// Neither operation receives the interface pointer.
typedef EFI_STATUS(EFIAPI* PCI_SAVE_READ_REGISTER)(PciRegisterRecord* Record, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* PCI_SAVE_SAVE_REGISTER)(PciRegisterRecord* Record, VOID* Buffer);

struct PCI_SAVE_PROTOCOL {
  PCI_SAVE_READ_REGISTER ReadRegister;
  PCI_SAVE_SAVE_REGISTER SaveRegister;
};
static_assert(offsetof(PCI_SAVE_PROTOCOL, SaveRegister) == 8);
