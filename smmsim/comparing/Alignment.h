// Where two sequences of ids part: the stretches of each that the other
// lacks, found by a shortest edit script over what lies between their common
// start and common end. Where that script would cost too much to find (two
// long stretches that share little, as two stuck clocks make), the middle is
// paired by position instead, and the result says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace smmsim {

// Half-open ranges of positions in A and in B. Between two stretches, and
// around them, the sequences hold the same ids in the same order.
struct AlignedStretch {
  size_t AFirst = 0, AEnd = 0;
  size_t BFirst = 0, BEnd = 0;
};

struct Alignment {
  std::vector<AlignedStretch> Stretches;  // in order; none: the sequences are equal
  // Too costly to align: one stretch holding all between the common start and
  // end, whose ids are to be read pair by pair, A's i-th beside B's i-th.
  bool SideBySide = false;
};

// The estimated cost of aligning the middle (its two lengths added, times the
// shorter plus one) above which it is paired by position: about a third of a
// second of work on this machine.
constexpr uint64_t ALIGNMENT_COST_LIMIT = 200'000'000;

Alignment Align(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B,
                uint64_t CostLimit = ALIGNMENT_COST_LIMIT);

}  // namespace smmsim
