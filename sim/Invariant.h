// A condition the board cannot run without (one live board, memory mapped).
// Checked in every build type: a release build must not run on past it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace smmsim {

inline void RequireInvariant(bool Holds, const char* What) {
  if (!Holds) {
    std::fprintf(stderr, "smmsim board: %s\n", What);
    std::abort();
  }
}

}  // namespace smmsim
