// The trace for people: one line per record, registers by name, the start of
// every event standing out.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "smmsim/printing/RegisterNames.h"
#include "smmsim/printing/TextColor.h"

namespace smmsim {

class TextTrace {
 public:
  explicit TextTrace(std::ostream& Out, Palette Colors = Palette()) : Out(Out), Colors(Colors) {}
  void Print(const nlohmann::ordered_json& Record);
  // Prints what a repeat still holds back; call after the last record.
  void Flush();

 private:
  static constexpr size_t LONGEST_REPEAT = 4;  // lines in a group that is shortened when it repeats
  static constexpr uint64_t SHORTEST_SHORTENED = 2;  // repeats of a group before it is shortened

  std::string IoLine(const nlohmann::ordered_json& Record);
  std::string MmioLine(const nlohmann::ordered_json& Record);
  std::string WithSetBits(const std::string& Line) const;
  void Emit(const std::string& Line);
  void PrintLine(const std::string& Line);
  std::vector<std::string> UnfinishedGroup() const;
  void EndRepeat();

  std::ostream& Out;
  Palette Colors;
  bool First = true;
  std::string Event;  // the event now running, as its begin line named it
  RegisterNamer Names;
  std::vector<std::string> Printed;  // the last lines printed
  std::vector<std::string> Waiting;  // lines that may start a repeat
  size_t Period = 0;                 // lines in the repeating group; 0: none repeats
  size_t Matched = 0;                // lines of the group seen again since its last repeat
  uint64_t Repeats = 0;              // times the group came again in full
};

// "sw-smi 0xA0", "sleep S5", ...: how an event is named on its begin and end
// lines, from its begin record.
std::string EventLabel(const nlohmann::ordered_json& Begin);

}  // namespace smmsim
