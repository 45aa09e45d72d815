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

constexpr char RTC_INDEX_PORT_NAME[] = "RTC_INDEX_PORT";
constexpr char KBC_COMMAND_PORT_NAME[] = "KBC_COMMAND_PORT";

RegisterKey Named(const char* Name) { return {RegisterKey::Form::Named, 0, Name}; }

// Keys compare names by their pointers: each name of the map must be in one
// place only, and an RTC index must have one name.
constexpr bool EveryNameIsItsOwn() {
  std::string_view Names[std::size(BOARD_PM_REGISTERS) + std::size(MMIO_REGISTERS) +
                         std::size(MAILBOX_WORD_NAMES) + 2];
  size_t Count = 0;
  for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) Names[Count++] = Register.name;
  for (const NamedOffset& Entry : MMIO_REGISTERS) Names[Count++] = Entry.Name;
  for (const NamedOffset& Entry : MAILBOX_WORD_NAMES) Names[Count++] = Entry.Name;
  Names[Count++] = RTC_INDEX_PORT_NAME;
  Names[Count++] = KBC_COMMAND_PORT_NAME;
  for (size_t I = 0; I < Count; ++I) {
    for (size_t J = I + 1; J < Count; ++J) {
      if (Names[I] == Names[J]) return false;
    }
  }
  for (size_t I = 0; I < std::size(RTC_REGISTERS); ++I) {
    for (size_t J = I + 1; J < std::size(RTC_REGISTERS); ++J) {
      if (RTC_REGISTERS[I].Offset == RTC_REGISTERS[J].Offset ||
          std::string_view(RTC_REGISTERS[I].Name) == RTC_REGISTERS[J].Name) {
        return false;
      }
    }
  }
  return true;
}
static_assert(EveryNameIsItsOwn(), "two registers of the map share a name");

constexpr bool InPrivateConfigWindow(uint64_t Address) {
  return Address >= PCH_PCR_BASE_ADDRESS &&
         Address < PCH_PCR_BASE_ADDRESS + PRIVATE_CONFIG_WINDOW_SIZE;
}

// The private configuration window, where most of an event's accesses go,
// is looked at first: no named register or PCI function lies in it.
constexpr bool NoNamedRegisterInThePrivateConfigWindow() {
  for (const NamedOffset& Entry : MMIO_REGISTERS) {
    if (InPrivateConfigWindow(Entry.Offset)) return false;
  }
  return PCH_PCR_BASE_ADDRESS >= PCI_EXPRESS_BASE_ADDRESS + PCI_EXPRESS_WINDOW_SIZE ||
         PCH_PCR_BASE_ADDRESS + PRIVATE_CONFIG_WINDOW_SIZE <= PCI_EXPRESS_BASE_ADDRESS;
}
static_assert(NoNamedRegisterInThePrivateConfigWindow());

RegisterKey MmioKey(uint64_t Address) {
  if (InPrivateConfigWindow(Address)) {
    const uint64_t PortId = Address >> PCR_PORT_ID_SHIFT & 0xFF;
    return {RegisterKey::Form::Pcr, PortId << 16 | (Address & 0xFFFF)};
  }
  for (const NamedOffset& Entry : MMIO_REGISTERS) {
    if (Entry.Offset == Address) return Named(Entry.Name);
  }
  if (Address >= PCI_EXPRESS_BASE_ADDRESS &&
      Address < PCI_EXPRESS_BASE_ADDRESS + PCI_EXPRESS_WINDOW_SIZE) {
    return {RegisterKey::Form::Pci, Address - PCI_EXPRESS_BASE_ADDRESS};
  }
  for (const NamedOffset& Entry : MAILBOX_WORD_NAMES) {
    if (Entry.Offset == (Address & PAGE_OFFSET_MASK)) return Named(Entry.Name);
  }
  return {RegisterKey::Form::Mmio, Address};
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

void AppendRegisterName(const RegisterKey& Key, std::string& Out) {
  switch (Key.form) {
    case RegisterKey::Form::Named: Out += Key.name; break;
    case RegisterKey::Form::RtcData: {
      Out += "RTC_DATA_PORT [";
      const char* Register = Lookup(RTC_REGISTERS, Key.at);
      Out += Register != nullptr ? std::string_view(Register) : std::string_view(Hex(Key.at, 2));
      Out += ']';
      break;
    }
    case RegisterKey::Form::Pci:
      // The window lays functions out as a save record's address word does.
      Out += PciRecordText(Key.at);
      break;
    case RegisterKey::Form::Pcr: {
      const uint64_t PortId = Key.at >> 16;
      const uint64_t Offset = Key.at & 0xFFFF;
      Out += "PCR ";
      Out += Hex(PortId, 2);
      Out += ':';
      Out += Hex(Offset, 4);
      for (const NamedPcr& Entry : PCR_REGISTERS) {
        if (Entry.PortId == PortId && Entry.Offset == Offset) {
          Out += ' ';
          Out += Entry.Name;
        }
      }
      break;
    }
    case RegisterKey::Form::None:
    case RegisterKey::Form::Port:
    case RegisterKey::Form::Mmio: break;
  }
}

std::string RegisterName(const RegisterKey& Key) {
  std::string Name;
  AppendRegisterName(Key, Name);
  return Name;
}

RegisterKey RegisterNamer::PortKey(uint64_t Port) const {
  if (PmBase && Port >= *PmBase) {
    for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
      if (Register.offset == Port - *PmBase) return Named(Register.name);
    }
  }
  if (Port == RTC_INDEX_PORT) return Named(RTC_INDEX_PORT_NAME);
  if (Port == RTC_DATA_PORT) return {RegisterKey::Form::RtcData, RtcIndex};
  if (Port == KBC_COMMAND_PORT) return Named(KBC_COMMAND_PORT_NAME);
  return {RegisterKey::Form::Port, Port};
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

namespace {

std::optional<uint64_t> ValueOf(const TraceRecord& Record) {
  if (Record.kind == TraceKind::Mmio || Record.has_value) return Record.value;
  return std::nullopt;
}

}  // namespace

std::string RegisterNamer::Name(const TraceRecord& Record) {
  if (Record.kind != TraceKind::Io && Record.kind != TraceKind::Mmio) {
    LastSetBits.clear();
    return {};
  }
  return Name(
      Access{Record.kind == TraceKind::Io, OpIs(Record, "write"), Record.address, ValueOf(Record)});
}

RegisterKey RegisterNamer::Key(const TraceRecord& Record) {
  if (Record.kind != TraceKind::Io && Record.kind != TraceKind::Mmio) return {};
  return Key(
      Access{Record.kind == TraceKind::Io, OpIs(Record, "write"), Record.address, ValueOf(Record)});
}

RegisterKey RegisterNamer::Key(const Access& Made) {
  if (Made.io) {
    const RegisterKey Reached = PortKey(Made.at);
    if (Made.at == RTC_INDEX_PORT && Made.write && Made.value) {
      RtcIndex = static_cast<uint8_t>(*Made.value & ~uint64_t{B_RTC_INDEX_NMI});
    }
    return Reached;
  }
  if (Made.at == PCH_PMC_PM_BASE.Address && !Made.write && Made.value) {
    PmBase = static_cast<uint16_t>(*Made.value & B_PCH_PMC_PM_BASE_ADDRESS);
  }
  return MmioKey(Made.at);
}

std::string RegisterNamer::Name(const Access& Made) {
  LastSetBits.clear();
  // The bits are those of the register before the access changes what the
  // next one reaches.
  std::span<const NamedBit> Bits;
  if (Made.io) {
    const uint64_t Port = Made.at;
    if (PmBase && Port >= *PmBase) {
      for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
        if (Register.offset == Port - *PmBase) Bits = PmBitsOf(Register.name);
      }
    }
    if (Port == RTC_DATA_PORT && RtcIndex == RTC_REGISTER_A.Index) Bits = RTC_REGISTER_A_BITS;
    if (Port == RTC_DATA_PORT && RtcIndex == RTC_REGISTER_B.Index) Bits = RTC_REGISTER_B_BITS;
  } else {
    Bits = MmioBits(Made.at);
  }
  const std::string Reached = RegisterName(Key(Made));
  if (Made.write && Made.value) LastSetBits = BitNames(Bits, *Made.value);
  return Reached;
}

std::string RegisterNamer::SetBits() const {
  std::string Text;
  for (const std::string& Name : LastSetBits) Text += (Text.empty() ? "[" : " ") + Name;
  return Text.empty() ? Text : Text + "]";
}

}  // namespace smmsim
