// The embedded default board, kept as the text of a scenario file so that
// --print-default and a run without a scenario are one source.
#pragma once

#include <string_view>

#include "sim/Scenario.h"

namespace smmsim {

std::string_view DefaultScenarioText();

// The default board as read, once.
const Scenario& DefaultBoard();

}  // namespace smmsim
