// The sections of a scenario file that the reader's parts share: where its
// data files are found, and the readers of the platform and firmware
// sections (ScenarioPlatform.cpp, ScenarioFirmware.cpp). Only the scenario
// reader includes this.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/Scenario.h"
#include "smmsim/input/ScenarioReader.h"
#include "smmsim/input/StrictJson.h"

namespace smmsim::scenario_sections {

// Where the scenario's relative paths start, and where notes about data
// that was given but not used go.
struct Source {
  std::filesystem::path Folder;
  std::vector<std::string>* Notes = nullptr;
};

// A data file's own refusal line, "FILE[:LINE]: expected ..., got ...".
[[noreturn]] inline void RefuseFile(const std::string& Path, const std::string& FileLine) {
  throw strict_json::Refusal{Path + ": " + FileLine};
}

// "platform": the chipset's registers, ports, RTC, CPUID and PCI functions.
void ReadPlatform(const nlohmann::json& V, const std::string& Path, const Source& From,
                  PlatformConfig& Out);

// A port of the decoded PM block that is a byte of one of its registers is
// the register's: set through platform.pm, never through platform.ports. The
// board decides what it decodes, from the whole platform as read.
void RefusePmRegisterPorts(const nlohmann::json& Ports, const std::string& Path,
                           const PlatformConfig& Platform);

// "firmware": variables, HOBs, protocols, faults and the lock box.
void ReadFirmware(const nlohmann::json& V, const std::string& Path, const Source& From,
                  FirmwareConfig& Out);

}  // namespace smmsim::scenario_sections
