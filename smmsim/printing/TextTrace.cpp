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

std::string TextTrace::IoLine(const ordered_json& Record) {
  const std::string Op = RecordString(Record, "op");
  const uint64_t Port = RecordNumber(Record, "port");
  const uint64_t Value = RecordNumber(Record, "value");
  const uint64_t Width = RecordNumber(Record, "width");
  std::string Line = "io   " + Padded(Op + std::to_string(Width), OP_WIDTH) +
                     Padded(RecordString(Record, "path"), IO_PATH_WIDTH) + Hex(Port, 4) + " " +
                     Padded(Names.Name(Record), IO_NAME_WIDTH);
  if (Record.contains("status")) {
    // A failed SmmIo access reached no device and moved no value.
    return Line + "failed: " + FieldValueText("status", Record["status"]);
  }
  Line += Arrow(Op) + " " + HexOfWidth(Value, Width);
  if (Port == RTC_INDEX_PORT && Op == "write") {
    std::string Register = RtcRegisterName(Value & ~uint64_t{B_RTC_INDEX_NMI});
    if (!Register.empty()) Line += " (" + Register + ")";
  }
  return WithSetBits(Line);
}

std::string TextTrace::MmioLine(const ordered_json& Record) {
  const std::string Op = RecordString(Record, "op");
  const uint64_t Address = RecordNumber(Record, "address");
  const uint64_t Value = RecordNumber(Record, "value");
  const uint64_t Width = RecordNumber(Record, "width");
  return WithSetBits("mmio " + Padded(Op + std::to_string(Width), OP_WIDTH) + Hex(Address, 8) +
                     " " + Padded(Names.Name(Record), MMIO_NAME_WIDTH) + Arrow(Op) + " " +
                     HexOfWidth(Value, Width));
}

std::string TextTrace::WithSetBits(const std::string& Line) const {
  const std::string Bits = Names.SetBits();
  return Bits.empty() ? Line : Line + " " + Bits;
}

void TextTrace::Print(const ordered_json& Record) {
  const std::string Kind = RecordString(Record, "kind");
  std::string Line;
  TextRole Role = TextRole::Plain;
  if (Kind == "begin") {
    Event = EventLabel(Record);
    Flush();
    if (!First) Out << '\n';
    Line = "=== " + Event + " ===";
    Role = TextRole::EventHeader;
  } else if (Kind == "end") {
    const auto Status = Record.find("status");
    bool None = Status == Record.end() || Status->is_null();
    Line = "--- end of " + (Event.empty() ? RecordString(Record, "event") : Event) + ": " +
           (None ? std::string("no handler registered") : FieldValueText("status", *Status));
    Role = TextRole::EventEnd;
  } else if (Kind == "io" || Kind == "mmio") {
    Line = Kind == "io" ? IoLine(Record) : MmioLine(Record);
    if (Record.contains("status")) {
      Role = TextRole::Failed;
    } else if (RecordString(Record, "op") == "write") {
      Role = TextRole::Write;
    }
  } else if (Kind == "cpuid") {
    Line = "cpuid leaf " + Hex(RecordNumber(Record, "leaf")) + " subleaf " +
           Hex(RecordNumber(Record, "subleaf")) + " -> eax " + Hex(RecordNumber(Record, "eax"), 8) +
           " ebx " + Hex(RecordNumber(Record, "ebx"), 8) + " ecx " +
           Hex(RecordNumber(Record, "ecx"), 8) + " edx " + Hex(RecordNumber(Record, "edx"), 8);
  } else if (Kind == "call") {
    Line = "call " + RecordString(Record, "service");
    std::string Arguments = FieldsText(Record, {"kind", "service", "status"});
    if (!Arguments.empty()) Line += " " + Arguments;
    if (RecordString(Record, "service").rfind("PciSave.", 0) == 0) {
      Line += " (" + PciRecordText(RecordNumber(Record, "address")) + ")";
    }
    if (Record.contains("status")) Line += " -> " + FieldValueText("status", Record["status"]);
  } else if (Kind == "violation") {
    Line = "!!! violation: " + RecordString(Record, "what");
    Role = TextRole::Violation;
  } else {
    Line = JsonLine(Record);
  }
  First = false;
  // Painted before the repeat check: the role follows from the line's own
  // text, so painted lines are equal exactly when the plain ones are.
  Line = Colors.Paint(Role, std::move(Line));
  const bool Repeatable = Kind == "io" || Kind == "mmio" || Kind == "cpuid" || Kind == "call";
  if (Repeatable) {
    Emit(Line);
  } else {
    Flush();
    Out << Line << '\n';
  }
}

// A group of up to LONGEST_REPEAT lines that repeats back to back is printed
// once, then one line that says how often it came again. The first lines of a
// possible repeat wait until the group is complete or broken.
void TextTrace::Emit(const std::string& Line) {
  if (Period != 0) {
    if (Line == Printed[Printed.size() - Period + Matched]) {
      if (++Matched == Period) {
        Matched = 0;
        ++Repeats;
      }
      return;
    }
    const std::vector<std::string> Unfinished = UnfinishedGroup();
    EndRepeat();
    for (const std::string& Earlier : Unfinished) PrintLine(Earlier);
    Emit(Line);
    return;
  }
  Waiting.push_back(Line);
  // The waiting lines are the start of a repeat when they match the lines
  // printed just before, at some period no shorter than what waits.
  for (size_t Candidate = Waiting.size(); Candidate <= LONGEST_REPEAT; ++Candidate) {
    if (Printed.size() < Candidate) break;
    bool Matches = true;
    for (size_t I = 0; I < Waiting.size() && Matches; ++I) {
      Matches = Waiting[I] == Printed[Printed.size() - Candidate + I];
    }
    if (!Matches) continue;
    if (Waiting.size() == Candidate) {
      Period = Candidate;
      Repeats = 1;
      Matched = 0;
      Waiting.clear();
    }
    return;
  }
  // No repeat: the oldest waiting line goes out, and the rest try again.
  std::vector<std::string> Rest(Waiting.begin() + 1, Waiting.end());
  PrintLine(Waiting.front());
  Waiting.clear();
  for (const std::string& Next : Rest) Emit(Next);
}

void TextTrace::PrintLine(const std::string& Line) {
  Out << Line << '\n';
  Printed.push_back(Line);
  if (Printed.size() > 2 * LONGEST_REPEAT) Printed.erase(Printed.begin());
}

// The lines of a repeat that came once more in part when it broke off.
std::vector<std::string> TextTrace::UnfinishedGroup() const {
  if (Period == 0) return {};
  auto Start = Printed.end() - static_cast<std::ptrdiff_t>(Period);
  return std::vector<std::string>(Start, Start + static_cast<std::ptrdiff_t>(Matched));
}

void TextTrace::EndRepeat() {
  if (Period == 0) return;
  if (Repeats < SHORTEST_SHORTENED) {  // too short to be worth a line of its own
    const std::vector<std::string> Group(Printed.end() - static_cast<std::ptrdiff_t>(Period),
                                         Printed.end());
    Period = 0;
    for (uint64_t Repeat = 0; Repeat < Repeats; ++Repeat) {
      for (const std::string& Line : Group) PrintLine(Line);
    }
    Repeats = 0;
    Matched = 0;
    return;
  }
  const std::string Note = "    ... " +
                           (Period == 1 ? std::string("the line above")
                                        : "the " + std::to_string(Period) + " lines above") +
                           " " + std::to_string(Repeats) + " more time" +
                           (Repeats == 1 ? "" : "s") + " (--trace jsonl lists every record)";
  Out << Colors.Paint(TextRole::Repeat, Note) << '\n';
  Period = 0;
  Repeats = 0;
  Matched = 0;
}

void TextTrace::Flush() {
  const std::vector<std::string> Unfinished = UnfinishedGroup();
  EndRepeat();
  for (const std::string& Line : Unfinished) PrintLine(Line);
  std::vector<std::string> Rest;
  Rest.swap(Waiting);
  for (const std::string& Line : Rest) PrintLine(Line);
  Printed.clear();
  Out.flush();
}

}  // namespace smmsim
