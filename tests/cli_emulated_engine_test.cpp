// smmsim --engine emulated, as a user runs it: the same jsonl trace and state
// as the native engine, and an image that is no PE32+ refused in one line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/cli_smmsim_fixture.h"

namespace clitest {
namespace {

TEST(CliEmulatedEngine, PrintsWhatTheNativeEnginePrints) {
  for (const std::vector<std::string>& Board :
       {std::vector<std::string>{}, std::vector<std::string>{ExamplePath("s4-pme-wake.json")}}) {
    std::vector<std::string> Native = Board;
    Native.insert(Native.end(), {"--trace", "jsonl", "--state", "--engine", "native"});
    std::vector<std::string> Emulated = Board;
    Emulated.insert(Emulated.end(), {"--trace", "jsonl", "--state", "--engine", "emulated"});
    const SmmsimRun NativeRun = RunSmmsim(Native);
    const SmmsimRun EmulatedRun = RunSmmsim(Emulated);
    EXPECT_EQ(EmulatedRun.ExitCode, NativeRun.ExitCode) << EmulatedRun.Err;
    EXPECT_EQ(Lines(EmulatedRun.Out), Lines(NativeRun.Out));
    EXPECT_GT(Lines(NativeRun.Out).size(), 20u);
  }
}

// A file that is no PE image, and the real image without the link map that
// says where its records are, are each refused in one line naming the file.
TEST(CliEmulatedEngine, RefusesWhatItCannotRun) {
  std::ifstream Built(SMM_DEFAULT_IMAGE, std::ios::binary);
  const std::string Image((std::istreambuf_iterator<char>(Built)),
                          std::istreambuf_iterator<char>());
  ASSERT_FALSE(Image.empty()) << SMM_DEFAULT_IMAGE;
  const struct {
    std::string file;
    std::string named;
  } Cases[] = {
      {WriteScenario("not-an-image.efi", "MZ but nothing else"), "not-an-image.efi"},
      {WriteScenario("no-map-beside.efi", Image), "no-map-beside.map"},
  };
  for (const auto& Each : Cases) {
    const SmmsimRun Run = RunSmmsim({"--engine", "emulated", "--image", Each.file});
    EXPECT_EQ(Run.ExitCode, 2) << Each.file;
    EXPECT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
    EXPECT_NE(Run.Err.find(Each.named), std::string::npos) << Run.Err;
  }
}

}  // namespace
}  // namespace clitest
