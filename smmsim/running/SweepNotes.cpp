#include "smmsim/running/SweepNotes.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace smmsim {

namespace {

constexpr std::string_view NOTE_LEAD = "note: ";

}  // namespace

SweepNotes::SweepNotes(size_t Runs, std::function<std::string(size_t Index)> NameOf,
                       std::ostream& Err)
    : std::ostream(static_cast<std::streambuf*>(this)),
      Runs(Runs),
      NameOf(std::move(NameOf)),
      Err(Err) {}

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
  // The runs write in order, so a note comes from the run of the last one or
  // a later one; a run's name holds spaces and colons ("default board
  // platform.x=1"), so each candidate is tried whole.
  if (Text.compare(0, NOTE_LEAD.size(), NOTE_LEAD) == 0) {
    for (size_t Run = Current; Run < Runs; ++Run) {
      const std::string Lead = std::string(NOTE_LEAD) + NameOf(Run) + ": ";
      if (Text.compare(0, Lead.size(), Lead) != 0) continue;
      Current = Run;
      const auto [Known, Added] = TextIds.emplace(Text.substr(Lead.size()), Texts.size());
      if (Added) Texts.push_back(Known->first);
      Notes.push_back({Run, Known->second});
      return;
    }
  }
  Err << Text << '\n';
}

void SweepNotes::Finish() {
  if (!Pending.empty()) Line(Pending);
  Pending.clear();
  // How many runs made each note: the notes are held in run order.
  std::vector<size_t> RunsSaying(Texts.size(), 0);
  std::vector<size_t> LastRun(Texts.size(), SIZE_MAX);
  for (const Held& Note : Notes) {
    if (LastRun[Note.Text] != Note.Run) ++RunsSaying[Note.Text];
    LastRun[Note.Text] = Note.Run;
  }
  std::vector<bool> Said(Texts.size(), false);
  for (const Held& Note : Notes) {
    const std::string& Text = Texts[Note.Text];
    const bool EveryRun = Runs > 1 && RunsSaying[Note.Text] == Runs;
    if (!EveryRun) {
      Err << NOTE_LEAD << NameOf(Note.Run) << ": " << Text << '\n';
    } else if (!Said[Note.Text]) {
      Said[Note.Text] = true;
      Err << NOTE_LEAD << "all " << Runs << " runs: " << Text << '\n';
    }
  }
  Notes.clear();
  Err.flush();
}

}  // namespace smmsim
