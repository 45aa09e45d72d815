#include "smmsim/report/ReportPage.h"

#include <set>
#include <string>

#include "smmsim/comparing/StateDiff.h"
#include "smmsim/report/Html.h"
#include "smmsim/report/ReportParts.h"

namespace smmsim {

namespace {

using html::Escaped;

constexpr const char* STYLE = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 0 24px 48px; color: #1d2329; background: #fff; }
h1 { font-size: 22px; margin: 18px 0 4px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 1px solid #ccd3da; }
h3 { font-size: 15px; margin: 14px 0 6px; }
.runs { display: flex; flex-wrap: wrap; gap: 8px 32px; }
.run { min-width: 0; }
.about, .legend { margin: 4px 0; }
.key { white-space: nowrap; margin-right: 10px; }
.key svg { vertical-align: -1px; }
ul.findings { margin: 4px 0; padding-left: 20px; }
li.violation, .flag.violation, .flag.stuck, .flag.over { color: #b3261e; }
li.note { color: #5b6670; }
svg text { font: 11px system-ui, sans-serif; fill: #1d2329; }
svg text.offset { text-anchor: end; font-family: ui-monospace, monospace; fill: #5b6670; }
.o-setup { fill: #3b78c2; } .o-rule { fill: #e08a1e; } .o-default { fill: #8cbf8c; }
.o-never { fill: #e3e6e9; } .o-variable { fill: #6b5fb5; }
rect.read { stroke: #1d2329; stroke-width: 1.5; }
rect.differs { stroke: #d11; stroke-width: 2.5; }
td.differs { background: #fde2e0; font-weight: 600; }
svg.map rect:hover { stroke: #000; stroke-width: 2; }
.tick { stroke: #e3e6e9; } text.axis { text-anchor: middle; fill: #5b6670; }
.limit { stroke: #b3261e; stroke-width: 2; stroke-dasharray: 6 3; }
text.limit-label { fill: #b3261e; font-weight: 600; }
text.label { text-anchor: end; font-weight: 600; }
.bar { fill: #3b78c2; } .over .bar { fill: #b3261e; } .cut { fill: none; stroke: #fff; stroke-width: 2; }
text.counts { fill: #5b6670; } text.flag { font-weight: 600; } text.flag.poll { fill: #9a5b00; }
text.flag.stuck, text.flag.over, text.flag.violation { fill: #b3261e; }
table { border-collapse: collapse; margin: 6px 0 12px; }
th, td { border: 1px solid #d5dbe0; padding: 1px 6px; text-align: left; vertical-align: top; }
th { background: #f1f3f5; } caption { text-align: left; font-weight: 600; padding: 4px 0; }
table.accesses td { font: 12px ui-monospace, monospace; white-space: nowrap; }
tr.write td { background: #fff6e5; } tr.violation td { background: #fde2e0; color: #b3261e; }
tr.repeat td { color: #5b6670; font-style: italic; }
details.event > summary { cursor: pointer; font-weight: 600; margin: 6px 0; }
.state-tables { display: flex; flex-wrap: wrap; gap: 0 24px; align-items: flex-start; }
#filter-box { position: sticky; top: 0; background: #fff; padding: 6px 0; }
#hover-line { position: fixed; bottom: 0; left: 0; right: 0; background: #1d2329; color: #fff;
  font: 12px ui-monospace, monospace; padding: 3px 12px; min-height: 16px; }
#hover-line:empty { display: none; }
)";

// The register filter (its value also read from #register=NAME, so a link
// can carry it) and a line at the foot that shows the cell under the pointer.
constexpr const char* SCRIPT = R"(
(function () {
  var box = document.getElementById('register-filter');
  function apply() {
    var want = box.value.trim().toLowerCase();
    document.querySelectorAll('table.accesses tbody tr').forEach(function (row) {
      var names = (row.getAttribute('data-register') || '').toLowerCase();
      row.hidden = want !== '' && names.indexOf(want) < 0;
    });
    document.querySelectorAll('details.event').forEach(function (event) {
      var shown = event.querySelectorAll('tbody tr:not([hidden])').length;
      event.setAttribute('data-shown', shown);
      if (want !== '') event.open = shown > 0;
    });
  }
  box.addEventListener('input', apply);
  var hash = decodeURIComponent(location.hash || '');
  if (hash.indexOf('#register=') === 0) { box.value = hash.substring(10); }
  apply();
  var line = document.getElementById('hover-line');
  document.querySelectorAll('svg.map rect[data-offset], g.event-bar').forEach(function (item) {
    var title = item.querySelector('title');
    if (!title) return;
    item.addEventListener('mouseenter', function () { line.textContent = title.textContent; });
    item.addEventListener('mouseleave', function () { line.textContent = ''; });
  });
})();
)";

const char* Side(size_t Index, size_t Count) {
  if (Count == 1) return "";
  return Index == 0 ? "A " : "B ";
}

// Each run's part side by side, headed by the run's name in the two-run form.
void ForEachRun(const std::vector<ReportRun>& Runs, report::Part Write, std::ostream& Out) {
  Out << "<div class=\"runs\">\n";
  for (size_t Index = 0; Index < Runs.size(); ++Index) {
    const ReportRun* Other = Runs.size() == 2 ? &Runs[1 - Index] : nullptr;
    Out << "<div class=\"run\" data-run=\""
        << (Runs.size() == 1 ? ""
            : Index == 0     ? "A"
                             : "B")
        << "\">";
    if (Runs.size() == 2) {
      Out << "<h3>" << Side(Index, Runs.size()) << Escaped(Runs[Index].Name) << "</h3>\n";
    }
    Write(Runs[Index], Other, Out);
    Out << "</div>\n";
  }
  Out << "</div>\n";
}

void WriteFindings(const std::vector<ReportRun>& Runs, std::ostream& Out) {
  Out << "<section id=\"findings\"><h2>Notes and violations</h2>\n";
  for (size_t Index = 0; Index < Runs.size(); ++Index) {
    const ReportRun& Run = Runs[Index];
    size_t Violations = 0;
    for (const ReportEvent& Event : Run.Events) Violations += Event.Violations.size();
    Out << "<h3>" << Side(Index, Runs.size()) << Escaped(Run.Name) << ": " << Run.Events.size()
        << " events, " << (Run.Violation ? "a violation was recorded" : "no violation")
        << "</h3>\n";
    if (Violations == 0 && Run.Notes.empty()) {
      Out << "<p class=\"about\">No notes and no violations.</p>\n";
      continue;
    }
    Out << "<ul class=\"findings\">\n";
    for (const ReportEvent& Event : Run.Events) {
      for (const std::string& What : Event.Violations) {
        Out << "<li class=\"violation\">violation in event " << Event.Index << " ("
            << Escaped(Event.Label) << "): " << Escaped(What) << "</li>\n";
      }
    }
    for (const std::string& Note : Run.Notes) {
      Out << "<li class=\"note\">note: " << Escaped(Note) << "</li>\n";
    }
    Out << "</ul>\n";
  }
  if (Runs.size() == 2) {
    const std::vector<StateDifference> Differences = CompareStates(Runs[0].State, Runs[1].State);
    Out << "<h3>Final states: " << Differences.size() << " field"
        << (Differences.size() == 1 ? "" : "s") << " differ</h3>\n";
    if (!Differences.empty()) {
      Out << "<ul class=\"findings\" id=\"state-differences\">\n";
      for (const StateDifference& Difference : Differences) {
        Out << "<li>" << Escaped(Difference.Field);
        if (Difference.Row) Out << ' ' << Escaped(RowLayoutText(*Difference.Row));
        if (!Difference.AText.empty() || !Difference.BText.empty()) {
          Out << ": A " << Escaped(Difference.AText.empty() ? "none" : Difference.AText) << ", B "
              << Escaped(Difference.BText.empty() ? "none" : Difference.BText);
        }
        Out << "</li>\n";
      }
      Out << "</ul>\n";
    }
  }
  Out << "</section>\n";
}

// The register filter, above the tables of every run, and what it offers:
// every register an access of the runs reached.
void WriteRegisterFilter(const std::vector<ReportRun>& Runs, std::ostream& Out) {
  Out << "<div id=\"filter-box\"><label>Register <input id=\"register-filter\" type=\"search\" "
         "list=\"register-names\" placeholder=\"PM1_CNT, RTC_, PCR 0xC4 ...\"></label></div>\n";
  std::set<std::string> Names;
  for (const ReportRun& Run : Runs) {
    for (const ReportEvent& Event : Run.Events) {
      for (const ReportRow& Row : Event.Rows) {
        if (Row.Record.contains("register") && Row.Record["register"].is_string()) {
          Names.insert(Row.Record["register"].get<std::string>());
        }
      }
    }
  }
  Out << "<datalist id=\"register-names\">";
  for (const std::string& Name : Names) Out << "<option value=\"" << Escaped(Name) << "\">";
  Out << "</datalist>\n";
}

struct Section {
  const char* Id;
  const char* Title;
  void (*Before)(const std::vector<ReportRun>& Runs, std::ostream& Out);  // once, above the runs
  report::Part Write;                                                     // once per run
};

constexpr Section SECTIONS[] = {
    {"pch-setup", "PchSetup, byte by byte", nullptr, report::WritePchSetupMap},
    {"server-setup", "ServerSetupData, byte by byte", nullptr, report::WriteServerSetupMap},
    {"events", "Modelled SMI time of each event", nullptr, report::WriteEventChart},
    {"accesses", "The records of each event", WriteRegisterFilter, report::WriteAccessTables},
    {"state", "Final state", nullptr, report::WriteStateTables},
};

}  // namespace

void WriteReportPage(const std::vector<ReportRun>& Runs, std::ostream& Out) {
  std::string Title = "smmsim report: ";
  for (size_t Index = 0; Index < Runs.size(); ++Index) {
    Title += (Index == 0 ? "" : " beside ") + Runs[Index].Name;
  }
  Out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width\">\n<title>"
      << Escaped(Title) << "</title>\n<style>" << STYLE << "</style>\n</head>\n<body>\n";
  Out << "<h1>" << Escaped(Title) << "</h1>\n<p class=\"about\">Made from the trace records "
      << "that <code>--trace jsonl</code> prints, the event summaries of <code>--summary</code> "
         "and the final state of <code>--state</code>.</p>\n";
  WriteFindings(Runs, Out);

  for (const Section& Part : SECTIONS) {
    Out << "<section id=\"" << Part.Id << "\"><h2>" << Part.Title << "</h2>\n";
    if (Part.Before != nullptr) Part.Before(Runs, Out);
    ForEachRun(Runs, Part.Write, Out);
    Out << "</section>\n";
  }
  Out << "<div id=\"hover-line\"></div>\n<script>" << SCRIPT << "</script>\n</body>\n</html>\n";
}

}  // namespace smmsim
