// The chipset register map: every register and bit the driver touches, named
// once. Each register is followed by its bits, indented beneath it.
//
//   R_x        a register: its address, its offset or its index
//   B_x_BIT    a bit or a multi-bit field of register x, typed at x's width
//   N_x_FIELD  the lowest bit of a multi-bit field
//   V_x_NAME   a value of register x or of one of its fields
//
// The configuration registers and those of the power-management I/O block
// carry their access width in their type (PciRegister8, PmRegister16, ...);
// the accessors in Chipset.h take only a register of their own width.
#pragma once

#include "platform/Uefi.h"

// clang-format off

// --- PCI configuration space, memory-mapped at fixed addresses ---------------

constexpr UINT64 PCI_EXPRESS_BASE_ADDRESS = 0x60000000;
constexpr UINT64 PCI_EXPRESS_WINDOW_SIZE  = 0x10000000;  // 256 buses of 1 MiB
constexpr UINT16 V_PCI_VENDOR_ID_NONE = 0xFFFF;  // the function does not answer

// A configuration register: its address in the window, accessed at the width
// its type names.
struct PciRegister8  { UINT64 Address; };
struct PciRegister16 { UINT64 Address; };

// Bus 0, device 31, function 0 (LPC / eSPI bridge).
constexpr UINT64 PCH_LPC_CONFIG_BASE = 0x600F8000;
constexpr PciRegister16 PCH_LPC_DEVICE_ID  = {PCH_LPC_CONFIG_BASE + 0x02};
constexpr PciRegister8 PCH_LPC_REVISION_ID = {PCH_LPC_CONFIG_BASE + 0x08};

// Bus 0, device 31, function 2 (power-management controller).
constexpr UINT64 PCH_PMC_CONFIG_BASE = 0x600FA000;
constexpr PciRegister16 PCH_PMC_VENDOR_ID = {PCH_PMC_CONFIG_BASE + 0x00};
constexpr PciRegister16 PCH_PMC_PM_BASE   = {PCH_PMC_CONFIG_BASE + 0x40};
  constexpr UINT16 B_PCH_PMC_PM_BASE_ADDRESS = 0xFFFC;  // bits 2..15 hold the base
constexpr PciRegister8 PCH_PMC_GEN_PMCON_AFTER_G3 = {PCH_PMC_CONFIG_BASE + 0xA4};
  constexpr UINT8 B_AFTER_G3_ENABLE        = 0x01;  // stay in S5 when power returns
  constexpr UINT8 B_AFTER_G3_POWER_FAILURE = 0x02;  // write 1 to clear

// --- ACPI power-management I/O block, offsets from PmBase ---------------------

// The block's ports, PmBase .. PmBase + 0xFF. The base register holds any
// multiple of 4, but a block that runs past port 0xFFFF does not decode as
// one: PmBase + offset would wrap to a low port of another device.
constexpr UINT32 PM_BLOCK_LENGTH = 0x100;
constexpr UINT32 IO_PORT_SPACE_SIZE = 0x10000;

// A register of the block: its offset from PmBase, accessed at the width its
// type names.
struct PmRegister16 { UINT16 Offset; };
struct PmRegister32 { UINT16 Offset; };

constexpr PmRegister16 R_PM1_STS = {0x00};  // write 1 to clear; a 0 leaves a bit as it is
  constexpr UINT16 B_PM1_STS_PWRBTN = 1u << 8;
  constexpr UINT16 B_PM1_STS_RTC    = 1u << 10;

constexpr PmRegister16 R_PM1_EN = {0x02};
  constexpr UINT16 B_PM1_EN_PWRBTN = 1u << 8;
  constexpr UINT16 B_PM1_EN_RTC    = 1u << 10;

// PM1_CNT is a 32-bit register. Its control bits all lie in the low 16 bits,
// the width ACPI gives the PM1 control register, and the ACPI mode switch
// reaches SCI_EN through that half alone (R_PM1_CNT_LOW16), 16 bits wide, so
// that it never reads or writes back the upper half. Sleep entry by the power
// button accesses the whole register.
constexpr PmRegister32 R_PM1_CNT       = {0x04};
constexpr PmRegister16 R_PM1_CNT_LOW16 = {0x04};  // the low half of PM1_CNT
  constexpr UINT32 B_PM1_CNT_SCI_EN     = 1u << 0;
  constexpr UINT32 N_PM1_CNT_SLP_TYP    = 10;
  constexpr UINT32 B_PM1_CNT_SLP_TYP    = 7u << N_PM1_CNT_SLP_TYP;  // bits 10..12
    constexpr UINT32 V_PM1_CNT_SLP_TYP_S5 = 7u << N_PM1_CNT_SLP_TYP;  // soft off on this chipset
  constexpr UINT32 B_PM1_CNT_SLP_EN     = 1u << 13;  // write-only: starts the sleep transition

constexpr PmRegister32 R_SMI_EN = {0x30};
  constexpr UINT32 B_SMI_EN_LEGACY_USB  = 1u << 3;
  constexpr UINT32 B_SMI_EN_APMC_SLP    = 1u << 4;  // sleep SMI enable
  constexpr UINT32 B_SMI_EN_SWSMI_TMR   = 1u << 6;
  constexpr UINT32 B_SMI_EN_LEGACY_USB2 = 1u << 17;

constexpr PmRegister32 R_GPE0_EN = {0x9C};  // the GPE0_EN dword the driver uses
  constexpr UINT32 B_GPE0_EN_PCI_EXP = 1u << 9;   // PCI Express wake
  constexpr UINT32 B_GPE0_EN_PME     = 1u << 11;  // PME wake
  constexpr UINT32 B_GPE0_EN_PME_B0  = 1u << 13;  // PME wake of the chipset's own bus-0 devices

// --- Private configuration (sideband) window ----------------------------------

constexpr UINT64 PCH_PCR_BASE_ADDRESS       = 0xFD000000;
constexpr UINT64 PRIVATE_CONFIG_WINDOW_SIZE = 0x01000000;  // 256 port ids of 64 KiB
constexpr UINT32 PCR_PORT_ID_SHIFT = 16;

constexpr UINT8 PID_RTC_CONTROL = 0xC4;
constexpr UINT16 R_PCR_RTC_CONTROL = 0x31FC;  // 32 bits
  constexpr UINT32 B_PCR_RTC_CONTROL_INDEX_READ_BACK = 1u << 17;  // port 0x70 reads back its index

constexpr UINT8 PID_WRITE_POSTING_FENCE = 0xC7;
constexpr UINT16 R_PCR_WRITE_POSTING_FENCE = 0x3418;  // 32 bits; read after every write

constexpr UINT8 PID_IO_BLOCK_BASE = 0xEF;
constexpr UINT16 R_PCR_IO_BLOCK_BASE = 0x2778;  // 16 bits
  constexpr UINT16 B_PCR_IO_BLOCK_BASE_OFFSET = 0xFFE0;  // bits 5..15: the block's offset from PmBase
constexpr UINT16 IO_BLOCK_REGISTER_OFFSET = 0x08;  // the block's register the S3 script restores

// --- Legacy ports ---------------------------------------------------------------

constexpr UINT16 RTC_INDEX_PORT = 0x70;  // 8 bits
  constexpr UINT8 B_RTC_INDEX_NMI = 0x80;  // kept across every index write
constexpr UINT16 RTC_DATA_PORT = 0x71;   // 8 bits

constexpr UINT16 KBC_COMMAND_PORT = 0x64;  // 8 bits
  constexpr UINT8 V_KBC_COMMAND_RESUME = 0xAA;

// --- RTC registers, indexes behind RTC_INDEX_PORT; 8 bits each -----------------

constexpr UINT8 RTC_SECONDS       = 0x00;
constexpr UINT8 RTC_SECONDS_ALARM = 0x01;
constexpr UINT8 RTC_MINUTES       = 0x02;
constexpr UINT8 RTC_MINUTES_ALARM = 0x03;
constexpr UINT8 RTC_HOURS         = 0x04;
constexpr UINT8 RTC_HOURS_ALARM   = 0x05;
constexpr UINT8 RTC_DAY_OF_WEEK   = 0x06;
constexpr UINT8 RTC_DAY_OF_MONTH  = 0x07;
constexpr UINT8 RTC_MONTH         = 0x08;
constexpr UINT8 RTC_YEAR          = 0x09;
constexpr UINT8 RTC_LAST_BCD_REGISTER = RTC_YEAR;
constexpr UINT8 RTC_REGISTER_A = 0x0A;
  constexpr UINT8 B_RTC_REGISTER_A_UIP = 0x80;  // update in progress
constexpr UINT8 RTC_REGISTER_B = 0x0B;
  constexpr UINT8 B_RTC_REGISTER_B_AIE = 0x20;  // alarm interrupt enable
constexpr UINT8 RTC_REGISTER_C = 0x0C;
constexpr UINT8 RTC_REGISTER_D = 0x0D;

// clang-format on
