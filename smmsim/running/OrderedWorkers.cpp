#include "smmsim/running/OrderedWorkers.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <streambuf>

namespace smmsim::ordered_workers {

namespace {

bool WriteAll(int Fd, const char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Written = write(Fd, Data, Size);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return false;
    Data += Written;
    Size -= static_cast<size_t>(Written);
  }
  return true;
}

// False at the end of the stream (or an error) before Size bytes came.
bool ReadAll(int Fd, char* Data, size_t Size) {
  while (Size > 0) {
    const ssize_t Got = read(Fd, Data, Size);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) return false;
    Data += Got;
    Size -= static_cast<size_t>(Got);
  }
  return true;
}

}  // namespace

int RunGuardedJob(const OrderedJob& Job, size_t Index, std::ostream& Out, std::ostream& Err) {
  try {
    return Job(Index, Out, Err);
  } catch (const std::exception& Error) {
    Err << "smmsim: the run stopped: " << Error.what() << '\n';
    return STATUS_STOPPED;
  }
}

namespace {

// Results a worker holds before it sends them, when its block is not done.
constexpr size_t RESULTS_HELD = 32 * 1024;

// A stream buffer that appends what is written to a string, so that a
// worker writes each job's output straight into the message it sends.
class AppendTo : public std::streambuf {
 public:
  explicit AppendTo(std::string& Text) : Text(Text) {}

 private:
  int overflow(int Char) override {
    if (Char != traits_type::eof()) Text.push_back(static_cast<char>(Char));
    return traits_type::not_eof(Char);
  }
  std::streamsize xsputn(const char* Data, std::streamsize Size) override {
    Text.append(Data, static_cast<size_t>(Size));
    return Size;
  }
  std::string& Text;
};

}  // namespace

int RunInto(const OrderedJob& Job, uint64_t Index, std::string& Output, std::string& Errors) {
  AppendTo OutText(Output), ErrText(Errors);
  // A stream of its own for every job, so that no job sees another's flags.
  std::ostream Out(&OutText), Err(&ErrText);
  return RunGuardedJob(Job, Index, Out, Err);
}

namespace {

// Runs job Index and appends its result to Results: the header, its output,
// then its errors (gathered in Errors, which it reuses).
void AppendResult(const OrderedJob& Job, uint64_t Index, std::string& Results,
                  std::string& Errors) {
  const size_t HeaderAt = Results.size();
  Results.append(sizeof(ResultHeader), '\0');
  Errors.clear();
  const int Status = RunInto(Job, Index, Results, Errors);
  const ResultHeader Header{Index, Results.size() - HeaderAt - sizeof(ResultHeader), Errors.size(),
                            Status};
  std::memcpy(Results.data() + HeaderAt, &Header, sizeof Header);
  Results += Errors;
}

// A worker: runs the blocks of jobs the parent sends it, in the order sent,
// and sends their results (each job's whole) through its pipe a few at a
// time; ends when the parent sends no more.
[[noreturn]] void Work(int Tasks, const OrderedJob& Job, int Fd) {
  std::string Results, Errors;
  for (Block Sent{}; ReadAll(Tasks, reinterpret_cast<char*>(&Sent), sizeof Sent);) {
    for (uint64_t Done = 0; Done < Sent.Count; ++Done) {
      AppendResult(Job, Sent.First + Done * Sent.Stride, Results, Errors);
      if (Results.size() >= RESULTS_HELD || Done + 1 == Sent.Count) {
        if (!WriteAll(Fd, Results.data(), Results.size())) _exit(0);  // the parent is gone
        Results.clear();
      }
    }
  }
  _exit(0);  // leave the parent's buffers and static objects alone
}

}  // namespace

std::vector<WorkerPipe> StartWorkers(const OrderedJob& Job, unsigned Workers) {
  std::vector<WorkerPipe> Pipes;
  for (unsigned W = 0; W < Workers; ++W) {
    int Ends[2], Tasks[2];
    if (pipe(Ends) != 0) break;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Tasks) != 0) {
      close(Ends[0]);
      close(Ends[1]);
      break;
    }
    const pid_t Pid = fork();
    if (Pid == 0) {
      close(Ends[0]);
      close(Tasks[0]);
      for (const WorkerPipe& Other : Pipes) {
        close(Other.Fd);
        close(Other.Tasks);
      }
      Work(Tasks[1], Job, Ends[1]);
    }
    close(Ends[1]);
    close(Tasks[1]);
    if (Pid < 0) {
      close(Ends[0]);
      close(Tasks[0]);
      break;
    }
    Pipes.push_back({Pid, Tasks[0], Ends[0], {}, {}});
  }
  return Pipes;
}

}  // namespace smmsim::ordered_workers
