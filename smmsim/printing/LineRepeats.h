// Lines whose groups repeat back to back, shortened as the text trace prints
// them: a group of up to LONGEST_REPEAT lines that comes again SHORTEST_SHORTENED
// times or more is shown once, then one note of how often it came again. The
// text trace prints through it; the report lays its access tables out by it,
// so both shorten the same records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace smmsim {

class LineRepeats {
 public:
  static constexpr size_t LONGEST_REPEAT = 4;        // lines in a group that is shortened
  static constexpr uint64_t SHORTEST_SHORTENED = 2;  // repeats of a group before it is
  // Of the lines added, only the most recent MOST_HELD can still be shown:
  // those waiting, a repeat's first repetition and its latest, partial one.
  static constexpr size_t MOST_HELD = 3 * LONGEST_REPEAT;

  // Shown: a line that stands, with the tag it was added with, in the order
  // added. Repeated: the Period lines shown last came again Times more times.
  using ShownLine = std::function<void(const std::string& Line, uint64_t Tag)>;
  using Repeat = std::function<void(size_t Period, uint64_t Times)>;
  LineRepeats(ShownLine Shown, Repeat Repeated)
      : Shown(std::move(Shown)), Repeated(std::move(Repeated)) {}

  void Add(std::string Line, uint64_t Tag);
  // Lets out every line still held back; the next line starts afresh.
  void Flush();

 private:
  struct Held {
    std::string Line;
    uint64_t Tag;
  };
  void Show(const Held& Line);
  std::vector<Held> UnfinishedGroup() const;
  void EndRepeat();

  ShownLine Shown;
  Repeat Repeated;
  std::vector<Held> Printed;     // the last lines shown
  std::vector<Held> Waiting;     // lines that may start a repeat
  std::vector<Held> FirstAgain;  // the group's first repetition, shown when it is too short
  std::vector<Held> Again;       // the part of the group seen again since its last repeat
  size_t Period = 0;             // lines in the repeating group; 0: none repeats
  size_t Matched = 0;            // lines of the group seen again since its last repeat
  uint64_t Repeats = 0;          // times the group came again in full
};

}  // namespace smmsim
