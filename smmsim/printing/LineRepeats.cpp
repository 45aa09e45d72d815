#include "smmsim/printing/LineRepeats.h"

#include <utility>

namespace smmsim {

// The first lines of a possible repeat wait until the group is complete or
// broken; they are the start of a repeat when they match the lines shown just
// before, at some period no shorter than what waits.
void LineRepeats::Add(std::string Line, uint64_t Tag) {
  if (Period != 0) {
    if (Line == Printed[Printed.size() - Period + Matched].Line) {
      Again.push_back({std::move(Line), Tag});
      if (++Matched == Period) {
        Matched = 0;
        ++Repeats;
        Again.clear();
      }
      return;
    }
    const std::vector<Held> Unfinished = UnfinishedGroup();
    EndRepeat();
    for (const Held& Earlier : Unfinished) Show(Earlier);
    Add(std::move(Line), Tag);
    return;
  }
  Waiting.push_back({std::move(Line), Tag});
  for (size_t Candidate = Waiting.size(); Candidate <= LONGEST_REPEAT; ++Candidate) {
    if (Printed.size() < Candidate) break;
    bool Matches = true;
    for (size_t I = 0; I < Waiting.size() && Matches; ++I) {
      Matches = Waiting[I].Line == Printed[Printed.size() - Candidate + I].Line;
    }
    if (!Matches) continue;
    if (Waiting.size() == Candidate) {
      Period = Candidate;
      Repeats = 1;
      Matched = 0;
      FirstAgain = std::move(Waiting);
      Waiting.clear();
    }
    return;
  }
  // No repeat: the oldest waiting line goes out, and the rest try again.
  std::vector<Held> Rest(std::make_move_iterator(Waiting.begin() + 1),
                         std::make_move_iterator(Waiting.end()));
  const Held Oldest = std::move(Waiting.front());
  Waiting.clear();
  Show(Oldest);
  for (Held& Next : Rest) Add(std::move(Next.Line), Next.Tag);
}

void LineRepeats::Show(const Held& Line) {
  Shown(Line.Line, Line.Tag);
  Printed.push_back(Line);
  if (Printed.size() > 2 * LONGEST_REPEAT) Printed.erase(Printed.begin());
}

// The lines of a repeat that came once more in part when it broke off.
std::vector<LineRepeats::Held> LineRepeats::UnfinishedGroup() const {
  return Period == 0 ? std::vector<Held>() : Again;
}

void LineRepeats::EndRepeat() {
  if (Period == 0) return;
  const size_t Group = Period;
  const uint64_t Times = Repeats;
  Period = 0;
  Repeats = 0;
  Matched = 0;
  Again.clear();
  if (Times < SHORTEST_SHORTENED) {  // too short to be worth a note of its own
    const std::vector<Held> Lines = std::move(FirstAgain);
    FirstAgain.clear();
    for (const Held& Line : Lines) Show(Line);
    return;
  }
  FirstAgain.clear();
  Repeated(Group, Times);
}

void LineRepeats::Flush() {
  const std::vector<Held> Unfinished = UnfinishedGroup();
  EndRepeat();
  for (const Held& Line : Unfinished) Show(Line);
  std::vector<Held> Rest;
  Rest.swap(Waiting);
  for (const Held& Line : Rest) Show(Line);
  Printed.clear();
}

}  // namespace smmsim
