// The firmware side of the hardware-access layer: the real instructions.
// Every MMIO access is one volatile load or store of exactly the register's
// width, so the chipset sees the access the driver asked for, never a split
// or merged one.
#include "platform/HardwareAccess.h"

UINT8 MmioRead8(UINT64 Address) { return *reinterpret_cast<volatile UINT8*>(Address); }
UINT16 MmioRead16(UINT64 Address) { return *reinterpret_cast<volatile UINT16*>(Address); }
UINT32 MmioRead32(UINT64 Address) { return *reinterpret_cast<volatile UINT32*>(Address); }

void MmioWrite8(UINT64 Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8*>(Address) = Value;
}
void MmioWrite16(UINT64 Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16*>(Address) = Value;
}
void MmioWrite32(UINT64 Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32*>(Address) = Value;
}

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  asm volatile("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT16 IoRead16(UINT16 Port) {
  UINT16 Value;
  asm volatile("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  asm volatile("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

void IoWrite8(UINT16 Port, UINT8 Value) {
  asm volatile("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}
void IoWrite16(UINT16 Port, UINT16 Value) {
  asm volatile("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}
void IoWrite32(UINT16 Port, UINT32 Value) {
  asm volatile("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

CpuidResult ExecuteCpuid(UINT32 Leaf, UINT32 SubLeaf) {
  CpuidResult Result;
  asm volatile("cpuid"
               : "=a"(Result.Eax), "=b"(Result.Ebx), "=c"(Result.Ecx), "=d"(Result.Edx)
               : "a"(Leaf), "c"(SubLeaf));
  return Result;
}

// Paging is identity-mapped in SMM, so a physical address is the pointer.
// The empty asm hides where the value came from: firmware may grant memory
// at address 0, and the compiler must not treat a pointer it cannot prove
// non-null-by-construction as a null dereference to be optimized away.
VOID* PhysicalAddressToPointer(EFI_PHYSICAL_ADDRESS Address) {
  VOID* Pointer;
  asm("" : "=r"(Pointer) : "0"(Address));
  return Pointer;
}
