// Reads a scenario file into the board description. A scenario that is not
// exactly as documented is refused with one line naming the file, the JSON
// path and what was expected, so that a typo never runs as a default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sim/Scenario.h"
#include "smmsim/input/KeyOverride.h"

namespace smmsim {

// Limits that keep every input bounded in memory and time.
constexpr size_t MAX_SCENARIO_FILE_BYTES = 4 << 20;
constexpr size_t VARIABLE_STORE_BYTES = 64 << 10;  // all variables together
constexpr size_t MAX_EVENTS = 256;
constexpr size_t MAX_HOBS = 256;
constexpr uint32_t MAX_SMRAM_REGIONS = 16;
// The board maps and fills each SMRAM region (up to 64 KiB): 1024 of them
// are 64 MiB of host memory.
constexpr uint32_t MAX_SMRAM_REGIONS_IN_ALL = 1024;
// A clock that keeps UIP set for more than SLOW_CLOCK_POLLS reads per wait
// (or never clears it) makes every RTC access of an event poll up to the
// driver's own bound, some 600,000 trace records for one S5 entry: such a
// scenario raises at most MAX_SLOW_CLOCK_EVENTS events.
constexpr int64_t SLOW_CLOCK_POLLS = 100;
constexpr size_t MAX_SLOW_CLOCK_EVENTS = 4;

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

// The text with the keys of Overrides set, in order. The scenario as the file
// has it must read; an override that makes it wrong is refused with the
// option that gave it: "--set PATH=VALUE: PATH: expected ..., got ...".
std::variant<Scenario, std::string> ParseScenarioWithOverrides(
    std::string_view Text, const std::vector<KeyOverride>& Overrides,
    const std::filesystem::path& Folder = {}, std::vector<std::string>* Notes = nullptr);

// A scenario's text parsed once and checked with the keys every run shares
// set, so that a sweep reads each of its runs without parsing the text again.
// With(More) returns exactly what ParseScenarioWithOverrides returns for the
// text with Common, then More, set.
class ScenarioDocument {
 public:
  // The refusal line, as ParseScenarioWithOverrides gives it, when the text
  // or one of Common is bad.
  static std::variant<ScenarioDocument, std::string> Make(std::string_view Text,
                                                          const std::vector<KeyOverride>& Common,
                                                          const std::filesystem::path& Folder = {});

  std::variant<Scenario, std::string> With(const std::vector<KeyOverride>& More,
                                           std::vector<std::string>* Notes = nullptr) const;

  // The refusal line With(More) gives, or nullopt when it reads: a check that
  // builds only the sections the keys are set in, for runs read again later.
  std::optional<std::string> Refusal(const std::vector<KeyOverride>& More) const;

  // What With(More) gives for keys that Refusal(More) accepted: read once
  // with all the keys set, without the checks that build nothing. Throws
  // std::logic_error should they be refused after all.
  Scenario Checked(const std::vector<KeyOverride>& More) const;

  ScenarioDocument(ScenarioDocument&&) noexcept = default;
  ScenarioDocument& operator=(ScenarioDocument&&) noexcept = default;

 private:
  ScenarioDocument(nlohmann::json Document, Scenario Base, std::filesystem::path Folder);

  // The sections More's keys are set in, all of them for a key the top level
  // does not have.
  static unsigned Touching(const std::vector<KeyOverride>& More);
  // With(More) for keys all in named sections: the refusal line, or nullopt
  // and, where Out is given, the scenario into it (Checked: as Checked reads
  // it). Sets the keys on a working copy of the document and puts back what
  // they changed.
  std::optional<std::string> ReadTouched(const std::vector<KeyOverride>& More, Scenario* Out,
                                         bool Checked) const;

  nlohmann::json Document;
  Scenario Base;  // the document read: what a run's keys are set on
  std::filesystem::path Folder;
  uint64_t Id;  // which document a thread's working copy is of
};

// The whole text of a scenario file ("-": standard input) into Text, or the
// error line naming the file.
std::optional<std::string> ReadScenarioText(const std::string& FileName, std::string& Text);

}  // namespace smmsim
