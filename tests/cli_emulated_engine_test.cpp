// smmsim --engine emulated, as a user runs it: the same jsonl trace and state
// as the native engine, and an image that is no PE32+ refused in one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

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

std::string FileText(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
}

// The built link map without the line that places Symbol.
std::string MapWithout(const std::string& Map, const std::string& Symbol) {
  std::string Kept;
  std::istringstream Lines(Map);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.find("?" + Symbol + "@@") == std::string::npos) Kept += Line + "\n";
  }
  return Kept;
}

// A file that is no PE image, a folder, the real image without the link map
// that says where its records are, and a map that places only one of them:
// each is refused in one line naming the file.
TEST(CliEmulatedEngine, RefusesWhatItCannotRun) {
  const std::string Image = FileText(SMM_DEFAULT_IMAGE);
  ASSERT_FALSE(Image.empty()) << SMM_DEFAULT_IMAGE;
  const std::string Map =
      FileText(std::filesystem::path(SMM_DEFAULT_IMAGE).replace_extension(".map"));
  ASSERT_NE(Map.find("?PchSetup@@"), std::string::npos);
  ASSERT_NE(Map.find("?ServerSetupData@@"), std::string::npos);
  WriteScenario("no-pch-setup.map", MapWithout(Map, "PchSetup"));
  WriteScenario("no-server-setup.map", MapWithout(Map, "ServerSetupData"));
  std::filesystem::create_directories(ScratchPath("a-folder.efi"));
  const struct {
    std::string file;
    std::string named;
  } Cases[] = {
      {WriteScenario("not-an-image.efi", "MZ but nothing else"), "not-an-image.efi"},
      {ScratchPath("a-folder.efi"), "a-folder.efi: expected a regular file holding the image"},
      {WriteScenario("no-map-beside.efi", Image), "no-map-beside.map"},
      {WriteScenario("no-pch-setup.efi", Image),
       "no-pch-setup.map: expected a link map that places PchSetup and ServerSetupData, got none "
       "for PchSetup"},
      {WriteScenario("no-server-setup.efi", Image),
       "no-server-setup.map: expected a link map that places PchSetup and ServerSetupData, got "
       "none for ServerSetupData"},
  };
  for (const auto& Each : Cases) {
    const SmmsimRun Run = RunSmmsim({"--engine", "emulated", "--image", Each.file});
    EXPECT_EQ(Run.ExitCode, 2) << Each.file;
    EXPECT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
    EXPECT_NE(Run.Err.find(Each.named), std::string::npos) << Run.Err;
  }
}

// The map is found under the image's own file name with the extension
// replaced, whatever the folder's name holds; a name without an extension
// gets ".map" added.
TEST(CliEmulatedEngine, FindsTheLinkMapUnderTheImagesName) {
  const std::string Image = FileText(SMM_DEFAULT_IMAGE);
  const std::string Map =
      FileText(std::filesystem::path(SMM_DEFAULT_IMAGE).replace_extension(".map"));
  std::filesystem::create_directories(ScratchPath("folder.with.dots"));
  for (const std::string Name : {"folder.with.dots/driver.efi", "folder.with.dots/driver"}) {
    const std::string File = WriteScenario(Name, Image);
    WriteScenario("folder.with.dots/driver.map", Map);
    const SmmsimRun Run = RunSmmsim({"--engine", "emulated", "--image", File, "--trace", "none"});
    EXPECT_EQ(Run.ExitCode, 0) << Name << ": " << Run.Err;
  }
}

}  // namespace
}  // namespace clitest
