// What a run's trace tells about its scenario: which entries of the scenario
// the driver never reached (a scenario entry nobody reads tests nothing), and
// whether the start-up read Setup, so that PchSetup holds imported settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Scenario.h"
#include "sim/Trace.h"

namespace smmsim {

class RunNotes {
 public:
  // Entries that Board, the default board, carries as they stand in
  // Description are its own, not the user's: they get no note (the default
  // board's S3 port and register, which only an S3 entry reads).
  RunNotes(const Scenario& Description, const Scenario& Board);
  // Every record of the run, in order.
  void See(const TraceRecord& Record);
  // One line per scenario entry the run never touched, in scenario order:
  // "platform.pci.absent[1] 0:28:4 was never read".
  std::vector<std::string> Untouched() const;
  // Whether the driver read Setup whole, so that the import ran over the
  // defaults; nullopt when it never asked.
  std::optional<bool> SetupRead() const { return SetupWasRead; }

 private:
  struct Entry {
    std::string Text;  // the entry's path and what it names
    std::string Verb;  // "read", "accessed"
    bool Touched = false;
  };
  void TouchPci(uint64_t AddressWord);

  std::vector<Entry> Entries;
  std::vector<std::pair<size_t, PciFunction>> AbsentFunctions;  // entry, function
  std::vector<std::pair<size_t, uint16_t>> Ports;
  std::vector<std::pair<size_t, uint64_t>> PrivateConfig;  // entry, address in the window
  std::vector<std::pair<size_t, std::pair<std::string, std::string>>> Variables;  // name, GUID
  std::optional<bool> SetupWasRead;
};

}  // namespace smmsim
