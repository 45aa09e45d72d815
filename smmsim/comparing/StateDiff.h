// The fields in which two final states differ: every number and string by its
// path, PchSetup and ServerSetupData by the rows of their layout, and lists of
// records (registrations, boot-script and PCI-save records, ...) element by
// element after aligning them, so that one extra record is one difference.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "smmsim/printing/RecordRows.h"

namespace smmsim {

struct StateDifference {
  std::string Field;  // "pm.pm1_cnt", "rtc.registers[5]", "pci_saves", "pch_setup"
  // A row of pch_setup or server_setup: A and B hold its entries.
  std::optional<RecordRow> Row;
  // An element of a list of records: its place in each list (nullopt: that
  // side has no such element, and its value is null).
  bool Element = false;
  std::optional<size_t> AIndex, BIndex;
  nlohmann::ordered_json A, B;
  std::string AText, BText;  // each side as the text form shows it; empty: nothing there
};

// In the order of A's fields, the fields only B has after them.
std::vector<StateDifference> CompareStates(const nlohmann::ordered_json& A,
                                           const nlohmann::ordered_json& B);

}  // namespace smmsim
