#include "smmsim/running/FaultSweep.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "sim/FirmwareCore.h"
#include "smmsim/printing/TextFields.h"
#include "smmsim/printing/TextTrace.h"

namespace smmsim {
namespace {

using nlohmann::ordered_json;

// A container with more differing members than this is named as a whole.
constexpr size_t CHANGES_NAMED_ONE_BY_ONE = 4;

struct SweepRun {
  ordered_json Outcome = ordered_json::array();  // per event: the begin record's fields, status
  uint64_t Violations = 0;
  std::string FirstViolation;
  ordered_json State;
  std::vector<Service> CallOrder;
};

SweepRun RunOnce(const Scenario& Description, const Board::EngineFactory& Factory) {
  SweepRun Run;
  ordered_json Begin;
  Board Simulated(Description, Factory);
  Simulated.SetTraceKeeping(false);
  Simulated.SetTraceSink([&](const TraceRecord& Compact) {
    if (Compact.kind != TraceKind::Other) return;  // accesses and calls: only the state counts
    const ordered_json& Record = Compact.payload->json;
    const std::string& Kind = Record["kind"].get_ref<const std::string&>();
    if (Kind == "begin") {
      Begin = Record;
      Begin.erase("kind");
    } else if (Kind == "end") {
      ordered_json Entry = Begin;
      Entry["status"] = Record["status"];
      if (Record.contains("aborted")) Entry["aborted"] = true;
      Run.Outcome.push_back(std::move(Entry));
    } else if (Kind == "violation") {
      if (Run.Violations++ == 0) Run.FirstViolation = Record["what"].get<std::string>();
    }
  });
  Simulated.Run();
  Run.State = Simulated.State();
  Run.State.erase("kind");
  Run.CallOrder = Simulated.Firmware().CallOrder();
  return Run;
}

std::string Child(const std::string& Path, const std::string& Key) {
  return Path.empty() ? Key : Path + "." + Key;
}

// The places where After differs from Before, as paths ("pm.pm1_en",
// "registrations[3]", "pci_saves"); a container of many differences is named
// once.
void Differences(const ordered_json& Before, const ordered_json& After, const std::string& Path,
                 std::vector<std::string>& Out) {
  if (Before == After) return;
  std::vector<std::string> Inner;
  if (Before.is_object() && After.is_object()) {
    for (const auto& Item : After.items()) {
      const auto Old = Before.find(Item.key());
      if (Old == Before.end()) {
        Inner.push_back(Child(Path, Item.key()));
      } else {
        Differences(*Old, Item.value(), Child(Path, Item.key()), Inner);
      }
    }
  } else if (Before.is_array() && After.is_array() && Before.size() == After.size()) {
    for (size_t Index = 0; Index < After.size(); ++Index) {
      Differences(Before[Index], After[Index], Path + "[" + std::to_string(Index) + "]", Inner);
    }
  }
  if (Inner.empty() || (Inner.size() > CHANGES_NAMED_ONE_BY_ONE && !Path.empty())) {
    Out.push_back(Path);
  } else {
    Out.insert(Out.end(), Inner.begin(), Inner.end());
  }
}

ordered_json Record(const std::optional<CallFault>& Fault, const SweepRun& Run,
                    const ordered_json& CleanState) {
  ordered_json Result;
  Result["kind"] = "fault-run";
  Result["call"] = Fault ? ordered_json(ServiceName(Fault->call)) : ordered_json(nullptr);
  Result["nth"] = Fault ? ordered_json(*Fault->nth) : ordered_json(nullptr);
  Result["status"] = Fault ? StatusJson(Fault->status) : ordered_json(nullptr);
  Result["outcome"] = Run.Outcome;
  Result["violations"] = Run.Violations;
  if (Run.Violations != 0) Result["first_violation"] = Run.FirstViolation;
  std::vector<std::string> Changed;
  Differences(CleanState, Run.State, "", Changed);
  Result["changed"] = Changed;
  return Result;
}

}  // namespace

bool RunFaultSweep(const Scenario& Description, const Board::EngineFactory& Factory,
                   const FaultRunSink& Sink) {
  const SweepRun Clean = RunOnce(Description, Factory);
  Sink(Record(std::nullopt, Clean, Clean.State));
  bool Violation = Clean.Violations != 0;
  std::array<uint64_t, SERVICE_COUNT> Seen{};
  for (const Service Which : Clean.CallOrder) {
    const CallFault Fault{Which, ++Seen[static_cast<size_t>(Which)], EFI_DEVICE_ERROR};
    Scenario Failing = Description;
    Failing.firmware.fail.push_back(Fault);
    const SweepRun Run = RunOnce(Failing, Factory);
    Violation = Violation || Run.Violations != 0;
    Sink(Record(Fault, Run, Clean.State));
  }
  return Violation;
}

std::string FaultRunText(const ordered_json& Record) {
  std::string Line = Record["call"].is_null() ? std::string("clean")
                                              : Record["call"].get<std::string>() + " #" +
                                                    std::to_string(Record["nth"].get<uint64_t>()) +
                                                    " " + Record["status"].get<std::string>();
  std::string Outcome;
  for (const ordered_json& Event : Record["outcome"]) {
    ordered_json Begin = Event;
    Begin.erase("status");
    Begin.erase("aborted");
    Outcome += (Outcome.empty() ? "" : ", ") + EventLabel(Begin) + " ";
    Outcome += Event["status"].is_null() ? std::string("no handler")
                                         : FieldValueText("status", Event["status"]);
    if (Event.contains("aborted")) Outcome += " (aborted)";
  }
  Line += ": " + Outcome;
  const uint64_t Violations = Record["violations"].get<uint64_t>();
  Line += Violations == 0
              ? "; no violation"
              : "; " + std::to_string(Violations) + " violation" + (Violations == 1 ? "" : "s") +
                    " (" + Record["first_violation"].get<std::string>() + ")";
  std::string Changed;
  for (const ordered_json& Path : Record["changed"]) {
    Changed += (Changed.empty() ? "" : ", ") + Path.get<std::string>();
  }
  Line += Changed.empty() ? "; state as clean" : "; changed " + Changed;
  return Line;
}

}  // namespace smmsim
