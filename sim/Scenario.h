// A board and its events, as a scenario file describes them. Every member has
// the default that a scenario file gets when it leaves the key out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Uefi.h"
#include "sim/Service.h"

namespace smmsim {

struct PciFunction {
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  auto operator<=>(const PciFunction&) const = default;
};

struct PrivateConfigRegister {
  uint8_t port_id = 0;
  uint16_t offset = 0;
  uint32_t value = 0;
};

// The LPC and PMC registers a scenario may give. Left out, a register takes
// the default below, unless the PCI dump holds its function: then the dump's
// bytes stand.
constexpr uint16_t DEFAULT_LPC_DEVICE_ID = 0xA2D1;
constexpr uint8_t DEFAULT_LPC_REVISION_ID = 0;
constexpr uint16_t DEFAULT_PMC_VENDOR_ID = 0x1234;
constexpr uint16_t DEFAULT_PMC_PM_BASE_REGISTER = 0x1801;
constexpr uint8_t DEFAULT_PMC_AFTER_G3 = 0;

struct PlatformConfig {
  struct {
    std::optional<uint16_t> device_id;
    std::optional<uint8_t> revision_id;
  } lpc;
  struct {
    std::optional<uint16_t> vendor_id;
    std::optional<uint16_t> pm_base_register;  // raw 16-bit value at offset 0x40
    std::optional<uint8_t> after_g3;
  } pmc;
  struct {
    uint16_t pm1_sts = 0;
    uint16_t pm1_en = 0;
    uint32_t pm1_cnt = 0;
    uint32_t smi_en = 0;
    uint32_t gpe0_en = 0;
  } pm;
  std::map<uint16_t, uint16_t> ports;  // any other I/O port's value
  std::vector<PrivateConfigRegister> private_config;
  struct {
    std::map<uint8_t, uint8_t> registers;  // index -> byte; others 0
    uint8_t index_bit7 = 0;
    int64_t uip_polls = 0;  // per wait; -1: UIP never clears
  } rtc;
  struct {
    uint32_t leaf1_eax = 0x000906EA;
    uint32_t leafb0_ebx = 2;
    uint32_t leafb1_ebx = 16;
  } cpuid;
  struct {
    // Whole functions read from a configuration dump: offset -> dword. What
    // it does not cover reads as an unset register.
    std::map<PciFunction, std::map<uint16_t, uint32_t>> dump;
    std::vector<PciFunction> absent;
    bool all_absent = false;
    std::map<PciFunction, std::map<uint16_t, uint32_t>> registers;  // 32-bit registers
  } pci;
};

constexpr uint32_t DEFAULT_VARIABLE_ATTRIBUTES =
    0x7;  // non-volatile, boot-service and runtime access

struct VariableConfig {
  std::string name;  // ASCII; stored as UTF-16
  EFI_GUID guid{};
  std::vector<uint8_t> data;
  uint32_t attributes = DEFAULT_VARIABLE_ATTRIBUTES;  // what GetVariable returns
};

struct HobConfig {
  enum class Kind { Resource, Smram, Other };
  Kind kind = Kind::Other;
  // Resource descriptor.
  uint32_t resource_type = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  // SMRAM descriptor block: `regions` descriptors of `region_size` bytes
  // each (their PhysicalSize); `count` overrides the stored
  // NumberOfSmmReservedRegions.
  uint32_t regions = 0;
  std::optional<uint32_t> count;
  uint64_t region_size = 0x10000;
  // Any other HOB: its type and its HobLength in bytes.
  uint16_t other_type = 0;
  uint16_t other_length = 0;
};

enum class Protocol {
  SmmBase2,
  S3SaveState,
  PciSave,
  PowerButtonDispatch,
  SxDispatch,
  SwDispatch,
};

// One entry of firmware.fail: the calls of a service that fail, and how.
struct CallFault {
  Service call = Service::LocateProtocol;
  std::optional<uint64_t> nth;  // counted from 1 over the whole run; absent: every call
  EFI_STATUS status = EFI_DEVICE_ERROR;
};

struct FirmwareConfig {
  std::vector<VariableConfig> variables;
  std::vector<HobConfig> hobs;
  bool hob_list = true;
  std::vector<Protocol> absent_protocols;
  // A call fails when an entry selects it; the first such entry gives the
  // status.
  std::vector<CallFault> fail;
  // Every SmmAllocatePool or AllocatePages call fails with
  // EFI_OUT_OF_RESOURCES, as a "fail" entry after all the others would.
  bool fail_smm_allocate_pool = false;
  bool fail_allocate_pages = false;
  bool allocate_pages_zero = false;  // succeeds with address 0
  bool lockbox_preinstalled = false;
};

struct Event {
  enum class Kind { SwSmi, PowerButton, Sleep, SleepRaw };
  Kind kind = Kind::SwSmi;
  uint8_t sw_value = 0;              // SwSmi
  uint32_t sleep_state = 0;          // Sleep: 1, 3, 4 or 5
  uint32_t handle_of = 0;            // SleepRaw: the state whose registration's handle is passed
  uint32_t type = 0;                 // SleepRaw: the Type of the context passed
  bool hostile_comm_buffer = false;  // "comm_buffer": "smram"
};

// The cost table of the modelled SMI residency that smmsim's summary prints:
// what one access or call is taken to cost, and the residency above which an
// event is flagged (SMIs longer than about 100 us are commonly held to harm
// the latency of the operating system).
struct ResidencyModel {
  uint64_t port_io_ns = 1500;       // an I/O port access, direct or through SmmIo
  uint64_t mmio_ns = 300;           // a chipset MMIO access
  uint64_t protocol_call_ns = 200;  // a PCI-save or boot-script call
  uint64_t limit_us = 100;
};

struct Scenario {
  PlatformConfig platform;
  FirmwareConfig firmware;
  std::vector<Event> events;
  ResidencyModel model;  // read by smmsim only; the board does not use it
};

}  // namespace smmsim
