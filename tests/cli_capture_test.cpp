// `smmsim capture` on a fake sysfs tree: what it writes beside the scenario,
// what it leaves out, and that the scenario runs with the machine's data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli_smmsim_fixture.h"
#include "tests/small_filesystem.h"

namespace {

namespace fs = std::filesystem;
using namespace clitest;

// A path in the scratch folder, its parent folders made.
std::string ScratchFile(const std::string& Name) {
  const fs::path Path = clitest::ScratchPath(Name);
  fs::create_directories(Path.parent_path());
  return Path.string();
}

constexpr const char* kServerSetupFile = "ServerSetup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9";
constexpr const char* kBootOrderFile = "BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c";

// Configuration bytes: vendor 0x1234, the given device id, the rest Fill.
std::string Config(size_t Size, uint16_t DeviceId, char Fill) {
  std::string Bytes(Size, Fill);
  Bytes[0] = '\x34';
  Bytes[1] = '\x12';
  Bytes[2] = static_cast<char>(DeviceId & 0xFF);
  Bytes[3] = static_cast<char>(DeviceId >> 8);
  return Bytes;
}

// An LPC bridge read in full, a PMC read as a user without privileges reads
// it (64 bytes), a function without extended space (256 bytes), a function
// of another domain, a function sysfs lists without a config file, two
// variables of which the driver reads one.
fs::path FakeSysfs(const std::string& Name) {
  const fs::path Root = fs::path(ScratchFile(Name + "/sys/x")).parent_path();
  const fs::path Devices = Root / "bus" / "pci" / "devices";
  WriteFile(Devices / "0000:00:1f.0" / "config", Config(4096, 0x9D41, '\x11'));
  WriteFile(Devices / "0000:00:1f.2" / "config", Config(64, 0xA1A1, '\x22'));
  WriteFile(Devices / "0000:00:03.0" / "config", Config(256, 0x0003, '\x44'));
  WriteFile(Devices / "0001:00:00.0" / "config", Config(256, 0x0001, '\x33'));
  fs::create_directories(Devices / "0000:00:02.0");
  std::string ServerSetup = std::string("\x07\x00\x00\x00", 4) + std::string(611, '\0');
  ServerSetup[4 + 81] = 1;  // RTC wake on
  WriteFile(Root / "firmware" / "efi" / "efivars" / kServerSetupFile, ServerSetup);
  WriteFile(Root / "firmware" / "efi" / "efivars" / kBootOrderFile,
            std::string("\x07\0\0\0\1\0", 6));
  return Root;
}

TEST(CliCapture, WritesTheDumpsBesideTheScenarioAndTheScenarioRuns) {
  const fs::path Sysfs = FakeSysfs("capture-full");
  const fs::path Out = fs::path(ScratchFile("capture-full/out/board.json"));
  const auto Run = RunSmmsim({"capture", Out.string(), "--sysfs", Sysfs.string()});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  EXPECT_EQ(Run.Err, "");
  EXPECT_NE(Run.Out.find("3 PCI functions, 1 of them with only the first bytes"), std::string::npos)
      << Run.Out;
  EXPECT_NE(Run.Out.find("left out 1 function of PCI domains other than 0000"), std::string::npos);
  EXPECT_NE(Run.Out.find("left out 1 function whose configuration space could not be read"),
            std::string::npos);
  EXPECT_NE(Run.Out.find("1 variable that the driver reads; left out 1 other"), std::string::npos);
  EXPECT_NE(Run.Out.find("smmsim capture: the driver's variables: found ServerSetup; not found "),
            std::string::npos)
      << Run.Out;
  EXPECT_NE(Run.Out.find(", Setup (not in " + (Sysfs / "firmware/efi/efivars").string() +
                         "; a run gives each its default)\n"),
            std::string::npos)
      << Run.Out;

  // The dump, in address order and lspci's form: 16 lines of the function
  // without extended space, 256 of the bridge, 4 of the PMC.
  const std::vector<std::string> Dump = Lines(ReadFile(Out.parent_path() / "board.lspci"));
  ASSERT_EQ(Dump.size(), 1 + 16 + 1 + 1 + 256 + 1 + 1 + 4);
  EXPECT_EQ(Dump[0], "00:03.0 captured from sysfs");
  EXPECT_EQ(Dump[16], "f0: 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44");
  EXPECT_EQ(Dump[18], "00:1f.0 captured from sysfs");
  EXPECT_EQ(Dump[19], "00: 34 12 41 9d 11 11 11 11 11 11 11 11 11 11 11 11");
  EXPECT_EQ(Dump[274], "ff0: 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11");
  EXPECT_EQ(Dump[275], "");
  EXPECT_EQ(Dump[276], "00:1f.2 captured from sysfs");
  EXPECT_EQ(Dump.back(), "30: 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22");
  // Only the variable the driver reads, byte for byte.
  std::vector<std::string> Copied;
  for (const auto& Entry : fs::directory_iterator(Out.parent_path() / "board.efivars")) {
    Copied.push_back(Entry.path().filename().string());
  }
  EXPECT_EQ(Copied, std::vector<std::string>{kServerSetupFile});
  EXPECT_EQ(ReadFile(Out.parent_path() / "board.efivars" / kServerSetupFile),
            ReadFile(Sysfs / "firmware" / "efi" / "efivars" / kServerSetupFile));

  // Run from another folder: the scenario finds its dumps beside it.
  const auto Board = RunSmmsim({Out.string(), "--trace", "jsonl", "--state"});
  ASSERT_EQ(Board.ExitCode, 0) << Board.Err;
  const auto Records = JsonLines(Board.Out);
  EXPECT_EQ(Matching(Records, {{"kind", "mmio"}, {"address", 0x600F8002}})[0]["value"], 0x9D41);
  EXPECT_EQ(Matching(Records, {{"kind", "mmio"}, {"address", 0x600FA000}})[0]["value"], 0x1234);
  const auto Reads = Matching(Records, {{"kind", "call"}, {"service", "GetVariable"}});
  ASSERT_FALSE(Reads.empty());
  EXPECT_EQ(Reads[0]["name"], "ServerSetup");
  EXPECT_EQ(Reads[0]["status"], "EFI_SUCCESS");
  EXPECT_EQ(Records.back()["server_setup"].get<std::string>().substr(2 * 81, 2), "01");
}

TEST(CliCapture, RefusesWhenThereIsNothingToRead) {
  const fs::path Empty = fs::path(ScratchFile("capture-empty/sys/x")).parent_path();
  fs::create_directories(Empty / "bus" / "pci" / "devices" / "0000:00:00.0");  // no config
  const auto Run =
      RunSmmsim({"capture", ScratchFile("capture-empty/board.json"), "--sysfs", Empty.string()});
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
  EXPECT_NE(Run.Err.find("nothing to read on this machine"), std::string::npos) << Run.Err;
  EXPECT_EQ(Run.Out, "");
  EXPECT_FALSE(fs::exists(ScratchFile("capture-empty/board.json")));
}

// A devices folder that libpci refuses (an entry that names no function)
// ends the capture in one line that names the folder, with nothing written;
// libpci's own handling would print its message and exit.
TEST(CliCapture, RefusesATreeThatLibpciCannotRead) {
  const fs::path Sysfs = FakeSysfs("capture-odd-tree");
  const fs::path Devices = Sysfs / "bus" / "pci" / "devices";
  WriteFile(Devices / "README" / "config", Config(64, 0x0001, '\0'));
  const std::string Out = ScratchFile("capture-odd-tree/out/board.json");
  const auto Run = RunSmmsim({"capture", Out, "--sysfs", Sysfs.string()});
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(Run.Out, "");
  ASSERT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
  EXPECT_EQ(Run.Err.rfind("smmsim capture: " + Devices.string() + ": libpci cannot read it: ", 0),
            0u)
      << Run.Err;
  EXPECT_NE(Run.Err.find("README"), std::string::npos) << Run.Err;
  EXPECT_TRUE(fs::is_empty(fs::path(Out).parent_path()));
}

TEST(CliCapture, OverwritesNothing) {
  const fs::path Sysfs = FakeSysfs("capture-again");
  const std::string Out = ScratchFile("capture-again/board.json");
  ASSERT_EQ(RunSmmsim({"capture", Out, "--sysfs", Sysfs.string()}).ExitCode, 0);
  const std::string Before = ReadFile(Out);
  const auto Again = RunSmmsim({"capture", Out, "--sysfs", Sysfs.string()});
  EXPECT_EQ(Again.ExitCode, 2);
  EXPECT_EQ(Again.Err, "smmsim capture: " + Out + " exists; capture writes new files only\n");
  EXPECT_EQ(ReadFile(Out), Before);
}

// No efivars at all (a container): the PCI dump is written, and the line
// says that none of the driver's variables was found and why.
TEST(CliCapture, SaysWhichVariablesItDidNotFind) {
  const fs::path Sysfs = FakeSysfs("capture-no-efivars");
  fs::remove_all(Sysfs / "firmware");
  const std::string Out = ScratchFile("capture-no-efivars/out/board.json");
  const auto Run = RunSmmsim({"capture", Out, "--sysfs", Sysfs.string()});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  EXPECT_NE(Run.Out.find("the driver's variables: found none; not found "), std::string::npos)
      << Run.Out;
  EXPECT_NE(Run.Out.find(" ServerSetup, "), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("(no " + (Sysfs / "firmware/efi/efivars").string()), std::string::npos)
      << Run.Out;
  EXPECT_FALSE(fs::exists(fs::path(Out).replace_extension(".efivars")));
}

// On a full disk capture says so in one line and leaves nothing, neither a
// part of a file nor a temporary one, so that the same command works once
// there is room.
TEST(CliCapture, AFullDiskLeavesNothingAndARetryWorks) {
  const fs::path Sysfs = FakeSysfs("capture-full-disk");
  const fs::path Folder = ScratchPath("capture-full-disk/disk");
  const std::string Out = (Folder / "board.json").string();
  {
    clitest::SmallFilesystem Small(Folder, "size=8k", 0);  // the 4 KiB dump fits, not the rest
    if (!Small.Mounted()) GTEST_SKIP() << Small.Why() << ": only root may mount one";
    const auto Run = RunSmmsim({"capture", Out, "--sysfs", Sysfs.string()});
    EXPECT_EQ(Run.ExitCode, 2);
    EXPECT_EQ(Run.Out, "");
    EXPECT_EQ(Lines(Run.Err).size(), 1u) << Run.Err;
    EXPECT_NE(Run.Err.find("No space left on device"), std::string::npos) << Run.Err;
    EXPECT_TRUE(fs::is_empty(Folder)) << "no partial or temporary file";
  }
  const auto Retry = RunSmmsim({"capture", Out, "--sysfs", Sysfs.string()});
  EXPECT_EQ(Retry.ExitCode, 0) << Retry.Err;
  EXPECT_TRUE(fs::exists(fs::path(Out).replace_extension(".lspci")));
}

}  // namespace
