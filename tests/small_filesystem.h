// A small filesystem of a test's own, for writes that must fail: full after
// a few kilobytes, or read-only. Only root may mount one; a test that cannot
// skips with Why().
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace clitest {

// A small tmpfs of its own at Folder, full after a few kilobytes or
// read-only; only root may mount one.
class SmallFilesystem {
 public:
  SmallFilesystem(const std::filesystem::path& Folder, const char* Options, unsigned long Flags)
      : Folder_(Folder) {
    std::filesystem::create_directories(Folder);
    if (mount("tmpfs", Folder.c_str(), "tmpfs", Flags, Options) == 0)
      Mounted_ = true;
    else
      Why_ = std::string("mounting a tmpfs failed (") + std::strerror(errno) + ")";
  }
  ~SmallFilesystem() {
    if (Mounted_) umount2(Folder_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return Mounted_; }
  const std::string& Why() const { return Why_; }

 private:
  std::filesystem::path Folder_;
  bool Mounted_ = false;
  std::string Why_;
};

}  // namespace clitest
