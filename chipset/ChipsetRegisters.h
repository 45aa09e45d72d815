// The chipset register map: every register and bit the driver touches, named
// once. Each register is followed by its bits, indented beneath it.
//
//   R_x        a register: its address, its offset or its index
//   B_x_BIT    a bit, or a multi-bit field, of register x
//   N_x_FIELD  the lowest bit of a multi-bit field
//   V_x_NAME   a value of register x or of one of its fields
//
// Every register carries its access width in its kind (PciRegister8,
// PmRegister16, PcrRegister32, RtcRegister8, ...), and the accessors in
// Chipset.h take only a register of their own kind. A register with named
// bits is also a type of its own (Pm1Control, SmiEnable, ...) and its bits are
// Bits of that type, so an accessor given SMI_EN and a bit of GPE0_EN does not
// compile. A bit converts to its plain mask, for code that tests a value read
// as a number (and for the board's model of the chipset).
#pragma once

#include "platform/Uefi.h"

// --- Register kinds, bits and fields ------------------------------------------

// Where a register lies in its space, and the width it is accessed at (Value).
struct PciRegister8 {
  using Value = UINT8;
  UINT64 Address;  // in the memory-mapped configuration window
};
struct PciRegister16 {
  using Value = UINT16;
  UINT64 Address;
};
struct PmRegister16 {
  using Value = UINT16;
  UINT16 Offset;  // from PmBase
};
struct PmRegister32 {
  using Value = UINT32;
  UINT16 Offset;
};
struct PcrRegister16 {
  using Value = UINT16;
  UINT8 PortId;
  UINT16 Offset;  // in the port's 64 KiB of the private configuration window
};
struct PcrRegister32 {
  using Value = UINT32;
  UINT8 PortId;
  UINT16 Offset;
};
struct RtcRegister8 {
  using Value = UINT8;
  UINT8 Index;  // as written to the index port
};

// True when register type R is of kind Kind (PmRegister32, ...).
template <typename R, typename Kind>
concept RegisterOf = __is_base_of(Kind, R);

// Bits of register R: a mask at R's width. Bits of one register combine with
// | and ~ into bits of that register.
template <typename R>
struct Bits {
  typename R::Value Mask;
  constexpr operator typename R::Value() const { return Mask; }
};

template <typename R>
constexpr Bits<R> operator|(Bits<R> Left, Bits<R> Right) {
  return {static_cast<typename R::Value>(Left.Mask | Right.Mask)};
}

template <typename R>
constexpr Bits<R> operator~(Bits<R> Bit) {
  return {static_cast<typename R::Value>(~Bit.Mask)};
}

// The and-mask that keeps every bit and the or-value that sets none, for any
// register: an and-then-or that only sets bits, or only clears them.
struct KeepAllBits {
  template <typename R>
  constexpr operator Bits<R>() const {
    return {static_cast<typename R::Value>(~static_cast<typename R::Value>(0))};
  }
};
struct SetNoBits {
  template <typename R>
  constexpr operator Bits<R>() const {
    return {0};
  }
};
constexpr KeepAllBits KEEP_ALL_BITS = {};
constexpr SetNoBits NO_BITS = {};

// Bits<R> in a position that does not decide R: the accessor's register alone
// says whose bits it takes.
template <typename T>
struct NonDeduced {
  using Type = T;
};
template <typename R>
using BitsOf = typename NonDeduced<Bits<R>>::Type;

// A field of Width bits of register R from bit LowestBit up. It converts to
// its mask; its values are FieldValues of the field's own type.
template <typename R>
struct Field {
  using Register = R;
  UINT8 LowestBit;
  UINT8 Width;
  constexpr typename R::Value Mask() const {
    return static_cast<typename R::Value>(((1u << Width) - 1u) << LowestBit);
  }
  constexpr operator typename R::Value() const { return Mask(); }
};

template <typename F>
struct FieldValue {
  typename F::Register::Value Value;  // as the field holds it, counted from 0
};

// The field's value in place: the register's bits that hold it.
template <typename F>
constexpr Bits<typename F::Register> PlaceIn(F Which, FieldValue<F> Value) {
  return {static_cast<typename F::Register::Value>((Value.Value << Which.LowestBit) &
                                                   Which.Mask())};
}

// clang-format off

// --- PCI configuration space, memory-mapped at fixed addresses ---------------

constexpr UINT64 PCI_EXPRESS_BASE_ADDRESS = 0x60000000;
constexpr UINT64 PCI_EXPRESS_WINDOW_SIZE  = 0x10000000;  // 256 buses of 1 MiB
constexpr UINT16 V_PCI_VENDOR_ID_NONE = 0xFFFF;  // the function does not answer

// Bus 0, device 31, function 0 (LPC / eSPI bridge).
constexpr UINT64 PCH_LPC_CONFIG_BASE = 0x600F8000;
constexpr PciRegister16 PCH_LPC_DEVICE_ID  = {PCH_LPC_CONFIG_BASE + 0x02};
constexpr PciRegister8 PCH_LPC_REVISION_ID = {PCH_LPC_CONFIG_BASE + 0x08};

// Bus 0, device 31, function 2 (power-management controller).
constexpr UINT64 PCH_PMC_CONFIG_BASE = 0x600FA000;
constexpr PciRegister16 PCH_PMC_VENDOR_ID = {PCH_PMC_CONFIG_BASE + 0x00};
struct PmcPmBase : PciRegister16 {};
constexpr PmcPmBase PCH_PMC_PM_BASE = {{PCH_PMC_CONFIG_BASE + 0x40}};
  constexpr Bits<PmcPmBase> B_PCH_PMC_PM_BASE_ADDRESS = {0xFFFC};  // bits 2..15 hold the base
struct PmcAfterG3 : PciRegister8 {};
constexpr PmcAfterG3 PCH_PMC_GEN_PMCON_AFTER_G3 = {{PCH_PMC_CONFIG_BASE + 0xA4}};
  constexpr Bits<PmcAfterG3> B_AFTER_G3_ENABLE        = {0x01};  // stay in S5 when power returns
  constexpr Bits<PmcAfterG3> B_AFTER_G3_POWER_FAILURE = {0x02};  // write 1 to clear

// --- ACPI power-management I/O block, offsets from PmBase ---------------------

// The block's ports, PmBase .. PmBase + 0xFF. The base register holds any
// multiple of 4, but a block that runs past port 0xFFFF does not decode as
// one: PmBase + offset would wrap to a low port of another device.
constexpr UINT32 PM_BLOCK_LENGTH = 0x100;
constexpr UINT32 IO_PORT_SPACE_SIZE = 0x10000;

struct Pm1Status : PmRegister16 {};
constexpr Pm1Status R_PM1_STS = {{0x00}};  // write 1 to clear; a 0 leaves a bit as it is
  constexpr Bits<Pm1Status> B_PM1_STS_PWRBTN = {1u << 8};
  constexpr Bits<Pm1Status> B_PM1_STS_RTC    = {1u << 10};

struct Pm1Enable : PmRegister16 {};
constexpr Pm1Enable R_PM1_EN = {{0x02}};
  constexpr Bits<Pm1Enable> B_PM1_EN_PWRBTN = {1u << 8};
  constexpr Bits<Pm1Enable> B_PM1_EN_RTC    = {1u << 10};

// PM1_CNT is a 32-bit register. Its control bits all lie in the low 16 bits,
// the width ACPI gives the PM1 control register, and the ACPI mode switch
// reaches SCI_EN through that half alone (R_PM1_CNT_LOW16), 16 bits wide, so
// that it never reads or writes back the upper half. Sleep entry by the power
// button accesses the whole register.
struct Pm1Control : PmRegister32 {};
struct Pm1ControlLow16 : PmRegister16 {};
struct Pm1ControlSleepType : Field<Pm1Control> {};
constexpr Pm1Control R_PM1_CNT            = {{0x04}};
constexpr Pm1ControlLow16 R_PM1_CNT_LOW16 = {{0x04}};  // the low half of PM1_CNT
  constexpr Bits<Pm1ControlLow16> B_PM1_CNT_SCI_EN = {1u << 0};
  constexpr UINT8 N_PM1_CNT_SLP_TYP                = 10;
  constexpr Pm1ControlSleepType B_PM1_CNT_SLP_TYP  = {{N_PM1_CNT_SLP_TYP, 3}};  // bits 10..12
    constexpr FieldValue<Pm1ControlSleepType> V_PM1_CNT_SLP_TYP_S5 = {7};  // soft off on this chipset
  constexpr Bits<Pm1Control> B_PM1_CNT_SLP_EN      = {1u << 13};  // write-only: starts the sleep transition

struct SmiEnable : PmRegister32 {};
constexpr SmiEnable R_SMI_EN = {{0x30}};
  constexpr Bits<SmiEnable> B_SMI_EN_LEGACY_USB  = {1u << 3};
  constexpr Bits<SmiEnable> B_SMI_EN_APMC_SLP    = {1u << 4};  // sleep SMI enable
  constexpr Bits<SmiEnable> B_SMI_EN_SWSMI_TMR   = {1u << 6};
  constexpr Bits<SmiEnable> B_SMI_EN_LEGACY_USB2 = {1u << 17};

struct Gpe0Enable : PmRegister32 {};
constexpr Gpe0Enable R_GPE0_EN = {{0x9C}};  // the GPE0_EN dword the driver uses
  constexpr Bits<Gpe0Enable> B_GPE0_EN_PCI_EXP = {1u << 9};   // PCI Express wake
  constexpr Bits<Gpe0Enable> B_GPE0_EN_PME     = {1u << 11};  // PME wake
  constexpr Bits<Gpe0Enable> B_GPE0_EN_PME_B0  = {1u << 13};  // PME wake of the chipset's own bus-0 devices

// --- Private configuration (sideband) window ----------------------------------

constexpr UINT64 PCH_PCR_BASE_ADDRESS       = 0xFD000000;
constexpr UINT64 PRIVATE_CONFIG_WINDOW_SIZE = 0x01000000;  // 256 port ids of 64 KiB
constexpr UINT32 PCR_PORT_ID_SHIFT = 16;

constexpr UINT8 PID_RTC_CONTROL = 0xC4;
struct PcrRtcControl : PcrRegister32 {};
constexpr PcrRtcControl R_PCR_RTC_CONTROL = {{PID_RTC_CONTROL, 0x31FC}};
  constexpr Bits<PcrRtcControl> B_PCR_RTC_CONTROL_INDEX_READ_BACK = {1u << 17};  // port 0x70 reads back its index

constexpr UINT8 PID_WRITE_POSTING_FENCE = 0xC7;
constexpr PcrRegister32 R_PCR_WRITE_POSTING_FENCE = {PID_WRITE_POSTING_FENCE, 0x3418};  // read after every write

constexpr UINT8 PID_IO_BLOCK_BASE = 0xEF;
struct PcrIoBlockBase : PcrRegister16 {};
constexpr PcrIoBlockBase R_PCR_IO_BLOCK_BASE = {{PID_IO_BLOCK_BASE, 0x2778}};
  constexpr Bits<PcrIoBlockBase> B_PCR_IO_BLOCK_BASE_OFFSET = {0xFFE0};  // bits 5..15: the block's offset from PmBase
constexpr UINT16 IO_BLOCK_REGISTER_OFFSET = 0x08;  // the block's register the S3 script restores

// --- Legacy ports ---------------------------------------------------------------

// Ports, not registers: no accessor takes them with bits.
constexpr UINT16 RTC_INDEX_PORT = 0x70;  // 8 bits
  constexpr UINT8 B_RTC_INDEX_NMI = 0x80;  // kept across every index write
constexpr UINT16 RTC_DATA_PORT = 0x71;   // 8 bits

constexpr UINT16 KBC_COMMAND_PORT = 0x64;  // 8 bits
  constexpr UINT8 V_KBC_COMMAND_RESUME = 0xAA;

// --- RTC registers, indexes behind RTC_INDEX_PORT -------------------------------

constexpr RtcRegister8 RTC_SECONDS       = {0x00};
constexpr RtcRegister8 RTC_SECONDS_ALARM = {0x01};
constexpr RtcRegister8 RTC_MINUTES       = {0x02};
constexpr RtcRegister8 RTC_MINUTES_ALARM = {0x03};
constexpr RtcRegister8 RTC_HOURS         = {0x04};
constexpr RtcRegister8 RTC_HOURS_ALARM   = {0x05};
constexpr RtcRegister8 RTC_DAY_OF_WEEK   = {0x06};
constexpr RtcRegister8 RTC_DAY_OF_MONTH  = {0x07};
constexpr RtcRegister8 RTC_MONTH         = {0x08};
constexpr RtcRegister8 RTC_YEAR          = {0x09};
constexpr RtcRegister8 RTC_LAST_BCD_REGISTER = RTC_YEAR;
struct RtcRegisterA : RtcRegister8 {};
constexpr RtcRegisterA RTC_REGISTER_A = {{0x0A}};
  constexpr Bits<RtcRegisterA> B_RTC_REGISTER_A_UIP = {0x80};  // update in progress
struct RtcRegisterB : RtcRegister8 {};
constexpr RtcRegisterB RTC_REGISTER_B = {{0x0B}};
  constexpr Bits<RtcRegisterB> B_RTC_REGISTER_B_AIE = {0x20};  // alarm interrupt enable
constexpr RtcRegister8 RTC_REGISTER_C = {0x0C};
constexpr RtcRegister8 RTC_REGISTER_D = {0x0D};

// clang-format on
