// The HOB list that the PEI phase hands over, built from the scenario's
// "hobs" in order and ended by the end-of-list HOB. Each SMRAM descriptor
// block places its regions in the board's physical memory.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/Scenario.h"

namespace smmsim {

class PhysicalMemory;

std::vector<uint8_t> BuildHobList(const std::vector<HobConfig>& Hobs, PhysicalMemory& Memory);

}  // namespace smmsim
