// smmsim capture: its option set-up and its body.
#include <iostream>

#include "smmsim/commands/CommandLine.h"
#include "smmsim/input/Capture.h"

namespace smmsim::command {

using smmsim::EXIT_COMPLETED;
using smmsim::EXIT_REFUSED;

void AddCaptureCommand(CLI::App& App, Options& Set) {
  Set.Capture = App.add_subcommand(
      "capture",
      "Write a scenario of the machine this runs on: OUT.json, with OUT.lspci (PCI "
      "configuration space from sysfs) and OUT.efivars (the variables the driver reads) beside it");
  Set.Capture->add_option("OUT", Set.CaptureOut, "The scenario file to write (OUT.json)")
      ->required();
  Set.Capture->add_option("--sysfs", Set.Sysfs, "Where sysfs is mounted (default /sys)");
}

// smmsim capture OUT: this machine written as a scenario.
int CaptureCommand(const Options& Set) {
  auto Captured = smmsim::CaptureMachine(Set.CaptureOut, Set.Sysfs);
  if (auto* Refusal = std::get_if<std::string>(&Captured)) {
    std::cerr << *Refusal << '\n';
    return EXIT_REFUSED;
  }
  for (const std::string& Line : std::get<smmsim::CaptureReport>(Captured).Lines) {
    std::cout << "smmsim capture: " << Line << '\n';
  }
  return EXIT_COMPLETED;
}

}  // namespace smmsim::command
