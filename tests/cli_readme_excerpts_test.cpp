// Every excerpt of README.md that starts with a command ("$ smmsim ...") is
// the output of that command, run here from the top of the tree on the files
// the project ships, so that an excerpt cannot drift from what the program
// prints. An excerpt leaves lines out only where it says so: a line "..."
// stands for any number of lines, and "..." inside a line for any text there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli_smmsim_fixture.h"

namespace {

struct Excerpt {
  size_t Line = 0;  // of its command in README.md
  std::string Command;
  std::vector<std::string> Shown;
};

// The README's code blocks whose first line is a command.
std::vector<Excerpt> Excerpts() {
  std::ifstream Readme(SMMSIM_README);
  std::vector<Excerpt> Found;
  bool InBlock = false, First = false, Taken = false;
  size_t Number = 0, Indent = 0;  // a block in a list item is indented as its fence
  for (std::string Line; std::getline(Readme, Line);) {
    ++Number;
    const size_t Start = Line.find_first_not_of(' ');
    if (Start != std::string::npos && Line.compare(Start, 3, "```") == 0) {
      InBlock = !InBlock;
      First = InBlock;
      Taken = false;
      Indent = Start;
      continue;
    }
    if (InBlock)
      Line.erase(0, std::min(Indent, Line.find_first_not_of(' ') == std::string::npos
                                         ? Line.size()
                                         : Line.find_first_not_of(' ')));
    if (!InBlock) continue;
    if (First && Line.rfind("$ ", 0) == 0) {
      Found.push_back({Number, Line.substr(2), {}});
      Taken = true;
    } else if (Taken) {
      Found.back().Shown.push_back(Line);
    }
    First = false;
  }
  return Found;
}

// Whether Line matches the excerpt's line Pattern, in which each "..."
// stands for any text.
bool LineMatches(const std::string& Line, const std::string& Pattern) {
  size_t At = 0, From = 0;
  for (size_t Dots; (Dots = Pattern.find("...", From)) != std::string::npos; From = Dots + 3) {
    const std::string Piece = Pattern.substr(From, Dots - From);
    const size_t Found =
        From == 0 ? (Line.rfind(Piece, 0) == 0 ? 0 : std::string::npos) : Line.find(Piece, At);
    if (Found == std::string::npos) return false;
    At = Found + Piece.size();
  }
  const std::string Last = Pattern.substr(From);
  if (From == 0) return Line == Pattern;
  return Line.size() >= At + Last.size() &&
         Line.compare(Line.size() - Last.size(), Last.size(), Last) == 0;
}

// Where the excerpt's lines stop matching Output's: Line is the index of the
// excerpt line that could not be placed (Shown.size() when the output goes
// on past the excerpt's end), Why what was expected there.
struct Mismatch {
  size_t Line = 0;
  std::string Why;
};

// Whether Output's lines hold the excerpt's, in order: each excerpt line the
// next output line, except that a line "..." lets any number go by. When
// they do not, the mismatch that got furthest into the excerpt: after a
// "...", the line that failed in the best placement tried, not the first
// line after the "...".
std::optional<Mismatch> Unplaced(const std::vector<std::string>& Output,
                                 const std::vector<std::string>& Shown, size_t OutAt = 0,
                                 size_t ShownAt = 0) {
  for (; ShownAt < Shown.size(); ++ShownAt, ++OutAt) {
    if (Shown[ShownAt] == "...") {
      if (ShownAt + 1 == Shown.size()) return std::nullopt;
      Mismatch Furthest{ShownAt + 1, Shown[ShownAt + 1]};
      for (size_t Skip = OutAt; Skip < Output.size(); ++Skip) {
        if (!LineMatches(Output[Skip], Shown[ShownAt + 1])) continue;
        const std::optional<Mismatch> Rest = Unplaced(Output, Shown, Skip, ShownAt + 1);
        if (!Rest) return std::nullopt;
        if (Rest->Line > Furthest.Line) Furthest = *Rest;
      }
      return Furthest;
    }
    if (OutAt >= Output.size() || !LineMatches(Output[OutAt], Shown[ShownAt])) {
      return Mismatch{ShownAt, Shown[ShownAt]};
    }
  }
  if (OutAt == Output.size()) return std::nullopt;
  return Mismatch{Shown.size(), "(the output goes on: " + Output[OutAt] + ")"};
}

TEST(CliReadme, EveryExcerptIsWhatItsCommandPrints) {
  const std::vector<Excerpt> All = Excerpts();
  ASSERT_GE(All.size(), 8u) << "the README's excerpts with their commands";
  const std::string Folder = std::filesystem::path(SMMSIM_EXECUTABLE).parent_path().string();
  for (const Excerpt& Each : All) {
    // As a user types it: smmsim on PATH, in the top folder, stderr kept apart.
    const auto Run = clitest::RunProgram({"/bin/sh", "-c",
                                          "cd '" + std::string(SMMSIM_SOURCE_DIR) + "' && PATH='" +
                                              Folder + "':\"$PATH\" " + Each.Command});
    const std::optional<Mismatch> Wrong = Unplaced(clitest::Lines(Run.Out), Each.Shown);
    // The excerpt's lines follow its command's, one README line each.
    EXPECT_FALSE(Wrong) << "README.md:" << Each.Line + 1 + (Wrong ? Wrong->Line : 0)
                        << ": not in the output of $ " << Each.Command << ": "
                        << (Wrong ? Wrong->Why : "") << "\n"
                        << Run.Out << Run.Err;
  }
}

// The matching itself: an elision must be written, never implied.
TEST(CliReadme, ExcerptsLeaveLinesOutOnlyWhereTheySaySo) {
  const std::vector<std::string> Output{"a", "b", "c", "d", "c", "e"};
  // Each case: the excerpt, and the index of the excerpt line named as not
  // matching (none when the excerpt matches).
  const struct {
    std::vector<std::string> Shown;
    std::optional<size_t> Wrong;
  } Cases[] = {
      {{"a", "b", "c", "d", "c", "e"}, std::nullopt},
      {{"a", "...", "e"}, std::nullopt},
      {{"a", "..."}, std::nullopt},
      {{"...", "c", "e"}, std::nullopt},  // the second "c", after a placement that fails
      {{"a", "c"}, 1},                    // a line left out without "..."
      {{"a", "b"}, 2},                    // the output goes on
      {{"a", "...", "x"}, 2},
      // The line after "..." is found; the one that fails is further on, in
      // the placement that got furthest.
      {{"a", "...", "c", "d", "x"}, 4},
      {{"...", "c", "d", "c", "x"}, 4},
  };
  for (const auto& Case : Cases) {
    const std::optional<Mismatch> Wrong = Unplaced(Output, Case.Shown);
    EXPECT_EQ(Wrong ? std::optional<size_t>(Wrong->Line) : std::nullopt, Case.Wrong)
        << ::testing::PrintToString(Case.Shown);
  }
  EXPECT_EQ(Unplaced(Output, {"a", "b"})->Why, "(the output goes on: c)");
  EXPECT_TRUE(LineMatches("{\"kind\":\"state\",\"pm_base\":6144,\"x\":1}",
                          "{\"kind\":\"state\",\"pm_base\":6144,...}"));
  EXPECT_FALSE(LineMatches("{\"kind\":\"state\"}", "{\"kind\":\"scenario\",...}"));
}

}  // namespace
