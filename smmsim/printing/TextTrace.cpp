#include "smmsim/printing/TextTrace.h"

#include <cstdio>
#include <utility>

#include "chipset/ChipsetRegisters.h"
#include "smmsim/printing/JsonLine.h"
#include "smmsim/printing/TextFields.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

// The columns of an access line: the op and width, the I/O path, then the
// register's name, padded so that the arrow and the value stand at the same
// column in I/O and MMIO lines ("io   " + op + path + port + ' ' is three
// characters longer than "mmio " + op + address + ' ').
constexpr size_t OP_WIDTH = 8;
constexpr size_t IO_PATH_WIDTH = 7;
constexpr size_t IO_NAME_WIDTH = 39;
constexpr size_t MMIO_NAME_WIDTH = 42;

std::string Padded(std::string Value, size_t Width) {
  if (Value.size() < Width) Value.append(Width - Value.size(), ' ');
  return Value;
}

std::string Arrow(const std::string& Op) { return Op == "write" ? "<-" : "->"; }

}  // namespace

std::string EventLabel(const ordered_json& Record) {
  std::string Label = RecordString(Record, "event");
  if (Record.contains("value")) Label += " " + Hex(RecordNumber(Record, "value"), 2);
  if (Record.contains("state")) Label += " S" + std::to_string(RecordNumber(Record, "state"));
  if (Record.contains("handle_of")) {
    Label += " handle of S" + std::to_string(RecordNumber(Record, "handle_of")) + ", type " +
             std::to_string(RecordNumber(Record, "type"));
  }
  std::string Rest = FieldsText(Record, {"kind", "event", "value", "state", "handle_of", "type"});
  return Rest.empty() ? Label : Label + " " + Rest;
}

std::string TextTrace::IoLine(const ordered_json& Record, const std::string& Name,
                              const std::string& Bits) const {
  const std::string Op = RecordString(Record, "op");
  const uint64_t Port = RecordNumber(Record, "port");
  const uint64_t Value = RecordNumber(Record, "value");
  const uint64_t Width = RecordNumber(Record, "width");
  std::string Line = "io   " + Padded(Op + std::to_string(Width), OP_WIDTH) +
                     Padded(RecordString(Record, "path"), IO_PATH_WIDTH) + Hex(Port, 4) + " " +
                     Padded(Name, IO_NAME_WIDTH);
  if (Record.contains("status")) {
    // A failed SmmIo access reached no device and moved no value.
    return Line + "failed: " + FieldValueText("status", Record["status"]);
  }
  Line += Arrow(Op) + " " + HexOfWidth(Value, Width);
  if (Port == RTC_INDEX_PORT && Op == "write") {
    std::string Register = RtcRegisterName(Value & ~uint64_t{B_RTC_INDEX_NMI});
    if (!Register.empty()) Line += " (" + Register + ")";
  }
  return Bits.empty() ? Line : Line + " " + Bits;
}

std::string TextTrace::MmioLine(const ordered_json& Record, const std::string& Name,
                                const std::string& Bits) const {
  const std::string Op = RecordString(Record, "op");
  const uint64_t Address = RecordNumber(Record, "address");
  const uint64_t Value = RecordNumber(Record, "value");
  const uint64_t Width = RecordNumber(Record, "width");
  std::string Line = "mmio " + Padded(Op + std::to_string(Width), OP_WIDTH) + Hex(Address, 8) +
                     " " + Padded(Name, MMIO_NAME_WIDTH) + Arrow(Op) + " " +
                     HexOfWidth(Value, Width);
  return Bits.empty() ? Line : Line + " " + Bits;
}

void TextTrace::Print(const ordered_json& Record) {
  const std::string Kind = RecordString(Record, "kind");
  if (Kind == "begin") {
    Event = EventLabel(Record);
    Flush();
    if (!First) Out << '\n';
    Out << Colors.Paint(TextRole::EventHeader, "=== " + Event + " ===") << '\n';
  } else if (Kind == "end") {
    Flush();
    const auto Status = Record.find("status");
    bool None = Status == Record.end() || Status->is_null();
    Out << Colors.Paint(TextRole::EventEnd,
                        "--- end of " + (Event.empty() ? RecordString(Record, "event") : Event) +
                            ": " +
                            (None ? std::string("no handler registered")
                                  : FieldValueText("status", *Status)))
        << '\n';
  } else if (Kind == "io" || Kind == "mmio" || Kind == "cpuid" || Kind == "call") {
    Repeats.Add(Line(Record), 0);
  } else {
    Flush();
    Out << Line(Record) << '\n';
  }
  First = false;
}

TextTrace::TextTrace(std::ostream& Out, Palette Colors)
    : Out(Out),
      Colors(Colors),
      Repeats([this](const std::string& Line, uint64_t) { this->Out << Line << '\n'; },
              [this](size_t Period, uint64_t Times) { PrintRepeat(Period, Times); }) {}

std::string TextTrace::Line(const ordered_json& Record) {
  const std::string Kind = RecordString(Record, "kind");
  if (Kind != "io" && Kind != "mmio") return Line(Record, "", "");
  const std::string Name = Names.Name(Record);
  return Line(Record, Name, Names.SetBits());
}

std::string TextTrace::Line(const ordered_json& Record, const std::string& Name,
                            const std::string& Bits) const {
  const std::string Kind = RecordString(Record, "kind");
  std::string Text;
  TextRole Role = TextRole::Plain;
  if (Kind == "io" || Kind == "mmio") {
    Text = Kind == "io" ? IoLine(Record, Name, Bits) : MmioLine(Record, Name, Bits);
    if (Record.contains("status")) {
      Role = TextRole::Failed;
    } else if (RecordString(Record, "op") == "write") {
      Role = TextRole::Write;
    }
  } else if (Kind == "cpuid") {
    Text = "cpuid leaf " + Hex(RecordNumber(Record, "leaf")) + " subleaf " +
           Hex(RecordNumber(Record, "subleaf")) + " -> eax " + Hex(RecordNumber(Record, "eax"), 8) +
           " ebx " + Hex(RecordNumber(Record, "ebx"), 8) + " ecx " +
           Hex(RecordNumber(Record, "ecx"), 8) + " edx " + Hex(RecordNumber(Record, "edx"), 8);
  } else if (Kind == "call") {
    Text = "call " + RecordString(Record, "service");
    std::string Arguments = FieldsText(Record, {"kind", "service", "status"});
    if (!Arguments.empty()) Text += " " + Arguments;
    if (RecordString(Record, "service").rfind("PciSave.", 0) == 0) {
      Text += " (" + PciRecordText(RecordNumber(Record, "address")) + ")";
    }
    if (Record.contains("status")) Text += " -> " + FieldValueText("status", Record["status"]);
  } else if (Kind == "violation") {
    Text = "!!! violation: " + RecordString(Record, "what");
    Role = TextRole::Violation;
  } else {
    Text = JsonLine(Record);
  }
  // Painted before the repeat check: the role follows from the line's own
  // text, so painted lines are equal exactly when the plain ones are.
  return Colors.Paint(Role, std::move(Text));
}

void TextTrace::PrintRepeat(size_t Period, uint64_t Times) {
  const std::string Note = "    ... " +
                           (Period == 1 ? std::string("the line above")
                                        : "the " + std::to_string(Period) + " lines above") +
                           " " + std::to_string(Times) + " more time" + (Times == 1 ? "" : "s") +
                           " (--trace jsonl lists every record)";
  Out << Colors.Paint(TextRole::Repeat, Note) << '\n';
}

void TextTrace::Flush() {
  Repeats.Flush();
  Out.flush();
}

}  // namespace smmsim
