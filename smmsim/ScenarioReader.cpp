#include "smmsim/ScenarioReader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/PhysicalMemory.h"
#include "sim/Trace.h"
#include "smmsim/GuidNames.h"
#include "smmsim/TextFields.h"

namespace smmsim {

namespace {

using nlohmann::json;

// Thrown inside the reader only; ParseScenario turns it into the error line.
struct Refusal {
  std::string Line;
};

[[noreturn]] void Refuse(const std::string& Path, const std::string& Expected,
                         const std::string& Got) {
  throw Refusal{(Path.empty() ? "$" : Path) + ": expected " + Expected + ", got " + Got};
}

constexpr size_t kMaxShown = 40;  // characters of a value or key quoted in the error line

// A short rendering of what the file holds at a place; never recursive, so a
// deeply nested value costs nothing to describe.
std::string Describe(const json& V) {
  switch (V.type()) {
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: {
      std::string Quoted = json(V.get_ref<const std::string&>()).dump(-1, ' ', true);
      if (Quoted.size() > kMaxShown) Quoted = Quoted.substr(0, kMaxShown) + "...\"";
      return Quoted;
    }
    default: return V.dump();
  }
}

std::string Member(const std::string& Path, const std::string& Key) {
  bool Plain = !Key.empty() && Key.size() <= kMaxShown;
  for (char C : Key) {
    Plain = Plain && (std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == ':');
  }
  if (Plain) return Path.empty() ? Key : Path + "." + Key;
  std::string Shown = json(Key).dump(-1, ' ', true, json::error_handler_t::replace);
  if (Shown.size() > kMaxShown) Shown = Shown.substr(0, kMaxShown) + "...\"";
  return (Path.empty() ? "$" : Path) + "[" + Shown + "]";
}

std::string Element(const std::string& Path, size_t Index) {
  return Path + "[" + std::to_string(Index) + "]";
}

// --- Numbers ------------------------------------------------------------------

enum class NumberText { Ok, Malformed, TooLarge };

// "0x" and hexadecimal digits, or (for object keys only) decimal digits.
NumberText ParseNumberText(const std::string& Text, bool AllowDecimal, uint64_t& Value) {
  Value = 0;
  bool IsHex = Text.size() > 2 && Text[0] == '0' && Text[1] == 'x';
  if (!IsHex && !AllowDecimal) return NumberText::Malformed;
  size_t Start = IsHex ? 2 : 0;
  if (Start == Text.size()) return NumberText::Malformed;
  uint64_t Base = IsHex ? 16 : 10;
  bool Overflow = false;
  for (size_t I = Start; I < Text.size(); ++I) {
    char C = Text[I];
    uint64_t Digit;
    if (C >= '0' && C <= '9') {
      Digit = static_cast<uint64_t>(C - '0');
    } else if (IsHex && C >= 'a' && C <= 'f') {
      Digit = static_cast<uint64_t>(C - 'a' + 10);
    } else if (IsHex && C >= 'A' && C <= 'F') {
      Digit = static_cast<uint64_t>(C - 'A' + 10);
    } else {
      return NumberText::Malformed;
    }
    if (Value > (std::numeric_limits<uint64_t>::max() - Digit) / Base) Overflow = true;
    Value = Value * Base + Digit;
  }
  return Overflow ? NumberText::TooLarge : NumberText::Ok;
}

// What a number of a given width is expected to be, in the error line.
std::string WidthText(uint64_t Max) {
  switch (Max) {
    case 0xFF: return "a byte (0 to 0xFF)";
    case 0xFFFF: return "a 16-bit value (0 to 0xFFFF)";
    case 0xFFFFFFFF: return "a 32-bit value (0 to 0xFFFFFFFF)";
    case std::numeric_limits<uint64_t>::max(): return "a 64-bit value";
    default: return "a number from 0 to " + Hex(Max);
  }
}

// A JSON integer or a "0x..." string, at most Max.
uint64_t ReadUnsigned(const json& V, const std::string& Path, uint64_t Max,
                      const std::string& What) {
  uint64_t Value = 0;
  if (V.is_number_unsigned()) {
    Value = V.get<uint64_t>();
  } else if (V.is_number_integer()) {
    Refuse(Path, What, Describe(V));  // negative
  } else if (V.is_string()) {
    switch (ParseNumberText(V.get_ref<const std::string&>(), false, Value)) {
      case NumberText::Malformed:
        Refuse(Path, What + " as an integer or a \"0x...\" hexadecimal string", Describe(V));
      case NumberText::TooLarge: Refuse(Path, What, Describe(V));
      case NumberText::Ok: break;
    }
  } else {
    Refuse(Path, What + " as an integer or a \"0x...\" string", Describe(V));
  }
  if (Value > Max) Refuse(Path, What, Describe(V));
  return Value;
}

// A number written as an object key: decimal digits or "0x...".
uint64_t ReadKeyNumber(const std::string& Key, const std::string& Path, uint64_t Max,
                       const std::string& What) {
  uint64_t Value = 0;
  NumberText Result = ParseNumberText(Key, true, Value);
  if (Result == NumberText::Malformed) {
    Refuse(Path, What + " as a decimal or \"0x...\" key", Describe(json(Key)));
  }
  if (Result == NumberText::TooLarge || Value > Max) Refuse(Path, What, Describe(json(Key)));
  return Value;
}

// An object keyed by numbers (decimal or "0x..."), each at most MaxKey:
// Each(Key, Value, Path) for every member.
template <class Visit>
void ForEachNumberedMember(const json& V, const std::string& Path, const std::string& OfWhat,
                           uint64_t MaxKey, const std::string& KeyWhat, Visit Each) {
  if (!V.is_object()) Refuse(Path, "an object of " + OfWhat, Describe(V));
  for (const auto& Item : V.items()) {
    const std::string At = Member(Path, Item.key());
    Each(ReadKeyNumber(Item.key(), At, MaxKey, KeyWhat), Item.value(), At);
  }
}

template <class T>
void ReadWidth(const json& V, const std::string& Path, T& Out) {
  constexpr uint64_t Max = std::numeric_limits<T>::max();
  Out = static_cast<T>(ReadUnsigned(V, Path, Max, WidthText(Max)));
}

bool ReadBool(const json& V, const std::string& Path) {
  if (!V.is_boolean()) Refuse(Path, "true or false", Describe(V));
  return V.get<bool>();
}

// One of a few small numbers, such as the sleep states.
uint32_t ReadChoice(const json& V, const std::string& Path, std::initializer_list<uint32_t> Choices,
                    const std::string& What) {
  uint64_t Value = ReadUnsigned(V, Path, std::numeric_limits<uint64_t>::max(), What);
  for (uint32_t Choice : Choices) {
    if (Value == Choice) return Choice;
  }
  Refuse(Path, What, Describe(V));
}

// --- Objects and arrays --------------------------------------------------------

// An object whose every key must be one of those given.
class Fields {
 public:
  Fields(const json& V, std::string Path, std::initializer_list<const char*> Keys)
      : Object(V), Path(std::move(Path)) {
    std::string Known;
    for (const char* Key : Keys) Known += std::string(Known.empty() ? "" : ", ") + Key;
    if (!V.is_object()) Refuse(this->Path, "an object with the keys " + Known, Describe(V));
    for (const auto& Item : V.items()) {
      bool Allowed = false;
      for (const char* Key : Keys) Allowed = Allowed || Item.key() == Key;
      if (!Allowed) Refuse(Member(this->Path, Item.key()), "one of " + Known, "an unknown key");
    }
  }

  const json* Find(const char* Key) const {
    auto It = Object.find(Key);
    return It == Object.end() ? nullptr : &*It;
  }

  std::string PathOf(const char* Key) const { return Member(Path, Key); }
  const std::string& Where() const { return Path; }

  template <class T>
  void Width(const char* Key, T& Out) const {
    if (const json* V = Find(Key)) ReadWidth(*V, PathOf(Key), Out);
  }

  template <class T>
  void Width(const char* Key, std::optional<T>& Out) const {
    if (const json* V = Find(Key)) ReadWidth(*V, PathOf(Key), Out.emplace());
  }

  void Bool(const char* Key, bool& Out) const {
    if (const json* V = Find(Key)) Out = ReadBool(*V, PathOf(Key));
  }

 private:
  const json& Object;
  std::string Path;
};

const json& ArrayAt(const json& V, const std::string& Path, const std::string& OfWhat,
                    size_t MaxItems) {
  if (!V.is_array()) Refuse(Path, "an array of " + OfWhat, Describe(V));
  if (V.size() > MaxItems) {
    Refuse(Path, "at most " + std::to_string(MaxItems) + " " + OfWhat, std::to_string(V.size()));
  }
  return V;
}

const std::string& StringAt(const json& V, const std::string& Path, const std::string& What) {
  if (!V.is_string()) Refuse(Path, What, Describe(V));
  return V.get_ref<const std::string&>();
}

// --- Platform ------------------------------------------------------------------

PciFunction ReadPciFunction(const std::string& Text, const std::string& Path, const json& Shown) {
  const std::string What =
      "a PCI function \"bus:device:function\" (bus 0 to 255, device 0 to 31, function 0 to 7)";
  std::vector<std::string> Texts;
  // Splits at the colons and gives up at a fourth part, so a long text is not cut up for nothing.
  // "0:31:0" gives three parts and goes on; "0:31" gives two and "0:1:2:3" four, and both are
  // refused below.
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
  // The ranges are checked before the casts, which would otherwise wrap: bus 256 would turn into
  // bus 0.
  if (Parts[0] > 255 || Parts[1] > 31 || Parts[2] > 7) Refuse(Path, What, Describe(Shown));
  return {static_cast<uint8_t>(Parts[0]), static_cast<uint8_t>(Parts[1]),
          static_cast<uint8_t>(Parts[2])};
}

void ReadPci(const Fields& F, PlatformConfig& Out) {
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
    ForEachNumberedMember(*Registers, F.PathOf("registers"), "RTC register indexes and bytes", 0x7F,
                          "an RTC register index (0 to 0x7F)",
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

void ReadPlatform(const json& V, const std::string& Path, PlatformConfig& Out) {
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
  if (const json* Pm = F.Find("pm")) {
    Fields G(*Pm, F.PathOf("pm"), {"pm1_sts", "pm1_en", "pm1_cnt", "smi_en", "gpe0_en"});
    G.Width("pm1_sts", Out.pm.pm1_sts);
    G.Width("pm1_en", Out.pm.pm1_en);
    G.Width("pm1_cnt", Out.pm.pm1_cnt);
    G.Width("smi_en", Out.pm.smi_en);
    G.Width("gpe0_en", Out.pm.gpe0_en);
  }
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
    ReadPci(Fields(*Pci, F.PathOf("pci"), {"absent", "all_absent", "registers"}), Out);
  }
}

// --- Firmware ------------------------------------------------------------------

struct NamedProtocol {
  const char* Name;
  Protocol Value;
};

constexpr NamedProtocol kProtocolNames[] = {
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
               std::to_string(kVariableStoreBytes) + " bytes in all)",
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

VariableConfig ReadVariable(const Fields& F, size_t& StoreLeft) {
  VariableConfig Variable;
  const json* Name = F.Find("name");
  if (Name == nullptr) Refuse(F.PathOf("name"), "the variable's name", "nothing");
  Variable.name = StringAt(*Name, F.PathOf("name"), "the variable's name, a string");
  bool Printable = !Variable.name.empty();
  for (char C : Variable.name) Printable = Printable && C >= 0x20 && C <= 0x7E;
  if (!Printable) Refuse(F.PathOf("name"), "a name of printable ASCII characters", Describe(*Name));

  std::optional<DriverVariable> Known = FindDriverVariable(Variable.name);
  if (const json* Guid = F.Find("guid")) {
    std::optional<EFI_GUID> Parsed = ParseGuid(
        StringAt(*Guid, F.PathOf("guid"), "a GUID \"XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX\""));
    if (!Parsed) {
      Refuse(F.PathOf("guid"), "a GUID \"XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX\"", Describe(*Guid));
    }
    Variable.guid = *Parsed;
  } else if (Known) {
    Variable.guid = Known->Guid;
  } else {
    Refuse(F.PathOf("guid"),
           "a GUID (the driver reads no variable named " + Describe(json(Variable.name)) + ")",
           "nothing");
  }

  const std::string Limit = "the variable store holds " + std::to_string(kVariableStoreBytes) +
                            " bytes in all, " + std::to_string(StoreLeft) + " of them free";
  if (const json* Hex = F.Find("hex")) {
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
          ReadUnsigned(*Regions, G.PathOf("regions"), kMaxSmramRegions,
                       "a number of regions from 0 to " + std::to_string(kMaxSmramRegions)));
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

// Builds the list from the enumeration itself, so the error text follows the services. This needs
// their values to run from 0 to SERVICE_COUNT - 1 without gaps.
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
  constexpr const char* kStrings = "SmmAllocatePool, AllocatePages, AllocatePages:zero";
  if (V.is_string()) {
    const std::string& Name = V.get_ref<const std::string&>();
    if (Name == "SmmAllocatePool") {
      Out.fail.push_back({Service::SmmAllocatePool, std::nullopt, EFI_OUT_OF_RESOURCES});
    } else if (Name == "AllocatePages") {
      Out.fail.push_back({Service::AllocatePages, std::nullopt, EFI_OUT_OF_RESOURCES});
    } else if (Name == "AllocatePages:zero") {
      Out.allocate_pages_zero = true;
    } else {
      Refuse(Path, std::string("one of ") + kStrings + ", or an object { call, nth, status }",
             Describe(V));
    }
    return;
  }
  if (!V.is_object()) {
    Refuse(Path, std::string("one of ") + kStrings + ", or an object { call, nth, status }",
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

void ReadFirmware(const json& V, const std::string& Path, FirmwareConfig& Out) {
  Fields F(V, Path,
           {"variables", "hobs", "hob_list", "absent_protocols", "fail", "lockbox_preinstalled"});
  if (const json* Variables = F.Find("variables")) {
    const std::string ListPath = F.PathOf("variables");
    ArrayAt(*Variables, ListPath, "variables", std::numeric_limits<size_t>::max());
    size_t StoreLeft = kVariableStoreBytes;
    std::set<std::pair<std::string, std::string>> Seen;
    for (size_t I = 0; I < Variables->size(); ++I) {
      const std::string At = Element(ListPath, I);
      Fields G((*Variables)[I], At, {"name", "guid", "size", "fill", "bytes", "hex"});
      VariableConfig Variable = ReadVariable(G, StoreLeft);
      if (!Seen.insert({Variable.name, GuidText(Variable.guid)}).second) {
        Refuse(G.PathOf("name"), "a variable not given before under the same GUID",
               Describe(json(Variable.name)) + " again");
      }
      Out.variables.push_back(std::move(Variable));
    }
  }
  if (const json* Hobs = F.Find("hobs")) {
    const std::string ListPath = F.PathOf("hobs");
    ArrayAt(*Hobs, ListPath, "HOBs", kMaxHobs);
    for (size_t I = 0; I < Hobs->size(); ++I)
      Out.hobs.push_back(ReadHob((*Hobs)[I], Element(ListPath, I)));
  }
  F.Bool("hob_list", Out.hob_list);
  if (const json* Absent = F.Find("absent_protocols")) {
    const std::string ListPath = F.PathOf("absent_protocols");
    std::string Known;
    for (const NamedProtocol& P : kProtocolNames)
      Known += std::string(Known.empty() ? "" : ", ") + P.Name;
    ArrayAt(*Absent, ListPath, "protocol names", std::numeric_limits<size_t>::max());
    for (size_t I = 0; I < Absent->size(); ++I) {
      const std::string At = Element(ListPath, I);
      const std::string& Name = StringAt((*Absent)[I], At, "one of " + Known);
      const NamedProtocol* Found = nullptr;
      for (const NamedProtocol& P : kProtocolNames) Found = Name == P.Name ? &P : Found;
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
  static constexpr const char* kKinds = "sw_smi, power_button, sleep, sleep_raw";
  Fields F(V, Path, {"sw_smi", "power_button", "sleep", "sleep_raw", "comm_buffer"});
  Event E;
  const char* KindKey = nullptr;
  for (const char* Key : {"sw_smi", "power_button", "sleep", "sleep_raw"}) {
    if (F.Find(Key) == nullptr) continue;
    if (KindKey != nullptr)
      Refuse(F.PathOf(Key), std::string("only one of ") + kKinds, "a second one");
    KindKey = Key;
  }
  if (KindKey == nullptr) Refuse(Path, std::string("an event: one of ") + kKinds, "none of them");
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

Scenario ReadTop(const json& V) {
  Scenario S;
  Fields F(V, "", {"platform", "firmware", "events"});
  if (const json* Platform = F.Find("platform")) ReadPlatform(*Platform, "platform", S.platform);
  if (const json* Firmware = F.Find("firmware")) ReadFirmware(*Firmware, "firmware", S.firmware);
  if (const json* Events = F.Find("events")) {
    ArrayAt(*Events, "events", "events", kMaxEvents);
    for (size_t I = 0; I < Events->size(); ++I)
      S.events.push_back(ReadEvent((*Events)[I], Element("events", I)));
  }
  return S;
}

// "line L, column C" of a byte position, for a file that is not JSON.
std::string Position(std::string_view Text, size_t Byte) {
  size_t Line = 1, Column = 1;
  for (size_t I = 0; I < Byte && I < Text.size(); ++I) {
    if (Text[I] == '\n') {
      ++Line;
      Column = 1;
    } else {
      ++Column;
    }
  }
  return "line " + std::to_string(Line) + ", column " + std::to_string(Column);
}

// The parser keeps the last of two equal keys; a key given twice is refused
// instead, so that an edit never silently loses to an older line below it.
// A scenario nests a few levels deep; far deeper input is refused before it
// costs anything.
class DuplicateKeyCheck {
  static constexpr size_t kMaxNesting = 32;

 public:
  bool operator()(int, json::parse_event_t Event, json& Parsed) {
    switch (Event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        std::string Path = ChildPath();
        if (Open.size() == kMaxNesting)
          Refuse(Path, "at most " + std::to_string(kMaxNesting) + " levels of nesting", "more");
        Open.push_back({Event == json::parse_event_t::object_start, std::move(Path), {}, {}, 0});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end: Open.pop_back(); break;
      case json::parse_event_t::key: {
        Frame& Object = Open.back();
        Object.Key = Parsed.get<std::string>();
        if (!Object.Keys.insert(Object.Key).second) {
          Refuse(Member(Object.Path, Object.Key), "each key once", "it twice");
        }
        break;
      }
      case json::parse_event_t::value: ChildPath(); break;
    }
    return true;
  }

 private:
  struct Frame {
    bool IsObject;
    std::string Path;
    std::set<std::string> Keys;
    std::string Key;
    size_t NextIndex;
  };

  // The path of the value that starts now, within what is open.
  std::string ChildPath() {
    if (Open.empty()) return "";
    Frame& Parent = Open.back();
    return Parent.IsObject ? Member(Parent.Path, Parent.Key)
                           : Element(Parent.Path, Parent.NextIndex++);
  }

  std::vector<Frame> Open;
};

}  // namespace

std::variant<Scenario, std::string> ParseScenario(std::string_view Text) {
  json Document;
  try {
    Document = json::parse(Text.begin(), Text.end(), DuplicateKeyCheck(), true,
                           /*ignore_comments=*/true);
  } catch (const Refusal& Refused) {
    return Refused.Line;
  } catch (const json::parse_error& Error) {
    // The library's message ends with what it read and what it wanted there.
    std::string What = Error.what();
    size_t Colon = What.find(": ", What.find("parse error"));
    std::string Detail = Colon == std::string::npos ? What : What.substr(Colon + 2);
    for (char& C : Detail) {
      if (C < 0x20 || C > 0x7E) C = '?';  // the line may quote the bad bytes themselves
    }
    return Position(Text, Error.byte == 0 ? 0 : Error.byte - 1) + ": expected JSON, got " + Detail;
  }
  try {
    return ReadTop(Document);
  } catch (const Refusal& Refused) {
    return Refused.Line;
  }
}

std::variant<Scenario, std::string> ReadScenarioFile(const std::string& FileName) {
  std::error_code Ignored;
  if (std::filesystem::is_directory(FileName, Ignored)) {
    return FileName + ": expected a scenario file, got a directory";
  }
  std::ifstream File(FileName, std::ios::binary);
  if (!File) return FileName + ": expected a readable scenario file, got " + std::strerror(errno);
  std::string Text;
  char Chunk[1 << 16];
  while (File.read(Chunk, sizeof Chunk) || File.gcount() > 0) {
    Text.append(Chunk, static_cast<size_t>(File.gcount()));
    if (Text.size() > kMaxScenarioFileBytes) {
      return FileName + ": expected a scenario file of at most " +
             std::to_string(kMaxScenarioFileBytes >> 20) + " MiB, got more";
    }
  }
  if (File.bad()) return FileName + ": expected a readable scenario file, got a read error";
  auto Result = ParseScenario(Text);
  if (auto* Error = std::get_if<std::string>(&Result)) return FileName + ": " + *Error;
  return Result;
}

}  // namespace smmsim
