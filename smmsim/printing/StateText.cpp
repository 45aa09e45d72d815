#include "smmsim/printing/StateText.h"

#include <algorithm>
#include <optional>
#include <string>

#include "sim/BoardRegisters.h"
#include "smmsim/printing/RecordRows.h"
#include "smmsim/printing/RegisterNames.h"
#include "smmsim/printing/TextFields.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

// The RTC rows' name column, as wide as the longest register name and a space.
constexpr size_t RTC_NAME_WIDTH = 18;

const ordered_json& Field(const ordered_json& Record, const char* Key) {
  static const ordered_json MISSING;
  auto It = Record.is_object() ? Record.find(Key) : Record.end();
  return It == Record.end() ? MISSING : *It;
}

std::string NumberText(const ordered_json& Value, int Digits) {
  return Value.is_number_unsigned() ? Hex(Value.get<uint64_t>(), Digits)
                                    : FieldValueText("", Value);
}

// A record by the rows of its layout, every byte of it. Runs of equal values
// are written once with their length; no row is left out.
void PrintRecordRows(const char* Title, const ordered_json& Value, std::ostream& Out,
                     const std::string& About, bool SetupImported) {
  const std::vector<RecordRow>& Rows = *RecordRowsOf(Title);
  std::optional<std::vector<uint8_t>> Bytes;
  if (Value.is_string()) Bytes = RecordBytes(Value.get_ref<const std::string&>());
  if (!Bytes) {
    Out << Title << ": " << FieldValueText("", Value) << '\n';
    return;
  }
  Out << Title << ": " << Bytes->size() << " bytes in " << Rows.size() << " rows";
  if (std::all_of(Bytes->begin(), Bytes->end(), [](uint8_t Byte) { return Byte == 0; })) {
    Out << ", all zero";
  }
  Out << About << '\n';
  for (const RecordRow& Row : RowsCovering(Rows, Bytes->size())) {
    Out << "  " << RowText(Row, *Bytes, SetupImported) << '\n';
  }
}

void PrintList(const ordered_json& List, const char* Title, std::ostream& Out) {
  if (!List.is_array()) {
    Out << Title << ": " << FieldValueText("", List) << '\n';
    return;
  }
  Out << Title << ": " << List.size() << '\n';
  for (const auto& Item : List) {
    Out << "  " << (Item.is_object() ? FieldsText(Item, {}) : FieldValueText("", Item));
    if (std::string(Title) == "pci_saves" && Item.is_object() && Item.contains("address") &&
        Item["address"].is_number_unsigned()) {
      Out << " (" << PciRecordText(Item["address"].get<uint64_t>()) << ")";
    }
    Out << '\n';
  }
}

}  // namespace

void PrintStateText(const ordered_json& State, std::ostream& Out, std::optional<bool> SetupRead,
                    const Palette& Colors) {
  Out << '\n' << Colors.Paint(TextRole::EventHeader, "=== final state ===") << '\n';
  Out << "pm_base   " << NumberText(Field(State, "pm_base"), 4) << '\n';
  const ordered_json& Pm = Field(State, "pm");
  Out << "pm      ";
  for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
    Out << "  " << Register.name << " " << NumberText(Field(Pm, Register.key), Register.width / 4);
  }
  Out << '\n';
  Out << "after_g3  " << NumberText(Field(State, "after_g3"), 2) << '\n';

  const ordered_json& Rtc = Field(State, "rtc");
  const ordered_json& Registers = Field(Rtc, "registers");
  Out << "rtc       index " << NumberText(Field(Rtc, "index"), 2) << '\n';
  if (Registers.is_array()) {
    for (size_t I = 0; I < Registers.size(); ++I) {
      std::string Name = RtcRegisterName(I);
      Name.resize(std::max(Name.size(), RTC_NAME_WIDTH), ' ');
      Out << "          " << Hex(I, 2) << " " << Name << NumberText(Registers[I], 2) << '\n';
    }
  }

  const ordered_json& Smram = Field(State, "smram");
  if (Smram.is_array()) {
    for (const auto& Region : Smram) {
      Out << "smram     start " << NumberText(Field(Region, "start"), 8) << " size "
          << NumberText(Field(Region, "size"), 0) << " mailbox";
      const ordered_json& Mailbox = Field(Region, "mailbox");
      if (Mailbox.is_array()) {
        for (const auto& Word : Mailbox) Out << " " << NumberText(Word, 8);
      }
      Out << '\n';
    }
  }
  PrintList(Field(State, "granted_pages"), "granted_pages", Out);
  Out << "slept     " << FieldValueText("slept", Field(State, "slept")) << '\n';
  PrintRecordRows("server_setup", Field(State, "server_setup"), Out, "", false);
  const bool Imported = SetupRead.value_or(false);
  PrintRecordRows("pch_setup", Field(State, "pch_setup"), Out,
                  !SetupRead ? "; Setup was never read"
                  : Imported ? "; Setup was read: [from Setup] marks what the import copies "
                               "from it, up to the PCH's series and root-port count"
                             : "; Setup could not be read: the rows hold their defaults",
                  Imported);
  PrintList(Field(State, "registrations"), "registrations", Out);
  PrintList(Field(State, "smm_config_tables"), "smm_config_tables", Out);
  PrintList(Field(State, "boot_script"), "boot_script", Out);
  PrintList(Field(State, "pci_saves"), "pci_saves", Out);
}

}  // namespace smmsim
