#include "tests/cli_smmsim_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace clitest {

namespace {

// The test process's scratch folder, with every run's output and the files
// the tests write. It goes when the process ends, or a suite run would leave
// hundreds of them behind, some of a hundred MiB; a process with a failed test
// keeps it, so that what the test saw can be looked at.
class Scratch {
 public:
  Scratch() : Creator(getpid()) {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string,
    // and Template holds the real folder name afterwards.
    std::string Template = (std::filesystem::temp_directory_path() / "smmsim-cli-XXXXXX").string();
    if (mkdtemp(Template.data()) == nullptr) std::abort();
    Folder = Template;
  }
  ~Scratch() {
    // A forked child has its own copy of this object, and its exit would otherwise delete the
    // folder its parent still uses.
    if (getpid() != Creator) return;  // a forked child that left by exit()
    if (::testing::UnitTest::GetInstance()->Failed()) return;
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }
  const std::filesystem::path& Path() const { return Folder; }

 private:
  std::filesystem::path Folder;
  pid_t Creator;
};

std::filesystem::path ScratchFolder() {
  static const Scratch Folder;
  return Folder.Path();
}

std::string ReadWhole(const std::filesystem::path& Path) {
  std::ifstream File(Path, std::ios::binary);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

}  // namespace

ProgramRun RunProgram(std::vector<std::string> Words) {
  // Numbers the output files (run1.out, run1.err, then run2.out), so a later run does not
  // overwrite what an earlier one left.
  static int RunNumber = 0;
  const std::string Stem = (ScratchFolder() / ("run" + std::to_string(++RunNumber))).string();
  const std::string OutPath = Stem + ".out", ErrPath = Stem + ".err";

  // These pointers reach into the strings of Words, which must stay alive and unchanged until the
  // spawn.
  std::vector<char*> Argv;
  for (std::string& Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // With files instead of pipes, the child cannot block on a full pipe while the parent sits in
  // waitpid and reads nothing.
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, OutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, ErrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t Child = 0;
  ProgramRun Run;
  // posix_spawn does not search PATH, so Words[0] must be a usable path. If the spawn fails,
  // ExitCode keeps its initial -1.
  if (posix_spawn(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ) == 0) {
    int Status = 0;
    waitpid(Child, &Status, 0);
    // A child ended by a signal gets 128 plus the signal's number, as shells report it: SIGABRT
    // (6) gives 134.
    Run.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }
  posix_spawn_file_actions_destroy(&Actions);
  Run.Out = ReadWhole(OutPath);
  Run.Err = ReadWhole(ErrPath);
  return Run;
}

SmmsimRun RunSmmsim(const std::vector<std::string>& Arguments) {
  std::vector<std::string> Words{SMMSIM_EXECUTABLE};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  return RunProgram(std::move(Words));
}

std::string ScratchPath(const std::string& Name) { return (ScratchFolder() / Name).string(); }

std::string ReadFile(const std::filesystem::path& File) { return ReadWhole(File); }

void WriteFile(const std::filesystem::path& File, const std::string& Bytes) {
  std::filesystem::create_directories(File.parent_path());
  std::ofstream(File, std::ios::binary) << Bytes;
}

std::string WriteScenario(const std::string& Name, const std::string& Text) {
  const std::filesystem::path Path = ScratchFolder() / Name;
  std::ofstream(Path, std::ios::binary) << Text;
  return Path.string();
}

std::string ExamplePath(const std::string& Name) {
  return (std::filesystem::path(SMMSIM_EXAMPLES) / Name).string();
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream Stream(Text);
  // A final newline adds no empty entry, but blank lines inside the text are kept: "a\n\nb\n"
  // gives "a", "", "b".
  for (std::string Line; std::getline(Stream, Line);) Result.push_back(Line);
  return Result;
}

std::vector<nlohmann::ordered_json> JsonLines(const std::string& Text) {
  std::vector<nlohmann::ordered_json> Records;
  for (const std::string& Line : Lines(Text))
    Records.push_back(nlohmann::ordered_json::parse(Line));
  return Records;
}

std::vector<nlohmann::ordered_json> BoardRecords(std::vector<nlohmann::ordered_json> Records) {
  for (auto& Record : Records) {
    for (const char* Added : {"event_index", "register", "guid_name", "bits"}) Record.erase(Added);
  }
  return Records;
}

std::vector<std::vector<nlohmann::ordered_json>> ByEvent(
    const std::vector<nlohmann::ordered_json>& Records) {
  std::vector<std::vector<nlohmann::ordered_json>> Events;
  for (const auto& Record : Records) {
    // Records ahead of the first "begin" get a group of their own, so back() below never meets an
    // empty list.
    if (Record.value("kind", "") == "begin" || Events.empty()) Events.emplace_back();
    Events.back().push_back(Record);
  }
  return Events;
}

std::vector<nlohmann::ordered_json> Matching(const std::vector<nlohmann::ordered_json>& Records,
                                             const nlohmann::ordered_json& Pattern) {
  std::vector<nlohmann::ordered_json> Found;
  for (const auto& Record : Records) {
    bool All = true;
    for (const auto& Field : Pattern.items()) {
      // contains must come first, since the const operator[] may not be used with a missing key.
      // An empty Pattern matches every record.
      All = All && Record.contains(Field.key()) && Record[Field.key()] == Field.value();
    }
    if (All) Found.push_back(Record);
  }
  return Found;
}

std::vector<std::pair<int, int>> RtcWrites(const std::vector<nlohmann::ordered_json>& Records) {
  std::vector<std::pair<int, int>> Writes;
  // The index stays selected until the next write to 0x70, so two data writes in a row share it;
  // -1 marks data written before any index. Writing 0x8B to 0x70 and then 0x26 to 0x71 gives (11,
  // 38).
  int Index = -1;
  for (const auto& Record : Records) {
    if (Record.value("kind", "") != "io" || Record.value("op", "") != "write") continue;
    if (Record["port"] == 0x70) Index = Record["value"].get<int>() & 0x7F;
    if (Record["port"] == 0x71) Writes.emplace_back(Index, Record["value"].get<int>());
  }
  return Writes;
}

}  // namespace clitest
