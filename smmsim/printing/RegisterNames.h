// The names of the registers that io and mmio records reach, as the driver's
// register map names them, and the named bits of a value written to one. The
// text trace prints them; jsonl records carry the same name as `register`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Trace.h"

namespace smmsim {

struct NamedBit {
  uint64_t mask;     // a single bit, or a field of several
  const char* name;  // as the register map names the bit, without its register's prefix
};

// The register an io or mmio record reaches, as a value: two accesses reach
// registers of the same name exactly when their keys are equal, so that the
// summary counts and matches them without spelling a name per record.
struct RegisterKey {
  enum class Form : uint8_t {
    None,     // not an access
    Named,    // a register the map names: name
    RtcData,  // the RTC data port: at is the RTC index it reaches
    Pci,      // the PCI express window: at is the offset in it
    Pcr,      // the private configuration window: at is the port id << 16 | the offset
    Port,     // a port the map does not name: at
    Mmio,     // an address the map does not name: at
  };
  Form form = Form::None;
  uint64_t at = 0;
  const char* name = nullptr;  // Named: the map's name, one pointer per name
  bool operator==(const RegisterKey& Other) const = default;
};

// An io or mmio record's op is Op, "read" or "write": checked at every
// access, so compared here letter by letter, stopping at the first that differs.
inline bool OpIs(const TraceRecord& Record, std::string_view Op) {
  if (Record.op == nullptr) return false;
  for (size_t I = 0; I < Op.size(); ++I) {
    if (Record.op[I] != Op[I]) return false;
  }
  return Record.op[Op.size()] == '\0';
}

// The name of the register Key stands for, empty for Port, Mmio and None.
std::string RegisterName(const RegisterKey& Key);
// The same name appended to Out.
void AppendRegisterName(const RegisterKey& Key, std::string& Out);

class RegisterNamer {
 public:
  // The name of the register an io or mmio record reaches, empty when it has
  // none. Names depend on what went before (the PM base the driver read, the
  // RTC index it wrote), so every record is passed here once, in order.
  std::string Name(const nlohmann::ordered_json& Record);
  // The same from the compact record, which jsonl prints without its object.
  std::string Name(const TraceRecord& Record);
  // The key of that name, from the compact record: the same order and the
  // same state as Name, without the name or the set bits.
  RegisterKey Key(const TraceRecord& Record);
  // The named bits set in the value of the record last passed to Name, when
  // it was a write to a register whose bits the map names: "[PCI_EXP PME]";
  // a field shows its value, "SLP_TYP=7". Empty otherwise.
  std::string SetBits() const;
  // The same bits one name each, as jsonl lists them: {"PCI_EXP", "PME"},
  // {"SLP_TYP=7"}.
  const std::vector<std::string>& SetBitNames() const { return LastSetBits; }

 private:
  // What naming reads of an io or mmio record.
  struct Access {
    bool io = false;  // else mmio
    bool write = false;
    uint64_t at = 0;  // the port or the address
    std::optional<uint64_t> value;
  };
  std::string Name(const Access& Made);
  RegisterKey Key(const Access& Made);
  RegisterKey PortKey(uint64_t Port) const;

  std::optional<uint16_t> PmBase;  // learned from the driver's read of the PM base register
  uint8_t RtcIndex = 0;            // the register the RTC data port reaches
  std::vector<std::string> LastSetBits;
};

// The name of an RTC register index, or an empty string.
std::string RtcRegisterName(uint64_t Index);

}  // namespace smmsim
