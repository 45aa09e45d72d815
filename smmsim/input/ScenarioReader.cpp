#include "smmsim/input/ScenarioReader.h"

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

namespace smmsim {

namespace {

using namespace strict_json;

// Where the scenario's relative paths start, and where notes about data
// that was given but not used go.
struct Source {
  std::filesystem::path Folder;
  std::vector<std::string>* Notes = nullptr;
};

// A data file's own refusal line, "FILE[:LINE]: expected ..., got ...".
[[noreturn]] void RefuseFile(const std::string& Path, const std::string& FileLine) {
  throw Refusal{Path + ": " + FileLine};
}

// --- Platform ------------------------------------------------------------------

PciFunction ReadPciFunction(const std::string& Text, const std::string& Path, const json& Shown) {
  const std::string What =
      "a PCI function \"bus:device:function\" (bus 0 to 255, device 0 to 31, function 0 to 7)";
  std::vector<std::string> Texts;
  for (size_t Start = 0; Texts.size() <= 3;) {
    size_t End = Text.find(':', Start);
    Texts.push_back(Text.substr(Start, End == std::string::npos ? End : End - Start));
    if (End == std::string::npos) break;
    Start = End + 1;
  }
  if (Texts.size() != 3) Refuse(Path, What, Describe(Shown));
  uint64_t Parts[3];
  for (int I = 0; I < 3; ++I) {
    if (ParseNumberText(Texts[I], true, Parts[I]) != NumberText::Ok)
      Refuse(Path, What, Describe(Shown));
  }
  if (Parts[0] > 255 || Parts[1] > 31 || Parts[2] > 7) Refuse(Path, What, Describe(Shown));
  return {static_cast<uint8_t>(Parts[0]), static_cast<uint8_t>(Parts[1]),
          static_cast<uint8_t>(Parts[2])};
}

void ReadPci(const Fields& F, const Source& From, PlatformConfig& Out) {
  if (const json* Lspci = F.Find("lspci")) {
    const std::string Path = F.PathOf("lspci");
    const std::string& File =
        StringAt(*Lspci, Path, "the path of a PCI dump in the form of `lspci -xxxx`");
    auto Dump = ReadLspciFile(ScenarioRelative(From.Folder, File));
    if (auto* Error = std::get_if<std::string>(&Dump)) RefuseFile(Path, *Error);
    Out.pci.dump = std::move(std::get<PciDump>(Dump));
  }
  if (const json* Absent = F.Find("absent")) {
    const std::string Path = F.PathOf("absent");
    const json& List = ArrayAt(*Absent, Path, "PCI functions", std::numeric_limits<size_t>::max());
    for (size_t I = 0; I < List.size(); ++I) {
      const std::string At = Element(Path, I);
      const std::string& Text = StringAt(List[I], At, "a PCI function \"bus:device:function\"");
      Out.pci.absent.push_back(ReadPciFunction(Text, At, List[I]));
    }
  }
  F.Bool("all_absent", Out.pci.all_absent);
  if (const json* Registers = F.Find("registers")) {
    const std::string Path = F.PathOf("registers");
    if (!Registers->is_object()) {
      Refuse(Path, "an object of PCI functions and their registers", Describe(*Registers));
    }
    for (const auto& Function : Registers->items()) {
      const std::string FunctionPath = Member(Path, Function.key());
      PciFunction Address = ReadPciFunction(Function.key(), FunctionPath, json(Function.key()));
      auto& Values = Out.pci.registers[Address];
      const std::string What = "a 32-bit register offset (a multiple of 4 from 0 to 0xFFC)";
      ForEachNumberedMember(Function.value(), FunctionPath, "register offsets and 32-bit values",
                            0xFFC, What,
                            [&](uint64_t Offset, const json& Value, const std::string& At) {
                              if (Offset % 4 != 0) Refuse(At, What, "offset " + Hex(Offset));
                              ReadWidth(Value, At, Values[static_cast<uint16_t>(Offset)]);
                            });
    }
  }
}

void ReadRtc(const Fields& F, PlatformConfig& Out) {
  if (const json* Registers = F.Find("registers")) {
    ForEachNumberedMember(*Registers, F.PathOf("registers"), "RTC register indexes and bytes",
                          RTC_INDEX_MASK, "an RTC register index (0 to 0x7F)",
                          [&](uint64_t Index, const json& Value, const std::string& At) {
                            ReadWidth(Value, At, Out.rtc.registers[static_cast<uint8_t>(Index)]);
                          });
  }
  if (const json* Bit = F.Find("index_bit7")) {
    Out.rtc.index_bit7 =
        static_cast<uint8_t>(ReadUnsigned(*Bit, F.PathOf("index_bit7"), 1, "0 or 1"));
  }
  if (const json* Polls = F.Find("uip_polls")) {
    const std::string What = "-1 (UIP never clears) or a count from 0 to 0xFFFFFFFF";
    if (Polls->is_number_integer() && !Polls->is_number_unsigned() && Polls->get<int64_t>() == -1) {
      Out.rtc.uip_polls = -1;
    } else {
      Out.rtc.uip_polls =
          static_cast<int64_t>(ReadUnsigned(*Polls, F.PathOf("uip_polls"), 0xFFFFFFFF, What));
    }
  }
}

// platform.pm: a key for each register of the board's PM block.
void ReadPm(const json& V, const std::string& Path, PlatformConfig& Out) {
  constexpr auto KEYS = [] {
    std::array<const char*, std::size(BOARD_PM_REGISTERS)> Keys{};
    for (size_t I = 0; I < Keys.size(); ++I) Keys[I] = BOARD_PM_REGISTERS[I].key;
    return Keys;
  }();
  Fields F(V, Path, KEYS);
  for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
    if (const json* Value = F.Find(Register.key)) {
      const uint64_t Max = (uint64_t{1} << Register.width) - 1;
      Register.set(Out, static_cast<uint32_t>(
                            ReadUnsigned(*Value, F.PathOf(Register.key), Max, WidthText(Max))));
    }
  }
}

void ReadPlatform(const json& V, const std::string& Path, const Source& From, PlatformConfig& Out) {
  Fields F(V, Path, {"lpc", "pmc", "pm", "ports", "private_config", "rtc", "cpuid", "pci"});
  if (const json* Lpc = F.Find("lpc")) {
    Fields G(*Lpc, F.PathOf("lpc"), {"device_id", "revision_id"});
    G.Width("device_id", Out.lpc.device_id);
    G.Width("revision_id", Out.lpc.revision_id);
  }
  if (const json* Pmc = F.Find("pmc")) {
    Fields G(*Pmc, F.PathOf("pmc"), {"vendor_id", "pm_base_register", "after_g3"});
    G.Width("vendor_id", Out.pmc.vendor_id);
    G.Width("pm_base_register", Out.pmc.pm_base_register);
    G.Width("after_g3", Out.pmc.after_g3);
  }
  if (const json* Pm = F.Find("pm")) ReadPm(*Pm, F.PathOf("pm"), Out);
  if (const json* Ports = F.Find("ports")) {
    ForEachNumberedMember(*Ports, F.PathOf("ports"), "ports and 16-bit values", 0xFFFF,
                          "a port (0 to 0xFFFF)",
                          [&](uint64_t Port, const json& Value, const std::string& At) {
                            ReadWidth(Value, At, Out.ports[static_cast<uint16_t>(Port)]);
                          });
  }
  if (const json* List = F.Find("private_config")) {
    const std::string ListPath = F.PathOf("private_config");
    ArrayAt(*List, ListPath, "private-config registers", std::numeric_limits<size_t>::max());
    for (size_t I = 0; I < List->size(); ++I) {
      Fields G((*List)[I], Element(ListPath, I), {"port_id", "offset", "value"});
      PrivateConfigRegister Register;
      G.Width("port_id", Register.port_id);
      G.Width("offset", Register.offset);
      G.Width("value", Register.value);
      Out.private_config.push_back(Register);
    }
  }
  if (const json* Rtc = F.Find("rtc")) {
    ReadRtc(Fields(*Rtc, F.PathOf("rtc"), {"registers", "index_bit7", "uip_polls"}), Out);
  }
  if (const json* Cpuid = F.Find("cpuid")) {
    Fields G(*Cpuid, F.PathOf("cpuid"), {"leaf1_eax", "leafb0_ebx", "leafb1_ebx"});
    G.Width("leaf1_eax", Out.cpuid.leaf1_eax);
    G.Width("leafb0_ebx", Out.cpuid.leafb0_ebx);
    G.Width("leafb1_ebx", Out.cpuid.leafb1_ebx);
  }
  if (const json* Pci = F.Find("pci")) {
    ReadPci(Fields(*Pci, F.PathOf("pci"), {"lspci", "absent", "all_absent", "registers"}), From,
            Out);
  }
}

// --- Firmware ------------------------------------------------------------------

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

  const json* Name = F.Find("name");
  if (Name == nullptr && FileName) {
    Variable.name = FileName->Name;
  } else if (Name == nullptr && File) {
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

  std::optional<DriverVariable> Known = FindDriverVariable(Variable.name);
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
      Unused.push_back(FileName);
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
    for (size_t I = 0; I < Hobs->size(); ++I)
      Out.hobs.push_back(ReadHob((*Hobs)[I], Element(ListPath, I)));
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

// --- Events --------------------------------------------------------------------

Event ReadEvent(const json& V, const std::string& Path) {
  static constexpr const char* KINDS = "sw_smi, power_button, sleep, sleep_raw";
  Fields F(V, Path, {"sw_smi", "power_button", "sleep", "sleep_raw", "comm_buffer"});
  Event E;
  const char* KindKey = nullptr;
  for (const char* Key : {"sw_smi", "power_button", "sleep", "sleep_raw"}) {
    if (F.Find(Key) == nullptr) continue;
    if (KindKey != nullptr)
      Refuse(F.PathOf(Key), std::string("only one of ") + KINDS, "a second one");
    KindKey = Key;
  }
  if (KindKey == nullptr) Refuse(Path, std::string("an event: one of ") + KINDS, "none of them");
  const json& Value = *F.Find(KindKey);
  const std::string At = F.PathOf(KindKey);
  const std::string SleepStates = "1, 3, 4 or 5";
  if (std::string(KindKey) == "sw_smi") {
    E.kind = Event::Kind::SwSmi;
    ReadWidth(Value, At, E.sw_value);
  } else if (std::string(KindKey) == "power_button") {
    E.kind = Event::Kind::PowerButton;
    if (!Value.is_boolean() || !Value.get<bool>()) Refuse(At, "true", Describe(Value));
  } else if (std::string(KindKey) == "sleep") {
    E.kind = Event::Kind::Sleep;
    E.sleep_state = ReadChoice(Value, At, {1, 3, 4, 5}, SleepStates);
  } else {
    E.kind = Event::Kind::SleepRaw;
    Fields G(Value, At, {"handle_of", "type"});
    const json* HandleOf = G.Find("handle_of");
    if (HandleOf == nullptr) Refuse(G.PathOf("handle_of"), SleepStates, "nothing");
    E.handle_of = ReadChoice(*HandleOf, G.PathOf("handle_of"), {1, 3, 4, 5}, SleepStates);
    E.type = E.handle_of;
    G.Width("type", E.type);
  }
  if (const json* Comm = F.Find("comm_buffer")) {
    if (!Comm->is_string() || Comm->get_ref<const std::string&>() != "smram") {
      Refuse(F.PathOf("comm_buffer"), "\"smram\"", Describe(*Comm));
    }
    E.hostile_comm_buffer = true;
  }
  return E;
}

// A port of the decoded PM block that is a byte of one of its registers is
// the register's: set through platform.pm, never through platform.ports. The
// board decides what it decodes, from the whole platform as read.
void RefusePmRegisterPorts(const json& Ports, const std::string& Path,
                           const PlatformConfig& Platform) {
  TraceLog Unused;
  const ChipsetModel Chipset(Platform, Unused);
  for (const auto& Item : Ports.items()) {
    const uint16_t Port = static_cast<uint16_t>(ReadKeyNumber(Item.key(), Path, 0xFFFF, "a port"));
    if (const BoardPmRegister* Register = Chipset.PmRegisterAt(Port, 8)) {
      Refuse(Member(Path, Item.key()),
             "a port that is none of the PM block's registers (they belong in platform.pm)",
             "a byte of " + std::string(Register->name) + " (PmBase " + Hex(Chipset.PmBase()) +
                 " + " + Hex(Register->offset) + "), which platform.pm." + Register->key + " sets");
    }
  }
}

// The cost table of the modelled SMI residency, in whole nanoseconds so that
// every number keeps the form of the rest of the file.
void ReadModel(const json& V, const std::string& Path, ResidencyModel& Model) {
  Fields F(V, Path, {"port_io_ns", "mmio_ns", "protocol_call_ns", "limit_us"});
  const std::string What = WidthText(0xFFFFFFFF);
  for (auto [Key, Out] :
       {std::pair{"port_io_ns", &Model.port_io_ns}, std::pair{"mmio_ns", &Model.mmio_ns},
        std::pair{"protocol_call_ns", &Model.protocol_call_ns},
        std::pair{"limit_us", &Model.limit_us}}) {
    if (const json* Value = F.Find(Key))
      *Out = ReadUnsigned(*Value, F.PathOf(Key), 0xFFFFFFFF, What);
  }
}

Scenario ReadTop(const json& V, const Source& From) {
  Scenario S;
  Fields F(V, "", {"platform", "firmware", "events", "model"});
  if (const json* Platform = F.Find("platform")) {
    ReadPlatform(*Platform, "platform", From, S.platform);
    const auto Ports = Platform->find("ports");
    if (Ports != Platform->end()) RefusePmRegisterPorts(*Ports, "platform.ports", S.platform);
  }
  if (const json* Model = F.Find("model")) ReadModel(*Model, "model", S.model);
  if (const json* Firmware = F.Find("firmware")) {
    ReadFirmware(*Firmware, "firmware", From, S.firmware);
  }
  if (const json* Events = F.Find("events")) {
    ArrayAt(*Events, "events", "events", MAX_EVENTS);
    for (size_t I = 0; I < Events->size(); ++I)
      S.events.push_back(ReadEvent((*Events)[I], Element("events", I)));
  }
  return S;
}

}  // namespace

std::variant<Scenario, std::string> ParseScenario(std::string_view Text,
                                                  const std::filesystem::path& Folder,
                                                  std::vector<std::string>* Notes) {
  auto Document = strict_json::Parse(Text);
  if (auto* Error = std::get_if<std::string>(&Document)) return *Error;
  return strict_json::Read<Scenario>(std::get<nlohmann::json>(Document),
                                     [&](const nlohmann::json& V) {
                                       return ReadTop(V, Source{Folder, Notes});
                                     });
}

namespace {

std::variant<Scenario, std::string> ReadDocument(const nlohmann::json& Document,
                                                 const std::filesystem::path& Folder,
                                                 std::vector<std::string>* Notes) {
  return strict_json::Read<Scenario>(Document, [&](const nlohmann::json& V) {
    return ReadTop(V, Source{Folder, Notes});
  });
}

// Sets each of Overrides in Document in turn, reading the scenario after each
// so that the first one that makes it wrong is the one named; the last read
// collects the notes. Document must read as it is.
std::variant<Scenario, std::string> ReadWithOverrides(nlohmann::json& Document,
                                                      const std::vector<KeyOverride>& Overrides,
                                                      const std::filesystem::path& Folder,
                                                      std::vector<std::string>* Notes) {
  if (Overrides.empty()) return ReadDocument(Document, Folder, Notes);
  std::variant<Scenario, std::string> Result;
  for (size_t I = 0; I < Overrides.size(); ++I) {
    const KeyOverride& Override = Overrides[I];
    try {
      ApplyKeyOverride(Document, Override);
    } catch (const strict_json::Refusal& Refused) {
      return Override.Origin + ": " + Refused.Line;
    }
    Result = ReadDocument(Document, Folder, I + 1 == Overrides.size() ? Notes : nullptr);
    if (auto* Error = std::get_if<std::string>(&Result)) return Override.Origin + ": " + *Error;
  }
  return Result;
}

}  // namespace

std::variant<Scenario, std::string> ParseScenarioWithOverrides(
    std::string_view Text, const std::vector<KeyOverride>& Overrides,
    const std::filesystem::path& Folder, std::vector<std::string>* Notes) {
  if (Overrides.empty()) return ParseScenario(Text, Folder, Notes);
  auto Made = ScenarioDocument::Make(Text, {}, Folder);
  if (auto* Refusal = std::get_if<std::string>(&Made)) return *Refusal;
  return std::get<ScenarioDocument>(Made).With(Overrides, Notes);
}

std::variant<ScenarioDocument, std::string> ScenarioDocument::Make(
    std::string_view Text, const std::vector<KeyOverride>& Common,
    const std::filesystem::path& Folder) {
  auto Parsed = strict_json::Parse(Text);
  if (auto* Error = std::get_if<std::string>(&Parsed)) return *Error;
  nlohmann::json& Document = std::get<nlohmann::json>(Parsed);
  // The scenario as the file has it must read before any key is set.
  auto Read = ReadDocument(Document, Folder, nullptr);
  if (auto* Error = std::get_if<std::string>(&Read)) return *Error;
  if (!Common.empty()) {
    Read = ReadWithOverrides(Document, Common, Folder, nullptr);
    if (auto* Error = std::get_if<std::string>(&Read)) return *Error;
  }
  return ScenarioDocument(std::move(Document), Folder);
}

std::variant<Scenario, std::string> ScenarioDocument::With(const std::vector<KeyOverride>& More,
                                                           std::vector<std::string>* Notes) const {
  if (More.empty()) return ReadDocument(Document, Folder, Notes);
  nlohmann::json Copy = Document;
  return ReadWithOverrides(Copy, More, Folder, Notes);
}

std::optional<std::string> ReadScenarioText(const std::string& FileName, std::string& Text) {
  const bool Stdin = FileName == "-";
  const std::string Name = Stdin ? "standard input" : FileName;
  std::error_code Ignored;
  if (!Stdin && std::filesystem::is_directory(FileName, Ignored)) {
    return FileName + ": expected a scenario file, got a directory";
  }
  std::ifstream File;
  if (!Stdin) {
    File.open(FileName, std::ios::binary);
    if (!File) return FileName + ": expected a readable scenario file, got " + std::strerror(errno);
  }
  std::istream& In = Stdin ? std::cin : File;
  Text.clear();
  char Chunk[1 << 16];
  while (In.read(Chunk, sizeof Chunk) || In.gcount() > 0) {
    Text.append(Chunk, static_cast<size_t>(In.gcount()));
    if (Text.size() > MAX_SCENARIO_FILE_BYTES) {
      return Name + ": expected a scenario file of at most " +
             std::to_string(MAX_SCENARIO_FILE_BYTES >> 20) + " MiB, got more";
    }
  }
  if (In.bad()) return Name + ": expected a readable scenario file, got a read error";
  return std::nullopt;
}

std::variant<Scenario, std::string> ReadScenarioFile(const std::string& FileName,
                                                     std::vector<std::string>* Notes) {
  std::string Text;
  if (auto Error = ReadScenarioText(FileName, Text)) return *Error;
  const bool Stdin = FileName == "-";
  const std::string Name = Stdin ? "standard input" : FileName;
  std::vector<std::string> Read;
  auto Result = ParseScenario(
      Text, Stdin ? std::filesystem::path() : std::filesystem::path(FileName).parent_path(),
      Notes ? &Read : nullptr);
  if (auto* Error = std::get_if<std::string>(&Result)) return Name + ": " + *Error;
  for (const std::string& Note : Read) Notes->push_back(Name + ": " + Note);
  return Result;
}

}  // namespace smmsim
