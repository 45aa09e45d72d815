// Reads a scenario file into the board description. A scenario that is not
// exactly as documented is refused with one line naming the file, the JSON
// path and what was expected, so that a typo never runs as a default.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/Scenario.h"

namespace smmsim {

// Limits that keep every input bounded in memory and time.
constexpr size_t kMaxScenarioFileBytes = 4 << 20;
constexpr size_t kVariableStoreBytes = 64 << 10;  // all variables together
constexpr size_t kMaxEvents = 256;
constexpr size_t kMaxHobs = 256;
constexpr uint32_t kMaxSmramRegions = 16;

// The text of a scenario: the error line (without the file name) on failure.
// The data files it names are found relative to Folder (empty: the working
// directory, as for standard input); Notes, where given, gets a line for
// each piece of data given but not used ("PATH: ...").
std::variant<Scenario, std::string> ParseScenario(std::string_view Text,
                                                  const std::filesystem::path& Folder = {},
                                                  std::vector<std::string>* Notes = nullptr);

// A scenario file: the error line "FILE: PATH: expected ..., got ..." on
// failure; its data files are relative to its folder; notes "FILE: PATH: ...".
std::variant<Scenario, std::string> ReadScenarioFile(const std::string& FileName,
                                                     std::vector<std::string>* Notes = nullptr);

}  // namespace smmsim
