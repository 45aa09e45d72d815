// PchSetup and ServerSetupData by rows: the driver's own layout of each record
// (offset range, entries and their width), the values a record holds in each
// row, and a row's text with runs of equal values shortened. The state text
// shows the records this way, and a comparison of two runs compares them row
// by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace smmsim {

struct RecordRow {
  size_t first = 0;  // byte offsets in the record, both included
  size_t last = 0;
  size_t arrays = 1;  // arrays of `count` entries of `width` bytes, back to back
  size_t count = 1;
  size_t width = 1;
  std::string name;       // the field's name, or the block it lies in; may be empty
  bool never = false;     // the driver never writes these bytes
  size_t from_setup = 0;  // bytes the import map copies from Setup
  size_t by_rule = 0;     // bytes the import sets by a rule of its own
};

// Where a PchSetup byte's value comes from, as the import map and the layout
// say: copied from Setup, set by a rule of the import, the layout's default,
// or never written by either phase.
enum class ByteOrigin : uint8_t { FromSetup, ByRule, Default, NeverWritten };

// The origin of every PchSetup byte, in offset order. SetupRead as RunNotes
// gives it: true, the import ran over the defaults; false, Setup could not be
// read and the defaults stand; nullopt, start-up never came to building the
// record, so nothing wrote any of it.
std::vector<ByteOrigin> PchSetupByteOrigins(std::optional<bool> SetupRead);

// The rows of a record, in offset order, covering every byte once.
const std::vector<RecordRow>& PchSetupRows();
const std::vector<RecordRow>& ServerSetupRows();
// The rows of the state field `pch_setup` or `server_setup`; null for another key.
const std::vector<RecordRow>* RecordRowsOf(const std::string& StateKey);

// The rows that show a record of Size bytes: those of Rows that start within
// it, then one row "past the layout" for any bytes beyond the last row.
std::vector<RecordRow> RowsCovering(const std::vector<RecordRow>& Rows, size_t Size);

// The bytes of a state field's hex string; nullopt when it is not one.
std::optional<std::vector<uint8_t>> RecordBytes(const std::string& HexDigits);

// The row's entries, little-endian; entries beyond the end of Bytes are left out.
std::vector<uint64_t> RowEntries(const RecordRow& Row, const std::vector<uint8_t>& Bytes);

// "0x009D..0x00AC 8 × 16-bit": where the row lies and how it is laid out.
std::string RowLayoutText(const RecordRow& Row);
// "625 ×3, 0 ×5": the entries, decimal, each run of equal values once with its
// length. Nothing is left out.
std::string RowValuesText(const std::vector<uint64_t>& Entries);
// The whole line of a row: layout, name, marks and values. The marks of the
// import are left out when the run did not import Setup.
std::string RowText(const RecordRow& Row, const std::vector<uint8_t>& Bytes, bool SetupImported);

}  // namespace smmsim
