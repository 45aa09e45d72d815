/*
 * Prints the trace of a three-event run and the first 600 characters of its state JSON.
 */
#include <gtest/gtest.h>
#include <iostream>
#include "tests/BoardFixture.h"
using namespace smmtest;
TEST(Probe, Runs) {
  Scenario S = DefaultScenario();
  S.events = {SwSmi(0xA0), Sleep(5), PowerButton()};
  RunResult R = RunScenario(S);
  for (auto& r : R.trace) std::cout << r.dump() << "\n";
  std::cout << R.state.dump().substr(0, 600) << "\n";
}
