// Arbitrary bytes as a scenario file: the reader accepts them or refuses them
// with one line; what it accepts runs on the native engine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/FuzzCheck.h"
#include "smmsim/input/ScenarioReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const auto Read = smmsim::ParseScenario(Text);
  if (const auto* Error = std::get_if<std::string>(&Read)) {
    if (Error->empty() || Error->find('\n') != std::string::npos) {
      smmfuzz::Crash("the reader's error is not one line: \"" + *Error + "\"", Text);
    }
    return 0;
  }
  smmfuzz::RunNative(std::get<smmsim::Scenario>(Read), Text);
  return 0;
}
