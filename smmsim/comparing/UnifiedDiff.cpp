#include "smmsim/comparing/UnifiedDiff.h"

#include <algorithm>
#include <sstream>

#include "smmsim/comparing/Alignment.h"

namespace smmsim::comparing {

void PrintUnified(const DiffSide& A, const DiffSide& B, const CapturedRun& RunA,
                  const CapturedRun& RunB, const Palette& Colors, std::ostream& Out) {
  constexpr size_t UNIFIED_CONTEXT = 3;
  StringTable Lines;
  auto Numbered = [&Lines](const std::string& Text, std::vector<std::string>& Kept) {
    std::vector<uint32_t> Ids;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
      Ids.push_back(Lines.Id(Line));
      Kept.push_back(std::move(Line));
    }
    return Ids;
  };
  std::vector<std::string> TextA, TextB;
  const std::vector<uint32_t> IdsA = Numbered(RunA.Whole, TextA);
  const std::vector<uint32_t> IdsB = Numbered(RunB.Whole, TextB);
  const Alignment Found = Align(IdsA, IdsB);
  if (Found.Stretches.empty()) return;
  Out << Colors.Paint(TextRole::Frame, "--- " + A.Name) << '\n'
      << Colors.Paint(TextRole::Frame, "+++ " + B.Name) << '\n';
  // A's and B's lines between stretches are the same, so B's place follows
  // from A's by the offset the stretches before left.
  const auto& Stretches = Found.Stretches;
  for (size_t First = 0; First < Stretches.size();) {
    size_t Last = First;
    while (Last + 1 < Stretches.size() &&
           Stretches[Last + 1].AFirst - Stretches[Last].AEnd <= 2 * UNIFIED_CONTEXT) {
      ++Last;
    }
    const size_t Lead = std::min(UNIFIED_CONTEXT, Stretches[First].AFirst);
    const size_t AStart = Stretches[First].AFirst - Lead, BStart = Stretches[First].BFirst - Lead;
    const size_t Trail = std::min(UNIFIED_CONTEXT, TextA.size() - Stretches[Last].AEnd);
    const size_t AStop = Stretches[Last].AEnd + Trail, BStop = Stretches[Last].BEnd + Trail;
    // A range of no lines is numbered by the line before it.
    auto Range = [](size_t Start, size_t Stop) {
      const size_t Count = Stop - Start;
      return std::to_string(Count == 0 ? Start : Start + 1) + "," + std::to_string(Count);
    };
    Out << Colors.Paint(TextRole::Hunk,
                        "@@ -" + Range(AStart, AStop) + " +" + Range(BStart, BStop) + " @@")
        << '\n';
    size_t AAt = AStart;
    for (size_t I = First; I <= Last; ++I) {
      for (; AAt < Stretches[I].AFirst; ++AAt) Out << ' ' << TextA[AAt] << '\n';
      for (size_t At = Stretches[I].AFirst; At < Stretches[I].AEnd; ++At) {
        Out << Colors.Paint(TextRole::Removed, "-" + TextA[At]) << '\n';
      }
      for (size_t At = Stretches[I].BFirst; At < Stretches[I].BEnd; ++At) {
        Out << Colors.Paint(TextRole::Added, "+" + TextB[At]) << '\n';
      }
      AAt = Stretches[I].AEnd;
    }
    for (; AAt < AStop; ++AAt) Out << ' ' << TextA[AAt] << '\n';
    First = Last + 1;
  }
}

}  // namespace smmsim::comparing
