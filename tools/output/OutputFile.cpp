#include "tools/output/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace outputfile {

namespace {

std::string CannotWrite(int Error) { return std::string("cannot write: ") + std::strerror(Error); }

const char* KindOf(mode_t Mode) {
  if (S_ISDIR(Mode)) return "a folder";
  if (S_ISCHR(Mode)) return "a character device";
  if (S_ISBLK(Mode)) return "a block device";
  if (S_ISFIFO(Mode)) return "a FIFO";
  if (S_ISSOCK(Mode)) return "a socket";
  return "not a file";
}

// The path as it will resolve, for paths that do not exist yet.
std::filesystem::path Resolved(const std::string& Path) {
  std::error_code Error;
  std::filesystem::path Result = std::filesystem::weakly_canonical(Path, Error);
  return Error ? std::filesystem::absolute(Path).lexically_normal() : Result;
}

}  // namespace

std::string CheckOutput(const std::string& Path, const std::vector<std::string>& Inputs) {
  struct stat Output {};
  const bool Exists = stat(Path.c_str(), &Output) == 0;
  if (!Exists && errno != ENOENT) return CannotWrite(errno);
  // Opening a FIFO would block and a device would take the data; renaming
  // over either would replace the node with a file.
  if (Exists && !S_ISREG(Output.st_mode))
    return std::string("is not a regular file but ") + KindOf(Output.st_mode) +
           "; an output must be one";
  for (const std::string& Input : Inputs) {
    struct stat In {};
    const bool Same = Exists && stat(Input.c_str(), &In) == 0
                          ? In.st_dev == Output.st_dev && In.st_ino == Output.st_ino
                          : Resolved(Input) == Resolved(Path);
    if (Same) return "is the same file as " + Input + "; an output must not replace an input";
  }
  return {};
}

PendingFile::PendingFile(std::string Path, std::span<const uint8_t> Data) : Path_(std::move(Path)) {
  std::string Template = Path_ + ".XXXXXX";
  const int Descriptor = mkstemp(Template.data());
  if (Descriptor < 0) {
    Error_ = CannotWrite(errno);
    return;
  }
  Temporary_ = Template;
  size_t Done = 0;
  int Failure = 0;
  while (Done < Data.size() && Failure == 0) {
    const ssize_t Written = write(Descriptor, Data.data() + Done, Data.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0)
      Failure = Written < 0 ? errno : EIO;
    else
      Done += static_cast<size_t>(Written);
  }
  // A full or failing disk may report only at fsync or close.
  if (Failure == 0 && fsync(Descriptor) != 0) Failure = errno;
  if (close(Descriptor) != 0 && Failure == 0) Failure = errno;
  if (Failure != 0) {
    Error_ = CannotWrite(Failure);
    unlink(Temporary_.c_str());
    Temporary_.clear();
  }
}

PendingFile::~PendingFile() {
  if (!Temporary_.empty()) unlink(Temporary_.c_str());
}

std::string PendingFile::Commit() {
  if (!Error_.empty()) return Error_;
  // mkstemp creates the file for its owner only; an output gets the rights
  // of any file the user creates.
  const mode_t Mask = umask(0);
  umask(Mask);
  if (chmod(Temporary_.c_str(), 0666 & ~Mask) != 0 ||
      std::rename(Temporary_.c_str(), Path_.c_str()) != 0) {
    Error_ = CannotWrite(errno);
    unlink(Temporary_.c_str());
  }
  Temporary_.clear();
  return Error_;
}

std::string WriteOutput(const std::string& Path, std::span<const uint8_t> Data,
                        const std::vector<std::string>& Inputs) {
  if (std::string Why = CheckOutput(Path, Inputs); !Why.empty()) return Why;
  PendingFile Output(Path, Data);
  return Output.Commit();
}

}  // namespace outputfile
