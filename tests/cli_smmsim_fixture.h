// Runs the real smmsim binary, as a user or an outside test does.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace clitest {

struct ProgramRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};
using SmmsimRun = ProgramRun;

// Runs Words[0] with the rest as its arguments, stdin empty, and collects
// its exit code and output.
ProgramRun RunProgram(std::vector<std::string> Words);

SmmsimRun RunSmmsim(const std::vector<std::string>& Arguments);

// The path of Name in the test's scratch folder (made once per process).
std::string ScratchPath(const std::string& Name);

// The whole of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& File);

// Writes Bytes to File (anywhere), making its parent folders.
void WriteFile(const std::filesystem::path& File, const std::string& Bytes);

// Writes Text to a fresh file in the test's scratch folder; returns its path.
std::string WriteScenario(const std::string& Name, const std::string& Text);

// The path of an example scenario in examples/.
std::string ExamplePath(const std::string& Name);

// The lines of Text, without their newlines.
std::vector<std::string> Lines(const std::string& Text);

// Every line of a jsonl trace, parsed.
std::vector<nlohmann::ordered_json> JsonLines(const std::string& Text);

// The records as the board made them: without the fields that jsonl adds for
// people (event_index, register, guid_name), for comparing whole records.
std::vector<nlohmann::ordered_json> BoardRecords(std::vector<nlohmann::ordered_json> Records);

// The records of each event: the first of every group is its "begin".
std::vector<std::vector<nlohmann::ordered_json>> ByEvent(
    const std::vector<nlohmann::ordered_json>& Records);

// The records that hold every field of Pattern with the same value.
std::vector<nlohmann::ordered_json> Matching(const std::vector<nlohmann::ordered_json>& Records,
                                             const nlohmann::ordered_json& Pattern);

// RTC register writes, (index, byte), in order: an index written to port
// 0x70 (bit 7 is the NMI mask) followed by the byte written to port 0x71.
std::vector<std::pair<int, int>> RtcWrites(const std::vector<nlohmann::ordered_json>& Records);

}  // namespace clitest
