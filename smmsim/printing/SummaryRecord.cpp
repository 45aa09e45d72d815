// The summary record of an event in its three forms: the JSON object, its
// one-line text written directly (what a sweep prints per event), and the
// lines of the text trace's block.
#include "smmsim/printing/EventSummary.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

#include "sim/JsonText.h"
#include "smmsim/printing/JsonLine.h"
#include "smmsim/printing/TextFields.h"

namespace smmsim {

namespace {

using nlohmann::ordered_json;

// One row of the summary's line made in place and appended at once: an
// event has many, and each piece appended alone costs more than its bytes.
class RowText {
 public:
  static constexpr size_t LONGEST_NAME = 96;  // with three counts, the row fits

  RowText& operator<<(std::string_view Text) {
    std::memcpy(At, Text.data(), Text.size());
    At += Text.size();
    return *this;
  }
  RowText& operator<<(uint64_t Value) {
    At = std::to_chars(At, std::end(Text), Value).ptr;
    return *this;
  }
  void AppendTo(std::string& Out) const { Out.append(Text, static_cast<size_t>(At - Text)); }

 private:
  char Text[LONGEST_NAME + 160];
  char* At = Text;
};

}  // namespace

ordered_json SummaryRecord::Json() const {
  ordered_json Summary;
  Summary["kind"] = "summary";
  Summary["event_index"] = event_index;
  Summary["event"] = event;
  Summary["io"] = {{"read", io_reads}, {"write", io_writes}};
  Summary["mmio"] = {{"read", mmio_reads}, {"write", mmio_writes}};
  Summary["calls"] = calls;
  Summary["cpuid"] = cpuid;
  ordered_json Touches = ordered_json::array();
  for (const Touched& Entry : registers) {
    Touches.push_back({{"register", RegisterOf(Entry.key)},
                       {"accesses", Entry.reads + Entry.writes},
                       {"read", Entry.reads},
                       {"write", Entry.writes}});
  }
  Summary["registers"] = std::move(Touches);
  ordered_json Polls = ordered_json::array();
  for (const PollRow& Poll : polls) {
    ordered_json Row;
    Row["register"] = Poll.register_name;
    Row["count"] = Poll.count;
    Row["value"] = Poll.value;
    Row["then"] = Poll.then ? ordered_json(*Poll.then) : ordered_json(nullptr);
    Row["text"] = Poll.text;
    Polls.push_back(std::move(Row));
  }
  Summary["polls"] = std::move(Polls);
  Summary["status"] = status;
  Summary["reason"] = reason;
  Summary["model_us"] = ModelMicroseconds();
  Summary["over_limit"] = over_limit;
  Summary["limit_us"] = limit_us;
  return Summary;
}

void AppendSummaryJson(const SummaryRecord& Summary, std::string& Out) {
  // Room for the longest names and counts, so that the line grows once.
  Out.reserve(Out.size() + 384 + Summary.reason.size() + 112 * Summary.registers.size() +
              256 * Summary.polls.size());
  auto Key = [&Out](std::string_view Name) {
    Out += ",\"";
    Out += Name;
    Out += "\":";
  };
  auto Number = [&Out, &Key](std::string_view Name, auto Value) {
    Key(Name);
    AppendJsonNumber(Out, Value);
  };
  auto Directions = [&Out, &Key](std::string_view Name, uint64_t Reads, uint64_t Writes) {
    Key(Name);
    Out += "{\"read\":";
    AppendJsonNumber(Out, Reads);
    Out += ",\"write\":";
    AppendJsonNumber(Out, Writes);
    Out += '}';
  };
  std::string Name;  // a register's, before its escaping
  Out += "{\"kind\":\"summary\"";
  Number("event_index", Summary.event_index);
  Key("event");
  AppendJsonString(Out, Summary.event);
  Directions("io", Summary.io_reads, Summary.io_writes);
  Directions("mmio", Summary.mmio_reads, Summary.mmio_writes);
  Number("calls", Summary.calls);
  Number("cpuid", Summary.cpuid);
  Key("registers");
  Out += '[';
  for (const SummaryRecord::Touched& Entry : Summary.registers) {
    if (&Entry != &Summary.registers.front()) Out += ',';
    Name.clear();
    AppendRegisterOf(Entry.key, Name);
    RowText Row;
    if (Name.size() <= RowText::LONGEST_NAME && IsPlainJsonText(Name)) {
      Row << "{\"register\":\"" << Name << "\",\"accesses\":";
    } else {
      Out += "{\"register\":";
      AppendJsonString(Out, Name);
      Row << ",\"accesses\":";
    }
    Row << Entry.reads + Entry.writes << ",\"read\":" << Entry.reads
        << ",\"write\":" << Entry.writes << "}";
    Row.AppendTo(Out);
  }
  Out += ']';
  Key("polls");
  Out += '[';
  for (const SummaryRecord::PollRow& Poll : Summary.polls) {
    if (&Poll != &Summary.polls.front()) Out += ',';
    Out += "{\"register\":";
    AppendJsonString(Out, Poll.register_name);
    Number("count", Poll.count);
    Number("value", Poll.value);
    Key("then");
    if (Poll.then) {
      AppendJsonNumber(Out, *Poll.then);
    } else {
      Out += "null";
    }
    Key("text");
    AppendJsonString(Out, Poll.text);
    Out += '}';
  }
  Out += ']';
  Key("status");
  if (Summary.status.is_string()) {
    AppendJsonString(Out, Summary.status.get_ref<const std::string&>());
  } else {
    Out += JsonLine(Summary.status);
  }
  Key("reason");
  AppendJsonString(Out, Summary.reason);
  // The dump's shortest form of a double, which nothing else here writes.
  Key("model_us");
  Out += JsonLine(ordered_json(Summary.ModelMicroseconds()));
  Key("over_limit");
  Out += Summary.over_limit ? "true" : "false";
  Number("limit_us", Summary.limit_us);
  Out += '}';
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
