// smmsim diff --unified: the two runs' text output as a unified diff.
#pragma once

#include <ostream>

#include "smmsim/comparing/CapturedRun.h"
#include "smmsim/comparing/RunDiff.h"

namespace smmsim::comparing {

// The two runs' text output as a unified diff: each line of both numbered,
// aligned like the records, each stretch that differs shown in a hunk with
// UNIFIED_CONTEXT lines of context, hunks whose context would meet joined.
void PrintUnified(const DiffSide& A, const DiffSide& B, const CapturedRun& RunA,
                  const CapturedRun& RunB, const Palette& Colors, std::ostream& Out);

}  // namespace smmsim::comparing
