#include "smmsim/printing/RegisterNames.h"

#include <bit>
#include <span>
#include <string_view>

#include "chipset/ChipsetRegisters.h"
#include "sim/BoardRegisters.h"
#include "smmsim/printing/TextFields.h"
#include "startup/ReservedMemoryMailbox.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

struct NamedOffset {
  uint64_t Offset;
  const char* Name;
};

constexpr NamedOffset RTC_REGISTERS[] = {
    {RTC_SECONDS.Index, "RTC_SECONDS"},
    {RTC_SECONDS_ALARM.Index, "RTC_SECONDS_ALARM"},
    {RTC_MINUTES.Index, "RTC_MINUTES"},
    {RTC_MINUTES_ALARM.Index, "RTC_MINUTES_ALARM"},
    {RTC_HOURS.Index, "RTC_HOURS"},
    {RTC_HOURS_ALARM.Index, "RTC_HOURS_ALARM"},
    {RTC_DAY_OF_WEEK.Index, "RTC_DAY_OF_WEEK"},
    {RTC_DAY_OF_MONTH.Index, "RTC_DAY_OF_MONTH"},
    {RTC_MONTH.Index, "RTC_MONTH"},
    {RTC_YEAR.Index, "RTC_YEAR"},
    {RTC_REGISTER_A.Index, "RTC_REGISTER_A"},
    {RTC_REGISTER_B.Index, "RTC_REGISTER_B"},
    {RTC_REGISTER_C.Index, "RTC_REGISTER_C"},
    {RTC_REGISTER_D.Index, "RTC_REGISTER_D"},
};

// Memory-mapped registers of the driver's register map, by address.
constexpr NamedOffset MMIO_REGISTERS[] = {
    {PCH_LPC_DEVICE_ID.Address, "PCH_LPC_DEVICE_ID"},
    {PCH_LPC_REVISION_ID.Address, "PCH_LPC_REVISION_ID"},
    {PCH_PMC_VENDOR_ID.Address, "PCH_PMC_VENDOR_ID"},
    {PCH_PMC_PM_BASE.Address, "PCH_PMC_PM_BASE"},
    {PCH_PMC_GEN_PMCON_AFTER_G3.Address, "PCH_PMC_GEN_PMCON_AFTER_G3 (after-G3)"},
};

struct NamedPcr {
  uint8_t PortId;
  uint16_t Offset;
  const char* Name;
};

constexpr NamedPcr PCR_REGISTERS[] = {
    {PID_RTC_CONTROL, R_PCR_RTC_CONTROL.Offset, "R_PCR_RTC_CONTROL"},
    {PID_WRITE_POSTING_FENCE, R_PCR_WRITE_POSTING_FENCE.Offset, "R_PCR_WRITE_POSTING_FENCE"},
    {PID_IO_BLOCK_BASE, R_PCR_IO_BLOCK_BASE.Offset, "R_PCR_IO_BLOCK_BASE"},
};

// The mailbox the driver leaves in the last SMRAM region, by offset in its page.
constexpr NamedOffset MAILBOX_WORD_NAMES[] = {
    {MAILBOX_BUFFER_ADDRESS, "SMRAM mailbox: NVS buffer address"},
    {MAILBOX_BUFFER_SIZE, "SMRAM mailbox: NVS buffer size"},
    {MAILBOX_MEMORY_TOTAL, "SMRAM mailbox: memory total"},
};

constexpr uint64_t PAGE_OFFSET_MASK = 0xFFF;

// The bits of the register map, spelled from its own constants: B_<register>_<bit>.
#define MAP_BIT(Register, Bit) \
  NamedBit { B_##Register##_##Bit, #Bit }

constexpr NamedBit PM1_STS_BITS[] = {MAP_BIT(PM1_STS, PWRBTN), MAP_BIT(PM1_STS, RTC)};
constexpr NamedBit PM1_EN_BITS[] = {MAP_BIT(PM1_EN, PWRBTN), MAP_BIT(PM1_EN, RTC)};
constexpr NamedBit PM1_CNT_BITS[] = {MAP_BIT(PM1_CNT, SCI_EN), MAP_BIT(PM1_CNT, SLP_TYP),
                                     MAP_BIT(PM1_CNT, SLP_EN)};
constexpr NamedBit SMI_EN_BITS[] = {MAP_BIT(SMI_EN, LEGACY_USB), MAP_BIT(SMI_EN, APMC_SLP),
                                    MAP_BIT(SMI_EN, SWSMI_TMR), MAP_BIT(SMI_EN, LEGACY_USB2)};
constexpr NamedBit GPE0_EN_BITS[] = {MAP_BIT(GPE0_EN, PCI_EXP), MAP_BIT(GPE0_EN, PME),
                                     MAP_BIT(GPE0_EN, PME_B0)};
constexpr NamedBit AFTER_G3_BITS[] = {MAP_BIT(AFTER_G3, ENABLE), MAP_BIT(AFTER_G3, POWER_FAILURE)};
constexpr NamedBit RTC_CONTROL_BITS[] = {MAP_BIT(PCR_RTC_CONTROL, INDEX_READ_BACK)};
constexpr NamedBit RTC_REGISTER_A_BITS[] = {MAP_BIT(RTC_REGISTER_A, UIP)};
constexpr NamedBit RTC_REGISTER_B_BITS[] = {MAP_BIT(RTC_REGISTER_B, AIE)};

#undef MAP_BIT

// The bits the trace names in each register of the board's PM block, by the
// register's name; every register of BOARD_PM_REGISTERS has its entry.
struct PmBits {
  std::string_view Register;
  std::span<const NamedBit> Bits;
};
constexpr PmBits PM_BITS[] = {
    {"PM1_STS", PM1_STS_BITS}, {"PM1_EN", PM1_EN_BITS},   {"PM1_CNT", PM1_CNT_BITS},
    {"SMI_EN", SMI_EN_BITS},   {"GPE0_EN", GPE0_EN_BITS},
};

constexpr std::span<const NamedBit> PmBitsOf(std::string_view Register) {
  for (const PmBits& Entry : PM_BITS) {
    if (Entry.Register == Register) return Entry.Bits;
  }
  return {};
}

constexpr bool EveryPmRegisterHasItsBits() {
  for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
    if (PmBitsOf(Register.name).empty()) return false;
  }
  return std::size(PM_BITS) == std::size(BOARD_PM_REGISTERS);
}
static_assert(EveryPmRegisterHasItsBits(), "a PM register of the board lacks its bits' names");

template <class Table>
const char* Lookup(const Table& Entries, uint64_t Offset) {
  for (const NamedOffset& Entry : Entries) {
    if (Entry.Offset == Offset) return Entry.Name;
  }
  return nullptr;
}

std::string MmioName(uint64_t Address) {
  if (const char* Name = Lookup(MMIO_REGISTERS, Address)) return Name;
  if (Address >= PCI_EXPRESS_BASE_ADDRESS &&
      Address < PCI_EXPRESS_BASE_ADDRESS + PCI_EXPRESS_WINDOW_SIZE) {
    // The window lays functions out as a save record's address word does.
    return PciRecordText(Address - PCI_EXPRESS_BASE_ADDRESS);
  }
  if (Address >= PCH_PCR_BASE_ADDRESS &&
      Address < PCH_PCR_BASE_ADDRESS + PRIVATE_CONFIG_WINDOW_SIZE) {
    uint64_t PortId = Address >> PCR_PORT_ID_SHIFT & 0xFF;
    uint64_t Offset = Address & 0xFFFF;
    std::string Name = "PCR " + Hex(PortId, 2) + ":" + Hex(Offset, 4);
    for (const NamedPcr& Entry : PCR_REGISTERS) {
      if (Entry.PortId == PortId && Entry.Offset == Offset) Name += std::string(" ") + Entry.Name;
    }
    return Name;
  }
  if (const char* Name = Lookup(MAILBOX_WORD_NAMES, Address & PAGE_OFFSET_MASK)) return Name;
  return "";
}

std::span<const NamedBit> MmioBits(uint64_t Address) {
  if (Address == PCH_PMC_GEN_PMCON_AFTER_G3.Address) return AFTER_G3_BITS;
  if (Address == PCH_PCR_BASE_ADDRESS + (uint64_t{PID_RTC_CONTROL} << PCR_PORT_ID_SHIFT) +
                     R_PCR_RTC_CONTROL.Offset) {
    return RTC_CONTROL_BITS;
  }
  return {};
}

std::vector<std::string> BitNames(std::span<const NamedBit> Bits, uint64_t Value) {
  std::vector<std::string> Names;
  for (const NamedBit& Bit : Bits) {
    if ((Value & Bit.mask) == 0) continue;
    Names.push_back(Bit.name);
    if (!std::has_single_bit(Bit.mask)) {
      Names.back() += "=" + std::to_string((Value & Bit.mask) >> std::countr_zero(Bit.mask));
    }
  }
  return Names;
}

}  // namespace

std::string RtcRegisterName(uint64_t Index) {
  const char* Name = Lookup(RTC_REGISTERS, Index);
  return Name != nullptr ? Name : "";
}

std::string RegisterNamer::PortName(uint64_t Port) const {
  if (PmBase && Port >= *PmBase) {
    for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
      if (Register.offset == Port - *PmBase) return Register.name;
    }
  }
  if (Port == RTC_INDEX_PORT) return "RTC_INDEX_PORT";
  if (Port == RTC_DATA_PORT) {
    std::string Register = RtcRegisterName(RtcIndex);
    return "RTC_DATA_PORT [" + (Register.empty() ? Hex(RtcIndex, 2) : Register) + "]";
  }
  if (Port == KBC_COMMAND_PORT) return "KBC_COMMAND_PORT";
  return "";
}

std::string RegisterNamer::Name(const ordered_json& Record) {
  const std::string Kind = RecordString(Record, "kind");
  if (Kind != "io" && Kind != "mmio") {
    LastSetBits.clear();
    return {};
  }
  Access Made{Kind == "io", RecordString(Record, "op") == "write",
              RecordNumber(Record, Kind == "io" ? "port" : "address"), std::nullopt};
  const auto Value = Record.find("value");
  if (Value != Record.end() && Value->is_number_unsigned()) Made.value = Value->get<uint64_t>();
  return Name(Made);
}

std::string RegisterNamer::Name(const TraceRecord& Record) {
  if (Record.kind != TraceKind::Io && Record.kind != TraceKind::Mmio) {
    LastSetBits.clear();
    return {};
  }
  Access Made{Record.kind == TraceKind::Io,
              Record.op != nullptr && std::string_view(Record.op) == "write", Record.address,
              std::nullopt};
  if (Record.kind == TraceKind::Mmio || Record.has_value) Made.value = Record.value;
  return Name(Made);
}

std::string RegisterNamer::Name(const Access& Made) {
  LastSetBits.clear();
  const bool Write = Made.write;
  std::span<const NamedBit> Bits;
  std::string Name;
  if (Made.io) {
    const uint64_t Port = Made.at;
    Name = PortName(Port);
    if (PmBase && Port >= *PmBase) {
      for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
        if (Register.offset == Port - *PmBase) Bits = PmBitsOf(Register.name);
      }
    }
    if (Port == RTC_DATA_PORT && RtcIndex == RTC_REGISTER_A.Index) Bits = RTC_REGISTER_A_BITS;
    if (Port == RTC_DATA_PORT && RtcIndex == RTC_REGISTER_B.Index) Bits = RTC_REGISTER_B_BITS;
    if (Port == RTC_INDEX_PORT && Write && Made.value) {
      RtcIndex = static_cast<uint8_t>(*Made.value & ~uint64_t{B_RTC_INDEX_NMI});
    }
  } else {
    const uint64_t Address = Made.at;
    if (Address == PCH_PMC_PM_BASE.Address && !Write && Made.value) {
      PmBase = static_cast<uint16_t>(*Made.value & B_PCH_PMC_PM_BASE_ADDRESS);
    }
    Name = MmioName(Address);
    Bits = MmioBits(Address);
  }
  if (Write && Made.value) LastSetBits = BitNames(Bits, *Made.value);
  return Name;
}

std::string RegisterNamer::SetBits() const {
  std::string Text;
  for (const std::string& Name : LastSetBits) Text += (Text.empty() ? "[" : " ") + Name;
  return Text.empty() ? Text : Text + "]";
}

}  // namespace smmsim
