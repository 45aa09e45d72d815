// smm-ffs: packages the driver's PE32+ image as an FFS file of type SMM, and
// optionally as a firmware volume holding just that file; with --peim, the
// q35 test firmware's IA32 board-support PEIM as a file of type PEIM.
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
#include "tools/output/OutputFile.h"

namespace {

constexpr int EXIT_WRITTEN = 0;
// Shared by a bad command line, a rejected image and a failed write.
constexpr int EXIT_REFUSED = 2;

// Thrown with the complete message; main adds the tool's name and turns it into the exit code.
struct Refusal {
  std::string Text;
};

firmwarefile::Bytes ReadImage(const std::string& Path, firmwarefile::Dependency Choice) {
  std::error_code Error;
  const std::uintmax_t Size = std::filesystem::file_size(Path, Error);
  if (Error) throw Refusal{Path + ": cannot read: " + Error.message()};
  // Refused before it is read: the size alone decides.
  if (std::string Why = firmwarefile::CheckImageSize(Size); !Why.empty())
    throw Refusal{Path + ": " + Why};
  std::ifstream In(Path, std::ios::binary);
  firmwarefile::Bytes Image(Size);
  if (!In.read(reinterpret_cast<char*>(Image.data()), static_cast<std::streamsize>(Size))) {
    throw Refusal{Path + ": cannot read: " + std::strerror(errno)};
  }
  if (std::string Why = firmwarefile::CheckImage(Image, Choice); !Why.empty()) {
    throw Refusal{Path + ": " + Why};
  }
  return Image;
}

// Writes the FFS file and, when asked, the volume holding it. Neither output
// may be the image or the other output, and every output is complete under
// its temporary name before any is renamed.
void WriteOutputs(const std::string& ImagePath, const std::string& FilePath,
                  const firmwarefile::Bytes& FileBytes, const std::string& VolumePath) {
  struct Output {
    std::string Path;
    firmwarefile::Bytes Data;
  };
  std::vector<Output> Outputs{{FilePath, FileBytes}};
  if (!VolumePath.empty()) Outputs.push_back({VolumePath, firmwarefile::BuildVolume(FileBytes)});
  std::vector<std::string> Inputs{ImagePath};
  for (const Output& Out : Outputs) {
    if (std::string Why = outputfile::CheckOutput(Out.Path, Inputs); !Why.empty())
      throw Refusal{Out.Path + ": " + Why};
    Inputs.push_back(Out.Path);
  }
  std::vector<std::unique_ptr<outputfile::PendingFile>> Pending;
  for (const Output& Out : Outputs) {
    Pending.push_back(std::make_unique<outputfile::PendingFile>(Out.Path, Out.Data));
    if (!Pending.back()->Error().empty()) throw Refusal{Out.Path + ": " + Pending.back()->Error()};
  }
  for (size_t I = 0; I < Pending.size(); ++I) {
    if (std::string Why = Pending[I]->Commit(); !Why.empty())
      throw Refusal{Outputs[I].Path + ": " + Why};
  }
}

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
  bool Peim = false;
  std::string FileName;
  std::string FileText;
  App.add_option("--image", ImagePath,
                 "The driver's PE32+ image for x86-64 (with --peim: a PE32 image for IA32)")
      ->required();
  App.add_option("--ffs", FilePath, "The FFS file to write")->required();
  App.add_option("--volume", VolumePath, "A firmware volume to write, holding the file");
  App.set_version_flag("--version", "smm-ffs " SMM_TOOLS_VERSION);
  App.add_flag("--depex-true", DependOnNothing,
               "A test file whose dependency expression is TRUE: dispatched at once, for test "
               "firmware without the SMM dispatchers; never for a board");
  App.add_flag("--peim", Peim,
               "A test PEIM of an IA32 PE32 image, dispatched once the PEI SMM access PPI and "
               "permanent memory are there (the q35 test firmware's board support); never for a "
               "board")
      ->excludes("--depex-true");
  App.add_option("--guid", FileName, "The file's GUID, for a file other than the driver's")
      ->check([](const std::string& Text) {
        return pi::Guid::Parse(Text) ? std::string() : "not a GUID: " + Text;
      });
  App.add_option("--name", FileText, "The file's UI name, for a file other than the driver's");
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == 0) return App.exit(Error);  // --help, --version
    std::cerr << "smm-ffs: " << Error.what() << " (smm-ffs --help lists the options)\n";
    return EXIT_REFUSED;
  }

  try {
    const firmwarefile::Dependency Choice = Peim ? firmwarefile::Dependency::SmmAccessAndMemory
                                            : DependOnNothing
                                                ? firmwarefile::Dependency::AlwaysTrue
                                                : firmwarefile::Dependency::DispatchProtocols;
    firmwarefile::FileIdentity Identity = firmwarefile::DriverIdentity();
    if (!FileName.empty()) Identity.Name = *pi::Guid::Parse(FileName);
    if (!FileText.empty()) Identity.Text.assign(FileText.begin(), FileText.end());
    const firmwarefile::Bytes Image = ReadImage(ImagePath, Choice);
    auto File = firmwarefile::BuildSmmFile(Image, Choice, Identity);
    if (auto* Why = std::get_if<std::string>(&File)) throw Refusal{ImagePath + ": " + *Why};
    const firmwarefile::Bytes& FileBytes = std::get<firmwarefile::Bytes>(File);

    WriteOutputs(ImagePath, FilePath, FileBytes, VolumePath);
  } catch (const Refusal& Error) {
    std::cerr << "smm-ffs: " << Error.Text << '\n';
    return EXIT_REFUSED;
  }
  return EXIT_WRITTEN;
}
