// Base types, status codes and core tables of the UEFI interfaces the driver
// uses, laid out as the published x86-64 ABI lays them out. Members the driver
// never touches are untyped slots so that every member it does use keeps its
// published offset.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/UefiBaseTypes.h"

// Firmware calls use the Microsoft x64 convention in both builds: it is the
// default on the firmware target and is asked for by attribute on the host.
#define EFIAPI __attribute__((ms_abi))

typedef uint64_t UINTN;
typedef int64_t INTN;

static_assert(sizeof(void*) == 8, "the driver is built for x86-64 only");

typedef UINTN EFI_STATUS;
typedef VOID* EFI_HANDLE;

// The top bit of a status marks an error and the low bits number it, so EFI_NOT_FOUND is
// 0x800000000000000E. A nonzero status with the top bit clear is a warning.
constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ULL;
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = EFI_ERROR_BIT | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
constexpr EFI_STATUS EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;
constexpr EFI_STATUS EFI_NOT_FOUND = EFI_ERROR_BIT | 14;

// Tests the top bit alone: a warning such as 1 gives false here although it differs from
// EFI_SUCCESS, so this test and a comparison with EFI_SUCCESS are not interchangeable.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

// All 16 bytes compared, as every GUID lookup of the driver needs.
inline bool GuidEquals(const EFI_GUID& A, const EFI_GUID& B) {
  // Any object may be read through a byte pointer, and with no padding in EFI_GUID equal bytes
  // mean equal fields.
  const UINT8* Left = reinterpret_cast<const UINT8*>(&A);
  const UINT8* Right = reinterpret_cast<const UINT8*>(&B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (Left[Index] != Right[Index]) {
      return false;
    }
  }
  return true;
}

// Memory types and allocation types, published values.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
};

// The choice decides how AllocatePages reads the address passed in through Memory: ignored, taken
// as an upper limit, or taken as the exact place wanted.
enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
};

// Byte sizes must be rounded up to whole pages: 0x1001 bytes need (0x1001 + 0xFFF) / 0x1000 = 2
// pages.
constexpr UINTN EFI_PAGE_SIZE = 0x1000;

typedef VOID* EFI_UNUSED_SLOT;  // a table member the driver never calls

typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                               UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
typedef EFI_STATUS(EFIAPI* EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
typedef EFI_STATUS(EFIAPI* EFI_LOCATE_PROTOCOL)(const EFI_GUID* Protocol, VOID* Registration,
                                                VOID** Interface);
// DataSize goes both ways: the caller sets it to the room in Data, and the call replaces it with
// the variable's size, also when it returns EFI_BUFFER_TOO_SMALL.
typedef EFI_STATUS(EFIAPI* EFI_GET_VARIABLE)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                             UINT32* Attributes, UINTN* DataSize, VOID* Data);

// Position is the contract here, since firmware fills the table by offset. Each member after the
// header takes 8 bytes, so LocateProtocol, with 37 members between it and the header, is at 24 +
// 37 * 8 = 320. Adding, dropping or swapping a slot would make calls land on another service.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_UNUSED_SLOT RaiseTPL;
  EFI_UNUSED_SLOT RestoreTPL;
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_UNUSED_SLOT FreePages;
  EFI_UNUSED_SLOT GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_UNUSED_SLOT FreePool;
  EFI_UNUSED_SLOT CreateEvent;
  EFI_UNUSED_SLOT SetTimer;
  EFI_UNUSED_SLOT WaitForEvent;
  EFI_UNUSED_SLOT SignalEvent;
  EFI_UNUSED_SLOT CloseEvent;
  EFI_UNUSED_SLOT CheckEvent;
  EFI_UNUSED_SLOT InstallProtocolInterface;
  EFI_UNUSED_SLOT ReinstallProtocolInterface;
  EFI_UNUSED_SLOT UninstallProtocolInterface;
  EFI_UNUSED_SLOT HandleProtocol;
  EFI_UNUSED_SLOT Reserved;
  EFI_UNUSED_SLOT RegisterProtocolNotify;
  EFI_UNUSED_SLOT LocateHandle;
  EFI_UNUSED_SLOT LocateDevicePath;
  EFI_UNUSED_SLOT InstallConfigurationTable;
  EFI_UNUSED_SLOT LoadImage;
  EFI_UNUSED_SLOT StartImage;
  EFI_UNUSED_SLOT Exit;
  EFI_UNUSED_SLOT UnloadImage;
  EFI_UNUSED_SLOT ExitBootServices;
  EFI_UNUSED_SLOT GetNextMonotonicCount;
  EFI_UNUSED_SLOT Stall;
  EFI_UNUSED_SLOT SetWatchdogTimer;
  EFI_UNUSED_SLOT ConnectController;
  EFI_UNUSED_SLOT DisconnectController;
  EFI_UNUSED_SLOT OpenProtocol;
  EFI_UNUSED_SLOT CloseProtocol;
  EFI_UNUSED_SLOT OpenProtocolInformation;
  EFI_UNUSED_SLOT ProtocolsPerHandle;
  EFI_UNUSED_SLOT LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_UNUSED_SLOT InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SLOT UninstallMultipleProtocolInterfaces;
  EFI_UNUSED_SLOT CalculateCrc32;
  EFI_UNUSED_SLOT CopyMem;
  EFI_UNUSED_SLOT SetMem;
  EFI_UNUSED_SLOT CreateEventEx;
};
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 40);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 64);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320);
static_assert(sizeof(EFI_BOOT_SERVICES) == 376);

// The same rule of order holds: six slots precede GetVariable, which puts it at 24 + 6 * 8 = 72.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_UNUSED_SLOT GetTime;
  EFI_UNUSED_SLOT SetTime;
  EFI_UNUSED_SLOT GetWakeupTime;
  EFI_UNUSED_SLOT SetWakeupTime;
  EFI_UNUSED_SLOT SetVirtualAddressMap;
  EFI_UNUSED_SLOT ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_UNUSED_SLOT GetNextVariableName;
  EFI_UNUSED_SLOT SetVariable;
  EFI_UNUSED_SLOT GetNextHighMonotonicCount;
  EFI_UNUSED_SLOT ResetSystem;
  EFI_UNUSED_SLOT UpdateCapsule;
  EFI_UNUSED_SLOT QueryCapsuleCapabilities;
  EFI_UNUSED_SLOT QueryVariableInfo;
};
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 136);

// Entries lie back to back, 16 bytes of GUID and 8 of pointer, so entry 2 starts 48 bytes into the
// array.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID* VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24);

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  // This 4-byte field sits at offset 32 and is followed by 4 bytes of padding, which brings
  // ConsoleInHandle to 40.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_UNUSED_SLOT ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_UNUSED_SLOT ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_UNUSED_SLOT StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  // Bounds any walk of ConfigurationTable; the array has no end marker.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 120);
