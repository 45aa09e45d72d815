#include "smmsim/TextTrace.h"

#include <cstdio>

#include "chipset/ChipsetRegisters.h"
#include "core/ReservedMemoryMailbox.h"
#include "sim/BoardRegisters.h"
#include "smmsim/TextFields.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

struct NamedOffset {
  uint64_t Offset;
  const char* Name;
};

constexpr NamedOffset kRtcRegisters[] = {
    {RTC_SECONDS, "RTC_SECONDS"},
    {RTC_SECONDS_ALARM, "RTC_SECONDS_ALARM"},
    {RTC_MINUTES, "RTC_MINUTES"},
    {RTC_MINUTES_ALARM, "RTC_MINUTES_ALARM"},
    {RTC_HOURS, "RTC_HOURS"},
    {RTC_HOURS_ALARM, "RTC_HOURS_ALARM"},
    {RTC_DAY_OF_WEEK, "RTC_DAY_OF_WEEK"},
    {RTC_DAY_OF_MONTH, "RTC_DAY_OF_MONTH"},
    {RTC_MONTH, "RTC_MONTH"},
    {RTC_YEAR, "RTC_YEAR"},
    {RTC_REGISTER_A, "RTC_REGISTER_A"},
    {RTC_REGISTER_B, "RTC_REGISTER_B"},
    {RTC_REGISTER_C, "RTC_REGISTER_C"},
    {RTC_REGISTER_D, "RTC_REGISTER_D"},
};

// Memory-mapped registers of the driver's register map, by address.
constexpr NamedOffset kMmioRegisters[] = {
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

constexpr NamedPcr kPcrRegisters[] = {
    {PID_RTC_CONTROL, R_PCR_RTC_CONTROL, "R_PCR_RTC_CONTROL"},
    {PID_WRITE_POSTING_FENCE, R_PCR_WRITE_POSTING_FENCE, "R_PCR_WRITE_POSTING_FENCE"},
    {PID_IO_BLOCK_BASE, R_PCR_IO_BLOCK_BASE, "R_PCR_IO_BLOCK_BASE"},
};

// The mailbox the driver leaves in the last SMRAM region, by offset in its page.
constexpr NamedOffset kMailboxWords[] = {
    {MAILBOX_BUFFER_ADDRESS, "SMRAM mailbox: NVS buffer address"},
    {MAILBOX_BUFFER_SIZE, "SMRAM mailbox: NVS buffer size"},
    {MAILBOX_MEMORY_TOTAL, "SMRAM mailbox: memory total"},
};

constexpr uint64_t kPageOffsetMask = 0xFFF;

template <class Table>
const char* Lookup(const Table& Entries, uint64_t Offset) {
  for (const NamedOffset& Entry : Entries) {
    if (Entry.Offset == Offset) return Entry.Name;
  }
  return nullptr;
}

uint64_t Number(const ordered_json& Record, const char* Key) {
  auto It = Record.find(Key);
  return It != Record.end() && It->is_number_unsigned() ? It->get<uint64_t>() : 0;
}

std::string Text(const ordered_json& Record, const char* Key) {
  auto It = Record.find(Key);
  return It != Record.end() && It->is_string() ? It->get<std::string>() : std::string();
}

std::string Padded(std::string Value, size_t Width) {
  if (Value.size() < Width) Value.append(Width - Value.size(), ' ');
  return Value;
}

std::string MmioName(uint64_t Address) {
  if (const char* Name = Lookup(kMmioRegisters, Address)) return Name;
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
    for (const NamedPcr& Entry : kPcrRegisters) {
      if (Entry.PortId == PortId && Entry.Offset == Offset) Name += std::string(" ") + Entry.Name;
    }
    return Name;
  }
  if (const char* Name = Lookup(kMailboxWords, Address & kPageOffsetMask)) return Name;
  return "";
}

std::string Arrow(const std::string& Op) { return Op == "write" ? "<-" : "->"; }

}  // namespace

std::string EventLabel(const ordered_json& Record) {
  std::string Label = Text(Record, "event");
  if (Record.contains("value")) Label += " " + Hex(Number(Record, "value"), 2);
  if (Record.contains("state")) Label += " S" + std::to_string(Number(Record, "state"));
  if (Record.contains("handle_of")) {
    Label += " handle of S" + std::to_string(Number(Record, "handle_of")) + ", type " +
             std::to_string(Number(Record, "type"));
  }
  std::string Rest = FieldsText(Record, {"kind", "event", "value", "state", "handle_of", "type"});
  return Rest.empty() ? Label : Label + " " + Rest;
}

std::string RtcRegisterName(uint64_t Index) {
  const char* Name = Lookup(kRtcRegisters, Index);
  return Name != nullptr ? Name : "";
}

std::string TextTrace::PortName(uint64_t Port) const {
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

std::string TextTrace::IoLine(const ordered_json& Record) {
  const std::string Op = Text(Record, "op");
  const uint64_t Port = Number(Record, "port");
  const uint64_t Value = Number(Record, "value");
  const uint64_t Width = Number(Record, "width");
  std::string Line = "io   " + Padded(Op + std::to_string(Width), 8) +
                     Padded(Text(Record, "path"), 7) + Hex(Port, 4) + " " +
                     Padded(PortName(Port), 39);
  if (Record.contains("status")) {
    // A failed SmmIo access reached no device and moved no value.
    return Line + "failed: " + FieldValueText("status", Record["status"]);
  }
  Line += Arrow(Op) + " " + HexOfWidth(Value, Width);
  if (Port == RTC_INDEX_PORT && Op == "write") {
    RtcIndex = static_cast<uint8_t>(Value & ~uint64_t{B_RTC_INDEX_NMI});
    std::string Register = RtcRegisterName(RtcIndex);
    if (!Register.empty()) Line += " (" + Register + ")";
  }
  return Line;
}

std::string TextTrace::MmioLine(const ordered_json& Record) {
  const std::string Op = Text(Record, "op");
  const uint64_t Address = Number(Record, "address");
  const uint64_t Value = Number(Record, "value");
  const uint64_t Width = Number(Record, "width");
  if (Address == PCH_PMC_PM_BASE.Address && Op == "read") {
    PmBase = static_cast<uint16_t>(Value & B_PCH_PMC_PM_BASE_ADDRESS);
  }
  return "mmio " + Padded(Op + std::to_string(Width), 8) + Hex(Address, 8) + " " +
         Padded(MmioName(Address), 42) + Arrow(Op) + " " + HexOfWidth(Value, Width);
}

void TextTrace::Print(const ordered_json& Record) {
  const std::string Kind = Text(Record, "kind");
  std::string Line;
  if (Kind == "begin") {
    Event = EventLabel(Record);
    if (!First) Out << '\n';
    Line = "=== " + Event + " ===";
  } else if (Kind == "end") {
    const auto Status = Record.find("status");
    bool None = Status == Record.end() || Status->is_null();
    Line = "--- end of " + (Event.empty() ? Text(Record, "event") : Event) + ": " +
           (None ? std::string("no handler registered") : FieldValueText("status", *Status));
  } else if (Kind == "io") {
    Line = IoLine(Record);
  } else if (Kind == "mmio") {
    Line = MmioLine(Record);
  } else if (Kind == "cpuid") {
    Line = "cpuid leaf " + Hex(Number(Record, "leaf")) + " subleaf " +
           Hex(Number(Record, "subleaf")) + " -> eax " + Hex(Number(Record, "eax"), 8) + " ebx " +
           Hex(Number(Record, "ebx"), 8) + " ecx " + Hex(Number(Record, "ecx"), 8) + " edx " +
           Hex(Number(Record, "edx"), 8);
  } else if (Kind == "call") {
    Line = "call " + Text(Record, "service");
    std::string Arguments = FieldsText(Record, {"kind", "service", "status"});
    if (!Arguments.empty()) Line += " " + Arguments;
    if (Text(Record, "service").rfind("PciSave.", 0) == 0) {
      Line += " (" + PciRecordText(Number(Record, "address")) + ")";
    }
    if (Record.contains("status")) Line += " -> " + FieldValueText("status", Record["status"]);
  } else if (Kind == "violation") {
    Line = "!!! violation: " + Text(Record, "what");
  } else {
    Line = Record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
  First = false;
  Out << Line << '\n';
}

}  // namespace smmsim
