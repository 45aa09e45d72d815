#include "smmsim/printing/JsonlRecords.h"

#include <string_view>

#include "smmsim/printing/GuidNames.h"
#include "smmsim/printing/JsonLine.h"

namespace smmsim {

using nlohmann::ordered_json;

JsonlRecords::Additions JsonlRecords::Next(const ordered_json& Record) {
  Additions Added;
  const auto Kind = Record.find("kind");
  const bool IsKind = Kind != Record.end() && Kind->is_string();
  if (IsKind && *Kind == "begin") ++EventIndex;
  Added.EventIndex = EventIndex < 0 ? 0 : EventIndex;
  const auto Guid = Record.find("guid");
  if (Guid != Record.end() && Guid->is_string()) {
    Added.GuidName = GuidName(Guid->get_ref<const std::string&>());
  }
  if (IsKind && (*Kind == "io" || *Kind == "mmio")) {
    Added.Register = Names.Name(Record);
    Added.Bits = Names.SetBitNames();
  }
  return Added;
}

ordered_json JsonlRecords::Annotate(const ordered_json& Record) {
  if (!Record.is_object()) return Record;
  return Annotated(Record, Next(Record));
}

ordered_json JsonlRecords::Annotated(const ordered_json& Record, const Additions& Added) {
  ordered_json Out = ordered_json::object();
  for (const auto& Item : Record.items()) {
    Out[Item.key()] = Item.value();
    if (Item.key() == "kind") Out["event_index"] = Added.EventIndex;
    if (Item.key() == "guid" && !Added.GuidName.empty()) Out["guid_name"] = Added.GuidName;
  }
  if (!Added.Register.empty()) Out["register"] = Added.Register;
  if (!Added.Bits.empty()) Out["bits"] = Added.Bits;
  return Out;
}

namespace {

// A name as a JSON string: the names are plain ASCII, so only one that holds
// a quote or a backslash needs the escaping of a dump.
void AppendString(std::string& Out, const std::string& Text) {
  if (Text.find_first_of("\"\\") != std::string::npos) {
    Out += JsonLine(ordered_json(Text));
    return;
  }
  Out += '"';
  Out += Text;
  Out += '"';
}

}  // namespace

// The board's records start with "kind", whose value is a plain word, so each
// addition goes in at a place found in the record's own text: after the
// kind's value, after the guid's value, before the closing brace.
std::string JsonlRecords::Line(const ordered_json& Record) {
  if (!Record.is_object() || Record.empty() || Record.begin().key() != "kind" ||
      !Record.begin()->is_string()) {
    return JsonLine(Annotate(Record));
  }
  const Additions Added = Next(Record);
  return Annotated(JsonLine(Record), Added);
}

std::string JsonlRecords::Line(const TraceRecord& Record) {
  if (Record.kind == TraceKind::Other) return Line(RecordJson(Record));  // begin, end, violation
  const Additions Added = Next(Record);
  std::string Text;
  Text.reserve(256);
  AppendRecordJson(Record, Text);
  return Annotated(Text, Added);
}

JsonlRecords::Additions JsonlRecords::Next(const TraceRecord& Record) {
  if (Record.kind == TraceKind::Other) return Next(RecordJson(Record));
  Additions Added;
  Added.EventIndex = EventIndex < 0 ? 0 : EventIndex;
  if (const TraceField* Guid = FindField(Record, "guid")) {
    switch (Guid->type) {
      case TraceField::Type::Guid: Added.GuidName = GuidName(Record.payload->guid); break;
      case TraceField::Type::Word: Added.GuidName = GuidName(Guid->word); break;
      case TraceField::Type::Text: Added.GuidName = GuidName(Record.payload->text); break;
      case TraceField::Type::Null:
      case TraceField::Type::Number: break;
    }
  }
  if (Record.kind == TraceKind::Io || Record.kind == TraceKind::Mmio) {
    Added.Register = Names.Name(Record);
    Added.Bits = Names.SetBitNames();
  }
  return Added;
}

std::string JsonlRecords::Annotated(const std::string& Text, const Additions& Added) {
  std::string Out;
  Out.reserve(Text.size() + 96);
  size_t At = Text.find(',');
  if (At == std::string::npos) At = Text.size() - 1;  // the kind alone
  Out.append(Text, 0, At);
  Out += ",\"event_index\":";
  Out += std::to_string(Added.EventIndex);
  if (!Added.GuidName.empty()) {
    constexpr std::string_view GuidKey = ",\"guid\":\"";
    const size_t Guid = Text.find(GuidKey, At);
    if (Guid != std::string::npos) {
      const size_t End = Text.find('"', Guid + GuidKey.size()) + 1;
      Out.append(Text, At, End - At);
      Out += ",\"guid_name\":";
      AppendString(Out, Added.GuidName);
      At = End;
    }
  }
  Out.append(Text, At, Text.size() - 1 - At);
  if (!Added.Register.empty()) {
    Out += ",\"register\":";
    AppendString(Out, Added.Register);
  }
  if (!Added.Bits.empty()) {
    Out += ",\"bits\":[";
    for (size_t I = 0; I < Added.Bits.size(); ++I) {
      if (I != 0) Out += ',';
      AppendString(Out, Added.Bits[I]);
    }
    Out += ']';
  }
  Out += '}';
  return Out;
}

}  // namespace smmsim
