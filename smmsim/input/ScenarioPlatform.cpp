// The platform section of a scenario file: what the chipset, its ports, the
// RTC, CPUID and the PCI functions hold when the driver starts.
#include "smmsim/input/ScenarioSections.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "chipset/ChipsetRegisters.h"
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
    ForEachNumberedMember(
        *Registers, F.PathOf("registers"), "RTC register indexes and bytes", RTC_INDEX_MASK,
        "an RTC register index (0 to 0x7F)",
        [&](uint64_t Index, const json& Value, const std::string& At) {
          uint8_t& Byte = Out.rtc.registers[static_cast<uint8_t>(Index)];
          ReadWidth(Value, At, Byte);
          // UIP is the clock's own flag, which uip_polls
          // drives: a scenario that sets it here would
          // have it dropped without a word.
          if (Index == RTC_REGISTER_A.Index && (Byte & B_RTC_REGISTER_A_UIP) != 0) {
            Refuse(At,
                   "a byte without UIP (bit 7; set how long it reads set "
                   "with platform.rtc.uip_polls)",
                   Describe(Value));
          }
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

// platform.private_config: 32-bit registers, each at an offset that is a
// multiple of 4 (the board keeps whole registers; another offset would land
// on the register below it) and each given once, so that no entry silently
// overrides an earlier one.
void ReadPrivateConfig(const json& List, const std::string& Path, PlatformConfig& Out) {
  ArrayAt(List, Path, "private-config registers", std::numeric_limits<size_t>::max());
  std::map<std::pair<uint8_t, uint16_t>, size_t> Given;
  for (size_t I = 0; I < List.size(); ++I) {
    Fields G(List[I], Element(Path, I), {"port_id", "offset", "value"});
    PrivateConfigRegister Register;
    G.Width("port_id", Register.port_id);
    G.Width("offset", Register.offset);
    G.Width("value", Register.value);
    if (Register.offset % 4 != 0) {
      Refuse(G.PathOf("offset"), "a 32-bit register offset (a multiple of 4 from 0 to 0xFFFC)",
             Hex(Register.offset));
    }
    const auto [Earlier, Added] = Given.emplace(std::pair(Register.port_id, Register.offset), I);
    if (!Added) {
      Refuse(Element(Path, I), "each private-config register once",
             "port id " + Hex(Register.port_id) + " offset " + Hex(Register.offset) + " again (" +
                 Element(Path, Earlier->second) + " gives it)");
    }
    Out.private_config.push_back(Register);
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
      uint64_t Read = 0;
      if (!FitsUnsigned(*Value, Max, Read))
        Read = ReadUnsigned(*Value, F.PathOf(Register.key), Max, WidthText(Max));
      Register.set(Out, static_cast<uint32_t>(Read));
    }
  }
}

}  // namespace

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
  if (const json* List = F.Find("private_config"))
    ReadPrivateConfig(*List, F.PathOf("private_config"), Out);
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

void RefusePmRegisterPorts(const json& Ports, const std::string& Path,
                           const PlatformConfig& Platform) {
  // Where the PM block decodes comes from PCI configuration alone (the PMC's
  // vendor id and base register over the dump and the typed registers, and
  // absence): the model is built from that part of the platform only.
  PlatformConfig Decoding;
  Decoding.lpc = Platform.lpc;
  Decoding.pmc = Platform.pmc;
  Decoding.pci = Platform.pci;
  TraceLog Unused;
  const ChipsetModel Chipset(Decoding, Unused);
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

}  // namespace smmsim::scenario_sections
