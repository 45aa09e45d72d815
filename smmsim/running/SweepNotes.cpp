#include "smmsim/running/SweepNotes.h"

#include <set>
#include <string_view>

namespace smmsim {

namespace {

constexpr std::string_view NOTE_LEAD = "note: ";

}  // namespace

SweepNotes::SweepNotes(const std::vector<std::string>& Names, std::ostream& Err)
    : std::ostream(static_cast<std::streambuf*>(this)), Runs(Names.size()), Err(Err) {
  for (size_t Index = 0; Index < Names.size(); ++Index) RunOf.emplace(Names[Index], Index);
}

int SweepNotes::overflow(int Char) {
  if (Char == std::streambuf::traits_type::eof()) return std::streambuf::traits_type::not_eof(Char);
  const char Byte = static_cast<char>(Char);
  return xsputn(&Byte, 1) == 1 ? Char : std::streambuf::traits_type::eof();
}

std::streamsize SweepNotes::xsputn(const char* Text, std::streamsize Size) {
  for (std::streamsize I = 0; I < Size; ++I) {
    if (Text[I] != '\n') {
      Pending += Text[I];
      continue;
    }
    Line(Pending);
    Pending.clear();
  }
  return Size;
}

void SweepNotes::Line(const std::string& Text) {
  // A run's name holds spaces ("default board platform.x=1"): each ": "
  // after the lead is tried as the end of the name.
  if (Text.compare(0, NOTE_LEAD.size(), NOTE_LEAD) == 0) {
    for (size_t End = Text.find(": ", NOTE_LEAD.size()); End != std::string::npos;
         End = Text.find(": ", End + 1)) {
      const auto Run = RunOf.find(Text.substr(NOTE_LEAD.size(), End - NOTE_LEAD.size()));
      if (Run == RunOf.end()) continue;
      Notes.push_back({Run->second, Text.substr(End + 2), Text});
      return;
    }
  }
  Err << Text << '\n';
}

void SweepNotes::Finish() {
  if (!Pending.empty()) Line(Pending);
  Pending.clear();
  std::map<std::string, std::set<size_t>> RunsSaying;
  for (const Held& Note : Notes) RunsSaying[Note.Text].insert(Note.Run);
  std::set<std::string> Said;
  for (const Held& Note : Notes) {
    const bool EveryRun = Runs > 1 && RunsSaying[Note.Text].size() == Runs;
    if (!EveryRun) {
      Err << Note.Line << '\n';
    } else if (Said.insert(Note.Text).second) {
      Err << NOTE_LEAD << "all " << Runs << " runs: " << Note.Text << '\n';
    }
  }
  Notes.clear();
  Err.flush();
}

}  // namespace smmsim
