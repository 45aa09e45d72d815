// The data files a scenario names: a PCI configuration dump, efivarfs files
// and folders of them. Each reader returns what the file holds or one line,
// "FILE: expected ..., got ..." (with "FILE:LINE:" where a line is at fault),
// for the scenario reader to put after the scenario file and the JSON path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "sim/Scenario.h"
#include "smmsim/input/EfivarFile.h"

namespace smmsim {

// A folder of variables holds at most this many entries.
constexpr size_t MAX_VARIABLE_FOLDER_ENTRIES = 4096;

// A relative path is relative to Base: the scenario file's folder, or the
// working directory (an empty Base) for a scenario from standard input.
std::filesystem::path ScenarioRelative(const std::filesystem::path& Base, const std::string& Path);

// A regular file of at most Limit bytes, whole; What names it in the error
// line ("a PCI dump"), Why says where the limit comes from.
struct FileBytes {
  std::string Bytes;
};
std::variant<FileBytes, std::string> ReadDataFile(const std::filesystem::path& File, size_t Limit,
                                                  const std::string& What,
                                                  const std::string& Why = "");

using PciDump = std::map<PciFunction, std::map<uint16_t, uint32_t>>;

// A file in the text form of `lspci -xxxx`, at most 4 MiB.
std::variant<PciDump, std::string> ReadLspciFile(const std::filesystem::path& File);

// An efivarfs file whose data is at most MaxData bytes.
std::variant<EfivarFile, std::string> ReadEfivarFile(const std::filesystem::path& File,
                                                     size_t MaxData, const std::string& StoreText);

// The entries of a folder, sorted by name, whatever each is (a file, a
// folder, a link, a device): the caller decides what to do with each.
std::variant<std::vector<std::filesystem::path>, std::string> ListVariableFolder(
    const std::filesystem::path& Folder);

}  // namespace smmsim
