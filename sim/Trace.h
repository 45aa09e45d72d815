// The board's trace: every hardware access and firmware call of the driver,
// in the order it happened, as the records that smmsim prints.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Uefi.h"

namespace smmsim {

using TraceRecord = nlohmann::ordered_json;

// Upper-case canonical form without braces.
std::string GuidText(const EFI_GUID& Guid);
// GuidText, or null for a GUID that could not be read.
TraceRecord GuidJson(const std::optional<EFI_GUID>& Guid);
// The published name of every status UEFI publishes by name, else "0x...".
TraceRecord StatusJson(EFI_STATUS Status);
// The status of that published name; nullopt for a name it does not give.
std::optional<EFI_STATUS> StatusNamed(std::string_view Name);
std::string HexBytes(const uint8_t* Data, size_t Size);

class TraceLog {
 public:
  using Sink = std::function<void(const TraceRecord&)>;

  // A sink sees every record as it is made; with keeping off the log holds
  // none (a run with a stuck clock makes millions of records).
  void SetSink(Sink NewSink) { sink_ = std::move(NewSink); }
  void SetKeeping(bool Keep) { keep_ = Keep; }

  // Whether anyone takes records: callers skip building those nobody takes.
  bool Wanted() const { return keep_ || sink_; }

  void Clear();
  void Add(TraceRecord Record);
  void Violation(const std::string& What);

  const std::vector<TraceRecord>& Records() const { return records_; }
  bool ViolationRecorded() const { return violations_ != 0; }
  uint64_t ViolationCount() const { return violations_; }

 private:
  std::vector<TraceRecord> records_;
  Sink sink_;
  bool keep_ = true;
  uint64_t violations_ = 0;
};

}  // namespace smmsim
