// The fault sweep: the scenario once as it is, then once for every fallible
// firmware call that run made, with that one call failing, each run summed
// up in one record beside the clean one.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/Board.h"
#include "sim/Scenario.h"

namespace smmsim {

// A fault-run record: {"kind":"fault-run","call","nth","status","outcome",
// "violations","changed"}; call, nth and status are null for the clean run.
using FaultRunSink = std::function<void(const nlohmann::ordered_json& Record)>;

// Runs the sweep in call order (the order the clean run made the calls),
// handing each run's record to Sink as it ends; the clean run comes first.
// Whether any run recorded a violation.
bool RunFaultSweep(const Scenario& Description, const Board::EngineFactory& Factory,
                   const FaultRunSink& Sink);

// One line for people: "SmmIo.Read #3 EFI_DEVICE_ERROR: boot EFI_SUCCESS, ...;
// no violation; changed pm.pm1_en".
std::string FaultRunText(const nlohmann::ordered_json& Record);

}  // namespace smmsim
