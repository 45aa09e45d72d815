#include "smmsim/JsonlRecords.h"

#include <string>

#include "smmsim/GuidNames.h"

namespace smmsim {

nlohmann::ordered_json JsonlRecords::Annotate(const nlohmann::ordered_json& Record) {
  if (!Record.is_object()) return Record;
  const auto Kind = Record.find("kind");
  const bool IsKind = Kind != Record.end() && Kind->is_string();
  if (IsKind && *Kind == "begin") ++EventIndex;
  nlohmann::ordered_json Out = nlohmann::ordered_json::object();
  for (const auto& Item : Record.items()) {
    Out[Item.key()] = Item.value();
    if (Item.key() == "kind") Out["event_index"] = EventIndex < 0 ? 0 : EventIndex;
    if (Item.key() == "guid" && Item.value().is_string()) {
      std::string Name = GuidName(Item.value().get<std::string>());
      if (!Name.empty()) Out["guid_name"] = Name;
    }
  }
  if (IsKind && (*Kind == "io" || *Kind == "mmio")) {
    std::string Name = Names.Name(Record);
    if (!Name.empty()) Out["register"] = Name;
  }
  return Out;
}

}  // namespace smmsim
