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

// Address word fields.
constexpr UINT32 PCI_SAVE_OFFSET_MASK = 0x00000FFF;
constexpr UINT32 PCI_SAVE_FUNCTION_SHIFT = 12;
constexpr UINT32 PCI_SAVE_DEVICE_SHIFT = 15;
constexpr UINT32 PCI_SAVE_BUS_SHIFT = 20;
constexpr UINT8 PCI_SAVE_FUNCTION_MASK = 0x07;
constexpr UINT8 PCI_SAVE_DEVICE_MASK = 0x1F;

// Flags word fields.
constexpr UINT32 PCI_SAVE_WIDTH_MASK = 0xFu << 8;
constexpr UINT32 PCI_SAVE_WIDTH_16 = 1u << 8;
constexpr UINT32 PCI_SAVE_WIDTH_32 = 2u << 8;
constexpr UINT32 PCI_SAVE_FOR_RESUME = 1u << 13;

constexpr UINT16 PCI_SAVE_ABSENT_PROBE = 0xFFFF;  // a function that does not answer
