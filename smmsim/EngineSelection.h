// Where the driver runs: linked into the simulator (native) or as the
// firmware image in a CPU emulator (emulated), against the same board.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "sim/Board.h"
#include "sim/Scenario.h"

namespace smmsim {

enum class EngineKind { Native, Emulated };

struct EngineChoice {
  EngineKind Kind = EngineKind::Native;
  std::string Image;  // --image; empty: the image the build produced
};

// The factory that builds the chosen engine (empty: the native one), or the
// one line saying why the choice cannot run in this build.
std::variant<Board::EngineFactory, std::string> SelectEngine(const EngineChoice& Choice);

// Boots the driver and raises the scenario's events, handing each trace
// record to Sink as it is made (the board keeps none, so a run of millions of
// records stays small).
RunResult RunScenario(const Scenario& Description, Board::EngineFactory Factory,
                      const TraceLog::Sink& Sink);

}  // namespace smmsim
