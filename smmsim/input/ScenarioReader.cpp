#include "smmsim/input/ScenarioReader.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

#include "sim/BoardRegisters.h"
#include "sim/ChipsetModel.h"
#include "sim/Hex.h"
#include "sim/PhysicalMemory.h"
#include "sim/PrintableText.h"
#include "sim/Trace.h"
#include "smmsim/input/EfivarFile.h"
#include "smmsim/input/ScenarioFiles.h"
#include "smmsim/input/ScenarioSections.h"
#include "smmsim/input/StrictJson.h"
#include "smmsim/printing/GuidNames.h"

namespace smmsim {

namespace {

using namespace strict_json;
using namespace scenario_sections;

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

// The cost table of the modelled SMI residency, in whole nanoseconds so that
// every number keeps the form of the rest of the file.
void ReadModel(const json& V, const std::string& Path, ResidencyModel& Model) {
  Fields F(V, Path, {"port_io_ns", "mmio_ns", "protocol_call_ns", "limit_us"});
  for (auto [Key, Out] :
       {std::pair{"port_io_ns", &Model.port_io_ns}, std::pair{"mmio_ns", &Model.mmio_ns},
        std::pair{"protocol_call_ns", &Model.protocol_call_ns},
        std::pair{"limit_us", &Model.limit_us}}) {
    const json* Value = F.Find(Key);
    if (Value != nullptr && !FitsUnsigned(*Value, 0xFFFFFFFF, *Out))
      *Out = ReadUnsigned(*Value, F.PathOf(Key), 0xFFFFFFFF, WidthText(0xFFFFFFFF));
  }
}

// The top-level sections, in the order they are read (and so in the order
// their refusals come); the events are checked against platform.rtc.
enum Section : unsigned { PLATFORM = 1, MODEL = 2, FIRMWARE = 4, EVENTS = 8, ALL = 15 };
constexpr const char* SECTION_KEYS[] = {"platform", "model", "firmware", "events"};
// The same keys as the refusal of any other names them.
constexpr const char* TOP_KEYS[] = {"platform", "firmware", "events", "model"};

// A clock that makes every RTC wait poll long bounds the events.
void RefuseManySlowClockEvents(size_t Events, const PlatformConfig& Platform) {
  const int64_t Polls = Platform.rtc.uip_polls;
  if ((Polls < 0 || Polls > SLOW_CLOCK_POLLS) && Events > MAX_SLOW_CLOCK_EVENTS) {
    Refuse("events",
           "at most " + std::to_string(MAX_SLOW_CLOCK_EVENTS) +
               " events while platform.rtc.uip_polls is -1 or above " +
               std::to_string(SLOW_CLOCK_POLLS) + " (each RTC wait then polls that long)",
           std::to_string(Events));
  }
}

// The sections of Which that F holds, into S (each as a default before).
// The events are checked against Clock's RTC, S's platform when none is given.
// Without CrossChecks, for sections read before, the checks that build
// nothing of S (the ports against the PM block, the events against the
// clock) are left out.
void ReadSections(const Fields& F, const Source& From, unsigned Which, Scenario& S,
                  const PlatformConfig* Clock = nullptr, bool CrossChecks = true) {
  if (const json* Platform = (Which & PLATFORM) ? F.Find("platform") : nullptr) {
    ReadPlatform(*Platform, "platform", From, S.platform);
    const auto Ports = Platform->find("ports");
    if (CrossChecks && Ports != Platform->end())
      RefusePmRegisterPorts(*Ports, "platform.ports", S.platform);
  }
  if (const json* Model = (Which & MODEL) ? F.Find("model") : nullptr) {
    ReadModel(*Model, "model", S.model);
  }
  if (const json* Firmware = (Which & FIRMWARE) ? F.Find("firmware") : nullptr) {
    ReadFirmware(*Firmware, "firmware", From, S.firmware);
  }
  if (const json* Events = (Which & EVENTS) ? F.Find("events") : nullptr) {
    ArrayAt(*Events, "events", "events", MAX_EVENTS);
    if (CrossChecks)
      RefuseManySlowClockEvents(Events->size(), Clock != nullptr ? *Clock : S.platform);
    for (size_t I = 0; I < Events->size(); ++I)
      S.events.push_back(ReadEvent((*Events)[I], Element("events", I)));
  }
}

Scenario ReadTop(const json& V, const Source& From) {
  Scenario S;
  ReadSections(Fields(V, "", TOP_KEYS), From, ALL, S);
  return S;
}

// The section that Path ("platform.lpc.device_id") sets; 0 for a key the
// top level does not have, which only a whole read refuses as it should.
unsigned SectionOf(const std::string& Path) {
  const std::string Top = Path.substr(0, Path.find_first_of(".["));
  for (unsigned I = 0; I < std::size(SECTION_KEYS); ++I) {
    if (Top == SECTION_KEYS[I]) return 1U << I;
  }
  return 0;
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
  return ScenarioDocument(std::move(Document), std::move(std::get<Scenario>(Read)), Folder);
}

namespace {

// Each thread's copy of the sections of the document it read last, which
// runs set their keys on and put back, so that no run copies them. A copy
// holds the sections the keys were set in so far: the runs of a sweep set
// the same paths, and a file's other sections are never copied. Kept per
// thread rather than shared, so that threads reading at once neither wait
// for each other nor pass a copy's memory between them.
struct WorkingSections {
  uint64_t Document = 0;  // the id of the document it copies; 0: none yet
  nlohmann::json Held = nlohmann::json::object();
  unsigned Copied = 0;  // the sections Held has as the document does (or, like it, lacks)
};
thread_local WorkingSections Working;

std::atomic<uint64_t> DocumentsMade{0};

}  // namespace

ScenarioDocument::ScenarioDocument(nlohmann::json Document, Scenario Base,
                                   std::filesystem::path Folder)
    : Document(std::move(Document)),
      Base(std::move(Base)),
      Folder(std::move(Folder)),
      Id(++DocumentsMade) {}

std::variant<Scenario, std::string> ScenarioDocument::With(const std::vector<KeyOverride>& More,
                                                           std::vector<std::string>* Notes) const {
  if (More.empty()) return ReadDocument(Document, Folder, Notes);
  // Notes cover the whole document, and a key the top level does not have is
  // refused by the whole read: both read it all.
  if (Notes != nullptr || Touching(More) == ALL) {
    nlohmann::json Copy = Document;
    return ReadWithOverrides(Copy, More, Folder, Notes);
  }
  Scenario Read;
  if (auto Refusal = ReadTouched(More, &Read, false)) return *std::move(Refusal);
  return Read;
}

Scenario ScenarioDocument::Checked(const std::vector<KeyOverride>& More) const {
  if (Touching(More) == ALL) return std::get<Scenario>(With(More));
  Scenario Read;
  if (auto Refusal = ReadTouched(More, &Read, true)) {
    throw std::logic_error("a scenario checked before is refused now: " + *Refusal);
  }
  return Read;
}

std::optional<std::string> ScenarioDocument::Refusal(const std::vector<KeyOverride>& More) const {
  if (More.empty()) return std::nullopt;  // the document read when it was made
  if (Touching(More) == ALL) {
    nlohmann::json Copy = Document;
    auto Read = ReadWithOverrides(Copy, More, Folder, nullptr);
    if (auto* Refused = std::get_if<std::string>(&Read)) return std::move(*Refused);
    return std::nullopt;
  }
  return ReadTouched(More, nullptr, false);
}

unsigned ScenarioDocument::Touching(const std::vector<KeyOverride>& More) {
  unsigned Touched = 0;
  for (const KeyOverride& Override : More) {
    const unsigned Section = SectionOf(Override.Path);
    Touched |= Section == 0 ? ALL : Section;
  }
  return Touched;
}

std::optional<std::string> ScenarioDocument::ReadTouched(const std::vector<KeyOverride>& More,
                                                         Scenario* Out, bool Checked) const {
  WorkingSections& Taken = Working;
  if (Taken.Document != Id) Taken = WorkingSections{Id};
  const unsigned Needed = Touching(More);
  for (unsigned I = 0; I < std::size(SECTION_KEYS); ++I) {
    if (!(Needed & ~Taken.Copied & (1U << I))) continue;
    const auto Whole = Document.find(SECTION_KEYS[I]);
    if (Whole != Document.end()) Taken.Held[SECTION_KEYS[I]] = *Whole;
  }
  Taken.Copied |= Needed;
  nlohmann::json& Work = Taken.Held;
  std::vector<KeyUndo> Undo(More.size());
  // The sections no key is set in read as they did with the common keys set:
  // only the others are read again, after each key as the whole read does,
  // so that the same key is named for the same refusal. Events that no key is
  // set in are checked again against a platform that one is, whose clock
  // bounds them.
  auto ReadEach = [&]() -> std::optional<std::string> {
    unsigned Touched = 0;
    Scenario Read;
    for (size_t I = 0; I < More.size(); ++I) {
      const KeyOverride& Override = More[I];
      Touched |= SectionOf(Override.Path);
      try {
        ApplyKeyOverride(Work, Override, &Undo[I]);
        // Keys checked before are read once, with all of them set.
        if (Checked && I + 1 < More.size()) continue;
        Read = Scenario();
        ReadSections(Fields(Work, "", TOP_KEYS), Source{Folder, nullptr}, Touched, Read,
                     (Touched & PLATFORM) ? nullptr : &Base.platform, !Checked);
        if (!Checked && (Touched & (PLATFORM | EVENTS)) == PLATFORM) {
          RefuseManySlowClockEvents(Base.events.size(), Read.platform);
        }
      } catch (const strict_json::Refusal& Refused) {
        return Override.Origin + ": " + Refused.Line;
      }
    }
    if (Out == nullptr) return std::nullopt;
    Out->platform = (Touched & PLATFORM) ? std::move(Read.platform) : Base.platform;
    Out->model = (Touched & MODEL) ? Read.model : Base.model;
    Out->firmware = (Touched & FIRMWARE) ? std::move(Read.firmware) : Base.firmware;
    Out->events = (Touched & EVENTS) ? std::move(Read.events) : Base.events;
    return std::nullopt;
  };
  std::optional<std::string> Refused = ReadEach();
  // Put back in reverse order, each key's change undone on the document as
  // it was just after that key was set.
  for (size_t I = More.size(); I-- > 0;) Undo[I].Restore(Work);
  return Refused;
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
