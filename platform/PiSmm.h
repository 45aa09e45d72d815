// The PI SMM interfaces that the driver uses: the SMM system table with its
// CPU I/O service, the SMM base protocol, the three child dispatch protocols
// and their register contexts, and the S3 save-state (boot script) protocol.
// Published layouts, x86-64.
#pragma once

#include "platform/Uefi.h"

// --- SMM CPU I/O -------------------------------------------------------------

enum EFI_SMM_IO_WIDTH : UINT32 {
  SMM_IO_UINT8 = 0,
  SMM_IO_UINT16 = 1,
  SMM_IO_UINT32 = 2,
  SMM_IO_UINT64 = 3,
};

struct EFI_SMM_CPU_IO2_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_SMM_CPU_IO2)(const EFI_SMM_CPU_IO2_PROTOCOL* This,
                                            EFI_SMM_IO_WIDTH Width, UINT64 Address, UINTN Count,
                                            VOID* Buffer);

struct EFI_SMM_IO_ACCESS2 {
  EFI_SMM_CPU_IO2 Read;
  EFI_SMM_CPU_IO2 Write;
};

struct EFI_SMM_CPU_IO2_PROTOCOL {
  EFI_SMM_IO_ACCESS2 Mem;
  EFI_SMM_IO_ACCESS2 Io;
};
static_assert(offsetof(EFI_SMM_CPU_IO2_PROTOCOL, Io) == 16);
static_assert(sizeof(EFI_SMM_CPU_IO2_PROTOCOL) == 32);

// --- SMM system table --------------------------------------------------------

struct EFI_SMM_SYSTEM_TABLE2;

typedef EFI_STATUS(EFIAPI* EFI_SMM_HANDLER_ENTRY_POINT2)(EFI_HANDLE DispatchHandle,
                                                         const VOID* Context, VOID* CommBuffer,
                                                         UINTN* CommBufferSize);

enum EFI_INTERFACE_TYPE : UINT32 {
  EFI_NATIVE_INTERFACE = 0,
};

// The two services a child dispatcher needs (the driver calls neither): its
// protocols are installed with the first, its root SMI handler (HandlerType
// NULL) registered with the second.
typedef EFI_STATUS(EFIAPI* EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE* Handle,
                                                           const EFI_GUID* Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           VOID* Interface);
typedef EFI_STATUS(EFIAPI* EFI_SMM_INTERRUPT_REGISTER)(EFI_SMM_HANDLER_ENTRY_POINT2 Handler,
                                                       const EFI_GUID* HandlerType,
                                                       EFI_HANDLE* DispatchHandle);

typedef EFI_STATUS(EFIAPI* EFI_SMM_INSTALL_CONFIGURATION_TABLE2)(
    const EFI_SMM_SYSTEM_TABLE2* SystemTable, const EFI_GUID* Guid, VOID* Table, UINTN TableSize);

struct EFI_SMM_SYSTEM_TABLE2 {
  EFI_TABLE_HEADER Hdr;
  CHAR16* SmmFirmwareVendor;
  UINT32 SmmFirmwareRevision;
  EFI_SMM_INSTALL_CONFIGURATION_TABLE2 SmmInstallConfigurationTable;
  EFI_SMM_CPU_IO2_PROTOCOL SmmIo;
  EFI_ALLOCATE_POOL SmmAllocatePool;
  EFI_UNUSED_SLOT SmmFreePool;
  EFI_UNUSED_SLOT SmmAllocatePages;
  EFI_UNUSED_SLOT SmmFreePages;
  EFI_UNUSED_SLOT SmmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  VOID** CpuSaveState;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* SmmConfigurationTable;
  EFI_INSTALL_PROTOCOL_INTERFACE SmmInstallProtocolInterface;
  EFI_UNUSED_SLOT SmmUninstallProtocolInterface;
  EFI_UNUSED_SLOT SmmHandleProtocol;
  EFI_UNUSED_SLOT SmmRegisterProtocolNotify;
  EFI_UNUSED_SLOT SmmLocateHandle;
  EFI_LOCATE_PROTOCOL SmmLocateProtocol;
  EFI_UNUSED_SLOT SmiManage;
  EFI_SMM_INTERRUPT_REGISTER SmiHandlerRegister;
  EFI_UNUSED_SLOT SmiHandlerUnRegister;
};
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallConfigurationTable) == 40);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmIo) == 48);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmAllocatePool) == 80);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, NumberOfTableEntries) == 152);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmConfigurationTable) == 160);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmInstallProtocolInterface) == 168);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmmLocateProtocol) == 208);
static_assert(offsetof(EFI_SMM_SYSTEM_TABLE2, SmiHandlerRegister) == 224);
static_assert(sizeof(EFI_SMM_SYSTEM_TABLE2) == 240);

// --- SMM base protocol -------------------------------------------------------

struct EFI_SMM_BASE2_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_SMM_GET_SMST_LOCATION2)(const EFI_SMM_BASE2_PROTOCOL* This,
                                                       EFI_SMM_SYSTEM_TABLE2** Smst);

struct EFI_SMM_BASE2_PROTOCOL {
  EFI_UNUSED_SLOT InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};
static_assert(offsetof(EFI_SMM_BASE2_PROTOCOL, GetSmstLocation) == 8);

// --- Child dispatch protocols ------------------------------------------------

enum EFI_POWER_BUTTON_PHASE : UINT32 {
  EfiPowerButtonEntry = 0,
  EfiPowerButtonExit = 1,
};

struct EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT {
  EFI_POWER_BUTTON_PHASE Phase;
};
static_assert(sizeof(EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT) == 4);

struct EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_SMM_POWER_BUTTON_REGISTER2)(
    const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* This,
    EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
    EFI_SMM_POWER_BUTTON_REGISTER_CONTEXT* RegisterContext, EFI_HANDLE* DispatchHandle);

typedef EFI_STATUS(EFIAPI* EFI_SMM_POWER_BUTTON_UNREGISTER2)(
    const EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL* This, EFI_HANDLE DispatchHandle);

struct EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL {
  EFI_SMM_POWER_BUTTON_REGISTER2 Register;
  EFI_SMM_POWER_BUTTON_UNREGISTER2 UnRegister;
};

struct EFI_SMM_SW_REGISTER_CONTEXT {
  UINTN SwSmiInputValue;
};
static_assert(sizeof(EFI_SMM_SW_REGISTER_CONTEXT) == 8);

struct EFI_SMM_SW_DISPATCH2_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_SMM_SW_REGISTER2)(const EFI_SMM_SW_DISPATCH2_PROTOCOL* This,
                                                 EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                 EFI_SMM_SW_REGISTER_CONTEXT* RegisterContext,
                                                 EFI_HANDLE* DispatchHandle);

typedef EFI_STATUS(EFIAPI* EFI_SMM_SW_UNREGISTER2)(const EFI_SMM_SW_DISPATCH2_PROTOCOL* This,
                                                   EFI_HANDLE DispatchHandle);

struct EFI_SMM_SW_DISPATCH2_PROTOCOL {
  EFI_SMM_SW_REGISTER2 Register;
  EFI_SMM_SW_UNREGISTER2 UnRegister;
  UINTN MaximumSwiValue;
};
static_assert(offsetof(EFI_SMM_SW_DISPATCH2_PROTOCOL, MaximumSwiValue) == 16);

enum EFI_SLEEP_TYPE : UINT32 {
  SxS0 = 0,
  SxS1 = 1,
  SxS2 = 2,
  SxS3 = 3,
  SxS4 = 4,
  SxS5 = 5,
};

enum EFI_SLEEP_PHASE : UINT32 {
  SxEntry = 0,
  SxExit = 1,
};

struct EFI_SMM_SX_REGISTER_CONTEXT {
  EFI_SLEEP_TYPE Type;
  EFI_SLEEP_PHASE Phase;
};
static_assert(sizeof(EFI_SMM_SX_REGISTER_CONTEXT) == 8);

struct EFI_SMM_SX_DISPATCH2_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_SMM_SX_REGISTER2)(const EFI_SMM_SX_DISPATCH2_PROTOCOL* This,
                                                 EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                 const EFI_SMM_SX_REGISTER_CONTEXT* RegisterContext,
                                                 EFI_HANDLE* DispatchHandle);

typedef EFI_STATUS(EFIAPI* EFI_SMM_SX_UNREGISTER2)(const EFI_SMM_SX_DISPATCH2_PROTOCOL* This,
                                                   EFI_HANDLE DispatchHandle);

struct EFI_SMM_SX_DISPATCH2_PROTOCOL {
  EFI_SMM_SX_REGISTER2 Register;
  EFI_SMM_SX_UNREGISTER2 UnRegister;
};

// --- S3 save state (boot script) ---------------------------------------------

constexpr UINT16 EFI_BOOT_SCRIPT_IO_WRITE_OPCODE = 0x00;

enum EFI_BOOT_SCRIPT_WIDTH : UINT32 {
  EfiBootScriptWidthUint8 = 0,
  EfiBootScriptWidthUint16 = 1,
  EfiBootScriptWidthUint32 = 2,
  EfiBootScriptWidthUint64 = 3,
};

struct EFI_S3_SMM_SAVE_STATE_PROTOCOL;

// For EFI_BOOT_SCRIPT_IO_WRITE_OPCODE the variable part is
// (EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Address, UINTN Count, VOID* Buffer).
// OpCode is a UINTN although opcodes fit 16 bits: the last named parameter of
// a variadic function must be a type that the default argument promotions
// leave unchanged, or the callee cannot start reading the variable part; and
// a UINTN fills the argument's whole 64-bit slot, so caller and callee agree
// on every bit of it.
typedef EFI_STATUS(EFIAPI* EFI_S3_SAVE_STATE_WRITE)(const EFI_S3_SMM_SAVE_STATE_PROTOCOL* This,
                                                    UINTN OpCode, ...);

struct EFI_S3_SMM_SAVE_STATE_PROTOCOL {
  EFI_S3_SAVE_STATE_WRITE Write;
  EFI_UNUSED_SLOT Insert;
  EFI_UNUSED_SLOT Label;
  EFI_UNUSED_SLOT Compare;
};
static_assert(sizeof(EFI_S3_SMM_SAVE_STATE_PROTOCOL) == 32);
