// The board's trace: every hardware access and firmware call of the driver,
// in the order it happened. A record is kept in a compact form (a start-up
// makes hundreds of them, a stuck clock millions); RecordJson makes the JSON
// object that smmsim prints, only when it prints it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Uefi.h"

namespace smmsim {

// Upper-case canonical form without braces.
std::string GuidText(const EFI_GUID& Guid);
// The published name of a status UEFI publishes by name; nullptr for another.
const char* StatusName(EFI_STATUS Status);
// The published name of every status UEFI publishes by name, else "0x...".
nlohmann::ordered_json StatusJson(EFI_STATUS Status);
// The status of that published name; nullopt for a name it does not give.
std::optional<EFI_STATUS> StatusNamed(std::string_view Name);

enum class TraceKind : uint8_t {
  Io,     // a port access: op, path, width, port, value, status when it failed
  Mmio,   // an access to a register or to reserved memory: op, width, address, value
  Cpuid,  // a CPUID: its fields
  Call,   // a firmware call: service, its fields, status
  Other,  // the rare records (begin, end, violation): their JSON whole
};

// One field of a call or CPUID record, in the order the record lists it.
struct TraceField {
  enum class Type : uint8_t { Null, Number, Word, Guid, Text };
  const char* key = nullptr;  // a string of static storage
  Type type = Type::Null;
  uint64_t number = 0;         // Number
  const char* word = nullptr;  // Word: a string of static storage
};

// What a call or CPUID record holds beyond the common fields.
struct TracePayload {
  static constexpr size_t MOST_FIELDS = 8;
  std::array<TraceField, MOST_FIELDS> fields{};
  uint8_t count = 0;
  EFI_GUID guid{};              // the one Guid field
  std::string text;             // the one Text field
  nlohmann::ordered_json json;  // TraceKind::Other: the record

  bool operator==(const TracePayload& Other) const;
};

struct TraceRecord {
  TraceKind kind = TraceKind::Other;
  uint8_t width = 0;                            // io, mmio: bits
  bool has_value = false;                       // io: false for an access that reached no device
  bool has_status = false;                      // io: a failed access; call: always
  const char* op = nullptr;                     // io, mmio: "read" or "write"
  const char* word = nullptr;                   // io: "direct" or "smmio"; call: the service
  uint64_t address = 0;                         // io: the port; mmio: the address
  uint64_t value = 0;                           // io, mmio
  EFI_STATUS status = 0;                        // when has_status
  std::shared_ptr<const TracePayload> payload;  // call, cpuid, other; never changed once made

  // Same content: the strings by their text, the payloads by theirs.
  bool operator==(const TraceRecord& Other) const;
};

TraceRecord IoRecord(const char* Op, const char* Path, unsigned Width, uint16_t Port,
                     std::optional<uint32_t> Value, std::optional<EFI_STATUS> Status);
TraceRecord MmioRecord(const char* Op, unsigned Width, uint64_t Address, uint32_t Value);
// A record given as JSON, for the rare kinds ("kind" first).
TraceRecord JsonRecord(nlohmann::ordered_json Record);

// Builds a call or CPUID record field by field; setting a key again changes
// its value in place, as a JSON object would.
class TraceFields {
 public:
  TraceFields(TraceKind Kind, const char* Service = nullptr);
  TraceFields& Number(const char* Key, uint64_t Value);
  TraceFields& Null(const char* Key);
  // Value present: a number, else null.
  TraceFields& Maybe(const char* Key, std::optional<uint64_t> Value);
  TraceFields& Word(const char* Key, const char* Value);
  // A GUID read from the driver; null when it could not be read.
  TraceFields& Guid(const char* Key, const std::optional<EFI_GUID>& Value);
  TraceFields& Text(const char* Key, std::string Value);
  // The record, closed with Status for a call.
  TraceRecord Finish(std::optional<EFI_STATUS> Status = std::nullopt);

 private:
  TraceField& Slot(const char* Key);
  TraceKind kind_;
  const char* service_;
  std::shared_ptr<TracePayload> payload_;
};

// The field Key of a call or CPUID record, without making its JSON; nullptr
// when the record has none.
const TraceField* FindField(const TraceRecord& Record, std::string_view Key);

// The record as smmsim prints it: "kind" first, then its fields in order.
nlohmann::ordered_json RecordJson(const TraceRecord& Record);
// Appends RecordJson(Record) as one line of compact JSON (invalid UTF-8
// replaced), the same bytes its dump gives, made from the compact record
// without building the object: the jsonl trace prints millions.
void AppendRecordJson(const TraceRecord& Record, std::string& Out);
std::vector<nlohmann::ordered_json> RecordsJson(const std::vector<TraceRecord>& Records);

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
  void Add(nlohmann::ordered_json Record) { Add(JsonRecord(std::move(Record))); }
  void Violation(const std::string& What);

  const std::vector<TraceRecord>& Records() const { return records_; }
  bool ViolationRecorded() const { return violations_ != 0; }
  uint64_t ViolationCount() const { return violations_; }

 private:
  // A start-up and an event make a few hundred records: room for them at once.
  static constexpr size_t RECORDS_RESERVED = 512;
  std::vector<TraceRecord> records_;
  Sink sink_;
  bool keep_ = true;
  uint64_t violations_ = 0;
};

}  // namespace smmsim
