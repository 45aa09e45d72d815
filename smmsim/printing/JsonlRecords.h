// The trace records as jsonl prints them: each record as the board made it,
// with what the text trace shows beside it added as fields of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Trace.h"
#include "smmsim/printing/RegisterNames.h"

namespace smmsim {

class JsonlRecords {
 public:
  // The record with `event_index` after `kind` (0: start-up, then 1, 2, ... per
  // event), `guid_name` after a `guid` the text trace names, `register` on
  // io and mmio records that reach a named register, and last `bits`, the
  // named bits a write to such a register sets (["SCI_EN", "SLP_TYP=7"]). Every record of
  // a run passes here once, in order, through one of the two.
  nlohmann::ordered_json Annotate(const nlohmann::ordered_json& Record);
  // The same record as one line of compact JSON, without a newline; made from
  // the record's own text, for the millions of records a stuck clock makes.
  std::string Line(const nlohmann::ordered_json& Record);
  // The same line made from the compact record, without its object.
  std::string Line(const TraceRecord& Record);

  // What the jsonl line adds to a record.
  struct Additions {
    int64_t EventIndex = 0;
    std::string GuidName;           // empty: none
    std::string Register;           // empty: none
    std::vector<std::string> Bits;  // the named bits a write sets, as the text trace shows them
  };
  // The additions of an io, mmio, cpuid or call record, taken as Line takes
  // them: a record passes here instead of through Annotate or Line.
  Additions Next(const TraceRecord& Record);
  // Record (the board's object of the record Added was made for) as Annotate
  // gives it.
  static nlohmann::ordered_json Annotated(const nlohmann::ordered_json& Record,
                                          const Additions& Added);

 private:
  Additions Next(const nlohmann::ordered_json& Record);
  // The record's compact line, Text, with the additions put in.
  static std::string Annotated(const std::string& Text, const Additions& Added);

  RegisterNamer Names;
  int64_t EventIndex = -1;  // the begin record of start-up makes it 0
};

}  // namespace smmsim
