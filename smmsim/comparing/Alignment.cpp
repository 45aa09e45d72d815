#include "smmsim/comparing/Alignment.h"

#include <algorithm>

#include <dtl/dtl.hpp>

namespace smmsim {

Alignment Align(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B,
                uint64_t CostLimit) {
  Alignment Result;
  // The common start and end cost nothing to find and are most of a stuck
  // clock's records; only what lies between them needs an edit script.
  size_t Prefix = 0;
  const size_t Shorter = std::min(A.size(), B.size());
  while (Prefix < Shorter && A[Prefix] == B[Prefix]) ++Prefix;
  size_t Suffix = 0;
  while (Suffix < Shorter - Prefix && A[A.size() - 1 - Suffix] == B[B.size() - 1 - Suffix]) {
    ++Suffix;
  }
  const size_t AEnd = A.size() - Suffix, BEnd = B.size() - Suffix;
  const uint64_t MiddleA = AEnd - Prefix, MiddleB = BEnd - Prefix;
  if (MiddleA == 0 && MiddleB == 0) return Result;
  if (MiddleA == 0 || MiddleB == 0) {
    Result.Stretches.push_back({Prefix, AEnd, Prefix, BEnd});
    return Result;
  }
  const uint64_t Cost = (MiddleA + MiddleB) * (std::min(MiddleA, MiddleB) + 1);
  if (Cost > CostLimit) {
    Result.SideBySide = true;
    Result.Stretches.push_back({Prefix, AEnd, Prefix, BEnd});
    return Result;
  }

  const std::vector<uint32_t> MidA(A.begin() + Prefix, A.begin() + AEnd);
  const std::vector<uint32_t> MidB(B.begin() + Prefix, B.begin() + BEnd);
  dtl::Diff<uint32_t, std::vector<uint32_t>> Script(MidA, MidB);
  Script.compose();
  size_t AAt = Prefix, BAt = Prefix;
  bool Open = false;
  for (const auto& [Id, Info] : Script.getSes().getSequence()) {
    if (Info.type == dtl::SES_COMMON) {
      Open = false;
      ++AAt;
      ++BAt;
      continue;
    }
    if (!Open) Result.Stretches.push_back({AAt, AAt, BAt, BAt});
    Open = true;
    if (Info.type == dtl::SES_DELETE) {
      Result.Stretches.back().AEnd = ++AAt;
    } else {
      Result.Stretches.back().BEnd = ++BAt;
    }
  }
  return Result;
}

}  // namespace smmsim
