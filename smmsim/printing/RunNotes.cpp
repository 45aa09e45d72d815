#include "smmsim/printing/RunNotes.h"

#include <algorithm>
#include <string_view>

#include "chipset/ChipsetRegisters.h"
#include "sim/ChipsetModel.h"
#include "sim/Hex.h"
#include "sim/Trace.h"

namespace smmsim {

namespace {

std::string FunctionText(const PciFunction& Function) {
  return std::to_string(Function.bus) + ":" + std::to_string(Function.device) + ":" +
         std::to_string(Function.function);
}

bool IsError(const std::string& Status) {
  return Status != "EFI_SUCCESS" && Status.rfind("EFI_WARN_", 0) != 0;
}

// A field that prints as a string (a word, a text, a GUID), as it prints;
// empty for any other.
std::string FieldText(const TraceRecord& Record, std::string_view Key) {
  const TraceField* Field = FindField(Record, Key);
  if (Field == nullptr) return {};
  switch (Field->type) {
    case TraceField::Type::Word: return Field->word;
    case TraceField::Type::Text: return Record.payload->text;
    case TraceField::Type::Guid: return GuidText(Record.payload->guid);
    case TraceField::Type::Null:
    case TraceField::Type::Number: break;
  }
  return {};
}

}  // namespace

RunNotes::RunNotes(const Scenario& Description, const Scenario& Board) {
  const PlatformConfig& Platform = Description.platform;
  const PlatformConfig& Own = Board.platform;
  for (size_t I = 0; I < Platform.pci.absent.size(); ++I) {
    AbsentFunctions.emplace_back(Entries.size(), Platform.pci.absent[I]);
    Entries.push_back(
        {"platform.pci.absent[" + std::to_string(I) + "] " + FunctionText(Platform.pci.absent[I]),
         "read"});
  }
  for (const auto& [Port, Value] : Platform.ports) {
    const auto Same = Own.ports.find(Port);
    if (Same != Own.ports.end() && Same->second == Value) continue;
    Ports.emplace_back(Entries.size(), Port);
    Entries.push_back({"platform.ports." + Hex(Port, 4), "accessed"});
  }
  for (size_t I = 0; I < Platform.private_config.size(); ++I) {
    const PrivateConfigRegister& Register = Platform.private_config[I];
    const bool BoardsOwn = std::any_of(Own.private_config.begin(), Own.private_config.end(),
                                       [&Register](const PrivateConfigRegister& Kept) {
                                         return Kept.port_id == Register.port_id &&
                                                Kept.offset == Register.offset &&
                                                Kept.value == Register.value;
                                       });
    if (BoardsOwn) continue;
    PrivateConfig.emplace_back(
        Entries.size(),
        PCH_PCR_BASE_ADDRESS + (uint64_t{Register.port_id} << PCR_PORT_ID_SHIFT) + Register.offset);
    Entries.push_back({"platform.private_config[" + std::to_string(I) + "] " +
                           Hex(Register.port_id, 2) + ":" + Hex(Register.offset, 4),
                       "accessed"});
  }
  const auto& Listed = Description.firmware.variables;
  for (size_t I = 0; I < Listed.size(); ++I) {
    Variables.emplace_back(Entries.size(),
                           std::make_pair(Listed[I].name, GuidText(Listed[I].guid)));
    Entries.push_back(
        {"firmware.variables[" + std::to_string(I) + "] \"" + Listed[I].name + "\"", "read"});
  }
}

void RunNotes::TouchPci(uint64_t AddressWord) {
  const PciFunction Function = PciFunctionOf(AddressWord);
  for (const auto& [Index, Absent] : AbsentFunctions) {
    if (Absent == Function) Entries[Index].Touched = true;
  }
}

void RunNotes::See(const TraceRecord& Compact) {
  if (Compact.kind == TraceKind::Io) {
    const uint64_t Port = Compact.address;
    const uint64_t Bytes = Compact.width / 8;
    for (const auto& [Index, Listed] : Ports) {
      if (Listed >= Port && Listed < Port + Bytes) Entries[Index].Touched = true;
    }
  } else if (Compact.kind == TraceKind::Mmio) {
    const uint64_t Address = Compact.address;
    const uint64_t Bytes = Compact.width / 8;
    if (Address >= PCI_EXPRESS_BASE_ADDRESS &&
        Address < PCI_EXPRESS_BASE_ADDRESS + PCI_EXPRESS_WINDOW_SIZE) {
      TouchPci(Address - PCI_EXPRESS_BASE_ADDRESS);
    }
    // A private-config register is 32 bits wide; any access to one of its bytes reaches it.
    for (const auto& [Index, Listed] : PrivateConfig) {
      if (Address < Listed + 4 && Listed < Address + Bytes) Entries[Index].Touched = true;
    }
  } else if (Compact.kind == TraceKind::Call) {
    // Read from the compact record: making each call's JSON cost more than
    // the run.
    const std::string_view Service = Compact.word != nullptr ? Compact.word : "";
    if (Service.starts_with("PciSave.")) {
      const TraceField* Address = FindField(Compact, "address");
      TouchPci(Address != nullptr && Address->type == TraceField::Type::Number ? Address->number
                                                                               : 0);
    }
    if (Service == "GetVariable") {
      const std::string Name = FieldText(Compact, "name");
      const std::string Guid = FieldText(Compact, "guid");
      for (const auto& [Index, Listed] : Variables) {
        if (Listed.first == Name && Listed.second == Guid) Entries[Index].Touched = true;
      }
      if (Name == "Setup") {
        SetupWasRead = !IsError(StatusJson(Compact.status).get<std::string>());
      }
    }
  }
}

std::vector<std::string> RunNotes::Untouched() const {
  std::vector<std::string> Lines;
  for (const Entry& Listed : Entries) {
    if (!Listed.Touched) Lines.push_back(Listed.Text + " was never " + Listed.Verb);
  }
  return Lines;
}

}  // namespace smmsim
