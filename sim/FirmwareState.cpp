// What the firmware contributes to the state record: the pages it granted,
// the registrations, the SMM configuration table, the boot script and the PCI
// saves, each as a JSON array in the order it was made.
#include <cstring>
#include <optional>
#include <string_view>

#include "sim/FirmwareCore.h"
#include "sim/JsonText.h"
#include "sim/PhysicalMemory.h"
#include "sim/PrintableText.h"
#include "sim/Trace.h"

namespace smmsim {

namespace {

// Turns the firmware's recorded activity into JSON for the state record, and registration contexts
// into trace fields. ContextFields is the one place that decides which context fields a kind of
// registration has, so the JSON and trace versions of AddContextFields list the same keys in the
// same order. The state methods walk the lists that the services filled; the page and SMM table
// ones also look at memory as it is when they are called, so their answers can change between
// calls.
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

void AddContextFields(TraceFields& Record, const Registration& Entry, bool Known) {
  ContextField Fields[2];
  const size_t Count = ContextFields(Entry, Fields);
  for (size_t Index = 0; Index < Count; ++Index) {
    Record.Maybe(Fields[Index].key,
                 Known ? std::optional<uint64_t>(Fields[Index].value) : std::nullopt);
  }
}

template <class Writer>
void FirmwareCore::WriteGrantedPagesState(Writer& Out) const {
  Out.BeginArray();
  for (const Grant& Pages : grants_) {
    const MemoryRegion* Region = memory_.Find(Pages.address, 1);
    // Every byte zero: the first is, and each equals the one after it.
    const bool Zeroed = Region != nullptr && Region->host[0] == 0 &&
                        std::memcmp(Region->host, Region->host + 1, Region->size - 1) == 0;
    Out.BeginObject();
    Out.Field("address", Pages.address);
    Out.Field("pages", Pages.pages);
    Out.Key("zeroed");
    Out.Bool(Zeroed);
    Out.EndObject();
  }
  Out.EndArray();
}

template <class Writer>
void FirmwareCore::WriteLaterState(Writer& Out) {
  Out.Key("registrations");
  Out.BeginArray();
  for (const Registration& Entry : registrations_) {
    Out.BeginObject();
    Out.Key("protocol");
    Out.String(RegistrationProtocolName(Entry.kind));
    Out.Field("handler", Entry.handler_id);
    ContextField Fields[2];
    const size_t Count = ContextFields(Entry, Fields);
    for (size_t Index = 0; Index < Count; ++Index) {
      Out.Field(Fields[Index].key, Fields[Index].value);
    }
    Out.Field("handle", Entry.handle);
    Out.EndObject();
  }
  Out.EndArray();

  Out.Key("smm_config_tables");
  Out.BeginArray();
  for (const ConfigTableEntry& Entry : smm_tables_) {
    Out.BeginObject();
    Out.Key("guid");
    Out.String(GuidText(Entry.guid));
    Out.Field("size", Entry.size);
    // The table's signature and whether its list is empty, where the table
    // and the list head can be read.
    char Signature[8];
    bool SignatureRead = false;
    std::optional<bool> ListHeadEmpty;
    uint8_t Context[16];
    if (Entry.size >= sizeof Context && engine_.Readable(Entry.table, sizeof Context)) {
      engine_.Read(Entry.table, Context, sizeof Context);
      for (size_t Index = 0; Index < sizeof Signature; ++Index) {
        Signature[Index] = PrintableOrQuestionMark(static_cast<char>(Context[Index]));
      }
      SignatureRead = true;
      uint64_t Head;
      std::memcpy(&Head, Context + 8, sizeof Head);
      uint64_t Links[2];
      if (engine_.Readable(Head, sizeof Links)) {
        engine_.Read(Head, Links, sizeof Links);
        ListHeadEmpty = Links[0] == Head && Links[1] == Head;
      }
    }
    Out.Key("signature");
    if (SignatureRead) {
      Out.String(std::string_view(Signature, sizeof Signature));
    } else {
      Out.Null();
    }
    Out.Key("list_head_empty");
    if (ListHeadEmpty) {
      Out.Bool(*ListHeadEmpty);
    } else {
      Out.Null();
    }
    Out.EndObject();
  }
  Out.EndArray();

  Out.Key("boot_script");
  Out.BeginArray();
  for (const BootScriptRecord& Entry : boot_script_) {
    Out.BeginObject();
    Out.Key("opcode");
    Out.String("io-write");
    Out.Field("width", Entry.width);
    Out.Field("address", Entry.address);
    Out.Field("count", Entry.count);
    Out.Field("value", Entry.value);
    Out.EndObject();
  }
  Out.EndArray();

  Out.Key("pci_saves");
  Out.BeginArray();
  for (const PciSaveRecord& Entry : pci_saves_) {
    Out.BeginObject();
    Out.Field("address", Entry.address);
    Out.Field("flags", Entry.flags);
    Out.Field("value", Entry.value);
    Out.EndObject();
  }
  Out.EndArray();
}

template void FirmwareCore::WriteGrantedPagesState(JsonTextWriter&) const;
template void FirmwareCore::WriteGrantedPagesState(JsonValueWriter&) const;
template void FirmwareCore::WriteLaterState(JsonTextWriter&);
template void FirmwareCore::WriteLaterState(JsonValueWriter&);

}  // namespace smmsim
