#include "smmsim/comparing/CapturedRun.h"

#include <sstream>
#include <utility>

#include "smmsim/comparing/Alignment.h"
#include "smmsim/input/DefaultScenario.h"
#include "smmsim/printing/JsonlRecords.h"
#include "smmsim/printing/RunNotes.h"
#include "smmsim/printing/StateText.h"
#include "smmsim/printing/TextFields.h"
#include "smmsim/printing/TextTrace.h"
#include "smmsim/running/ScenarioRun.h"

namespace smmsim::comparing {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view BEGIN_PREFIX = "{\"kind\":\"begin\"";

std::vector<uint32_t> Numbered(const std::vector<std::string>& Values) {
  StringTable Table;
  std::vector<uint32_t> Ids;
  for (const std::string& Value : Values) Ids.push_back(Table.Id(Value));
  return Ids;
}

}  // namespace

CapturedRun Capture(const Scenario& Description, const Board::EngineFactory& Factory,
                    RecordKeys& Keys, const CaptureWanted& Wanted) {
  StringTable* Texts = Wanted.Texts;
  CapturedRun Run;
  JsonlRecords Records;
  std::ostringstream Buffer, WholeText;
  TextTrace Text(Buffer);
  TextTrace Whole(WholeText);
  RunNotes Notes(Description, DefaultBoard());
  auto Sink = [&](const TraceRecord& Compact) {
    Notes.See(Compact);
    const ordered_json Record = RecordJson(Compact);
    if (Wanted.Whole) Whole.Print(Record);
    int64_t Index = Run.Events.empty() ? 0 : Run.Events.back().Index;
    const uint32_t Key = Keys.Id(Records.Line(Record), Index);
    if (Run.Events.empty() || Run.Events.back().Index != Index) {
      Run.Events.emplace_back();
      Run.Events.back().Index = Index;
    }
    CapturedEvent& Event = Run.Events.back();
    if (Event.Keys.empty() && Keys.Key(Key).rfind(BEGIN_PREFIX, 0) == 0) {
      const ordered_json Begin = ordered_json::parse(Keys.Key(Key), nullptr, false);
      Event.Begin = Key;
      Event.Kind = RecordString(Begin, "event");
      Event.Label = EventLabel(Begin);
    }
    Event.Keys.push_back(Key);
    if (Texts == nullptr) return;
    // Flushed after each record, the text trace prints it as one line of its
    // own, with no repeat shortened.
    Text.Print(Record);
    Text.Flush();
    std::string Shown = Buffer.str();
    Buffer.str("");
    while (!Shown.empty() && Shown.front() == '\n') Shown.erase(0, 1);
    while (!Shown.empty() && Shown.back() == '\n') Shown.pop_back();
    Event.Texts.push_back(Texts->Id(std::move(Shown)));
  };
  RunResult Result = RunScenario(Description, Factory, Sink);
  if (Wanted.Whole) {
    Whole.Flush();
    PrintStateText(Result.state, WholeText, Notes.SetupRead());
    Run.Whole = WholeText.str();
  }
  Run.State = std::move(Result.state);
  Run.Notes = Notes.Untouched();
  return Run;
}

std::vector<EventPair> PairEvents(const CapturedRun& A, const CapturedRun& B) {
  auto Begins = [](const CapturedRun& Run) {
    std::vector<uint32_t> Ids;
    for (const CapturedEvent& Event : Run.Events) Ids.push_back(Event.Begin);
    return Ids;
  };
  std::vector<EventPair> Pairs;
  auto Common = [&](size_t FromA, size_t ToA, size_t FromB) {
    for (size_t I = 0; FromA + I < ToA; ++I) {
      Pairs.push_back({&A.Events[FromA + I], &B.Events[FromB + I]});
    }
  };
  size_t AAt = 0, BAt = 0;
  for (const AlignedStretch& Stretch : Align(Begins(A), Begins(B)).Stretches) {
    Common(AAt, Stretch.AFirst, BAt);
    std::vector<std::string> KindsA, KindsB;
    for (size_t I = Stretch.AFirst; I < Stretch.AEnd; ++I) KindsA.push_back(A.Events[I].Kind);
    for (size_t I = Stretch.BFirst; I < Stretch.BEnd; ++I) KindsB.push_back(B.Events[I].Kind);
    std::vector<std::string> Kinds = KindsA;
    Kinds.insert(Kinds.end(), KindsB.begin(), KindsB.end());
    const std::vector<uint32_t> Ids = Numbered(Kinds);
    const std::vector<uint32_t> IdsA(Ids.begin(), Ids.begin() + KindsA.size());
    const std::vector<uint32_t> IdsB(Ids.begin() + KindsA.size(), Ids.end());
    size_t KindA = 0, KindB = 0;
    auto Alone = [&](size_t ToA, size_t ToB) {
      for (; KindA < ToA; ++KindA) Pairs.push_back({&A.Events[Stretch.AFirst + KindA], nullptr});
      for (; KindB < ToB; ++KindB) Pairs.push_back({nullptr, &B.Events[Stretch.BFirst + KindB]});
    };
    for (const AlignedStretch& ByKind : Align(IdsA, IdsB).Stretches) {
      Common(Stretch.AFirst + KindA, Stretch.AFirst + ByKind.AFirst, Stretch.BFirst + KindB);
      KindA = ByKind.AFirst;
      KindB = ByKind.BFirst;
      Alone(ByKind.AEnd, ByKind.BEnd);
    }
    Common(Stretch.AFirst + KindA, Stretch.AEnd, Stretch.BFirst + KindB);
    AAt = Stretch.AEnd;
    BAt = Stretch.BEnd;
  }
  Common(AAt, A.Events.size(), BAt);
  return Pairs;
}

}  // namespace smmsim::comparing
