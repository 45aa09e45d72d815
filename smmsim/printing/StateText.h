// The final state for people: the state record, PchSetup and ServerSetupData
// by the rows of their layout.
#pragma once

#include <optional>
#include <ostream>

#include <nlohmann/json.hpp>

#include "smmsim/printing/TextColor.h"

namespace smmsim {

// SetupRead: whether the start-up read Setup (the import ran over the
// defaults); nullopt when it never asked. Colors paints its header line.
void PrintStateText(const nlohmann::ordered_json& State, std::ostream& Out,
                    std::optional<bool> SetupRead = std::nullopt,
                    const Palette& Colors = Palette());

}  // namespace smmsim
