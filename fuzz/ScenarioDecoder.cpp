#include "fuzz/ScenarioDecoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "chipset/ChipsetRegisters.h"
#include "fuzz/FuzzBases.h"
#include "sim/BoardRegisters.h"
#include "sim/Hex.h"
#include "sim/Service.h"
#include "sim/Trace.h"
#include "smmsim/input/ScenarioReader.h"

namespace smmfuzz {
namespace {

using nlohmann::ordered_json;
using smmsim::BOARD_PM_REGISTERS;
using smmsim::BoardPmRegister;

// A number as a scenario writes it: an integer or a "0x..." or decimal string.
uint64_t NumberOf(const ordered_json& Value, uint64_t Otherwise) {
  // A negative or fractional number, a string that stoull rejects and any other JSON type all give
  // Otherwise. "0x64" loses its prefix and is read in base 16 as 100.
  if (Value.is_number_unsigned()) return Value.get<uint64_t>();
  if (Value.is_string()) {
    try {
      const std::string& Text = Value.get_ref<const std::string&>();
      const bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
      return std::stoull(IsHex ? Text.substr(2) : Text, nullptr, IsHex ? 16 : 10);
    } catch (...) {
    }
  }
  return Otherwise;
}

// The number a key spells ("100", "0x64"), so that a key set again replaces
// the base's spelling instead of becoming a second spelling of one key.
bool SameNumber(const std::string& Key, uint64_t Value) {
  try {
    const bool IsHex = Key.size() > 2 && Key[0] == '0' && (Key[1] == 'x' || Key[1] == 'X');
    return std::stoull(IsHex ? Key.substr(2) : Key, nullptr, IsHex ? 16 : 10) == Value;
  } catch (...) {
    return false;
  }
}

void SetNumberKey(ordered_json& Object, uint64_t Key, ordered_json Value) {
  if (!Object.is_object()) {
    Object = ordered_json::object();
  }
  for (auto It = Object.begin(); It != Object.end();) {
    It = SameNumber(It.key(), Key) ? Object.erase(It) : std::next(It);
  }
  Object[smmsim::Hex(Key)] = std::move(Value);
}

// Looking a key up makes it (null); a key nothing was given for is left out.
void DropEmpty(ordered_json& Value) {
  if (!Value.is_object()) {
    return;
  }
  for (auto It = Value.begin(); It != Value.end();) {
    // Children are cleaned before their parent is tested, but an object emptied this way stays as
    // {}, since only null is erased. Arrays are not entered.
    DropEmpty(*It);
    It = It->is_null() ? Value.erase(It) : std::next(It);
  }
}

// A number field of an object, 0 when left out.
uint64_t NumberField(const ordered_json& Object, const char* Key) {
  return Object.contains(Key) ? NumberOf(Object[Key], 0) : 0;
}

// The reference is good only until a key is added to Parent: ordered_json keeps an object's
// members in a vector, which may move when it grows.
ordered_json& Array(ordered_json& Parent, const char* Key) {
  ordered_json& Child = Parent[Key];
  if (!Child.is_array()) {
    Child = ordered_json::array();
  }
  return Child;
}

// The device ids the driver recognises, and a few it does not.
constexpr uint16_t DEVICE_IDS[] = {0xA2D1, 0xA2C4, 0xA2D4, 0xA2CE, 0xA1C1, 0x0000, 0xFFFF};
// The bases around the top of the port space: 0xFF00 is the last whose
// block fits below port 0x10000, 0xFF04 and up are handled as no block.
constexpr uint16_t PM_BASE_REGISTERS[] = {0x1801, 0x1800, 0x0001, 0x0000, 0xFF01,
                                          0xFF00, 0xFF04, 0xFF61, 0xFFFD, 0xFFFF};
constexpr const char* VARIABLE_NAMES[] = {"ServerSetup",
                                          "Setup",
                                          "SocketCommonRcConfig",
                                          "SocketIioConfig",
                                          "SocketMpLinkConfig",
                                          "SocketMemoryConfig",
                                          "SocketPowerManagementConfig",
                                          "SocketProcessorCoreConfig",
                                          "PchRcConfiguration",
                                          "MeRcConfiguration"};
// Parallel to VARIABLE_NAMES by index, so the two arrays must be changed together; 0 gives
// AddVariable no particular size to aim at.
constexpr size_t VARIABLE_SIZES[] = {611, 4921, 15, 0, 0, 0, 0, 0, 0, 0};
constexpr const char* PROTOCOLS[] = {"smm-base2",   "s3-save-state",
                                     "pci-save",    "power-button-dispatch",
                                     "sx-dispatch", "sw-dispatch"};
constexpr uint8_t SLEEP_STATES[] = {1, 3, 4, 5};

class Decoder {
 public:
  // The provider keeps the pointer and makes no copy, so Data must outlive the decoder.
  Decoder(const uint8_t* Data, size_t Size) : in_(Data, Size) {}

  std::string Decode() {
    const size_t Base = in_.ConsumeIntegral<uint8_t>() % BaseCount();
    scenario_ = Base == 0 ? ordered_json::object()
                          : ordered_json::parse(BaseText(Base - 1), nullptr, true, true);
    CountBase();
    while (in_.remaining_bytes() > 0) {
      Edit();
    }
    DecodeIoBlockPort();
    LimitSlowClockEvents();
    DropEmpty(scenario_);
    return scenario_.dump(2);
  }

 private:
  ordered_json& Platform() { return scenario_["platform"]; }
  ordered_json& Firmware() { return scenario_["firmware"]; }

  uint16_t PmBase() {
    ordered_json& Pmc = Platform()["pmc"];
    const uint16_t Raw = static_cast<uint16_t>(
        Pmc.contains("pm_base_register") ? NumberOf(Pmc["pm_base_register"], 0x1801) : 0x1801);
    // The two low bits are dropped, so register value 0x1801 gives base 0x1800.
    return static_cast<uint16_t>(Raw & 0xFFFC);
  }

  // Whether a port is a byte of one of the five PM registers of a decoded block
  // (refused in platform.ports; the driver's reads there reach the block).
  bool InPmRegister(uint32_t Port) {
    const uint32_t Base = PmBase();
    for (const BoardPmRegister& Register : BOARD_PM_REGISTERS) {
      if (Port >= Base + Register.offset && Port < Base + Register.offset + Register.width / 8) {
        return true;
      }
    }
    return false;
  }

  // What the base already holds, so that edits stay within the limits.
  void CountBase() {
    for (const auto& Variable : Firmware()["variables"]) {
      // An explicit size is preferred; otherwise hex text counts two digits to a byte, so "A1B2"
      // adds 2. A variable with neither is counted as 4921 bytes, the largest entry in
      // VARIABLE_SIZES.
      variable_bytes_ += Variable.contains("size") ? NumberOf(Variable["size"], 0)
                         : Variable.contains("hex")
                             ? Variable["hex"].get_ref<const std::string&>().size() / 2
                             : 4921;
      names_.insert(Variable["name"].get<std::string>());
    }
  }

  uint64_t Pick(std::initializer_list<uint64_t> Choices) {
    // Choices must not be empty, or size() - 1 would wrap round to a huge index.
    return *(Choices.begin() + in_.ConsumeIntegralInRange<size_t>(0, Choices.size() - 1));
  }

  void Edit() {
    const int Kind = in_.ConsumeIntegralInRange(0, 17);
    if (Kind <= 9) return EditPlatform(Kind);
    switch (Kind) {
      case 10: AddVariable(); break;
      case 11: AddHob(); break;
      case 12: Firmware()["hob_list"] = in_.ConsumeBool(); break;
      case 13:
        Array(Firmware(), "absent_protocols")
            .push_back(PROTOCOLS[in_.ConsumeIntegralInRange<size_t>(0, std::size(PROTOCOLS) - 1)]);
        break;
      case 14: AddFault(); break;
      case 15: Firmware()["lockbox_preinstalled"] = in_.ConsumeBool(); break;
      default: AddEvent(); break;
    }
  }

  // Edits 0 to 9 of Edit, each on one part of the platform section: the LPC
  // ids, the PMC's vendor, PM base and after-G3 byte, a PM register, a port,
  // a private configuration register, the RTC, a CPUID leaf, PCI. Over 80
  // lines as one flat switch of ten independent cases, kept in one place
  // because the case numbers are what a saved fuzz input's bytes select:
  // renumbering them would change what every saved input means.
  void EditPlatform(int Kind) {
    switch (Kind) {
      case 0:
        Platform()["lpc"]["device_id"] =
            in_.ConsumeBool()
                ? DEVICE_IDS[in_.ConsumeIntegralInRange<size_t>(0, std::size(DEVICE_IDS) - 1)]
                : in_.ConsumeIntegral<uint16_t>();
        Platform()["lpc"]["revision_id"] = in_.ConsumeIntegral<uint8_t>();
        break;
      case 1:
        Platform()["pmc"]["vendor_id"] =
            in_.ConsumeBool() ? 0xFFFF : in_.ConsumeIntegral<uint16_t>();
        break;
      case 2:
        Platform()["pmc"]["pm_base_register"] =
            in_.ConsumeBool() ? PM_BASE_REGISTERS[in_.ConsumeIntegralInRange<size_t>(
                                    0, std::size(PM_BASE_REGISTERS) - 1)]
                              : in_.ConsumeIntegral<uint16_t>();
        Platform().erase("ports");  // a port may now lie on a PM register
        break;
      case 3: Platform()["pmc"]["after_g3"] = in_.ConsumeIntegral<uint8_t>(); break;
      case 4: {
        const BoardPmRegister& Register = BOARD_PM_REGISTERS[in_.ConsumeIntegralInRange<size_t>(
            0, std::size(BOARD_PM_REGISTERS) - 1)];
        Platform()["pm"][Register.key] = Register.width == 16
                                             ? uint64_t{in_.ConsumeIntegral<uint16_t>()}
                                             : uint64_t{in_.ConsumeIntegral<uint32_t>()};
        break;
      }
      case 5: {
        const uint16_t Port = in_.ConsumeBool()
                                  ? static_cast<uint16_t>(PmBase() + in_.ConsumeIntegral<uint8_t>())
                                  : in_.ConsumeIntegral<uint16_t>();
        if (!InPmRegister(Port)) {
          SetNumberKey(Platform()["ports"], Port, in_.ConsumeIntegral<uint16_t>());
        }
        break;
      }
      case 6: {
        // Whole 32-bit registers, each given once (the reader refuses others).
        const bool IoBlock = in_.ConsumeBool();
        const uint64_t PortId = IoBlock ? PID_IO_BLOCK_BASE : in_.ConsumeIntegral<uint8_t>();
        const uint64_t Offset =
            IoBlock ? R_PCR_IO_BLOCK_BASE.Offset : in_.ConsumeIntegral<uint16_t>() & ~uint64_t{3};
        const uint32_t Value = in_.ConsumeIntegral<uint32_t>();
        ordered_json& List = Array(Platform(), "private_config");
        ordered_json* Same = nullptr;
        for (ordered_json& Register : List) {
          if (NumberField(Register, "port_id") == PortId &&
              NumberField(Register, "offset") == Offset)
            Same = &Register;
        }
        if (Same != nullptr) {
          (*Same)["value"] = Value;
        } else if (List.size() < 64) {
          List.push_back({{"port_id", PortId}, {"offset", Offset}, {"value", Value}});
        }
        break;
      }
      case 7: {
        ordered_json& Rtc = Platform()["rtc"];
        switch (in_.ConsumeIntegralInRange(0, 2)) {
          case 0: {
            const int Index = in_.ConsumeIntegralInRange(0, 0x7F);
            uint8_t Byte = in_.ConsumeIntegral<uint8_t>();
            // Register A's UIP is driven by uip_polls; the reader refuses it here.
            if (Index == RTC_REGISTER_A.Index) Byte &= ~B_RTC_REGISTER_A_UIP;
            SetNumberKey(Rtc["registers"], Index, Byte);
            break;
          }
          case 1: Rtc["index_bit7"] = in_.ConsumeIntegralInRange(0, 1); break;
          default:
            Rtc["uip_polls"] =
                in_.ConsumeBool() ? int64_t{-1}
                                  : static_cast<int64_t>(Pick({0, 1, 2, 49999, 50000, 0xFFFFFFFF}));
            break;
        }
        break;
      }
      case 8: {
        static constexpr const char* Leaves[] = {"leaf1_eax", "leafb0_ebx", "leafb1_ebx"};
        Platform()["cpuid"][Leaves[in_.ConsumeIntegralInRange(0, 2)]] =
            in_.ConsumeIntegral<uint32_t>();
        break;
      }
      case 9: {
        char Function[16];
        std::snprintf(Function, sizeof Function, "%u:%u:%u",
                      in_.ConsumeBool() ? 0u : in_.ConsumeIntegral<uint8_t>(),
                      in_.ConsumeIntegralInRange(0u, 31u), in_.ConsumeIntegralInRange(0u, 7u));
        ordered_json& Pci = Platform()["pci"];
        switch (in_.ConsumeIntegralInRange(0, 2)) {
          case 0:
            if (Array(Pci, "absent").size() < 64) Pci["absent"].push_back(Function);
            break;
          case 1: Pci["all_absent"] = in_.ConsumeBool(); break;
          default: {
            ordered_json& Registers = Pci["registers"];
            if (!Registers.is_object()) Registers = ordered_json::object();
            if (Registers.size() < 64 || Registers.contains(Function)) {
              SetNumberKey(Registers[Function], in_.ConsumeIntegralInRange(0, 0x3FF) * 4,
                           in_.ConsumeIntegral<uint32_t>());
            }
            break;
          }
        }
        break;
      }
    }
  }

  void AddVariable() {
    ordered_json Variable;
    // The range includes its upper end, so a draw of 10, one past the last known name, asks for a
    // made-up name. Its suffix is the number of names so far: with two present it is "Fuzz2".
    const size_t Known = in_.ConsumeIntegralInRange<size_t>(0, std::size(VARIABLE_NAMES));
    std::string Name = Known < std::size(VARIABLE_NAMES) ? VARIABLE_NAMES[Known]
                                                         : "Fuzz" + std::to_string(names_.size());
    if (names_.count(Name)) {
      return;  // a name once per GUID
    }
    Variable["name"] = Name;
    if (Known == std::size(VARIABLE_NAMES)) {
      // This is the UEFI global variable GUID; the known names are written without a guid.
      Variable["guid"] = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
    }
    const size_t Expected = Known < std::size(VARIABLE_SIZES) ? VARIABLE_SIZES[Known] : 0;
    // These sizes sit on and around the expected one: for "Setup" they are 4921, 4922, 4920, 0, 1
    // and 64. The test on Expected keeps 0 - 1 from wrapping.
    size_t Size = Pick({Expected, Expected + 1, Expected > 0 ? Expected - 1 : 0, 0, 1, 64});
    if (in_.ConsumeBool()) Size = in_.ConsumeIntegralInRange<size_t>(0, 8192);
    // The check comes before the total and the name set change, so a refused variable uses up
    // neither space nor its name.
    if (variable_bytes_ + Size > smmsim::VARIABLE_STORE_BYTES) {
      return;
    }
    variable_bytes_ += Size;
    names_.insert(Name);
    Variable["size"] = Size;
    Variable["fill"] = in_.ConsumeIntegral<uint8_t>();
    ordered_json Bytes = ordered_json::object();
    // An empty variable has no byte to set, and Size - 1 would wrap, so the loop also requires
    // Size > 0.
    for (int Count = in_.ConsumeIntegralInRange(0, 4); Count > 0 && Size > 0; --Count) {
      SetNumberKey(Bytes, in_.ConsumeIntegralInRange<size_t>(0, Size - 1),
                   in_.ConsumeIntegral<uint8_t>());
    }
    Variable["bytes"] = Bytes;
    Array(Firmware(), "variables").push_back(Variable);
  }

  void AddHob() {
    ordered_json& Hobs = Array(Firmware(), "hobs");
    if (Hobs.size() >= smmsim::MAX_HOBS) {
      return;
    }
    ordered_json Hob;
    switch (in_.ConsumeIntegralInRange(0, 2)) {
      case 0:
        Hob["resource"] = {{"type", in_.ConsumeIntegral<uint32_t>() % 8},
                           {"start", in_.ConsumeIntegral<uint64_t>()},
                           {"length", in_.ConsumeIntegral<uint64_t>()}};
        break;
      case 1: {
        ordered_json Smram;
        uint64_t Placed = 0;
        for (const ordered_json& Earlier : Hobs) {
          if (Earlier.contains("smram")) Placed += NumberField(Earlier["smram"], "regions");
        }
        const uint64_t Room = smmsim::MAX_SMRAM_REGIONS_IN_ALL -
                              std::min<uint64_t>(Placed, smmsim::MAX_SMRAM_REGIONS_IN_ALL);
        Smram["regions"] = std::min<uint64_t>(
            in_.ConsumeIntegralInRange<uint32_t>(0, smmsim::MAX_SMRAM_REGIONS), Room);
        if (in_.ConsumeBool()) Smram["count"] = in_.ConsumeIntegral<uint32_t>();
        if (in_.ConsumeBool()) Smram["size"] = Pick({0x10000, 0x1000, 0xFFF, 0, 0x2000});
        Hob["smram"] = Smram;
        break;
      }
      default:
        Hob["other"] = {{"type", in_.ConsumeIntegral<uint16_t>()},
                        {"length", in_.ConsumeIntegral<uint16_t>()}};
        break;
    }
    Hobs.push_back(Hob);
  }

  // Every form of firmware.fail: the strings and { call, nth, status }.
  void AddFault() {
    ordered_json& Fail = Array(Firmware(), "fail");
    if (Fail.size() >= 32) {
      return;
    }
    // One fault in four takes the string form. Pick gives "SmmAllocatePool" a third of those, and
    // the coin toss splits the rest evenly, so each string gets about a third.
    if (in_.ConsumeIntegralInRange(0, 3) == 0) {
      Fail.push_back(Pick({0, 1, 2}) == 0 ? "SmmAllocatePool"
                     : in_.ConsumeBool()  ? "AllocatePages"
                                          : "AllocatePages:zero");
      return;
    }
    ordered_json Fault;
    Fault["call"] = smmsim::ServiceName(static_cast<smmsim::Service>(
        in_.ConsumeIntegralInRange<size_t>(0, smmsim::SERVICE_COUNT - 1)));
    if (in_.ConsumeBool()) {
      // Half of the draws stay within the first 40 calls, as a number up to 2000 may lie past the
      // last call a short run makes.
      Fault["nth"] = in_.ConsumeIntegralInRange<uint64_t>(1, in_.ConsumeBool() ? 40 : 2000);
    }
    if (in_.ConsumeBool()) {
      // A named error status: the error bit and a code the trace names.
      for (int Tries = 0; Tries < 4; ++Tries) {
        const ordered_json Name =
            smmsim::StatusJson(EFI_ERROR_BIT | in_.ConsumeIntegralInRange<uint64_t>(1, 40));
        // StatusJson spells a code it has no name for as "0x...", and such a draw is thrown away.
        // After four misses the fault goes without a status.
        if (Name.get<std::string>().rfind("0x", 0) != 0) {
          Fault["status"] = Name;
          break;
        }
      }
    }
    Fail.push_back(Fault);
  }

  void AddEvent() {
    ordered_json& Events = Array(scenario_, "events");
    if (Events.size() >= smmsim::MAX_EVENTS) {
      return;
    }
    ordered_json Event;
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 0:
        // Half of the draws use ACPI_ENABLE_SW_SMI or ACPI_DISABLE_SW_SMI, the two values
        // RegisterSmiHandlers registers.
        Event["sw_smi"] = in_.ConsumeBool() ? Pick({0xA0, 0xA1}) : in_.ConsumeIntegral<uint8_t>();
        break;
      case 1: Event["power_button"] = true; break;
      case 2: Event["sleep"] = SLEEP_STATES[in_.ConsumeIntegralInRange(0, 3)]; break;
      default:
        // The type is drawn separately from the state whose handle is used, so the handler can be
        // given a type that does not match its registration.
        Event["sleep_raw"] = {{"handle_of", SLEEP_STATES[in_.ConsumeIntegralInRange(0, 3)]},
                              {"type", in_.ConsumeBool() ? in_.ConsumeIntegralInRange(0u, 7u)
                                                         : in_.ConsumeIntegral<uint32_t>()}};
        break;
    }
    if (in_.ConsumeBool()) {
      Event["comm_buffer"] = "smram";
    }
    Events.push_back(Event);
  }

  // A clock that holds UIP set for long allows only a few events.
  void LimitSlowClockEvents() {
    if (!scenario_.contains("events") || !Platform().contains("rtc")) return;
    const ordered_json& Rtc = Platform()["rtc"];
    if (!Rtc.is_object() || !Rtc.contains("uip_polls")) return;
    const ordered_json& Polls = Rtc["uip_polls"];
    const bool Slow = Polls.is_number_integer() &&
                      (Polls.get<int64_t>() < 0 || Polls.get<int64_t>() > smmsim::SLOW_CLOCK_POLLS);
    ordered_json& Events = Array(scenario_, "events");
    if (Slow && Events.size() > smmsim::MAX_SLOW_CLOCK_EVENTS) {
      Events.erase(Events.begin() + smmsim::MAX_SLOW_CLOCK_EVENTS, Events.end());
    }
  }

  // The board decodes the port of the I/O block register that an S3 entry
  // reads, wherever the scenario's private-config register puts it: a port
  // no device decodes is a board left incomplete, not a fault of the driver.
  void DecodeIoBlockPort() {
    uint16_t Block = 0;
    for (const auto& Register : Platform()["private_config"]) {
      if (NumberField(Register, "port_id") == PID_IO_BLOCK_BASE &&
          NumberField(Register, "offset") == R_PCR_IO_BLOCK_BASE.Offset) {
        Block = static_cast<uint16_t>(NumberField(Register, "value"));
      }
    }
    const uint16_t Port = static_cast<uint16_t>(PmBase() + (Block & B_PCR_IO_BLOCK_BASE_OFFSET) +
                                                IO_BLOCK_REGISTER_OFFSET);
    if (!InPmRegister(Port)) {
      ordered_json& Ports = Platform()["ports"];
      bool Given = false;
      if (Ports.is_object()) {
        for (const auto& Item : Ports.items()) Given = Given || SameNumber(Item.key(), Port);
      }
      if (!Given) SetNumberKey(Ports, Port, 0);
    }
  }

  FuzzedDataProvider in_;
  ordered_json scenario_;
  size_t variable_bytes_ = 0;
  std::set<std::string> names_;
};

}  // namespace

// The extra one is base 0, the empty scenario.
size_t BaseCount() { return 1 + BASE_SCENARIO_COUNT; }

std::string DecodeScenario(const uint8_t* Data, size_t Size) {
  // Each call gets a fresh Decoder, so the same bytes never depend on earlier inputs.
  return Decoder(Data, Size).Decode();
}

}  // namespace smmfuzz
