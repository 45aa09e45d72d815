// How the text trace and the state summary show one field of a record: hex
// for numbers a firmware engineer reads in hex, decimal for counts and
// enumerations, GUIDs by name where the board knows them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sim/Hex.h"

namespace smmsim {

// A record's field Key as a number (0 when it is absent or not an unsigned
// number) and as a string (empty when absent or not a string).
uint64_t RecordNumber(const nlohmann::ordered_json& Record, const char* Key);
std::string RecordString(const nlohmann::ordered_json& Record, const char* Key);

// Hex padded to a register of Width bits.
std::string HexOfWidth(uint64_t Value, uint64_t Width);

// The register a PCI save record's address word names (offset in bits 0..11,
// function 12..14, device 15..19, bus 20..27).
std::string PciRecordText(uint64_t AddressWord);

// One value of the field Key.
std::string FieldValueText(const std::string& Key, const nlohmann::ordered_json& Value);

// "key=value" for every field of Record but those in Skip, space-separated.
std::string FieldsText(const nlohmann::ordered_json& Record,
                       std::initializer_list<const char*> Skip);

}  // namespace smmsim
