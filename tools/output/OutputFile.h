// Writing an output file without harming any file: a destination that is not
// a regular file (a device, a FIFO, a socket, a folder) or that is one of the
// inputs is refused before anything is written, and the data is written
// whole under a temporary name beside the destination and renamed over it,
// so that the destination is afterwards either as it was or complete, and a
// failed write leaves no file behind.
//
// Plain functions with no tool in mind: every program of the tree that writes
// a file it was told to write uses them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace outputfile {

// Why Path must not be written as an output, in words that follow
// "PATH: " on one line, or empty when it may be. Path may be absent (it is
// created); if it exists, through any link, it must be a regular file. It
// must not be the same file as any of Inputs (the same device and inode,
// whatever path or link names it; an input that does not exist matches a
// path that resolves to the same place).
std::string CheckOutput(const std::string& Path, const std::vector<std::string>& Inputs);

// An output written whole under a temporary name beside Path; Commit()
// renames it over Path. Until then Path is untouched, and a PendingFile
// destroyed uncommitted removes what it wrote, so that several outputs can
// all be written before any of them replaces its destination.
class PendingFile {
 public:
  PendingFile(std::string Path, std::span<const uint8_t> Data);
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Empty if the data was written, else "cannot write: REASON".
  const std::string& Error() const { return Error_; }
  // Renames the written file to Path: empty, or "cannot write: REASON"
  // (the temporary file is then removed too).
  std::string Commit();

 private:
  std::string Path_;
  std::string Temporary_;
  std::string Error_;
};

// CheckOutput, then the data written and renamed into place: empty, or why
// not (one line's worth, nothing left behind).
std::string WriteOutput(const std::string& Path, std::span<const uint8_t> Data,
                        const std::vector<std::string>& Inputs = {});

}  // namespace outputfile
