// Each event's records as a table, one row per line of the text trace: its
// repeats shortened as there, every access with its kind, width, address or
// port, register, the bits it names and its value; calls and CPUID beside
// them so that each access stands where it happened.
#include <set>
#include <string>
#include <vector>

#include "sim/Hex.h"
#include "smmsim/printing/TextFields.h"
#include "smmsim/report/Html.h"
#include "smmsim/report/ReportParts.h"

namespace smmsim::report {

namespace {

using html::Escaped;
using nlohmann::ordered_json;

struct Columns {
  std::string Kind, Op, Width, Where, Register, Bits, Value;
};

Columns ColumnsOf(const ReportRow& Row) {
  const ordered_json& Record = Row.Record;
  Columns Shown;
  Shown.Kind = RecordString(Record, "kind");
  if (Shown.Kind == "io" || Shown.Kind == "mmio") {
    const uint64_t Width = RecordNumber(Record, "width");
    Shown.Op = RecordString(Record, "op");
    Shown.Width = std::to_string(Width);
    Shown.Where = Shown.Kind == "io"
                      ? Hex(RecordNumber(Record, "port"), 4) + " " + RecordString(Record, "path")
                      : Hex(RecordNumber(Record, "address"), 8);
    Shown.Register = RecordString(Record, "register");
    Shown.Bits = Row.Bits;
    Shown.Value = Record.contains("status")
                      ? "failed: " + FieldValueText("status", Record["status"])
                      : HexOfWidth(RecordNumber(Record, "value"), Width);
  } else if (Shown.Kind == "call") {
    Shown.Op = RecordString(Record, "service");
    Shown.Register = FieldsText(Record, {"kind", "event_index", "service", "guid_name", "status"});
    if (Record.contains("status")) Shown.Value = FieldValueText("status", Record["status"]);
  } else if (Shown.Kind == "cpuid") {
    Shown.Op = "leaf " + Hex(RecordNumber(Record, "leaf")) + " subleaf " +
               Hex(RecordNumber(Record, "subleaf"));
    for (const char* Key : {"eax", "ebx", "ecx", "edx"}) {
      Shown.Value += (Shown.Value.empty() ? "" : " ") + std::string(Key) + " " +
                     Hex(RecordNumber(Record, Key), 8);
    }
  } else {
    Shown.Register = RecordString(Record, "what");
  }
  return Shown;
}

void Cell(const std::string& Class, const std::string& Text, std::ostream& Out) {
  Out << "<td class=\"" << Class << "\">" << Escaped(Text) << "</td>";
}

}  // namespace

void WriteAccessTables(const ReportRun& Run, const ReportRun*, std::ostream& Out) {
  for (const ReportEvent& Event : Run.Events) {
    size_t Shortened = 0;
    for (const ReportRow& Row : Event.Rows) Shortened += Row.Period * Row.Times;
    Out << "<details class=\"event\" open data-event-index=\"" << Event.Index
        << "\"><summary>event " << Event.Index << ": " << Escaped(Event.Label) << " — "
        << Event.Records << " records, " << Event.Rows.size() << " rows";
    if (Shortened != 0) Out << " (" << Shortened << " repeated records shortened)";
    Out << "</summary>\n";
    Out << "<table class=\"accesses\"><thead><tr><th>#</th><th>kind</th><th>op</th><th>width</th>"
           "<th>address / port</th><th>register</th><th>bits</th><th>value</th></tr></thead>"
           "<tbody>\n";
    std::vector<std::string> Registers;  // of every row shown, for a repeat's rows
    for (const ReportRow& Row : Event.Rows) {
      if (Row.Period != 0) {
        // Filtering keeps a repeat note beside the registers of the rows it repeats.
        std::set<std::string> Repeated;
        for (size_t I = Registers.size() >= Row.Period ? Registers.size() - Row.Period : 0;
             I < Registers.size(); ++I) {
          Repeated.insert(Registers[I]);
        }
        std::string Names;
        for (const std::string& Name : Repeated) Names += (Names.empty() ? "" : "\n") + Name;
        Out << "<tr class=\"repeat\" data-register=\"" << Escaped(Names) << "\"><td></td>"
            << "<td colspan=\"7\">… "
            << (Row.Period == 1 ? std::string("the row above")
                                : "the " + std::to_string(Row.Period) + " rows above")
            << ' ' << Row.Times << " more time" << (Row.Times == 1 ? "" : "s")
            << " (--trace jsonl lists every record)</td></tr>\n";
        continue;
      }
      const Columns Shown = ColumnsOf(Row);
      Registers.push_back(Shown.Kind == "io" || Shown.Kind == "mmio" ? Shown.Register : "");
      Out << "<tr class=\"" << Escaped(Shown.Kind)
          << (RecordString(Row.Record, "op") == "write" ? " write" : "") << "\" data-register=\""
          << Escaped(Registers.back()) << "\">";
      Cell("at", std::to_string(Row.At), Out);
      Cell("kind", Shown.Kind, Out);
      Cell("op", Shown.Op, Out);
      Cell("width", Shown.Width, Out);
      Cell("where", Shown.Where, Out);
      Cell("register", Shown.Register, Out);
      Cell("bits", Shown.Bits, Out);
      Cell("value", Shown.Value, Out);
      Out << "</tr>\n";
    }
    Out << "</tbody></table></details>\n";
  }
}

}  // namespace smmsim::report
