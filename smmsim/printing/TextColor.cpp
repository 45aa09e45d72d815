#include "smmsim/printing/TextColor.h"

namespace smmsim {

namespace {

// Select Graphic Rendition sequences, understood by every terminal in use.
constexpr const char* SGR_RESET = "\x1b[0m";

const char* RoleSequence(TextRole Role) {
  switch (Role) {
    case TextRole::Plain: return nullptr;
    case TextRole::Write: return "\x1b[33m";          // yellow
    case TextRole::Failed: return "\x1b[31m";         // red
    case TextRole::Violation: return "\x1b[1;31m";    // bold red
    case TextRole::EventHeader: return "\x1b[1;36m";  // bold cyan
    case TextRole::EventEnd: return "\x1b[36m";       // cyan
    case TextRole::Repeat: return "\x1b[2m";          // dim
    case TextRole::Frame: return "\x1b[1m";           // bold
    case TextRole::Removed: return "\x1b[31m";        // red
    case TextRole::Added: return "\x1b[32m";          // green
    case TextRole::Hunk: return "\x1b[36m";           // cyan
  }
  return nullptr;
}

}  // namespace

std::string Palette::Paint(TextRole Role, std::string Line) const {
  const char* Sequence = Enabled ? RoleSequence(Role) : nullptr;
  if (Sequence == nullptr || Line.empty()) return Line;
  return Sequence + Line + SGR_RESET;
}

bool ColorWanted(std::string_view Choice, bool OutputIsTerminal, const char* NoColor) {
  if (Choice == "always") return true;
  if (Choice == "never") return false;
  return OutputIsTerminal && (NoColor == nullptr || *NoColor == '\0');
}

}  // namespace smmsim
