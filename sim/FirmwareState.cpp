// What the firmware contributes to the state record: the pages it granted,
// the registrations, the SMM configuration table, the boot script and the PCI
// saves, each as a JSON array in the order it was made.
#include <cstring>
#include <utility>

#include "sim/FirmwareCore.h"
#include "sim/PhysicalMemory.h"
#include "sim/PrintableText.h"
#include "sim/Trace.h"

namespace smmsim {

using nlohmann::ordered_json;

namespace {

struct ContextField {
  const char* key;
  uint64_t value;
};

// The fields of a registration's context, in the order they are listed.
size_t ContextFields(const Registration& Entry, ContextField (&Fields)[2]) {
  switch (Entry.kind) {
    case Registration::Kind::PowerButton: Fields[0] = {"phase", Entry.phase}; return 1;
    case Registration::Kind::Sw: Fields[0] = {"value", Entry.value}; return 1;
    case Registration::Kind::Sx:
      Fields[0] = {"type", Entry.type};
      Fields[1] = {"phase", Entry.phase};
      return 2;
  }
  return 0;
}

}  // namespace

void AddContextFields(nlohmann::ordered_json& Record, const Registration& Entry, bool Known) {
  ContextField Fields[2];
  const size_t Count = ContextFields(Entry, Fields);
  for (size_t Index = 0; Index < Count; ++Index) {
    Record[Fields[Index].key] = Known ? ordered_json(Fields[Index].value) : ordered_json(nullptr);
  }
}

void AddContextFields(TraceFields& Record, const Registration& Entry, bool Known) {
  ContextField Fields[2];
  const size_t Count = ContextFields(Entry, Fields);
  for (size_t Index = 0; Index < Count; ++Index) {
    Record.Maybe(Fields[Index].key,
                 Known ? std::optional<uint64_t>(Fields[Index].value) : std::nullopt);
  }
}

nlohmann::ordered_json FirmwareCore::SmmConfigTablesState() {
  nlohmann::ordered_json Tables = nlohmann::ordered_json::array();
  for (const ConfigTableEntry& Entry : smm_tables_) {
    nlohmann::ordered_json Item;
    Item["guid"] = GuidText(Entry.guid);
    Item["size"] = Entry.size;
    Item["signature"] = nullptr;
    Item["list_head_empty"] = nullptr;
    uint8_t Context[16];
    if (Entry.size >= sizeof Context && engine_.Readable(Entry.table, sizeof Context)) {
      engine_.Read(Entry.table, Context, sizeof Context);
      std::string Signature;
      for (int Index = 0; Index < 8; ++Index) {
        const char Char = static_cast<char>(Context[Index]);
        Signature.push_back(PrintableOrQuestionMark(Char));
      }
      Item["signature"] = Signature;
      uint64_t Head;
      std::memcpy(&Head, Context + 8, sizeof Head);
      uint64_t Links[2];
      if (engine_.Readable(Head, sizeof Links)) {
        engine_.Read(Head, Links, sizeof Links);
        Item["list_head_empty"] = Links[0] == Head && Links[1] == Head;
      }
    }
    Tables.push_back(std::move(Item));
  }
  return Tables;
}

ordered_json FirmwareCore::GrantedPagesState() const {
  ordered_json Granted = ordered_json::array();
  for (const Grant& Pages : grants_) {
    const MemoryRegion* Region = memory_.Find(Pages.address, 1);
    // Every byte zero: the first is, and each equals the one after it.
    const bool Zeroed = Region != nullptr && Region->host[0] == 0 &&
                        std::memcmp(Region->host, Region->host + 1, Region->size - 1) == 0;
    ordered_json Item;
    Item["address"] = Pages.address;
    Item["pages"] = Pages.pages;
    Item["zeroed"] = Zeroed;
    Granted.push_back(std::move(Item));
  }
  return Granted;
}

ordered_json FirmwareCore::RegistrationsState() const {
  ordered_json Registrations = ordered_json::array();
  for (const Registration& Entry : registrations_) {
    ordered_json Item;
    Item["protocol"] = RegistrationProtocolName(Entry.kind);
    Item["handler"] = Entry.handler_id;
    AddContextFields(Item, Entry, true);
    Item["handle"] = Entry.handle;
    Registrations.push_back(std::move(Item));
  }
  return Registrations;
}

ordered_json FirmwareCore::BootScriptState() const {
  ordered_json Script = ordered_json::array();
  for (const BootScriptRecord& Entry : boot_script_) {
    ordered_json Item;
    Item["opcode"] = "io-write";
    Item["width"] = Entry.width;
    Item["address"] = Entry.address;
    Item["count"] = Entry.count;
    Item["value"] = Entry.value;
    Script.push_back(std::move(Item));
  }
  return Script;
}

ordered_json FirmwareCore::PciSavesState() const {
  ordered_json Saves = ordered_json::array();
  for (const PciSaveRecord& Entry : pci_saves_) {
    ordered_json Item;
    Item["address"] = Entry.address;
    Item["flags"] = Entry.flags;
    Item["value"] = Entry.value;
    Saves.push_back(std::move(Item));
  }
  return Saves;
}

}  // namespace smmsim
