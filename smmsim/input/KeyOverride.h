// Scenario keys set from the command line (--set PATH=VALUE, --sweep): PATH
// in the form the error lines use (platform.lpc.device_id, events[0].sleep,
// platform.ports["0x80"]), VALUE as the file would hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace smmsim {

struct KeyOverride {
  std::string Origin;  // how the command line gave it, for the error line
  std::string Path;
  std::string ValueText;  // as given, for framing a sweep's runs
  nlohmann::json Value;
};

// "PATH=VALUE" given to Option. VALUE is JSON where it parses as JSON; a
// value starting with [, { or " must; anything else is a string (0xA145, smram).
std::variant<KeyOverride, std::string> ParseKeyOverride(const std::string& Option,
                                                        const std::string& Argument);

// The values of one --sweep, each made when it is asked for: a range takes
// no memory per value, however long the sweep.
class SweepValues {
 public:
  size_t Size() const { return Listed.empty() ? Count : Listed.size(); }
  KeyOverride At(size_t Index) const;

 private:
  friend std::variant<SweepValues, std::string> ParseSweep(const std::string& Argument);
  std::string Path;
  uint64_t From = 0, Count = 0;  // FROM..TO
  bool InHex = false;
  // The range's values are set as they are written (not as a data file's
  // path made absolute): each is made without parsing it again.
  bool Plain = false;
  nlohmann::json ValueOf(uint64_t Value) const;
  std::vector<KeyOverride> Listed;  // V1,V2,...
};

// "PATH=V1,V2,..." (commas inside brackets and strings do not split) or
// "PATH=FROM..TO" (integers, both ends included; in hex when FROM is): one
// override per value.
std::variant<SweepValues, std::string> ParseSweep(const std::string& Argument);

// Every combination of several sweeps' values, the first sweep outermost,
// each made when it is asked for; one empty combination when nothing is swept.
class SweepCombinations {
 public:
  explicit SweepCombinations(std::vector<SweepValues> Sweeps) : Sweeps(std::move(Sweeps)) {}
  size_t Size() const;
  std::vector<KeyOverride> At(size_t Index) const;

 private:
  std::vector<SweepValues> Sweeps;
};

// What setting a key changed in a document, so that a document kept for
// many runs gets back what it held without being copied for each.
class KeyUndo {
 public:
  // The document as it was before the key was set (the keys set after it
  // put back first); nothing for a key never set.
  void Restore(nlohmann::json& Document);

 private:
  friend void ApplyKeyOverride(nlohmann::json&, const KeyOverride&, KeyUndo*);
  // The first change setting the key made: a null made an object or array,
  // an element added past an array's end, a member added, or the value that
  // stood at the key's place.
  enum class Change { None, Filled, Appended, Added, Replaced };
  Change Made = Change::None;
  nlohmann::json::json_pointer Where;  // the node changed (the array or object added to)
  std::string Key;                     // Added: the member
  nlohmann::json Old;                  // Replaced: what stood there
};

// Sets the key in a scenario document, making the objects on its way;
// throws strict_json::Refusal where the document has no place for it. Undo,
// where given, gets what to put back, also when the key is refused half way.
void ApplyKeyOverride(nlohmann::json& Document, const KeyOverride& Override,
                      KeyUndo* Undo = nullptr);

}  // namespace smmsim
