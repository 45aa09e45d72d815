// The chipset behind the driver: PCI configuration space, the private
// configuration window, the PM I/O block at PmBase, the RTC behind ports
// 0x70/0x71, the scenario's other ports and the processor's CPUID leaves.
// It knows nothing of tracing; the bus in front of it traces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/HardwareAccess.h"
#include "sim/Scenario.h"

namespace smmsim {

class TraceLog;
struct BoardPmRegister;

constexpr uint32_t PM_BLOCK_SIZE = 0x100;
constexpr uint32_t UNSET_PCI_REGISTER_MARK = 0xA0000000;
constexpr uint64_t UIP_POLL_CUT_OFF = 1000000;
// The RTC's register index in the index port's low seven bits; bit 7 masks
// NMIs and selects no register.
constexpr uint8_t RTC_INDEX_MASK = 0x7F;
constexpr size_t RTC_REGISTER_COUNT = RTC_INDEX_MASK + 1;

// The value of an access of Width bits with every bit set.
constexpr uint32_t WidthMask(unsigned Width) {
  return Width >= 32 ? 0xFFFFFFFFu : (1u << Width) - 1;
}

// A PCI register record's address word: bus<<20 | dev<<15 | fn<<12 | offset,
// the function's offset in the configuration window.
constexpr unsigned PCI_BUS_SHIFT = 20;
constexpr unsigned PCI_DEVICE_SHIFT = 15;
constexpr unsigned PCI_FUNCTION_SHIFT = 12;
constexpr uint32_t PCI_BUS_MASK = 0xFF;
constexpr uint32_t PCI_DEVICE_MASK = 0x1F;
constexpr uint32_t PCI_FUNCTION_MASK = 0x7;
constexpr uint32_t PCI_REGISTER_OFFSET_MASK = 0xFFF;

constexpr uint32_t PciAddressWord(uint32_t Bus, uint32_t Device, uint32_t Function,
                                  uint32_t Offset) {
  return (Bus << PCI_BUS_SHIFT) | (Device << PCI_DEVICE_SHIFT) | (Function << PCI_FUNCTION_SHIFT) |
         Offset;
}

// The function an address word (or a save record's address) reaches.
constexpr PciFunction PciFunctionOf(uint64_t AddressWord) {
  return {static_cast<uint8_t>(AddressWord >> PCI_BUS_SHIFT & PCI_BUS_MASK),
          static_cast<uint8_t>(AddressWord >> PCI_DEVICE_SHIFT & PCI_DEVICE_MASK),
          static_cast<uint8_t>(AddressWord >> PCI_FUNCTION_SHIFT & PCI_FUNCTION_MASK)};
}

class ChipsetModel {
 public:
  ChipsetModel(const PlatformConfig& Config, TraceLog& Trace);

  // PCI configuration by address word (the ECAM offset); width in bits.
  uint32_t PciRead(uint32_t AddressWord, unsigned Width) const;
  void PciWrite(uint32_t AddressWord, unsigned Width, uint32_t Value);
  bool PciFunctionAbsent(uint32_t AddressWord) const;

  // Private configuration by window offset (port id << 16 | offset).
  uint32_t PrivateConfigRead(uint32_t Offset, unsigned Width) const;
  void PrivateConfigWrite(uint32_t Offset, unsigned Width, uint32_t Value);

  // Ports; nullopt / false: no device answers at that port and width.
  std::optional<uint32_t> IoRead(uint16_t Port, unsigned Width);
  bool IoWrite(uint16_t Port, unsigned Width, uint32_t Value);

  CpuidResult Cpuid(uint32_t Leaf, uint32_t SubLeaf) const;

  // The PM block's base as the PMC's base register decodes it; 0: not decoded.
  uint16_t PmBase() const;
  uint32_t PmRegister(uint16_t Offset, unsigned Width) const;
  // The PM block register (BOARD_PM_REGISTERS) a byte of which an access of
  // Width bits at Port reaches while the block is decoded; nullptr: none.
  const BoardPmRegister* PmRegisterAt(uint16_t Port, unsigned Width) const;
  uint8_t AfterG3() const;
  uint8_t RtcRegister(uint8_t Index) const { return cmos_[Index & RTC_INDEX_MASK]; }
  uint8_t RtcIndex() const { return rtc_index_; }
  std::optional<uint32_t> Slept() const { return slept_; }

 private:
  uint32_t PciDefault(uint32_t AlignedWord) const;
  uint32_t PciDword(uint32_t AlignedWord) const;
  void OverlayPci(uint32_t AddressWord, unsigned Width, uint32_t Value);
  bool PmBlockClaims(uint16_t Port, unsigned Width) const;
  std::map<uint16_t, uint16_t>::iterator GivenPort(uint16_t Port, unsigned Width);
  uint32_t PmRead(uint16_t Offset, unsigned Width) const;
  void PmWrite(uint16_t Offset, unsigned Width, uint32_t Value);
  uint8_t RtcDataRead();
  void RtcDataWrite(uint8_t Value);
  void EndUipWait();

  TraceLog& trace_;
  PlatformConfig config_;
  std::set<uint32_t> absent_;             // function address words
  std::map<uint32_t, uint32_t> pci_;      // aligned address word -> dword
  std::map<uint32_t, uint32_t> private_;  // aligned window offset -> dword
  std::array<uint8_t, PM_BLOCK_SIZE> pm_{};
  std::map<uint16_t, uint16_t> ports_;
  std::array<uint8_t, RTC_REGISTER_COUNT> cmos_{};
  uint8_t rtc_index_ = 0;
  int64_t uip_remaining_ = 0;
  uint64_t uip_consecutive_ = 0;
  bool uip_cut_off_ = false;
  std::optional<uint32_t> slept_;
};

}  // namespace smmsim
