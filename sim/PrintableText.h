// Bytes shown to people, from a file or from memory the driver wrote: printable
// ASCII stands as it is and anything else as '?', so that no control byte or
// partial UTF-8 sequence reaches a line of output.
#pragma once

namespace smmsim {

constexpr bool IsPrintableAscii(char C) { return C >= 0x20 && C <= 0x7E; }

constexpr char PrintableOrQuestionMark(char C) { return IsPrintableAscii(C) ? C : '?'; }

}  // namespace smmsim
