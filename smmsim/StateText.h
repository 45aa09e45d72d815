// The final state for people: a short summary of the state record.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

namespace smmsim {

void PrintStateText(const nlohmann::ordered_json& State, std::ostream& Out);

}  // namespace smmsim
