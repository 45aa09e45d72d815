#include "smmsim/input/ScenarioFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "smmsim/input/LspciDump.h"

namespace smmsim {
namespace {

namespace fs = std::filesystem;

// What stands at a path that is not a regular file, for the error line.
std::string KindOf(fs::file_type Type) {
  switch (Type) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return "something that is not a file";
  }
}

}  // namespace

fs::path ScenarioRelative(const fs::path& Base, const std::string& Path) {
  const fs::path Given(Path);
  return Given.is_absolute() || Base.empty() ? Given : Base / Given;
}

std::variant<FileBytes, std::string> ReadDataFile(const fs::path& File, size_t Limit,
                                                  const std::string& What, const std::string& Why) {
  const std::string Name = File.string();
  std::error_code Error;
  // Only a regular file: a FIFO or a device would block the read or never end.
  const fs::file_status Status = fs::status(File, Error);
  if (Error) return Name + ": expected " + What + ", got " + Error.message();
  if (Status.type() != fs::file_type::regular) {
    return Name + ": expected " + What + ", got " + KindOf(Status.type());
  }
  std::ifstream In(File, std::ios::binary);
  if (!In) return Name + ": expected " + What + " that can be read, got " + std::strerror(errno);
  std::string Bytes(Limit + 1, '\0');
  In.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  if (In.bad()) return Name + ": expected " + What + " that can be read, got a read error";
  Bytes.resize(static_cast<size_t>(In.gcount()));
  if (Bytes.size() > Limit) {
    return Name + ": expected " + What + " of at most " + std::to_string(Limit) + " bytes" +
           (Why.empty() ? "" : " (" + Why + ")") + ", got more";
  }
  return FileBytes{std::move(Bytes)};
}

std::variant<PciDump, std::string> ReadLspciFile(const fs::path& File) {
  auto Text =
      ReadDataFile(File, MAX_LSPCI_DUMP_BYTES, "a PCI dump in the form of `lspci -xxxx`", "4 MiB");
  if (auto* Error = std::get_if<std::string>(&Text)) return *Error;
  auto Parsed = ParseLspciDump(std::get<FileBytes>(Text).Bytes);
  if (const auto* Error = std::get_if<LspciError>(&Parsed)) {
    return File.string() + ":" + std::to_string(Error->Line) + ": expected " + Error->Expected +
           ", got " + Error->Got;
  }
  PciDump Dump;
  for (LspciFunction& Function : std::get<std::vector<LspciFunction>>(Parsed)) {
    Dump[Function.Address] = std::move(Function.Dwords);
  }
  return Dump;
}

std::variant<EfivarFile, std::string> ReadEfivarFile(const fs::path& File, size_t MaxData,
                                                     const std::string& StoreText) {
  auto Bytes = ReadDataFile(File, EFIVAR_ATTRIBUTES_BYTES + MaxData, "an efivarfs file",
                            "4 of attributes, then the data; " + StoreText);
  if (auto* Error = std::get_if<std::string>(&Bytes)) return *Error;
  auto Parsed = ParseEfivarFile(std::get<FileBytes>(Bytes).Bytes);
  if (const auto* Error = std::get_if<std::string>(&Parsed)) return File.string() + ": " + *Error;
  return std::get<EfivarFile>(Parsed);
}

std::variant<std::vector<fs::path>, std::string> ListVariableFolder(const fs::path& Folder) {
  const std::string What = "a folder of efivarfs files";
  std::error_code Error;
  const fs::file_status Status = fs::status(Folder, Error);
  if (Error) return Folder.string() + ": expected " + What + ", got " + Error.message();
  if (Status.type() != fs::file_type::directory) {
    return Folder.string() + ": expected " + What + ", got " +
           (Status.type() == fs::file_type::regular ? "a file" : KindOf(Status.type()));
  }
  std::vector<fs::path> Files;
  size_t Entries = 0;
  for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) {
    if (++Entries > MAX_VARIABLE_FOLDER_ENTRIES) {
      return Folder.string() + ": expected " + What + " of at most " +
             std::to_string(MAX_VARIABLE_FOLDER_ENTRIES) + " entries, got more";
    }
    // Every entry, whatever it is: the reader refuses one with a driver
    // variable's name that is not a regular file, as it would through
    // variables[i].file, rather than let the variable go missing.
    Files.push_back(It->path());
  }
  if (Error)
    return Folder.string() + ": expected " + What + " that can be read, got " + Error.message();
  std::sort(Files.begin(), Files.end());
  return Files;
}

}  // namespace smmsim
