// --color: the text trace in colour at a terminal or when asked for, and
// byte for byte as before everywhere else; JSON is never coloured.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli_smmsim_fixture.h"

namespace {

using clitest::Lines;
using clitest::RunProgram;
using clitest::RunSmmsim;
using clitest::WriteScenario;

// A board whose run has every kind of line that stands out: writes, a failed
// SmmIo read, UIP polls shortened as repeats, and a violation (the S3 boot
// script reads port 0x1C08, which nothing decodes).
constexpr const char* kEveryKindOfLine = R"({
  "platform": {
    "private_config": [ { "port_id": "0xEF", "offset": "0x2778", "value": "0x041F" } ],
    "rtc": { "uip_polls": 3 }
  },
  "firmware": {
    "variables": [ { "name": "ServerSetup", "bytes": { "95": 1, "96": 6, "97": 30 } } ],
    "fail": [ { "call": "SmmIo.Read", "nth": 2 } ]
  },
  "events": [ { "sleep": 5 }, { "sleep": 3 } ]
})";

constexpr const char* kReset = "\x1b[0m";

// The run's arguments: the scenario twice, so that the output is framed, with
// the summary blocks and the state.
std::vector<std::string> TextRunOf(const std::string& Color) {
  const std::string File = WriteScenario("color-every-kind.json", kEveryKindOfLine);
  std::vector<std::string> Arguments{File, File, "--summary", "--state", "--jobs", "1"};
  if (!Color.empty()) Arguments.insert(Arguments.end(), {"--color", Color});
  return Arguments;
}

// Text without its colour sequences (ESC [ ... m).
std::string WithoutColor(const std::string& Text) {
  std::string Plain;
  for (size_t At = 0; At < Text.size(); ++At) {
    if (Text[At] == '\x1b' && At + 1 < Text.size() && Text[At + 1] == '[') {
      const size_t End = Text.find('m', At);
      if (End != std::string::npos) {
        At = End;
        continue;
      }
    }
    Plain += Text[At];
  }
  return Plain;
}

// The sequence a line of the uncoloured trace must start with; empty: none.
std::string ExpectedSequence(const std::string& Plain) {
  const struct {
    const char* Start;
    const char* Sequence;
  } Kinds[] = {
      {"!!! violation", "\x1b[1;31m"},
      {"=== ", "\x1b[1;36m"},
      {"--- summary of event", "\x1b[1;36m"},
      {"--- end of ", "\x1b[36m"},
      {"    ... the ", "\x1b[2m"},
      {"### ", "\x1b[1m"},
  };
  for (const auto& Kind : Kinds) {
    if (Plain.rfind(Kind.Start, 0) == 0) return Kind.Sequence;
  }
  if (Plain.find(" failed: ") != std::string::npos) return "\x1b[31m";
  if (Plain.rfind("io   write", 0) == 0 || Plain.rfind("mmio write", 0) == 0) return "\x1b[33m";
  return "";
}

// Runs smmsim with its stdout and stdin a terminal (stderr thrown away) and
// NO_COLOR as given (nullopt: unset); what the terminal received.
std::string RunAtTerminal(const std::vector<std::string>& Arguments,
                          const std::optional<std::string>& NoColor) {
  std::vector<std::string> Words{SMMSIM_EXECUTABLE};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> Argv;
  for (std::string& Word : Words) Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  termios Raw{};
  cfmakeraw(&Raw);  // no newline translation: the bytes as smmsim wrote them
  int Terminal = -1;
  const pid_t Child = forkpty(&Terminal, nullptr, &Raw, nullptr);
  if (Child < 0) return "forkpty failed";
  if (Child == 0) {
    const int Null = open("/dev/null", O_WRONLY);
    dup2(Null, STDERR_FILENO);
    if (NoColor) {
      setenv("NO_COLOR", NoColor->c_str(), 1);
    } else {
      unsetenv("NO_COLOR");
    }
    execv(Argv[0], Argv.data());
    _exit(127);
  }
  std::string Received;
  char Chunk[1 << 14];
  for (;;) {
    const ssize_t Got = read(Terminal, Chunk, sizeof Chunk);
    if (Got > 0) {
      Received.append(Chunk, static_cast<size_t>(Got));
    } else if (Got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once smmsim has closed the terminal
    }
  }
  close(Terminal);
  int Status = 0;
  waitpid(Child, &Status, 0);
  return Received;
}

// Always: each line that stands out carries its colour, whole, reset at its
// end; every other line carries none; without the colour it is the plain trace.
TEST(CliColor, AlwaysColoursViolationsWritesAndHeadersLineByLine) {
  const auto Colored = RunSmmsim(TextRunOf("always"));
  const auto Plain = RunSmmsim(TextRunOf("never"));
  ASSERT_EQ(Colored.ExitCode, 1) << Colored.Err;
  EXPECT_EQ(WithoutColor(Colored.Out), Plain.Out);
  EXPECT_EQ(Colored.Err, Plain.Err);

  std::vector<std::string> Seen;
  for (const std::string& Line : Lines(Colored.Out)) {
    const std::string Sequence = ExpectedSequence(WithoutColor(Line));
    if (Sequence.empty()) {
      EXPECT_EQ(Line.find('\x1b'), std::string::npos) << Line;
      continue;
    }
    EXPECT_EQ(Line.rfind(Sequence, 0), 0u) << Line;
    EXPECT_TRUE(Line.ends_with(kReset)) << Line;
    EXPECT_EQ(Line.find('\x1b', Sequence.size()), Line.size() - 4) << "one colour a line: " << Line;
    if (std::find(Seen.begin(), Seen.end(), Sequence) == Seen.end()) Seen.push_back(Sequence);
  }
  std::sort(Seen.begin(), Seen.end());
  const std::vector<std::string> Every{"\x1b[1;31m", "\x1b[1;36m", "\x1b[1m", "\x1b[2m",
                                       "\x1b[31m",   "\x1b[33m",   "\x1b[36m"};
  EXPECT_EQ(Seen, Every) << "the fixture shows every kind of line that stands out";
}

// Never, auto into a file or a pipe, NO_COLOR or not: today's output, byte
// for byte.
TEST(CliColor, NeverAndAutoOffATerminalPrintTheUncolouredTrace) {
  const auto Default = RunSmmsim(TextRunOf(""));
  ASSERT_EQ(Default.ExitCode, 1) << Default.Err;
  EXPECT_EQ(Default.Out.find('\x1b'), std::string::npos);
  EXPECT_EQ(RunSmmsim(TextRunOf("never")).Out, Default.Out);
  EXPECT_EQ(RunSmmsim(TextRunOf("auto")).Out, Default.Out);

  std::string Piped = SMMSIM_EXECUTABLE;
  for (const std::string& Word : TextRunOf("auto")) Piped += " '" + Word + "'";
  const auto ThroughPipe = RunProgram({"/bin/sh", "-c", Piped + " 2>/dev/null | cat"});
  EXPECT_EQ(ThroughPipe.Out, Default.Out);
}

// At a terminal auto colours unless NO_COLOR holds something; always and
// never win over NO_COLOR; the decision holds for runs in worker processes.
TEST(CliColor, AtATerminalAutoColoursUnlessNoColorIsSet) {
  const struct {
    std::string Color;
    std::optional<std::string> NoColor;
    bool Colored;
  } Cases[] = {
      {"auto", std::nullopt, true}, {"auto", "1", false},           {"auto", "", true},
      {"always", "1", true},        {"never", std::nullopt, false},
  };
  for (const auto& Case : Cases) {
    for (const std::string Jobs : {"1", "2"}) {
      const std::string Out = RunAtTerminal({"--sweep", "platform.lpc.device_id=0xA2D1,0xA140",
                                             "--jobs", Jobs, "--color", Case.Color},
                                            Case.NoColor);
      const std::string Label = Case.Color + " NO_COLOR=" + Case.NoColor.value_or("(unset)");
      ASSERT_NE(WithoutColor(Out).find("=== sleep S5 ==="), std::string::npos) << Label << Out;
      EXPECT_EQ(Out.find("\x1b[1m### default board platform.lpc.device_id=0xA140\x1b[0m") !=
                    std::string::npos,
                Case.Colored)
          << Label << " --jobs " << Jobs;
      EXPECT_EQ(Out.find('\x1b') != std::string::npos, Case.Colored) << Label;
    }
  }
}

// jsonl, the state's JSON and the summary records hold no colour, even when
// asked for, at a terminal or not.
TEST(CliColor, JsonIsNeverColoured) {
  const std::string File = WriteScenario("color-every-kind.json", kEveryKindOfLine);
  for (const std::string Trace : {"jsonl", "none"}) {
    const std::vector<std::string> Arguments{File, "--trace", Trace, "--state", "--summary"};
    std::vector<std::string> Always = Arguments;
    Always.insert(Always.end(), {"--color", "always"});
    const auto Asked = RunSmmsim(Always);
    EXPECT_EQ(Asked.ExitCode, 1) << Asked.Err;
    EXPECT_EQ(Asked.Out, RunSmmsim(Arguments).Out) << Trace;
    EXPECT_EQ(Asked.Out.find('\x1b'), std::string::npos) << Trace;
    EXPECT_EQ(RunAtTerminal(Always, std::nullopt).find('\x1b'), std::string::npos) << Trace;
  }
}

// A bad value is refused in one line, before anything runs.
TEST(CliColor, ABadValueIsRefusedInOneLine) {
  const auto Run = RunSmmsim({"--color", "yes"});
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(Run.Out, "");
  EXPECT_EQ(Run.Err,
            "smmsim: --color: yes not in {auto,always,never} (smmsim --help lists the options)\n");
}

}  // namespace
