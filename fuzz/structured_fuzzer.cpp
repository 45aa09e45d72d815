// Structure-aware: the bytes decoded into a scenario within every documented
// limit (ScenarioDecoder), run on the native engine (scenario_native_fuzzer)
// or on both engines, which must then agree record by record and in the
// final state (engine_differential_fuzzer, built with SMM_FUZZ_BOTH_ENGINES).
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/FuzzCheck.h"
#include "fuzz/ScenarioDecoder.h"
#include "smmsim/input/ScenarioReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text = smmfuzz::DecodeScenario(Data, Size);
  const auto Read = smmsim::ParseScenario(Text);
  if (const auto* Error = std::get_if<std::string>(&Read)) {
    smmfuzz::Crash("the reader refused a scenario within the documented limits: " + *Error, Text);
  }
#if SMM_FUZZ_BOTH_ENGINES
  smmfuzz::RunBothEngines(std::get<smmsim::Scenario>(Read), Text);
#else
  smmfuzz::RunNative(std::get<smmsim::Scenario>(Read), Text);
#endif
  return 0;
}
