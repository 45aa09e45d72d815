// The trace for people: one line per record, registers by name, the start of
// every event standing out.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "smmsim/printing/LineRepeats.h"
#include "smmsim/printing/RegisterNames.h"
#include "smmsim/printing/TextColor.h"

namespace smmsim {

class TextTrace {
 public:
  explicit TextTrace(std::ostream& Out, Palette Colors = Palette());
  void Print(const nlohmann::ordered_json& Record);
  // Prints what a repeat still holds back; call after the last record.
  void Flush();
  // The line of an io, mmio, cpuid, call or violation record as Print shows
  // it; records pass here (or through Print) once each, in order, since a
  // register's name depends on what went before.
  std::string Line(const nlohmann::ordered_json& Record);
  // The named bits of the io or mmio record last passed, as its line shows
  // them: "[SCI_EN SLP_TYP=7]"; empty when none.
  std::string SetBits() const { return Names.SetBits(); }
  // The same line with the register's name and the bits of an io or mmio
  // record given, as a namer that saw every record before it gives them
  // (SetBits' form); it moves no namer, so it suits records in any order.
  std::string Line(const nlohmann::ordered_json& Record, const std::string& Name,
                   const std::string& Bits) const;

 private:
  std::string IoLine(const nlohmann::ordered_json& Record, const std::string& Name,
                     const std::string& Bits) const;
  std::string MmioLine(const nlohmann::ordered_json& Record, const std::string& Name,
                       const std::string& Bits) const;
  void PrintRepeat(size_t Period, uint64_t Times);

  std::ostream& Out;
  Palette Colors;
  bool First = true;
  std::string Event;  // the event now running, as its begin line named it
  RegisterNamer Names;
  LineRepeats Repeats;
};

// "sw-smi 0xA0", "sleep S5", ...: how an event is named on its begin and end
// lines, from its begin record.
std::string EventLabel(const nlohmann::ordered_json& Begin);

}  // namespace smmsim
