#include "smmsim/printing/TextFields.h"

#include <cstdio>
#include <string_view>

#include "sim/ChipsetModel.h"
#include "smmsim/printing/GuidNames.h"
#include "smmsim/printing/JsonLine.h"

namespace smmsim {

namespace {

// Fields whose numbers are counts, ids or small published enumerations.
constexpr std::string_view DECIMAL_FIELDS[] = {
    "width", "count",     "type", "memory_type", "pool_type", "phase",  "handler",
    "state", "handle_of", "leaf", "subleaf",     "regions",   "zeroed", "slept",
};

bool IsDecimal(const std::string& Key) {
  for (std::string_view Name : DECIMAL_FIELDS) {
    if (Key == Name) return true;
  }
  return false;
}

}  // namespace

uint64_t RecordNumber(const nlohmann::ordered_json& Record, const char* Key) {
  auto It = Record.find(Key);
  return It != Record.end() && It->is_number_unsigned() ? It->get<uint64_t>() : 0;
}

std::string RecordString(const nlohmann::ordered_json& Record, const char* Key) {
  auto It = Record.find(Key);
  return It != Record.end() && It->is_string() ? It->get<std::string>() : std::string();
}

std::string HexOfWidth(uint64_t Value, uint64_t Width) {
  return Hex(Value, Width == 8 ? 2 : Width == 16 ? 4 : Width == 32 ? 8 : 0);
}

std::string PciRecordText(uint64_t AddressWord) {
  char Text[48];
  const PciFunction Function = PciFunctionOf(AddressWord);
  std::snprintf(Text, sizeof Text, "PCI %u:%u:%u +0x%03X", unsigned(Function.bus),
                unsigned(Function.device), unsigned(Function.function),
                unsigned(AddressWord & PCI_REGISTER_OFFSET_MASK));
  return Text;
}

std::string FieldValueText(const std::string& Key, const nlohmann::ordered_json& Value) {
  if (Value.is_number_unsigned()) {
    uint64_t Number = Value.get<uint64_t>();
    return IsDecimal(Key) ? std::to_string(Number) : Hex(Number);
  }
  if (Value.is_string() && Key == "guid") {
    std::string Name = GuidName(Value.get<std::string>());
    return Name.empty() ? Value.get<std::string>() : Name;
  }
  if (Value.is_string() &&
      (Key == "status" || Key == "protocol" || Key == "opcode" || Key == "event" || Key == "op" ||
       Key == "path" || Key == "comm_buffer")) {
    return Value.get<std::string>();
  }
  if (Value.is_null()) return "none";
  return JsonLine(Value);
}

std::string FieldsText(const nlohmann::ordered_json& Record,
                       std::initializer_list<const char*> Skip) {
  std::string Text;
  for (const auto& Item : Record.items()) {
    bool Skipped = false;
    for (const char* Key : Skip) Skipped = Skipped || Item.key() == Key;
    if (Skipped) continue;
    if (!Text.empty()) Text += ' ';
    Text += Item.key() + "=" + FieldValueText(Item.key(), Item.value());
  }
  return Text;
}

}  // namespace smmsim
