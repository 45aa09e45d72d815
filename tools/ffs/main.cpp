// smm-ffs: packages the driver's PE32+ image as an FFS file of type SMM, and
// optionally as a firmware volume holding just that file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/ffs/FirmwareFile.h"

namespace {

constexpr int EXIT_WRITTEN = 0;
// Shared by a bad command line, a rejected image and a failed write.
constexpr int EXIT_REFUSED = 2;

// Thrown with the complete message; main adds the tool's name and turns it into the exit code.
struct Refusal {
  std::string Text;
};

firmwarefile::Bytes ReadImage(const std::string& Path) {
  std::error_code Error;
  // This overload reports failure through Error instead of throwing, and the size it then returns
  // is meaningless, so Error is tested first.
  const std::uintmax_t Size = std::filesystem::file_size(Path, Error);
  if (Error) throw Refusal{Path + ": cannot read: " + Error.message()};
  // Refused before it is read: the size alone decides.
  if (std::string Why = firmwarefile::CheckImageSize(Size); !Why.empty())
    throw Refusal{Path + ": " + Why};
  std::ifstream In(Path, std::ios::binary);
  firmwarefile::Bytes Image(Size);
  // Anything short of Size bytes sets the stream's fail state, so a file that could not be opened
  // or that shrank since it was measured is refused too.
  if (!In.read(reinterpret_cast<char*>(Image.data()), static_cast<std::streamsize>(Size))) {
    throw Refusal{Path + ": cannot read: " + std::strerror(errno)};
  }
  // An empty file gets this far and is refused here, being shorter than a DOS header.
  if (std::string Why = firmwarefile::CheckPe32PlusImage(Image); !Why.empty()) {
    throw Refusal{Path + ": " + Why};
  }
  return Image;
}

// An output written whole under a temporary name beside its destination, so
// that the destination is either absent, as it was, or complete.
class PendingOutput {
 public:
  PendingOutput(const std::string& Path, const firmwarefile::Bytes& Data) : Path_(Path) {
    // In the destination's own directory, so that the later rename stays within one file system.
    std::string Template = Path + ".XXXXXX";
    const int Descriptor = mkstemp(Template.data());
    if (Descriptor < 0) throw Refusal{Path + ": cannot write: " + std::strerror(errno)};
    // mkstemp has replaced the Xs in place, so this is the name of the file it created.
    Temporary_ = Template;
    std::size_t Done = 0;
    // write may take fewer bytes than asked: if 4096 of 10000 are accepted, the next round offers
    // the remaining 5904.
    while (Done < Data.size()) {
      const ssize_t Written = write(Descriptor, Data.data() + Done, Data.size() - Done);
      // A signal arrived before anything was written; the same range is tried again.
      if (Written < 0 && errno == EINTR) continue;
      if (Written <= 0) {
        // Copied before close, which may change errno.
        const std::string Why = std::strerror(errno);
        close(Descriptor);
        throw Refusal{Path + ": cannot write: " + Why};
      }
      Done += static_cast<std::size_t>(Written);
    }
    // Some file systems report a delayed write error only at close.
    if (close(Descriptor) != 0) throw Refusal{Path + ": cannot write: " + std::strerror(errno)};
  }
  // Two copies would both own, and both remove, the same temporary file.
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  ~PendingOutput() {
    // Without a successful Commit the temporary file goes and the destination stays as it was.
    if (!Temporary_.empty()) std::remove(Temporary_.c_str());
  }

  void Commit() {
    // mkstemp creates the file for its owner only; an output gets the rights
    // of any file the user creates.
    const mode_t Mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once.
    umask(Mask);
    // A mask of 022 gives 0644. This is done before the rename, so the destination appears with
    // its final rights.
    chmod(Temporary_.c_str(), 0666 & ~Mask);
    // Replaces an existing destination in one step. On failure Temporary_ stays set, so the
    // destructor still removes the file.
    if (std::rename(Temporary_.c_str(), Path_.c_str()) != 0) {
      throw Refusal{Path_ + ": cannot write: " + std::strerror(errno)};
    }
    // Tells the destructor that there is nothing left to remove.
    Temporary_.clear();
  }

 private:
  std::string Path_;
  std::string Temporary_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App App{
      "Packages the SMM platform driver's PE32+ image as an FFS file of type SMM (dependency "
      "expression, PE32, name and version sections) and, with --volume, as a firmware volume "
      "holding just that file.",
      "smm-ffs"};
  std::string ImagePath;
  std::string FilePath;
  std::string VolumePath;
  bool DependOnNothing = false;
  App.add_option("--image", ImagePath, "The driver's PE32+ image for x86-64")->required();
  App.add_option("--ffs", FilePath, "The FFS file to write")->required();
  App.add_option("--volume", VolumePath, "A firmware volume to write, holding the file");
  App.add_flag("--depex-true", DependOnNothing,
               "A test file whose dependency expression is TRUE: dispatched at once, for test "
               "firmware without the SMM dispatchers; never for a board");
  try {
    // A request for help is thrown as a ParseError as well, with exit code 0; that code separates
    // it from real errors.
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == 0) return App.exit(Error);  // --help
    std::cerr << "smm-ffs: " << Error.what() << " (smm-ffs --help lists the options)\n";
    return EXIT_REFUSED;
  }

  try {
    const firmwarefile::Bytes Image = ReadImage(ImagePath);
    auto File = firmwarefile::BuildSmmFile(
        Image, DependOnNothing ? firmwarefile::Dependency::AlwaysTrue
                               : firmwarefile::Dependency::DispatchProtocols);
    // BuildSmmFile returns either the file or the reason for refusing, and get_if yields null when
    // it holds the file.
    if (auto* Why = std::get_if<std::string>(&File)) throw Refusal{ImagePath + ": " + *Why};
    const firmwarefile::Bytes& FileBytes = std::get<firmwarefile::Bytes>(File);

    // Every output is complete under its temporary name before any is renamed.
    std::vector<std::unique_ptr<PendingOutput>> Outputs;
    // Held by pointer because a PendingOutput can be neither copied nor moved. If preparing the
    // volume throws, unwinding destroys this one and its temporary file.
    Outputs.push_back(std::make_unique<PendingOutput>(FilePath, FileBytes));
    if (!VolumePath.empty()) {
      Outputs.push_back(
          std::make_unique<PendingOutput>(VolumePath, firmwarefile::BuildVolume(FileBytes)));
    }
    for (auto& Output : Outputs) Output->Commit();
  } catch (const Refusal& Error) {
    std::cerr << "smm-ffs: " << Error.Text << '\n';
    return EXIT_REFUSED;
  }
  return EXIT_WRITTEN;
}
