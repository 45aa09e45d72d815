#include "sim/ChipsetModel.h"

#include <string>

#include "chipset/ChipsetRegisters.h"
#include "sim/BoardRegisters.h"
#include "sim/Trace.h"

namespace smmsim {
namespace {

// The bus, device and function of an address word.
constexpr uint32_t FUNCTION_MASK =
    PciAddressWord(PCI_BUS_MASK, PCI_DEVICE_MASK, PCI_FUNCTION_MASK, 0);

// The low two bits of Offset choose the byte lane: Slice(0xA1B2C3D4, 2, 8) shifts by 16 and gives
// 0xB2. The access must stay inside one dword, as the next one is not consulted.
uint32_t Slice(uint32_t Dword, uint32_t Offset, unsigned Width) {
  return (Dword >> ((Offset & 3) * 8)) & WidthMask(Width);
}

// The inverse of Slice: Merge(0x11223344, 1, 8, 0xAB) gives 0x1122AB44. Masking the shifted Value
// keeps its excess high bits out of the neighbouring bytes.
uint32_t Merge(uint32_t Dword, uint32_t Offset, unsigned Width, uint32_t Value) {
  const unsigned Shift = (Offset & 3) * 8;
  const uint32_t Mask = WidthMask(Width) << Shift;
  return (Dword & ~Mask) | ((Value << Shift) & Mask);
}

uint32_t FunctionWord(const PciFunction& Function) {
  return PciAddressWord(Function.bus, Function.device, Function.function, 0);
}

constexpr uint32_t AFTER_G3_WORD = PCH_PMC_GEN_PMCON_AFTER_G3.Address - PCI_EXPRESS_BASE_ADDRESS;
constexpr uint32_t RTC_CONTROL_OFFSET =
    (uint32_t{PID_RTC_CONTROL} << PCR_PORT_ID_SHIFT) | R_PCR_RTC_CONTROL.Offset;
constexpr uint32_t VENDOR_ID_WORD = PCH_PMC_VENDOR_ID.Address - PCI_EXPRESS_BASE_ADDRESS;
constexpr uint32_t PM_BASE_WORD = PCH_PMC_PM_BASE.Address - PCI_EXPRESS_BASE_ADDRESS;
constexpr uint32_t DEVICE_ID_WORD = PCH_LPC_DEVICE_ID.Address - PCI_EXPRESS_BASE_ADDRESS;
constexpr uint32_t REVISION_ID_WORD = PCH_LPC_REVISION_ID.Address - PCI_EXPRESS_BASE_ADDRESS;
constexpr uint32_t SLP_EN_BYTE = R_PM1_CNT.Offset + 1;  // SLP_EN is bit 5 of PM1_CNT's second byte
constexpr uint8_t SLP_EN_IN_BYTE = B_PM1_CNT_SLP_EN >> 8;

}  // namespace

ChipsetModel::ChipsetModel(const PlatformConfig& Config, TraceLog& Trace)
    : trace_(Trace), config_(Config), ports_(Config.ports) {
  for (const PciFunction& Function : Config.pci.absent) {
    absent_.insert(FunctionWord(Function));
  }
  // The dump first, the scenario's registers over it, then the LPC and PMC
  // keys; absence (checked on every access) wins over all of them.
  for (const auto* Source : {&Config.pci.dump, &Config.pci.registers}) {
    for (const auto& [Function, Registers] : *Source) {
      for (const auto& [Offset, Value] : Registers) {
        pci_[FunctionWord(Function) | (Offset & PCI_REGISTER_OFFSET_MASK & ~3u)] = Value;
      }
    }
  }
  const auto Overlay = [this, &Config](uint32_t AddressWord, unsigned Width, const auto& Given,
                                       uint32_t Default) {
    if (Given) {
      OverlayPci(AddressWord, Width, *Given);
      return;
    }
    // A default stands only where the scenario gave nothing: neither the
    // dump's function nor a register the scenario typed in holds the bytes.
    const PciFunction Function = PciFunctionOf(AddressWord);
    const auto Typed = Config.pci.registers.find(Function);
    const bool TypedHere = Typed != Config.pci.registers.end() &&
                           Typed->second.count(AddressWord & PCI_REGISTER_OFFSET_MASK & ~3u) != 0;
    if (Config.pci.dump.count(Function) == 0 && !TypedHere) {
      OverlayPci(AddressWord, Width, Default);
    }
  };
  Overlay(DEVICE_ID_WORD, 16, Config.lpc.device_id, DEFAULT_LPC_DEVICE_ID);
  Overlay(REVISION_ID_WORD, 8, Config.lpc.revision_id, DEFAULT_LPC_REVISION_ID);
  Overlay(VENDOR_ID_WORD, 16, Config.pmc.vendor_id, DEFAULT_PMC_VENDOR_ID);
  Overlay(PM_BASE_WORD, 16, Config.pmc.pm_base_register, DEFAULT_PMC_PM_BASE_REGISTER);
  Overlay(AFTER_G3_WORD, 8, Config.pmc.after_g3, DEFAULT_PMC_AFTER_G3);

  for (const PrivateConfigRegister& Register : Config.private_config) {
    private_[((uint32_t{Register.port_id} << PCR_PORT_ID_SHIFT) | Register.offset) & ~3u] =
        Register.value;
  }

  auto StorePm = [this](uint16_t Offset, unsigned Width, uint32_t Value) {
    for (unsigned Byte = 0; Byte < Width / 8; ++Byte) {
      pm_[Offset + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
    }
  };
  for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
    StorePm(Register.offset, Register.width, Register.initial(Config));
  }
  pm_[SLP_EN_BYTE] &= ~SLP_EN_IN_BYTE;  // SLP_EN is write-only: it never reads back set

  for (const auto& [Index, Value] : Config.rtc.registers) {
    cmos_[Index & RTC_INDEX_MASK] = Value;
  }
  cmos_[RTC_REGISTER_A.Index] &= ~B_RTC_REGISTER_A_UIP;
  rtc_index_ = Config.rtc.index_bit7 ? B_RTC_INDEX_NMI : 0;
  uip_remaining_ = Config.rtc.uip_polls;
}

// --- PCI ----------------------------------------------------------------------

bool ChipsetModel::PciFunctionAbsent(uint32_t AddressWord) const {
  // Dropping the register offset lets one entry in absent_ cover the function's whole
  // configuration space.
  return config_.pci.all_absent || absent_.count(AddressWord & FUNCTION_MASK) != 0;
}

uint32_t ChipsetModel::PciDefault(uint32_t AlignedWord) const {
  // An unset register reads as its own tagged address, which makes it recognisable: bus 0, device
  // 31, function 0, offset 0x40 gives 0xA00F8040. The mark's bits lie above those an address word
  // uses.
  return AlignedWord | UNSET_PCI_REGISTER_MARK;
}

uint32_t ChipsetModel::PciDword(uint32_t AlignedWord) const {
  auto Found = pci_.find(AlignedWord);
  return Found != pci_.end() ? Found->second : PciDefault(AlignedWord);
}

// Writes the map directly, without PciWrite's absence check or write-1-to-clear rule, so
// configured values are stored exactly. The bytes around a narrow value keep what they held.
void ChipsetModel::OverlayPci(uint32_t AddressWord, unsigned Width, uint32_t Value) {
  const uint32_t Aligned = AddressWord & ~3u;
  pci_[Aligned] = Merge(PciDword(Aligned), AddressWord, Width, Value);
}

uint32_t ChipsetModel::PciRead(uint32_t AddressWord, unsigned Width) const {
  if (PciFunctionAbsent(AddressWord)) {
    return WidthMask(Width);
  }
  return Slice(PciDword(AddressWord & ~3u), AddressWord, Width);
}

void ChipsetModel::PciWrite(uint32_t AddressWord, unsigned Width, uint32_t Value) {
  if (PciFunctionAbsent(AddressWord)) {
    return;
  }
  const uint32_t Aligned = AddressWord & ~3u;
  uint32_t Dword = Merge(PciDword(Aligned), AddressWord, Width, Value);
  if (Aligned == (AFTER_G3_WORD & ~3u)) {
    // The power-failure flag is cleared by writing 1 and kept by writing 0.
    const uint8_t Old = static_cast<uint8_t>(Slice(PciDword(Aligned), AFTER_G3_WORD, 8));
    const uint8_t Written = static_cast<uint8_t>(Slice(Dword, AFTER_G3_WORD, 8));
    // Non-zero only if the flag was set before and is written as 0, so a write can never set a
    // clear flag.
    const uint8_t Kept = Old & B_AFTER_G3_POWER_FAILURE & ~Written;
    Dword = Merge(Dword, AFTER_G3_WORD, 8, (Written & ~B_AFTER_G3_POWER_FAILURE) | Kept);
  }
  pci_[Aligned] = Dword;
}

// Goes through PciRead, so it yields 0xFF when the function is absent.
uint8_t ChipsetModel::AfterG3() const { return static_cast<uint8_t>(PciRead(AFTER_G3_WORD, 8)); }

// --- Private configuration ----------------------------------------------------

uint32_t ChipsetModel::PrivateConfigRead(uint32_t Offset, unsigned Width) const {
  auto Found = private_.find(Offset & ~3u);
  // An unset private register reads 0, unlike an unset PCI register, which reads a marked address.
  return Slice(Found != private_.end() ? Found->second : 0, Offset, Width);
}

void ChipsetModel::PrivateConfigWrite(uint32_t Offset, unsigned Width, uint32_t Value) {
  private_[Offset & ~3u] = Merge(PrivateConfigRead(Offset & ~3u, 32), Offset, Width, Value);
}

// --- PM block -------------------------------------------------------------------

// A controller whose vendor id reads all ones does not answer, and then
// nothing decodes its I/O block, whatever its base register holds.
uint16_t ChipsetModel::PmBase() const {
  if (PciRead(VENDOR_ID_WORD, 16) == V_PCI_VENDOR_ID_NONE) {
    return 0;
  }
  return static_cast<uint16_t>(PciRead(PM_BASE_WORD, 16) & B_PCH_PMC_PM_BASE_ADDRESS);
}

bool ChipsetModel::PmBlockClaims(uint16_t Port, unsigned Width) const {
  const uint32_t Base = PmBase();
  // The last byte must fit too: with a base of 0x1800, a 32-bit access is claimed at 0x18FC but
  // not at 0x18FD. The sums are 32-bit, so a block ending at 0x10000 does not wrap.
  return Base != 0 && Port >= Base && uint32_t{Port} + Width / 8 <= Base + PM_BLOCK_SIZE;
}

const BoardPmRegister* ChipsetModel::PmRegisterAt(uint16_t Port, unsigned Width) const {
  if (!PmBlockClaims(Port, Width)) {
    return nullptr;
  }
  const uint32_t Start = Port - PmBase();
  for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
    // Tests two half-open byte ranges for overlap: a 32-bit access at offset 2 covers 2 to 5 and
    // so reaches a 16-bit register at 4. If several overlap, the first in the table is returned.
    if (Start < Register.offset + Register.width / 8u && Register.offset < Start + Width / 8) {
      return &Register;
    }
  }
  return nullptr;
}

// Works on block offsets without consulting PmBase, so the contents can be inspected while the
// block is not decoded. The caller must keep the access within PM_BLOCK_SIZE.
uint32_t ChipsetModel::PmRegister(uint16_t Offset, unsigned Width) const {
  return PmRead(Offset, Width);
}

uint32_t ChipsetModel::PmRead(uint16_t Offset, unsigned Width) const {
  uint32_t Value = 0;
  for (unsigned Byte = 0; Byte < Width / 8; ++Byte) {
    Value |= uint32_t{pm_[Offset + Byte]} << (8 * Byte);
  }
  return Value;
}

void ChipsetModel::PmWrite(uint16_t Offset, unsigned Width, uint32_t Value) {
  bool Sleep = false;
  // Going byte by byte applies the right rule to each byte when one wide write spans several
  // registers.
  for (unsigned Byte = 0; Byte < Width / 8; ++Byte) {
    const uint32_t At = Offset + Byte;
    const uint8_t Written = static_cast<uint8_t>(Value >> (8 * Byte));
    if (At < R_PM1_STS.Offset + 2) {
      // A status byte of 0x21 written with 0x01 becomes 0x20.
      pm_[At] &= ~Written;  // write 1 to clear
    } else if (At == SLP_EN_BYTE) {
      Sleep = (Written & SLP_EN_IN_BYTE) != 0;
      pm_[At] = Written & ~SLP_EN_IN_BYTE;  // SLP_EN is write-only
    } else {
      pm_[At] = Written;
    }
  }
  // Acted on after the loop, so that a sleep type written in the same access is already stored. If
  // only the SLP_EN byte is written, the other bytes supply what they held before.
  if (Sleep) {
    slept_ = (PmRead(R_PM1_CNT.Offset, 32) & B_PM1_CNT_SLP_TYP) >> N_PM1_CNT_SLP_TYP;
  }
}

// --- RTC --------------------------------------------------------------------------

void ChipsetModel::EndUipWait() {
  // Rearms the countdown, so the next wait on register A sees the configured number of busy polls
  // again.
  uip_remaining_ = config_.rtc.uip_polls;
  uip_consecutive_ = 0;
  uip_cut_off_ = false;
}

uint8_t ChipsetModel::RtcDataRead() {
  const uint8_t Index = rtc_index_ & RTC_INDEX_MASK;
  if (Index != RTC_REGISTER_A.Index) {
    EndUipWait();
    return cmos_[Index];
  }
  bool Uip = false;
  if (!uip_cut_off_) {
    if (config_.rtc.uip_polls < 0) {
      Uip = true;
    } else if (uip_remaining_ > 0) {
      --uip_remaining_;
      Uip = true;
    }
  }
  if (Uip && ++uip_consecutive_ >= UIP_POLL_CUT_OFF) {
    trace_.Violation(
        "a wait without bound: " + std::to_string(UIP_POLL_CUT_OFF) +
        " consecutive reads of RTC register A found UIP set; the board cut the wait off");
    uip_cut_off_ = true;
  }
  if (!Uip) {
    uip_consecutive_ = 0;
  }
  return static_cast<uint8_t>(cmos_[Index] | (Uip ? B_RTC_REGISTER_A_UIP : 0));
}

void ChipsetModel::RtcDataWrite(uint8_t Value) {
  const uint8_t Index = rtc_index_ & RTC_INDEX_MASK;
  if (Index == RTC_REGISTER_A.Index) {
    cmos_[Index] = Value & ~B_RTC_REGISTER_A_UIP;  // UIP is read-only
    return;
  }
  EndUipWait();
  cmos_[Index] = Value;
}

// --- Ports --------------------------------------------------------------------------

// The scenario's value for a port answers there, inside the PM block too,
// except where the access reaches one of the block's registers.
std::map<uint16_t, uint16_t>::iterator ChipsetModel::GivenPort(uint16_t Port, unsigned Width) {
  auto Found = ports_.find(Port);
  // Only the exact starting port matches, so an access that begins one port later does not find
  // the entry. An end iterator sends the caller on to the PM block.
  return Found == ports_.end() || PmRegisterAt(Port, Width) != nullptr ? ports_.end() : Found;
}

std::optional<uint32_t> ChipsetModel::IoRead(uint16_t Port, unsigned Width) {
  // Only byte accesses reach the RTC; wider ones at these ports fall through to the checks below.
  if ((Port == RTC_INDEX_PORT || Port == RTC_DATA_PORT) && Width == 8) {
    if (Port == RTC_DATA_PORT) {
      return RtcDataRead();
    }
    const bool ReadBack =
        (PrivateConfigRead(RTC_CONTROL_OFFSET, 32) & B_PCR_RTC_CONTROL_INDEX_READ_BACK) != 0;
    return ReadBack ? rtc_index_ : 0xFF;
  }
  auto Found = GivenPort(Port, Width);
  if (Found != ports_.end()) {
    // Stored port values are 16 bits wide, so a 32-bit read has a zero upper half.
    return Found->second & WidthMask(Width);
  }
  if (PmBlockClaims(Port, Width)) {
    return PmRead(Port - PmBase(), Width);
  }
  return std::nullopt;
}

bool ChipsetModel::IoWrite(uint16_t Port, unsigned Width, uint32_t Value) {
  if ((Port == RTC_INDEX_PORT || Port == RTC_DATA_PORT) && Width == 8) {
    if (Port == RTC_DATA_PORT) {
      RtcDataWrite(static_cast<uint8_t>(Value));
    } else {
      // Bit 7 is kept for reading back and masked off only when a register is selected.
      rtc_index_ = static_cast<uint8_t>(Value);
    }
    return true;
  }
  auto Found = GivenPort(Port, Width);
  if (Found != ports_.end()) {
    // An 8-bit write of 0xAB over 0x1234 leaves 0x12AB. A 32-bit write is cut to 16 bits, the size
    // of the stored value.
    Found->second = static_cast<uint16_t>(Merge(Found->second, 0, Width > 16 ? 16 : Width, Value));
    return true;
  }
  if (PmBlockClaims(Port, Width)) {
    PmWrite(Port - PmBase(), Width, Value);
    return true;
  }
  return false;
}

// --- CPUID ------------------------------------------------------------------------------

CpuidResult ChipsetModel::Cpuid(uint32_t Leaf, uint32_t SubLeaf) const {
  constexpr uint32_t LEAF_SIGNATURE = 1;
  constexpr uint32_t LEAF_EXTENDED_TOPOLOGY = 0x0B;
  constexpr uint32_t LEVEL_TYPE_SMT = 1;
  constexpr uint32_t LEVEL_TYPE_CORE = 2;
  if (Leaf == LEAF_SIGNATURE) {
    return {config_.cpuid.leaf1_eax, 0, 0, 0};
  }
  if (Leaf == LEAF_EXTENDED_TOPOLOGY && SubLeaf == 0) {
    // EAX is the APIC ID shift to the next level, and ECX holds the level type in bits 8 to 15
    // above the subleaf, here 0x100. The core level below gives 0x201.
    return {1, config_.cpuid.leafb0_ebx, (LEVEL_TYPE_SMT << 8) | SubLeaf, 0};
  }
  if (Leaf == LEAF_EXTENDED_TOPOLOGY && SubLeaf == 1) {
    return {5, config_.cpuid.leafb1_ebx, (LEVEL_TYPE_CORE << 8) | SubLeaf, 0};
  }
  if (Leaf == LEAF_EXTENDED_TOPOLOGY) {
    // A level type of 0 tells software enumerating the topology to stop.
    return {0, 0, SubLeaf, 0};
  }
  return {0, 0, 0, 0};
}

}  // namespace smmsim
