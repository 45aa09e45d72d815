/*
 * Runs one scenario on a board with either engine and reduces two runs to a text that names where
 * they first part. ExpectSameOnEmulatedEngine takes the native run its caller already made, makes
 * only the emulated one, and turns a non-empty difference into a non-fatal failure. Unless the
 * environment asks for the comparison, it returns before any board is built.
 */
#include "tests/engine_differential_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <variant>

#include "sim/emulated/EmulatedEngine.h"

namespace smmtest {

EngineRun RunOnEngine(const smmsim::Scenario& Description, bool Emulated) {
  smmsim::Board::EngineFactory Factory;
  if (Emulated) {
    auto Made = smmsim::emulated::EmulatedEngineFactory(smmsim::emulated::DefaultImagePath());
    // Without a factory the error is recorded as a failure and an empty run returned, which the
    // caller still compares.
    if (auto* Error = std::get_if<std::string>(&Made)) {
      ADD_FAILURE() << *Error;
      return {};
    }
    Factory = std::get<smmsim::Board::EngineFactory>(std::move(Made));
  }
  smmsim::Board Machine(Description, Factory);
  Machine.Run();
  return Machine.Result();
}

std::string FirstDifference(const EngineRun& Native, const EngineRun& Emulated) {
  const size_t Common = std::min(Native.trace.size(), Emulated.trace.size());
  for (size_t Index = 0; Index < Common; ++Index) {
    if (Native.trace[Index] != Emulated.trace[Index]) {
      return "trace record " + std::to_string(Index) +
             " differs:\n  native:   " + smmsim::RecordJson(Native.trace[Index]).dump() +
             "\n  emulated: " + smmsim::RecordJson(Emulated.trace[Index]).dump();
    }
  }
  // The shared records agree here. With 5 native and 3 emulated records, Common is 3 and Longer[3]
  // is the first unmatched one; it exists because the sizes differ.
  if (Native.trace.size() != Emulated.trace.size()) {
    const bool NativeLonger = Native.trace.size() > Emulated.trace.size();
    const auto& Longer = NativeLonger ? Native.trace : Emulated.trace;
    return std::string("the ") + (NativeLonger ? "emulated" : "native") + " trace ends after " +
           std::to_string(Common) + " records; the other goes on with " +
           smmsim::RecordJson(Longer[Common]).dump();
  }
  for (const auto& [Key, Value] : Native.state.items()) {
    if (!Emulated.state.contains(Key) || Emulated.state[Key] != Value) {
      return "state field \"" + Key + "\" differs:\n  native:   " + Value.dump() +
             "\n  emulated: " +
             (Emulated.state.contains(Key) ? Emulated.state[Key].dump() : "(missing)");
    }
  }
  // The loop above walks only the native keys, so a field found only in the emulated state shows
  // up here, through the sizes.
  if (Native.state.size() != Emulated.state.size() || Native.violation != Emulated.violation) {
    return "the states differ in their fields or in whether a violation was recorded";
  }
  return {};
}

bool DifferentialRequested() {
  const char* Value = std::getenv("SMM_ENGINE_DIFFERENTIAL");
  return Value != nullptr && std::string(Value) == "1";
}

void ExpectSameOnEmulatedEngine(const smmsim::Scenario& Description, const EngineRun& Native) {
  if (!DifferentialRequested()) {
    return;
  }
  const EngineRun Emulated = RunOnEngine(Description, true);
  const std::string Difference = FirstDifference(Native, Emulated);
  EXPECT_TRUE(Difference.empty()) << "native and emulated engines disagree: " << Difference;
}

}  // namespace smmtest
