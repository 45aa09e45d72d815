// The differential check between the two engines: the same scenario run on
// the driver linked into the host and on the firmware image in the emulator
// must leave the same trace and the same state.
#pragma once

#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/Scenario.h"

namespace smmtest {

using EngineRun = smmsim::RunResult;

EngineRun RunOnEngine(const smmsim::Scenario& Description, bool Emulated);

// Empty when both runs agree; otherwise the first record that differs, with
// its index and both versions.
std::string FirstDifference(const EngineRun& Native, const EngineRun& Emulated);

// Set by the ctest run that repeats every test with the emulated engine
// beside the native one (SMM_ENGINE_DIFFERENTIAL=1).
bool DifferentialRequested();

// With the differential requested: runs Description on the emulated engine
// and adds a test failure naming the first difference from Native.
void ExpectSameOnEmulatedEngine(const smmsim::Scenario& Description, const EngineRun& Native);

}  // namespace smmtest
