// smmsim report against the jsonl output of the same run: each iteration
// makes both, one after the other, so that the ratio of their times holds
// under the same load. The page is made as `smmsim report` makes it (the run
// captured, the page written); jsonl as `--trace jsonl` prints it and as
// `--trace jsonl --summary --state` does. Both write to a stream that keeps
// nothing, as to /dev/null. Figures: BENCHMARKS.md.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ostream>
#include <streambuf>
#include <variant>

#include "smmsim/input/DefaultScenario.h"
#include "smmsim/input/KeyOverride.h"
#include "smmsim/input/ScenarioReader.h"
#include "smmsim/printing/EventSummary.h"
#include "smmsim/printing/JsonlRecords.h"
#include "smmsim/report/ReportPage.h"
#include "smmsim/report/ReportRun.h"
#include "smmsim/running/ScenarioRun.h"

namespace {

class Discarding : public std::streambuf {
 protected:
  int overflow(int Character) override { return Character; }
  std::streamsize xsputn(const char*, std::streamsize Count) override { return Count; }
};

// Arg 0: the default board; 1: the same with a stuck clock (600,000 records).
smmsim::Scenario Board(int64_t Which) {
  std::vector<smmsim::KeyOverride> Sets;
  if (Which == 1) {
    Sets.push_back(std::get<smmsim::KeyOverride>(
        smmsim::ParseKeyOverride("--set", "platform.rtc.uip_polls=-1")));
  }
  return std::get<smmsim::Scenario>(
      smmsim::ParseScenarioWithOverrides(smmsim::DefaultScenarioText(), Sets, {}, nullptr));
}

void Jsonl(const smmsim::Scenario& Description, bool SummaryAndState, std::ostream& Out) {
  smmsim::JsonlRecords Records;
  smmsim::EventSummary Summary(Description.model);
  const smmsim::RunResult Result =
      smmsim::RunScenario(Description, {}, [&](const smmsim::TraceRecord& Record) {
        if (SummaryAndState) {
          if (const smmsim::SummaryRecord* Made = Summary.See(Record)) {
            std::string Line;
            smmsim::AppendSummaryJson(*Made, Line);
            Out << Line << '\n';
          }
        }
        Out << Records.Line(Record) << '\n';
      });
  if (SummaryAndState) Out << Result.state.dump() << '\n';
}

void ReportAgainstJsonl(benchmark::State& State) {
  const smmsim::Scenario Description = Board(State.range(0));
  Discarding Nowhere;
  std::ostream Out(&Nowhere);
  using Clock = std::chrono::steady_clock;
  Clock::duration JsonlTime{}, FullJsonlTime{}, ReportTime{};
  for (auto _ : State) {
    const auto Start = Clock::now();
    Jsonl(Description, false, Out);
    const auto JsonlDone = Clock::now();
    Jsonl(Description, true, Out);
    const auto FullDone = Clock::now();
    std::vector<smmsim::ReportRun> Runs;
    Runs.push_back(smmsim::CaptureReportRun("default board", Description, {}));
    smmsim::WriteReportPage(Runs, Out);
    const auto ReportDone = Clock::now();
    JsonlTime += JsonlDone - Start;
    FullJsonlTime += FullDone - JsonlDone;
    ReportTime += ReportDone - FullDone;
  }
  auto Seconds = [](Clock::duration Time) { return std::chrono::duration<double>(Time).count(); };
  const double Iterations = static_cast<double>(State.iterations());
  State.counters["jsonl_ms"] = 1000 * Seconds(JsonlTime) / Iterations;
  State.counters["jsonl_summary_state_ms"] = 1000 * Seconds(FullJsonlTime) / Iterations;
  State.counters["report_ms"] = 1000 * Seconds(ReportTime) / Iterations;
  State.counters["report_per_jsonl"] = Seconds(ReportTime) / Seconds(JsonlTime);
  State.counters["report_per_jsonl_summary_state"] = Seconds(ReportTime) / Seconds(FullJsonlTime);
}

BENCHMARK(ReportAgainstJsonl)
    ->ArgName("stuck_clock")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
