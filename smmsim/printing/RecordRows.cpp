#include "smmsim/printing/RecordRows.h"

#include <algorithm>

#include "config/Config.h"
#include "config/PchSetupLayout.h"
#include "sim/Hex.h"

namespace smmsim {

namespace {

// Each byte as the import leaves it: a byte the layout never writes stays so
// (the import skips it too); a Rule row's bytes and the bytes a rule settles
// after the copy are the rule's; any other import row but a Kept one copies
// Setup's bytes; the rest keep their defaults.
std::vector<ByteOrigin> BuildImportOrigins() {
  std::vector<ByteOrigin> Origins(PCH_SETUP_SIZE, ByteOrigin::Default);
  for (UINTN Index = 0; Index < PchSetupNeverWrittenSpanCount; ++Index) {
    const PchSetupSpan& Span = PchSetupNeverWrittenSpans[Index];
    for (size_t At = Span.First; At <= Span.Last; ++At) Origins[At] = ByteOrigin::NeverWritten;
  }
  auto Mark = [&Origins](size_t At, ByteOrigin Origin) {
    if (Origins[At] != ByteOrigin::NeverWritten) Origins[At] = Origin;
  };
  for (UINTN Index = 0; Index < PchSetupImportRowCount; ++Index) {
    const PchSetupImportRow& Import = PchSetupImport[Index];
    if (Import.Bound.Kind == PchSetupBoundKept) continue;
    const ByteOrigin Origin =
        Import.Bound.Kind == PchSetupBoundRule ? ByteOrigin::ByRule : ByteOrigin::FromSetup;
    for (size_t At = Import.First; At <= Import.Last; ++At) Mark(At, Origin);
  }
  for (UINTN Index = 0; Index < PchSetupRuleSettledByteCount; ++Index) {
    Mark(PchSetupRuleSettledBytes[Index], ByteOrigin::ByRule);
  }
  return Origins;
}

const std::vector<ByteOrigin>& ImportOrigins() {
  static const std::vector<ByteOrigin> Origins = BuildImportOrigins();
  return Origins;
}

// A row's counts of the bytes the import copies from Setup and sets by rule.
void MarkImported(RecordRow& Row) {
  for (size_t At = Row.first; At <= Row.last && At < ImportOrigins().size(); ++At) {
    if (ImportOrigins()[At] == ByteOrigin::FromSetup) ++Row.from_setup;
    if (ImportOrigins()[At] == ByteOrigin::ByRule) ++Row.by_rule;
  }
}

std::vector<RecordRow> BuildPchSetupRows() {
  std::vector<RecordRow> Rows;
  for (UINTN Index = 0; Index < PchSetupLayoutRowCount; ++Index) {
    const PchSetupLayoutRow& Layout = PchSetupLayout[Index];
    RecordRow Row;
    Row.first = Layout.First;
    Row.last = Layout.Last;
    Row.arrays = Layout.Arrays;
    Row.count = Layout.Count;
    Row.width = PchSetupValueWidth(Layout.Values);
    Row.never = Layout.Bound.Kind == PchSetupBoundNever;
    Rows.push_back(Row);
  }
  for (UINTN Table = 0; Table < PchSetupBlockTableCount; ++Table) {
    const PchSetupBlockTable& Blocks = PchSetupBlockTables[Table];
    for (UINTN Block = 0; Block < PCH_SETUP_BLOCKS; ++Block) {
      const size_t Base = Blocks.Base + Block * Blocks.Size;
      for (UINTN Index = 0; Index < Blocks.RowCount; ++Index) {
        const PchSetupBlockRow& Layout = Blocks.Rows[Index];
        RecordRow Row;
        Row.first = Base + Layout.First;
        Row.last = Base + Layout.Last;
        Row.count = Layout.Count;
        Row.width = PchSetupValueWidth(Layout.Values[Block]);
        Row.never = Layout.Bound.Kind == PchSetupBoundNever;
        Row.name = std::to_string(Blocks.Size) + "-byte block " + std::to_string(Block) + " +" +
                   Hex(Layout.First, 2);
        Rows.push_back(Row);
      }
    }
  }
  std::sort(Rows.begin(), Rows.end(),
            [](const RecordRow& A, const RecordRow& B) { return A.first < B.first; });
  for (RecordRow& Row : Rows) MarkImported(Row);
  return Rows;
}

struct NamedByte {
  size_t offset;
  const char* name;
};

#define SERVER_SETUP_FIELD(Name) \
  { SERVER_SETUP_##Name, #Name }
// The bytes of ServerSetupData the driver reads, by the names it gives them.
constexpr NamedByte SERVER_SETUP_FIELDS[] = {
    SERVER_SETUP_FIELD(PME_WAKE_ENABLE), SERVER_SETUP_FIELD(RTC_WAKE_ENABLE),
    SERVER_SETUP_FIELD(RTC_WAKE_HOUR),   SERVER_SETUP_FIELD(RTC_WAKE_MINUTE),
    SERVER_SETUP_FIELD(RTC_WAKE_SECOND),
};
#undef SERVER_SETUP_FIELD

// The named bytes, and a row of plain bytes for each stretch between them.
std::vector<RecordRow> BuildServerSetupRows() {
  std::vector<RecordRow> Rows;
  size_t Next = 0;
  auto Plain = [&Rows](size_t First, size_t End) {
    if (First >= End) return;
    RecordRow Row;
    Row.first = First;
    Row.last = End - 1;
    Row.count = End - First;
    Rows.push_back(Row);
  };
  for (const NamedByte& Field : SERVER_SETUP_FIELDS) {
    Plain(Next, Field.offset);
    RecordRow Row;
    Row.first = Row.last = Field.offset;
    Row.name = Field.name;
    Rows.push_back(Row);
    Next = Field.offset + 1;
  }
  Plain(Next, SERVER_SETUP_SIZE);
  return Rows;
}

std::string Offset(size_t Value) { return Hex(Value, 4); }

}  // namespace

const std::vector<RecordRow>& PchSetupRows() {
  static const std::vector<RecordRow> Rows = BuildPchSetupRows();
  return Rows;
}

std::vector<ByteOrigin> PchSetupByteOrigins(std::optional<bool> SetupRead) {
  if (!SetupRead) return std::vector<ByteOrigin>(PCH_SETUP_SIZE, ByteOrigin::NeverWritten);
  std::vector<ByteOrigin> Origins = ImportOrigins();
  if (!*SetupRead) {
    for (ByteOrigin& Origin : Origins) {
      if (Origin != ByteOrigin::NeverWritten) Origin = ByteOrigin::Default;
    }
  }
  return Origins;
}

const std::vector<RecordRow>& ServerSetupRows() {
  static const std::vector<RecordRow> Rows = BuildServerSetupRows();
  return Rows;
}

const std::vector<RecordRow>* RecordRowsOf(const std::string& StateKey) {
  if (StateKey == "pch_setup") return &PchSetupRows();
  if (StateKey == "server_setup") return &ServerSetupRows();
  return nullptr;
}

std::vector<RecordRow> RowsCovering(const std::vector<RecordRow>& Rows, size_t Size) {
  std::vector<RecordRow> Covering;
  for (const RecordRow& Row : Rows) {
    if (Row.first < Size) Covering.push_back(Row);
  }
  const size_t Covered = Rows.empty() ? 0 : Rows.back().last + 1;
  if (Size > Covered) {  // bytes the layout does not know, shown all the same
    RecordRow Rest;
    Rest.first = Covered;
    Rest.last = Size - 1;
    Rest.count = Size - Covered;
    Rest.name = "past the layout";
    Covering.push_back(Rest);
  }
  return Covering;
}

std::optional<std::vector<uint8_t>> RecordBytes(const std::string& HexDigits) {
  if (HexDigits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> Bytes;
  Bytes.reserve(HexDigits.size() / 2);
  for (size_t I = 0; I < HexDigits.size(); I += 2) {
    int High = HexDigit(HexDigits[I]), Low = HexDigit(HexDigits[I + 1]);
    if (High < 0 || Low < 0) return std::nullopt;
    Bytes.push_back(static_cast<uint8_t>(High << 4 | Low));
  }
  return Bytes;
}

std::vector<uint64_t> RowEntries(const RecordRow& Row, const std::vector<uint8_t>& Bytes) {
  std::vector<uint64_t> Entries;
  for (size_t At = Row.first; At + Row.width <= Row.last + 1 && At + Row.width <= Bytes.size();
       At += Row.width) {
    uint64_t Value = 0;
    for (size_t Byte = 0; Byte < Row.width; ++Byte) Value |= uint64_t{Bytes[At + Byte]} << 8 * Byte;
    Entries.push_back(Value);
  }
  return Entries;
}

std::string RowLayoutText(const RecordRow& Row) {
  std::string Text = Offset(Row.first);
  if (Row.last != Row.first) Text += ".." + Offset(Row.last);
  Text += " ";
  if (Row.arrays > 1) Text += std::to_string(Row.arrays) + " × ";
  Text += std::to_string(Row.count) + " × " + std::to_string(8 * Row.width) + "-bit";
  return Text;
}

std::string RowValuesText(const std::vector<uint64_t>& Entries) {
  std::string Text;
  for (size_t At = 0; At < Entries.size();) {
    size_t Run = 1;
    while (At + Run < Entries.size() && Entries[At + Run] == Entries[At]) ++Run;
    if (!Text.empty()) Text += ", ";
    Text += std::to_string(Entries[At]);
    if (Run > 1) Text += " ×" + std::to_string(Run);
    At += Run;
  }
  return Text;
}

std::string RowText(const RecordRow& Row, const std::vector<uint8_t>& Bytes, bool SetupImported) {
  std::string Text = RowLayoutText(Row);
  const size_t Size = Row.last - Row.first + 1;
  if (!Row.name.empty()) Text += " " + Row.name;
  if (Row.never) Text += " [never written]";
  if (SetupImported && Row.from_setup == Size) Text += " [from Setup]";
  if (SetupImported && Row.from_setup != 0 && Row.from_setup != Size) {
    Text += " [from Setup: " + std::to_string(Row.from_setup) + " of " + std::to_string(Size) +
            " bytes]";
  }
  if (SetupImported && Row.by_rule != 0) {
    Text +=
        " [" + std::to_string(Row.by_rule) + (Row.by_rule == 1 ? " byte" : " bytes") + " by rule]";
  }
  return Text + ": " + RowValuesText(RowEntries(Row, Bytes));
}

}  // namespace smmsim
