// The boards the benchmarks run: smmsim's default board, with or without its
// SMRAM HOB (so without the 10 MiB grant and its fill).
#pragma once

#include <algorithm>
#include <variant>

#include "sim/Scenario.h"
#include "smmsim/input/DefaultScenario.h"
#include "smmsim/input/ScenarioReader.h"

namespace smmbench {

inline smmsim::Scenario DefaultBoard(bool WithSmramHob) {
  smmsim::Scenario Board =
      std::get<smmsim::Scenario>(smmsim::ParseScenario(smmsim::DefaultScenarioText()));
  if (!WithSmramHob) {
    auto& Hobs = Board.firmware.hobs;
    Hobs.erase(std::remove_if(Hobs.begin(), Hobs.end(),
                              [](const smmsim::HobConfig& Hob) {
                                return Hob.kind == smmsim::HobConfig::Kind::Smram;
                              }),
               Hobs.end());
  }
  return Board;
}

}  // namespace smmbench
