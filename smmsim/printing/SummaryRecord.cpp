// The summary record of an event in its three forms: the JSON object, its
// one-line text written directly (what a sweep prints per event), and the
// lines of the text trace's block.
#include "smmsim/printing/EventSummary.h"

#include <string_view>

#include "sim/JsonText.h"
#include "smmsim/printing/TextFields.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

// The record through a JsonTextWriter or a JsonValueWriter: one function
// for both forms, so that they cannot drift.
template <class Writer>
void WriteSummary(const SummaryRecord& Summary, Writer& Line) {
  const auto Directions = [&Line](std::string_view Name, uint64_t Reads, uint64_t Writes) {
    Line.Key(Name);
    Line.BeginObject();
    Line.Field("read", Reads);
    Line.Field("write", Writes);
    Line.EndObject();
  };
  Line.BeginObject();
  Line.Key("kind");
  Line.String("summary");
  Line.Field("event_index", Summary.event_index);
  Line.Key("event");
  Line.String(Summary.event);
  Directions("io", Summary.io_reads, Summary.io_writes);
  Directions("mmio", Summary.mmio_reads, Summary.mmio_writes);
  Line.Field("calls", Summary.calls);
  Line.Field("cpuid", Summary.cpuid);
  Line.Key("registers");
  Line.BeginArray();
  std::string Name;  // a register's, kept for its capacity
  for (const SummaryRecord::Touched& Entry : Summary.registers) {
    Name.clear();
    AppendRegisterOf(Entry.key, Name);
    Line.BeginObject();
    Line.Key("register");
    Line.String(Name);
    Line.Field("accesses", Entry.reads + Entry.writes);
    Line.Field("read", Entry.reads);
    Line.Field("write", Entry.writes);
    Line.EndObject();
  }
  Line.EndArray();
  Line.Key("polls");
  Line.BeginArray();
  for (const SummaryRecord::PollRow& Poll : Summary.polls) {
    Line.BeginObject();
    Line.Key("register");
    Line.String(Poll.register_name);
    Line.Field("count", Poll.count);
    Line.Field("value", Poll.value);
    Line.Key("then");
    if (Poll.then) {
      Line.Number(*Poll.then);
    } else {
      Line.Null();
    }
    Line.Key("text");
    Line.String(Poll.text);
    Line.EndObject();
  }
  Line.EndArray();
  Line.Key("status");
  Line.Value(Summary.status);
  Line.Key("reason");
  Line.String(Summary.reason);
  // The dump's shortest form of a double.
  Line.Key("model_us");
  Line.Value(ordered_json(Summary.ModelMicroseconds()));
  Line.Key("over_limit");
  Line.Bool(Summary.over_limit);
  Line.Field("limit_us", Summary.limit_us);
  Line.EndObject();
}

}  // namespace

ordered_json SummaryRecord::Json() const {
  JsonValueWriter Record;
  WriteSummary(*this, Record);
  return Record.Take();
}

void AppendSummaryJson(const SummaryRecord& Summary, std::string& Out) {
  // Room for the longest names and counts, so that the line grows once.
  Out.reserve(Out.size() + 384 + Summary.reason.size() + 112 * Summary.registers.size() +
              256 * Summary.polls.size());
  JsonTextWriter Line(Out);
  WriteSummary(Summary, Line);
}

std::vector<std::string> SummaryLines(const SummaryRecord& Summary) {
  std::vector<std::string> Lines;
  const uint64_t Io = Summary.io_reads + Summary.io_writes;
  const uint64_t Mmio = Summary.mmio_reads + Summary.mmio_writes;
  Lines.push_back("accesses   io " + std::to_string(Io) + " (read " +
                  std::to_string(Summary.io_reads) + ", write " +
                  std::to_string(Summary.io_writes) + "), mmio " + std::to_string(Mmio) +
                  " (read " + std::to_string(Summary.mmio_reads) + ", write " +
                  std::to_string(Summary.mmio_writes) + "), calls " +
                  std::to_string(Summary.calls) + ", cpuid " + std::to_string(Summary.cpuid));
  for (const SummaryRecord::Touched& Entry : Summary.registers) {
    Lines.push_back("register   " + RegisterOf(Entry.key) + " \u00D7" +
                    std::to_string(Entry.reads + Entry.writes) + " (read " +
                    std::to_string(Entry.reads) + ", write " + std::to_string(Entry.writes) + ")");
  }
  for (const SummaryRecord::PollRow& Poll : Summary.polls) {
    Lines.push_back("poll       " + Poll.text);
  }
  const ordered_json& Status = Summary.status;
  Lines.push_back("status     " +
                  (Status.is_null() ? std::string("none") : FieldValueText("status", Status)) +
                  ": " + Summary.reason);
  std::string Model = "model_us   " + ordered_json(Summary.ModelMicroseconds()).dump();
  if (Summary.over_limit) Model += "  ABOVE " + std::to_string(Summary.limit_us) + " us";
  Lines.push_back(Model);
  return Lines;
}

}  // namespace smmsim
