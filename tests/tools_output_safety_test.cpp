// The firmware tools never harm a file: an output that is a device, a FIFO,
// a socket, a folder or one of the inputs (by any path or link) is refused
// in one line before anything is written; a write that fails (a full disk, a
// read-only folder, a missing folder) leaves no partial and no temporary
// file and says so in one line with exit status 2. One table of cases, run
// for each tool and each of its outputs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/cli_smmsim_fixture.h"
#include "tests/small_filesystem.h"

namespace {

using clitest::SmallFilesystem;

namespace fs = std::filesystem;

// A tool run with its inputs in Folder and one output at Output; the
// other outputs, if any, go to fresh names in Spare.
struct Tool {
  const char* Name;
  const char* Output;  // the output option the case puts its path in
  std::vector<std::string> (*Inputs)(const fs::path& Folder);
  std::vector<std::string> (*Command)(const std::vector<std::string>& Inputs,
                                      const std::string& Output, const fs::path& Spare);
};

void PrintTo(const Tool& Case, std::ostream* Out) { *Out << Case.Name << ' ' << Case.Output; }

std::vector<std::string> FwinsertInputs(const fs::path& Folder) {
  fs::copy_file(OVMF_CODE_IMAGE, Folder / "image.fd");
  fs::copy_file(SMM_TEST_FFS, Folder / "driver.ffs");
  return {(Folder / "image.fd").string(), (Folder / "driver.ffs").string()};
}

std::vector<std::string> SmmFfsInputs(const fs::path& Folder) {
  fs::copy_file(SMM_IMAGE_FILE, Folder / "driver.efi");
  return {(Folder / "driver.efi").string()};
}

const Tool kTools[] = {
    {"fwinsert", "-o", FwinsertInputs,
     [](const std::vector<std::string>& In, const std::string& Output, const fs::path&) {
       return std::vector<std::string>{FWINSERT_EXECUTABLE, In[0], In[1], "-o", Output};
     }},
    {"smm-ffs", "--ffs", SmmFfsInputs,
     [](const std::vector<std::string>& In, const std::string& Output, const fs::path& Spare) {
       return std::vector<std::string>{SMM_FFS_EXECUTABLE,
                                       "--image",
                                       In[0],
                                       "--ffs",
                                       Output,
                                       "--volume",
                                       (Spare / "driver.fv").string()};
     }},
    {"smm-ffs", "--volume", SmmFfsInputs,
     [](const std::vector<std::string>& In, const std::string& Output, const fs::path& Spare) {
       return std::vector<std::string>{
           SMM_FFS_EXECUTABLE, "--image", In[0], "--ffs", (Spare / "driver.ffs").string(),
           "--volume",         Output};
     }},
};

// What one case makes: the output path, and the filesystem it may need.
struct Place {
  std::string Output;
  std::unique_ptr<SmallFilesystem> Filesystem;
};

struct SafetyCase {
  const char* Name;
  // Makes the output's place in Folder, given the tool's inputs.
  Place (*Make)(const fs::path& Folder, const std::vector<std::string>& Inputs);
  const char* Phrase;  // what the line says after "TOOL: OUTPUT: "
};

void PrintTo(const SafetyCase& Case, std::ostream* Out) { *Out << Case.Name; }

Place At(const std::string& Output) { return {Output, nullptr}; }

const SafetyCase kCases[] = {
    {"CharacterDevice", [](const fs::path&, const auto&) { return At("/dev/full"); },
     "is not a regular file but a character device"},
    {"Fifo",
     [](const fs::path& Folder, const auto&) {
       const std::string Path = (Folder / "out.fifo").string();
       EXPECT_EQ(mkfifo(Path.c_str(), 0644), 0);
       return At(Path);
     },
     "is not a regular file but a FIFO"},
    {"Socket",
     [](const fs::path& Folder, const auto&) {
       const std::string Path = (Folder / "out.sock").string();
       sockaddr_un Address{};
       Address.sun_family = AF_UNIX;
       std::strncpy(Address.sun_path, Path.c_str(), sizeof Address.sun_path - 1);
       const int Socket = socket(AF_UNIX, SOCK_STREAM, 0);
       EXPECT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
       close(Socket);
       return At(Path);
     },
     "is not a regular file but a socket"},
    {"Folder",
     [](const fs::path& Folder, const auto&) {
       fs::create_directory(Folder / "out");
       return At((Folder / "out").string());
     },
     "is not a regular file but a folder"},
    {"LinkToADevice",
     [](const fs::path& Folder, const auto&) {
       fs::create_symlink("/dev/null", Folder / "out.link");
       return At((Folder / "out.link").string());
     },
     "is not a regular file but a character device"},
    {"TheImageItself", [](const fs::path&, const auto& Inputs) { return At(Inputs[0]); },
     "is the same file as "},
    {"TheImageThroughAnotherPath",
     [](const fs::path& Folder, const auto& Inputs) {
       return At((Folder / ".." / Folder.filename() / fs::path(Inputs[0]).filename()).string());
     },
     "is the same file as "},
    {"TheImageThroughAHardLink",
     [](const fs::path& Folder, const auto& Inputs) {
       fs::create_hard_link(Inputs[0], Folder / "hard.link");
       return At((Folder / "hard.link").string());
     },
     "is the same file as "},
    {"TheImageThroughASymlink",
     [](const fs::path& Folder, const auto& Inputs) {
       fs::create_symlink(Inputs[0], Folder / "soft.link");
       return At((Folder / "soft.link").string());
     },
     "is the same file as "},
    {"TheLastInput", [](const fs::path&, const auto& Inputs) { return At(Inputs.back()); },
     "is the same file as "},
    {"AMissingFolder",
     [](const fs::path& Folder, const auto&) { return At((Folder / "no/such/out").string()); },
     "cannot write: No such file or directory"},
    // Pages of 4 KiB: the smallest output, smm-ffs's file, takes more than two.
    {"AFullDisk",
     [](const fs::path& Folder, const auto&) {
       Place Made{(Folder / "full/out").string(),
                  std::make_unique<SmallFilesystem>(Folder / "full", "size=8k", 0)};
       return Made;
     },
     "cannot write: No space left on device"},
    {"AReadOnlyFolder",
     [](const fs::path& Folder, const auto&) {
       Place Made{(Folder / "ro/out").string(),
                  std::make_unique<SmallFilesystem>(Folder / "ro", "size=1m", MS_RDONLY)};
       return Made;
     },
     "cannot write: Read-only file system"},
};

// Every entry below Folder with its kind and, for regular files, bytes; a
// refused or failed run must leave it as it was.
std::map<std::string, std::string> Snapshot(const fs::path& Folder) {
  std::map<std::string, std::string> Entries;
  for (auto It = fs::recursive_directory_iterator(Folder); It != fs::recursive_directory_iterator();
       ++It) {
    const fs::file_status Status = It->symlink_status();
    std::string What = std::to_string(static_cast<int>(Status.type()));
    if (Status.type() == fs::file_type::regular) What += clitest::ReadFile(It->path());
    if (Status.type() == fs::file_type::symlink) What += fs::read_symlink(It->path()).string();
    Entries[fs::relative(It->path(), Folder).string()] = What;
  }
  return Entries;
}

class ToolOutput : public ::testing::TestWithParam<std::tuple<Tool, SafetyCase>> {};

TEST_P(ToolOutput, RefusedOrFailedInOneLineAndNoFileHarmed) {
  const auto& [Tool, Case] = GetParam();
  const fs::path Folder = clitest::ScratchPath(std::string("output-safety/") + Tool.Name +
                                               Tool.Output + "/" + Case.Name);
  fs::remove_all(Folder);
  fs::create_directories(Folder / "inputs");
  fs::create_directories(Folder / "spare");
  const std::vector<std::string> Inputs = Tool.Inputs(Folder / "inputs");
  Place Made = Case.Make(Folder / "inputs", Inputs);
  if (Made.Filesystem && !Made.Filesystem->Mounted())
    GTEST_SKIP() << Case.Name << " needs a small filesystem of its own, and "
                 << Made.Filesystem->Why() << ": only root may mount one";
  const auto Before = Snapshot(Folder);
  const bool WasCharacterDevice = fs::is_character_file(Made.Output);

  const clitest::ProgramRun Run =
      clitest::RunProgram(Tool.Command(Inputs, Made.Output, Folder / "spare"));
  EXPECT_EQ(Run.ExitCode, 2) << Run.Out << Run.Err;
  EXPECT_EQ(Run.Out, "");
  EXPECT_EQ(clitest::Lines(Run.Err).size(), 1u) << Run.Err;
  const std::string Start = std::string(Tool.Name) + ": " + Made.Output + ": ";
  EXPECT_EQ(Run.Err.rfind(Start, 0), 0u) << Run.Err;
  EXPECT_NE(Run.Err.find(Case.Phrase), std::string::npos) << Run.Err;
  // Nothing written anywhere: not the other output, no temporary file, no
  // input changed, no node replaced.
  EXPECT_EQ(Snapshot(Folder), Before);
  EXPECT_EQ(fs::is_character_file(Made.Output), WasCharacterDevice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolOutput, ::testing::Combine(::testing::ValuesIn(kTools), ::testing::ValuesIn(kCases)),
    [](const auto& Info) {
      std::string Name = std::string(std::get<0>(Info.param).Name) +
                         std::get<0>(Info.param).Output + "_" + std::get<1>(Info.param).Name;
      std::replace_if(
          Name.begin(), Name.end(), [](char C) { return !std::isalnum(C); }, '_');
      return Name;
    });

// The same commands with a plain output in a plain folder work, so that the
// refusals above are for the reason they give; an existing regular file is
// replaced whole.
TEST(ToolOutputWritten, APlainOutputIsWrittenAndAnExistingFileReplaced) {
  for (const Tool& Tool : kTools) {
    SCOPED_TRACE(std::string(Tool.Name) + " " + Tool.Output);
    const fs::path Folder =
        clitest::ScratchPath(std::string("output-written/") + Tool.Name + Tool.Output);
    fs::remove_all(Folder);
    fs::create_directories(Folder / "spare");
    const std::vector<std::string> Inputs = Tool.Inputs(Folder);
    const std::string Output = (Folder / "out").string();
    clitest::WriteFile(Output, "earlier");
    const clitest::ProgramRun Run =
        clitest::RunProgram(Tool.Command(Inputs, Output, Folder / "spare"));
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_GT(fs::file_size(Output), 4096u);
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder), {}), 2 + Inputs.size())
        << "a temporary file was left behind";
  }
}

// Both tools answer --version and --help with exit status 0 (help2man reads
// both to make their man pages).
TEST(ToolVersion, VersionAndHelpExitZero) {
  const struct {
    const char* Executable;
    const char* Name;
    std::vector<const char*> Options;
  } Rows[] = {
      {FWINSERT_EXECUTABLE, "fwinsert", {"--replace", "--remove", "--dry-run", "--version"}},
      {SMM_FFS_EXECUTABLE, "smm-ffs", {"--image", "--ffs", "--volume", "--version"}},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    const clitest::ProgramRun Version = clitest::RunProgram({Row.Executable, "--version"});
    EXPECT_EQ(Version.ExitCode, 0) << Version.Err;
    EXPECT_TRUE(
        std::regex_match(Version.Out, std::regex(std::string(Row.Name) + " [0-9]+\\.[0-9]+\n")))
        << Version.Out;
    const clitest::ProgramRun Help = clitest::RunProgram({Row.Executable, "--help"});
    EXPECT_EQ(Help.ExitCode, 0);
    for (const char* Option : Row.Options)
      EXPECT_NE(Help.Out.find(Option), std::string::npos) << Option;
  }
}

}  // namespace
