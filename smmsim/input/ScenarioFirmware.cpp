// The firmware section of a scenario file: the variables (inline, from
// efivarfs files or folders of them), HOBs, absent protocols, injected faults.
#include "smmsim/input/ScenarioSections.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <set>
#include <utility>

#include "sim/BoardRegisters.h"
#include "sim/ChipsetModel.h"
#include "sim/Hex.h"
#include "sim/PhysicalMemory.h"
#include "sim/PrintableText.h"
#include "sim/Trace.h"
#include "smmsim/input/EfivarFile.h"
#include "smmsim/input/ScenarioFiles.h"
#include "smmsim/input/StrictJson.h"
#include "smmsim/printing/GuidNames.h"

namespace smmsim::scenario_sections {

using namespace strict_json;

namespace {

struct NamedProtocol {
  const char* Name;
  Protocol Value;
};

constexpr NamedProtocol PROTOCOL_NAMES[] = {
    {"smm-base2", Protocol::SmmBase2},     {"s3-save-state", Protocol::S3SaveState},
    {"pci-save", Protocol::PciSave},       {"power-button-dispatch", Protocol::PowerButtonDispatch},
    {"sx-dispatch", Protocol::SxDispatch}, {"sw-dispatch", Protocol::SwDispatch},
};

std::vector<uint8_t> ReadHex(const json& V, const std::string& Path, size_t MaxBytes) {
  const std::string& Text = StringAt(V, Path, "a string of hexadecimal byte pairs");
  if (Text.size() % 2 != 0) Refuse(Path, "an even number of hexadecimal digits", Describe(V));
  if (Text.size() / 2 > MaxBytes) {
    Refuse(Path,
           "at most " + std::to_string(MaxBytes) + " bytes (the variable store holds " +
               std::to_string(VARIABLE_STORE_BYTES) + " bytes in all)",
           std::to_string(Text.size() / 2) + " bytes");
  }
  std::vector<uint8_t> Bytes;
  Bytes.reserve(Text.size() / 2);
  for (size_t I = 0; I < Text.size(); I += 2) {
    uint64_t Byte = 0;
    if (ParseNumberText("0x" + Text.substr(I, 2), false, Byte) != NumberText::Ok) {
      Refuse(Path, "hexadecimal digits only", Describe(V));
    }
    Bytes.push_back(static_cast<uint8_t>(Byte));
  }
  return Bytes;
}

std::string StoreText(size_t StoreLeft) {
  return "the variable store holds " + std::to_string(VARIABLE_STORE_BYTES) + " bytes in all, " +
         std::to_string(StoreLeft) + " of them free";
}

// An efivarfs file whose data must fit in what the store has left.
EfivarFile ReadVariableFile(const std::filesystem::path& File, const std::string& Path,
                            size_t StoreLeft) {
  auto Read = ReadEfivarFile(File, StoreLeft, StoreText(StoreLeft));
  if (auto* Error = std::get_if<std::string>(&Read)) RefuseFile(Path, *Error);
  return std::move(std::get<EfivarFile>(Read));
}

// A variable's name and GUID, from the entry or else from its efivarfs file's
// name (FileName; FileShown when that is not NAME-GUID) or, for the GUID, from
// the driver's own variable of that name, which is returned.
std::optional<DriverVariable> ReadVariableId(const Fields& F,
                                             const std::optional<EfivarName>& FileName,
                                             bool FromFile, const std::string& FileShown,
                                             VariableConfig& Variable) {
  const json* Name = F.Find("name");
  if (Name == nullptr && FileName) {
    Variable.name = FileName->Name;
  } else if (Name == nullptr && FromFile) {
    Refuse(F.PathOf("name"),
           "the variable's name (the file name " + Describe(json(FileShown)) + " is not NAME-GUID)",
           "nothing");
  } else if (Name == nullptr) {
    Refuse(F.PathOf("name"), "the variable's name", "nothing");
  } else {
    Variable.name = StringAt(*Name, F.PathOf("name"), "the variable's name, a string");
    bool Printable = !Variable.name.empty();
    for (char C : Variable.name) Printable = Printable && IsPrintableAscii(C);
    if (!Printable) {
      Refuse(F.PathOf("name"), "a name of printable ASCII characters", Describe(*Name));
    }
  }

  const std::optional<DriverVariable> Known = FindDriverVariable(Variable.name);
  if (const json* Guid = F.Find("guid")) {
    std::optional<EFI_GUID> Parsed = ParseGuid(
        StringAt(*Guid, F.PathOf("guid"), "a GUID \"XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX\""));
    if (!Parsed) {
      Refuse(F.PathOf("guid"), "a GUID \"XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX\"", Describe(*Guid));
    }
    Variable.guid = *Parsed;
  } else if (FileName) {
    Variable.guid = FileName->Guid;
  } else if (Known) {
    Variable.guid = Known->Guid;
  } else {
    Refuse(F.PathOf("guid"),
           "a GUID (the driver reads no variable named " + Describe(json(Variable.name)) + ")",
           "nothing");
  }
  return Known;
}

VariableConfig ReadVariable(const Fields& F, const Source& From, size_t& StoreLeft) {
  VariableConfig Variable;
  // From an efivarfs file: its data and attributes, and the name and GUID
  // of its file name where the entry leaves them out.
  std::optional<EfivarFile> File;
  std::optional<EfivarName> FileName;
  std::string FileShown;
  if (const json* FileKey = F.Find("file")) {
    for (const char* Key : {"size", "fill", "hex"}) {
      if (F.Find(Key))
        Refuse(F.PathOf(Key), "either \"file\" or \"" + std::string(Key) + "\"", "both");
    }
    const std::filesystem::path Path = ScenarioRelative(
        From.Folder, StringAt(*FileKey, F.PathOf("file"), "the path of an efivarfs file"));
    File = ReadVariableFile(Path, F.PathOf("file"), StoreLeft);
    FileShown = Path.filename().string();
    FileName = ParseEfivarFileName(FileShown);
  }

  const std::optional<DriverVariable> Known =
      ReadVariableId(F, FileName, File.has_value(), FileShown, Variable);

  const std::string Limit = StoreText(StoreLeft);
  if (File) {
    Variable.data = std::move(File->Data);
    Variable.attributes = File->Attributes;
  } else if (const json* Hex = F.Find("hex")) {
    for (const char* Key : {"size", "fill"}) {
      if (F.Find(Key)) Refuse(F.PathOf(Key), "either \"hex\" or \"size\" and \"fill\"", "both");
    }
    Variable.data = ReadHex(*Hex, F.PathOf("hex"), StoreLeft);
  } else {
    uint64_t Size = Known ? Known->Size : 0;
    if (const json* SizeValue = F.Find("size")) {
      Size =
          ReadUnsigned(*SizeValue, F.PathOf("size"), StoreLeft,
                       "a size of at most " + std::to_string(StoreLeft) + " bytes (" + Limit + ")");
    } else if (Size > StoreLeft) {
      Refuse(F.PathOf("size"), "a size that fits (" + Limit + ")", "nothing");
    }
    uint8_t Fill = 0;
    F.Width("fill", Fill);
    Variable.data.assign(static_cast<size_t>(Size), Fill);
  }
  StoreLeft -= Variable.data.size();

  if (const json* Bytes = F.Find("bytes")) {
    if (Variable.data.empty() && Bytes->is_object() && !Bytes->empty()) {
      Refuse(Member(F.PathOf("bytes"), Bytes->begin().key()), "no offset (the variable is empty)",
             Describe(json(Bytes->begin().key())));
    }
    const size_t Size = Variable.data.size();
    ForEachNumberedMember(*Bytes, F.PathOf("bytes"), "offsets and bytes", Size == 0 ? 0 : Size - 1,
                          "an offset below the variable's size (" + std::to_string(Size) + ")",
                          [&](uint64_t Offset, const json& Value, const std::string& At) {
                            ReadWidth(Value, At, Variable.data[static_cast<size_t>(Offset)]);
                          });
  }
  return Variable;
}

HobConfig ReadHob(const json& V, const std::string& Path) {
  Fields F(V, Path, {"resource", "smram", "other"});
  if (V.size() != 1)
    Refuse(Path, "exactly one of resource, smram, other", std::to_string(V.size()) + " keys");
  HobConfig Hob;
  if (const json* Resource = F.Find("resource")) {
    Fields G(*Resource, F.PathOf("resource"), {"type", "start", "length"});
    Hob.kind = HobConfig::Kind::Resource;
    G.Width("type", Hob.resource_type);
    G.Width("start", Hob.start);
    G.Width("length", Hob.length);
  } else if (const json* Smram = F.Find("smram")) {
    Fields G(*Smram, F.PathOf("smram"), {"regions", "count", "size"});
    Hob.kind = HobConfig::Kind::Smram;
    if (const json* Regions = G.Find("regions")) {
      Hob.regions = static_cast<uint32_t>(
          ReadUnsigned(*Regions, G.PathOf("regions"), MAX_SMRAM_REGIONS,
                       "a number of regions from 0 to " + std::to_string(MAX_SMRAM_REGIONS)));
    }
    if (const json* Count = G.Find("count")) {
      uint32_t Stored = 0;
      ReadWidth(*Count, G.PathOf("count"), Stored);
      Hob.count = Stored;
    }
    if (const json* Size = G.Find("size")) {
      Hob.region_size = ReadUnsigned(*Size, G.PathOf("size"), SMRAM_REGION_SIZE,
                                     "a region size from 0 to " + Hex(SMRAM_REGION_SIZE));
    }
  } else {
    Fields G(*F.Find("other"), F.PathOf("other"), {"type", "length"});
    Hob.kind = HobConfig::Kind::Other;
    G.Width("type", Hob.other_type);
    G.Width("length", Hob.other_length);
  }
  return Hob;
}

std::string FallibleCallNames() {
  std::string Known;
  for (size_t I = 0; I < SERVICE_COUNT; ++I) {
    Known += std::string(Known.empty() ? "" : ", ") + ServiceName(static_cast<Service>(I));
  }
  return Known;
}

// A string names a service whose every call fails, or "AllocatePages:zero";
// an object names the call, which of its calls (nth) and the status.
void ReadFault(const json& V, const std::string& Path, FirmwareConfig& Out) {
  constexpr const char* STRINGS = "SmmAllocatePool, AllocatePages, AllocatePages:zero";
  if (V.is_string()) {
    const std::string& Name = V.get_ref<const std::string&>();
    if (Name == "SmmAllocatePool") {
      Out.fail.push_back({Service::SmmAllocatePool, std::nullopt, EFI_OUT_OF_RESOURCES});
    } else if (Name == "AllocatePages") {
      Out.fail.push_back({Service::AllocatePages, std::nullopt, EFI_OUT_OF_RESOURCES});
    } else if (Name == "AllocatePages:zero") {
      Out.allocate_pages_zero = true;
    } else {
      Refuse(Path, std::string("one of ") + STRINGS + ", or an object { call, nth, status }",
             Describe(V));
    }
    return;
  }
  if (!V.is_object()) {
    Refuse(Path, std::string("one of ") + STRINGS + ", or an object { call, nth, status }",
           Describe(V));
  }
  Fields F(V, Path, {"call", "nth", "status"});
  const json* Call = F.Find("call");
  const std::string Calls = "the name of a service the driver calls: " + FallibleCallNames();
  if (Call == nullptr) Refuse(F.PathOf("call"), Calls, "nothing");
  const std::optional<Service> Which = ServiceNamed(StringAt(*Call, F.PathOf("call"), Calls));
  if (!Which) Refuse(F.PathOf("call"), Calls, Describe(*Call));
  CallFault Fault;
  Fault.call = *Which;
  if (const json* Nth = F.Find("nth")) {
    Fault.nth = ReadUnsigned(*Nth, F.PathOf("nth"), std::numeric_limits<uint64_t>::max(),
                             "a call number of at least 1");
    if (*Fault.nth == 0) Refuse(F.PathOf("nth"), "a call number of at least 1", Describe(*Nth));
  }
  if (const json* Status = F.Find("status")) {
    const std::string What = "an EFI error status name such as \"EFI_DEVICE_ERROR\"";
    const std::string& Name = StringAt(*Status, F.PathOf("status"), What);
    const std::optional<EFI_STATUS> Named = StatusNamed(Name);
    if (!Named) Refuse(F.PathOf("status"), What, Describe(*Status));
    if (!EFI_ERROR(*Named)) {
      Refuse(F.PathOf("status"), What + " (success and warnings are not failures)",
             Describe(*Status));
    }
    Fault.status = *Named;
  }
  Out.fail.push_back(Fault);
}

// The folder's files of the variables the driver reads, but for those the
// list gives already; the other files are noted as unused.
void ReadVariableFolder(const json& V, const std::string& Path, const Source& From,
                        std::set<std::pair<std::string, std::string>>& Seen, size_t& StoreLeft,
                        FirmwareConfig& Out) {
  constexpr size_t SHOWN_UNUSED = 20;
  const std::string& Folder = StringAt(V, Path, "the path of a folder of efivarfs files");
  auto Listed = ListVariableFolder(ScenarioRelative(From.Folder, Folder));
  if (auto* Error = std::get_if<std::string>(&Listed)) RefuseFile(Path, *Error);
  std::vector<std::string> Unused;
  for (const std::filesystem::path& File : std::get<std::vector<std::filesystem::path>>(Listed)) {
    const std::string FileName = File.filename().string();
    const std::optional<EfivarName> Name = ParseEfivarFileName(FileName);
    const std::optional<DriverVariable> Known =
        Name ? FindDriverVariable(Name->Name) : std::nullopt;
    if (!Known || GuidText(Known->Guid) != GuidText(Name->Guid)) {
      std::error_code Ignored;
      if (std::filesystem::is_regular_file(File, Ignored)) Unused.push_back(FileName);
      continue;
    }
    if (Seen.count({Name->Name, GuidText(Name->Guid)}) != 0) continue;  // the list's entry wins
    EfivarFile Read = ReadVariableFile(File, Path, StoreLeft);
    StoreLeft -= Read.Data.size();
    Out.variables.push_back({Name->Name, Name->Guid, std::move(Read.Data), Read.Attributes});
  }
  if (Unused.empty() || From.Notes == nullptr) return;
  std::string Note = Path + ": not read by the driver, not loaded: ";
  for (size_t I = 0; I < Unused.size() && I < SHOWN_UNUSED; ++I) {
    for (char& C : Unused[I]) C = PrintableOrQuestionMark(C);
    Note += (I == 0 ? "" : ", ") + Unused[I];
  }
  if (Unused.size() > SHOWN_UNUSED) {
    Note += " and " + std::to_string(Unused.size() - SHOWN_UNUSED) + " more";
  }
  From.Notes->push_back(Note);
}

}  // namespace

void ReadFirmware(const json& V, const std::string& Path, const Source& From, FirmwareConfig& Out) {
  Fields F(V, Path,
           {"variables", "variables_dir", "hobs", "hob_list", "absent_protocols", "fail",
            "lockbox_preinstalled"});
  size_t StoreLeft = VARIABLE_STORE_BYTES;
  std::set<std::pair<std::string, std::string>> Seen;
  if (const json* Variables = F.Find("variables")) {
    const std::string ListPath = F.PathOf("variables");
    ArrayAt(*Variables, ListPath, "variables", std::numeric_limits<size_t>::max());
    for (size_t I = 0; I < Variables->size(); ++I) {
      const std::string At = Element(ListPath, I);
      Fields G((*Variables)[I], At, {"name", "guid", "size", "fill", "bytes", "hex", "file"});
      VariableConfig Variable = ReadVariable(G, From, StoreLeft);
      if (!Seen.insert({Variable.name, GuidText(Variable.guid)}).second) {
        Refuse(G.PathOf("name"), "a variable not given before under the same GUID",
               Describe(json(Variable.name)) + " again");
      }
      Out.variables.push_back(std::move(Variable));
    }
  }
  if (const json* Folder = F.Find("variables_dir")) {
    ReadVariableFolder(*Folder, F.PathOf("variables_dir"), From, Seen, StoreLeft, Out);
  }
  if (const json* Hobs = F.Find("hobs")) {
    const std::string ListPath = F.PathOf("hobs");
    ArrayAt(*Hobs, ListPath, "HOBs", MAX_HOBS);
    uint64_t Regions = 0;
    for (size_t I = 0; I < Hobs->size(); ++I) {
      Out.hobs.push_back(ReadHob((*Hobs)[I], Element(ListPath, I)));
      if (Out.hobs.back().kind == HobConfig::Kind::Smram) Regions += Out.hobs.back().regions;
      if (Regions > MAX_SMRAM_REGIONS_IN_ALL) {
        Refuse(Element(ListPath, I) + ".smram.regions",
               "at most " + std::to_string(MAX_SMRAM_REGIONS_IN_ALL) +
                   " SMRAM regions in all the HOBs",
               std::to_string(Regions) + " by this one");
      }
    }
  }
  F.Bool("hob_list", Out.hob_list);
  if (const json* Absent = F.Find("absent_protocols")) {
    const std::string ListPath = F.PathOf("absent_protocols");
    std::string Known;
    for (const NamedProtocol& P : PROTOCOL_NAMES)
      Known += std::string(Known.empty() ? "" : ", ") + P.Name;
    ArrayAt(*Absent, ListPath, "protocol names", std::numeric_limits<size_t>::max());
    for (size_t I = 0; I < Absent->size(); ++I) {
      const std::string At = Element(ListPath, I);
      const std::string& Name = StringAt((*Absent)[I], At, "one of " + Known);
      const NamedProtocol* Found = nullptr;
      for (const NamedProtocol& P : PROTOCOL_NAMES) Found = Name == P.Name ? &P : Found;
      if (Found == nullptr) Refuse(At, "one of " + Known, Describe((*Absent)[I]));
      Out.absent_protocols.push_back(Found->Value);
    }
  }
  if (const json* Fail = F.Find("fail")) {
    const std::string ListPath = F.PathOf("fail");
    ArrayAt(*Fail, ListPath, "faults", std::numeric_limits<size_t>::max());
    for (size_t I = 0; I < Fail->size(); ++I) ReadFault((*Fail)[I], Element(ListPath, I), Out);
  }
  F.Bool("lockbox_preinstalled", Out.lockbox_preinstalled);
}

}  // namespace smmsim::scenario_sections
