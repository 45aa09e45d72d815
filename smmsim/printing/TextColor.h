// Colour for the text trace: which lines stand out and how, kept in one place
// so that every printer paints the same kind of line the same way.
#pragma once

#include <string>
#include <string_view>

namespace smmsim {

// What a line of the text output is, for the colour it gets.
enum class TextRole {
  Plain,        // reads, calls, CPUID: left as they are
  Write,        // a port or MMIO write: what the driver changed
  Failed,       // an access that reached no device
  Violation,    // what the board refused or caught
  EventHeader,  // "=== event ===", "--- summary of event N"
  EventEnd,     // "--- end of event: status"
  Repeat,       // "    ... the line above N more times"
  Frame,        // "### FILE", the start of one run among several
  Removed,      // smmsim diff: a line only the first run has
  Added,        // smmsim diff: a line only the second run has
  Hunk,         // smmsim diff: "@@ ... @@", where the lines below stand
};

// Paints whole lines with terminal colour sequences, or leaves them alone
// when colour is off (the default).
class Palette {
 public:
  Palette() = default;
  explicit Palette(bool On) : Enabled(On) {}

  bool On() const { return Enabled; }
  // Line (without its newline) in the colour of Role; reset at its end, so
  // that a pager or a cut-off line never carries colour into the next.
  std::string Paint(TextRole Role, std::string Line) const;

 private:
  bool Enabled = false;
};

// Whether --color CHOICE (auto, always or never) colours: auto only at a
// terminal and only while NO_COLOR is unset or empty.
bool ColorWanted(std::string_view Choice, bool OutputIsTerminal, const char* NoColor);

}  // namespace smmsim
