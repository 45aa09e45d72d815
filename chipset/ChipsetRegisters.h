// The chipset register map: every register and bit the driver touches, named
// once, with the width in the type.
#pragma once

#include "platform/Uefi.h"

// --- PCI configuration space, memory-mapped at fixed addresses ---------------

constexpr UINT64 PCI_EXPRESS_BASE_ADDRESS = 0x60000000;

// Bus 0, device 31, function 0 (LPC / eSPI bridge).
constexpr UINT64 PCH_LPC_CONFIG_BASE = 0x600F8000;
constexpr UINT64 PCH_LPC_DEVICE_ID = PCH_LPC_CONFIG_BASE + 0x02;    // 16 bits
constexpr UINT64 PCH_LPC_REVISION_ID = PCH_LPC_CONFIG_BASE + 0x08;  // 8 bits

// Bus 0, device 31, function 2 (power-management controller).
constexpr UINT64 PCH_PMC_CONFIG_BASE = 0x600FA000;
constexpr UINT64 PCH_PMC_VENDOR_ID = PCH_PMC_CONFIG_BASE + 0x00;           // 16 bits
constexpr UINT64 PCH_PMC_PM_BASE = PCH_PMC_CONFIG_BASE + 0x40;             // 16 bits
constexpr UINT64 PCH_PMC_GEN_PMCON_AFTER_G3 = PCH_PMC_CONFIG_BASE + 0xA4;  // 8 bits

constexpr UINT16 PCI_VENDOR_ID_NONE = 0xFFFF;    // the function does not answer
constexpr UINT16 PM_BASE_ADDRESS_MASK = 0xFFFC;  // bits 2..15 hold the base

// After-G3 register bits.
constexpr UINT8 AFTER_G3_ENABLE = 0x01;         // stay in S5 when power returns
constexpr UINT8 AFTER_G3_POWER_FAILURE = 0x02;  // write 1 to clear

// --- ACPI power-management I/O block, offsets from PmBase ---------------------

constexpr UINT16 R_PM1_STS = 0x00;  // 16 bits, write 1 to clear
constexpr UINT16 R_PM1_EN = 0x02;   // 16 bits
constexpr UINT16 R_PM1_CNT = 0x04;  // 32 bits
constexpr UINT16 R_SMI_EN = 0x30;   // 32 bits
constexpr UINT16 R_GPE0_EN = 0x9C;  // 32 bits (the GPE0_EN dword the driver uses)

constexpr UINT16 PWRBTN_STS = 1u << 8;
constexpr UINT16 RTC_STS = 1u << 10;

constexpr UINT16 PWRBTN_EN = 1u << 8;
constexpr UINT16 RTC_EN = 1u << 10;

constexpr UINT32 SCI_EN = 1u << 0;
constexpr UINT32 SLP_TYP_SHIFT = 10;
constexpr UINT32 SLP_TYP_MASK = 7u << SLP_TYP_SHIFT;
constexpr UINT32 SLP_TYP_S5 = 7u << SLP_TYP_SHIFT;  // soft off on this chipset
constexpr UINT32 SLP_EN = 1u << 13;

constexpr UINT32 LEGACY_USB_EN = 1u << 3;
constexpr UINT32 APMC_SLP_SMI_EN = 1u << 4;  // sleep SMI enable
constexpr UINT32 SWSMI_TMR_EN = 1u << 6;
constexpr UINT32 LEGACY_USB2_EN = 1u << 17;

constexpr UINT32 PCI_EXP_WAKE_EN = 1u << 9;
constexpr UINT32 PME_EN = 1u << 11;
constexpr UINT32 PME_B0_EN = 1u << 13;

// --- Private configuration (sideband) window ----------------------------------

constexpr UINT64 PCH_PCR_BASE_ADDRESS = 0xFD000000;
constexpr UINT32 PCR_PORT_ID_SHIFT = 16;

constexpr UINT8 PID_RTC_CONTROL = 0xC4;
constexpr UINT16 R_PCR_RTC_CONTROL = 0x31FC;      // 32 bits
constexpr UINT32 RTC_INDEX_READ_BACK = 1u << 17;  // port 0x70 reads back its index

constexpr UINT8 PID_WRITE_POSTING_FENCE = 0xC7;
constexpr UINT16 R_PCR_WRITE_POSTING_FENCE = 0x3418;  // read after every write

constexpr UINT8 PID_IO_BLOCK_BASE = 0xEF;
constexpr UINT16 R_PCR_IO_BLOCK_BASE = 0x2778;  // 16 bits; bits 5..15 offset
constexpr UINT16 IO_BLOCK_BASE_MASK = 0xFFE0;
constexpr UINT16 IO_BLOCK_REGISTER_OFFSET = 0x08;

// --- Legacy ports ---------------------------------------------------------------

constexpr UINT16 RTC_INDEX_PORT = 0x70;
constexpr UINT16 RTC_DATA_PORT = 0x71;
constexpr UINT8 RTC_INDEX_NMI_BIT = 0x80;  // kept across every index write

constexpr UINT16 KBC_COMMAND_PORT = 0x64;
constexpr UINT8 KBC_COMMAND_RESUME_VALUE = 0xAA;

// --- RTC registers -------------------------------------------------------------

constexpr UINT8 RTC_SECONDS = 0x00;
constexpr UINT8 RTC_SECONDS_ALARM = 0x01;
constexpr UINT8 RTC_MINUTES = 0x02;
constexpr UINT8 RTC_MINUTES_ALARM = 0x03;
constexpr UINT8 RTC_HOURS = 0x04;
constexpr UINT8 RTC_HOURS_ALARM = 0x05;
constexpr UINT8 RTC_DAY_OF_WEEK = 0x06;
constexpr UINT8 RTC_DAY_OF_MONTH = 0x07;
constexpr UINT8 RTC_MONTH = 0x08;
constexpr UINT8 RTC_YEAR = 0x09;
constexpr UINT8 RTC_LAST_BCD_REGISTER = 0x09;  // year
constexpr UINT8 RTC_REGISTER_A = 0x0A;
constexpr UINT8 RTC_REGISTER_B = 0x0B;
constexpr UINT8 RTC_REGISTER_C = 0x0C;
constexpr UINT8 RTC_REGISTER_D = 0x0D;

constexpr UINT8 RTC_A_UIP = 0x80;  // update in progress
constexpr UINT8 RTC_B_AIE = 0x20;  // alarm interrupt enable
