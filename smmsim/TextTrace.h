// The trace for people: one line per record, registers by name, the start of
// every event standing out.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace smmsim {

class TextTrace {
 public:
  explicit TextTrace(std::ostream& Out) : Out(Out) {}
  void Print(const nlohmann::ordered_json& Record);

 private:
  std::string PortName(uint64_t Port) const;
  std::string IoLine(const nlohmann::ordered_json& Record);
  std::string MmioLine(const nlohmann::ordered_json& Record);

  std::ostream& Out;
  bool First = true;
  std::string Event;               // the event now running, as its begin line named it
  std::optional<uint16_t> PmBase;  // learned from the driver's read of the PM base register
  uint8_t RtcIndex = 0;            // the register the RTC data port reaches
};

// "sw-smi 0xA0", "sleep S5", ...: how an event is named on its begin and end
// lines, from its begin record.
std::string EventLabel(const nlohmann::ordered_json& Begin);

// The name of an RTC register index, or an empty string.
std::string RtcRegisterName(uint64_t Index);

}  // namespace smmsim
