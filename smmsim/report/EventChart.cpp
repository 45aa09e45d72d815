// One bar per event, start-up included: the modelled SMI time on a scale that
// reaches past the limit, the limit drawn across every bar, the accesses
// counted beside it, and what the summary found (a wait that gave up, a long
// poll, a violation) written under it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "chipset/ChipsetRegisters.h"
#include "smmsim/printing/TextFields.h"
#include "smmsim/report/Html.h"
#include "smmsim/report/ReportParts.h"

namespace smmsim::report {

namespace {

using html::Decimal;
using html::Escaped;
using nlohmann::ordered_json;

constexpr int LABEL_WIDTH = 190;  // the event names
constexpr int AXIS = 480;         // the bars' room
constexpr int ROW = 40;           // from one bar to the next
constexpr int BAR = 16;
constexpr int TOP = 24;  // room for the axis labels
// The axis reaches this many times the limit; a longer bar is cut at the end
// of the axis and its time written beside it.
constexpr double AXIS_LIMITS = 1.5;
constexpr int BROKEN = 8;      // the cut bar's ragged end
constexpr int FLAG_LINE = 14;  // each finding's line under its bar

struct Flag {
  const char* Class;
  std::string Text;
};

// What the summary says that needs a look: each wait that gave up on a stuck
// clock, every other run of polls, each violation, a time over the limit.
std::vector<Flag> FlagsOf(const ReportEvent& Event) {
  std::vector<Flag> Flags;
  std::vector<uint64_t> Times;  // each flag's count of identical findings
  auto Add = [&](const char* Class, const std::string& Text) {
    for (size_t I = 0; I < Flags.size(); ++I) {
      if (Flags[I].Text == Text) {
        ++Times[I];
        return;
      }
    }
    Flags.push_back({Class, Text});
    Times.push_back(1);
  };
  const ordered_json& Summary = Event.Summary;
  if (Summary.value("over_limit", false)) {
    Add("over", "over the limit of " + std::to_string(RecordNumber(Summary, "limit_us")) + " µs");
  }
  if (Summary.contains("polls") && Summary["polls"].is_array()) {
    for (const ordered_json& Poll : Summary["polls"]) {
      const bool GaveUp = Poll.contains("then") && Poll["then"].is_null();
      const bool Clock =
          RecordString(Poll, "register").find("RTC_REGISTER_A") != std::string::npos &&
          (RecordNumber(Poll, "value") & B_RTC_REGISTER_A_UIP) != 0;
      Add(GaveUp && Clock ? "stuck" : "poll",
          (GaveUp && Clock ? "stuck clock: " : "long poll: ") + RecordString(Poll, "text"));
    }
  }
  for (const std::string& What : Event.Violations) Add("violation", "violation: " + What);
  for (size_t I = 0; I < Flags.size(); ++I) {
    if (Times[I] > 1) Flags[I].Text += " (" + std::to_string(Times[I]) + " times)";
  }
  return Flags;
}

uint64_t Count(const ordered_json& Summary, const char* Kind, const char* Op) {
  return Summary.contains(Kind) ? RecordNumber(Summary[Kind], Op) : 0;
}

}  // namespace

void WriteEventChart(const ReportRun& Run, const ReportRun*, std::ostream& Out) {
  double Limit = 0;
  for (const ReportEvent& Event : Run.Events) {
    Limit = std::max(Limit, static_cast<double>(RecordNumber(Event.Summary, "limit_us")));
  }
  if (Limit <= 0) Limit = 100;
  const double AxisMax = Limit * AXIS_LIMITS;
  auto X = [&](double Us) { return LABEL_WIDTH + std::min(Us, AxisMax) / AxisMax * AXIS; };

  size_t FlagLines = 0;
  for (const ReportEvent& Event : Run.Events) FlagLines += FlagsOf(Event).size();
  const int Height =
      TOP + static_cast<int>(Run.Events.size()) * ROW + static_cast<int>(FlagLines) * FLAG_LINE + 8;
  const int Width = LABEL_WIDTH + AXIS + 360;
  Out << "<svg class=\"chart\" width=\"" << Width << "\" height=\"" << Height << "\" viewBox=\"0 0 "
      << Width << ' ' << Height << "\" role=\"img\">\n";
  for (double Tick = 0; Tick <= AxisMax + 1e-9; Tick += Limit / 4) {
    Out << "<line class=\"tick\" x1=\"" << X(Tick) << "\" x2=\"" << X(Tick) << "\" y1=\"" << TOP - 4
        << "\" y2=\"" << Height - 4 << "\"/><text class=\"axis\" x=\"" << X(Tick) << "\" y=\""
        << TOP - 8 << "\">" << std::lround(Tick) << " µs</text>\n";
  }
  int Y = TOP;
  for (const ReportEvent& Event : Run.Events) {
    const ordered_json& Summary = Event.Summary;
    const double Us = Summary.contains("model_us") && Summary["model_us"].is_number()
                          ? Summary["model_us"].get<double>()
                          : 0;
    const bool Over = Summary.value("over_limit", false);
    const bool Cut = Us > AxisMax;
    const std::vector<Flag> Flags = FlagsOf(Event);
    std::string FlagNames;
    for (const Flag& One : Flags) {
      if (FlagNames.find(One.Class) == std::string::npos) {
        FlagNames += (FlagNames.empty() ? "" : " ") + std::string(One.Class);
      }
    }
    Out << "<g class=\"event-bar" << (Over ? " over" : "") << "\" data-event-index=\""
        << Event.Index << "\" data-model-us=\"" << Decimal(Us) << "\" data-over-limit=\""
        << (Over ? "true" : "false") << "\" data-io-read=\"" << Count(Summary, "io", "read")
        << "\" data-io-write=\"" << Count(Summary, "io", "write") << "\" data-mmio-read=\""
        << Count(Summary, "mmio", "read") << "\" data-mmio-write=\""
        << Count(Summary, "mmio", "write") << "\" data-calls=\"" << RecordNumber(Summary, "calls")
        << "\" data-cpuid=\"" << RecordNumber(Summary, "cpuid") << "\" data-flags=\"" << FlagNames
        << "\">\n";
    Out << "<title>event " << Event.Index << ": " << Escaped(Event.Label) << ", " << Decimal(Us)
        << " µs modelled · "
        << Escaped(FieldValueText("status", Summary.value("status", ordered_json()))) << ": "
        << Escaped(RecordString(Summary, "reason")) << "</title>\n";
    Out << "<text class=\"label\" x=\"" << LABEL_WIDTH - 8 << "\" y=\"" << Y + BAR - 4 << "\">"
        << Event.Index << "  " << Escaped(Event.Label) << "</text>\n";
    const double End = X(Us);
    Out << "<rect class=\"bar\" x=\"" << LABEL_WIDTH << "\" y=\"" << Y << "\" width=\""
        << std::max(End - LABEL_WIDTH, 1.0) << "\" height=\"" << BAR << "\"/>\n";
    if (Cut) {
      Out << "<path class=\"cut\" d=\"M" << End << ' ' << Y << " l" << BROKEN / 2 << ' ' << BAR / 4
          << " l-" << BROKEN / 2 << ' ' << BAR / 4 << " l" << BROKEN / 2 << ' ' << BAR / 4 << " l-"
          << BROKEN / 2 << ' ' << BAR / 4 << "\"/>\n";
    }
    Out << "<text class=\"value\" x=\"" << End + (Cut ? BROKEN + 6 : 6) << "\" y=\"" << Y + BAR - 4
        << "\">" << Decimal(Us) << " µs</text>\n";
    Out << "<text class=\"counts\" x=\"" << LABEL_WIDTH << "\" y=\"" << Y + BAR + 14 << "\">io "
        << Count(Summary, "io", "read") << " read, " << Count(Summary, "io", "write")
        << " written · mmio " << Count(Summary, "mmio", "read") << " read, "
        << Count(Summary, "mmio", "write") << " written · calls " << RecordNumber(Summary, "calls")
        << " · cpuid " << RecordNumber(Summary, "cpuid") << "</text>\n";
    Y += ROW;
    for (const Flag& One : Flags) {
      Out << "<text class=\"flag " << One.Class << "\" x=\"" << LABEL_WIDTH << "\" y=\""
          << Y + FLAG_LINE / 2 - 4 << "\">⚠ " << Escaped(One.Text) << "</text>\n";
      Y += FLAG_LINE;
    }
    Out << "</g>\n";
  }
  Out << "<line class=\"limit\" x1=\"" << X(Limit) << "\" x2=\"" << X(Limit) << "\" y1=\""
      << TOP - 4 << "\" y2=\"" << Height - 4 << "\" data-limit-us=\"" << Decimal(Limit) << "\"/>\n";
  Out << "<text class=\"limit-label\" x=\"" << X(Limit) + 4 << "\" y=\"" << Height - 6
      << "\">limit " << std::lround(Limit) << " µs</text>\n";
  Out << "</svg>\n";
}

}  // namespace smmsim::report
