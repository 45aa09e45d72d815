#include "smmsim/StateText.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "sim/BoardRegisters.h"
#include "smmsim/TextFields.h"
#include "smmsim/TextTrace.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

constexpr size_t kMaxBytesShown = 24;

const ordered_json& Field(const ordered_json& Record, const char* Key) {
  static const ordered_json kMissing;
  auto It = Record.is_object() ? Record.find(Key) : Record.end();
  return It == Record.end() ? kMissing : *It;
}

// Only values stored as unsigned become hex; a negative number, a string or null goes to
// FieldValueText.
std::string NumberText(const ordered_json& Value, int Digits) {
  return Value.is_number_unsigned() ? Hex(Value.get<uint64_t>(), Digits)
                                    : FieldValueText("", Value);
}

// A hex string of a record's bytes, shown as its size and its non-zero bytes.
std::string RecordBytesText(const ordered_json& Value) {
  if (!Value.is_string()) return FieldValueText("", Value);
  const std::string& Digits = Value.get_ref<const std::string&>();
  std::string NonZero;
  size_t Shown = 0, Total = 0;
  for (size_t I = 0; I + 1 < Digits.size(); I += 2) {
    std::string Byte = Digits.substr(I, 2);
    if (Byte == "00") continue;
    for (char& C : Byte) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    ++Total;
    if (Shown++ < kMaxBytesShown) NonZero += " " + Hex(I / 2, 4) + "=" + Byte;
  }
  std::string Line = std::to_string(Digits.size() / 2) + " bytes";
  if (Total == 0) return Line + ", all zero";
  Line += ", non-zero:" + NonZero;
  if (Total > Shown) Line += " ... (" + std::to_string(Total - Shown) + " more)";
  return Line;
}

// A missing list prints its null on the title line, which keeps it apart from an empty list,
// printed with the count 0.
void PrintList(const ordered_json& List, const char* Title, std::ostream& Out) {
  if (!List.is_array()) {
    Out << Title << ": " << FieldValueText("", List) << '\n';
    return;
  }
  Out << Title << ": " << List.size() << '\n';
  for (const auto& Item : List) {
    Out << "  " << (Item.is_object() ? FieldsText(Item, {}) : FieldValueText("", Item));
    // Title is made a std::string so that the text is compared and not the pointers.
    if (std::string(Title) == "pci_saves" && Item.is_object() && Item.contains("address") &&
        Item["address"].is_number_unsigned()) {
      Out << " (" << PciRecordText(Item["address"].get<uint64_t>()) << ")";
    }
    Out << '\n';
  }
}

}  // namespace

void PrintStateText(const ordered_json& State, std::ostream& Out) {
  Out << "\n=== final state ===\n";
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
      Name.resize(std::max<size_t>(Name.size(), 18), ' ');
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
  Out << "server_setup  " << RecordBytesText(Field(State, "server_setup")) << '\n';
  Out << "pch_setup     " << RecordBytesText(Field(State, "pch_setup")) << '\n';
  PrintList(Field(State, "registrations"), "registrations", Out);
  PrintList(Field(State, "smm_config_tables"), "smm_config_tables", Out);
  PrintList(Field(State, "boot_script"), "boot_script", Out);
  PrintList(Field(State, "pci_saves"), "pci_saves", Out);
}

}  // namespace smmsim
