// Every byte of a record as one cell, 64 to a line in offset order, coloured
// by where its value came from; hovering a cell names its row and value.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/Config.h"
#include "sim/Hex.h"
#include "smmsim/printing/RecordRows.h"
#include "smmsim/report/Html.h"
#include "smmsim/report/ReportParts.h"

namespace smmsim::report {

namespace {

using html::Escaped;

constexpr int COLUMNS = 64;
constexpr int CELL = 10;   // a cell's side, in pixels
constexpr int PITCH = 12;  // from one cell to the next
constexpr int LABEL = 56;  // the offset labels on the left

struct Cell {
  std::string Origin;   // the class of its colour: o-setup, o-rule, o-default, o-never, ...
  std::string Title;    // what hovering shows
  bool Marked = false;  // ServerSetup: a byte the driver reads
};

struct OriginName {
  const char* Class;
  const char* Text;
};

std::optional<std::vector<uint8_t>> BytesOf(const ReportRun* Run, const char* Key) {
  if (Run == nullptr || !Run->State.contains(Key) || !Run->State[Key].is_string()) {
    return std::nullopt;
  }
  return RecordBytes(Run->State[Key].get<std::string>());
}

// The map: a legend with the count of cells of each origin, then the cells.
void WriteMap(const char* Id, const std::vector<uint8_t>& Bytes,
              const std::optional<std::vector<uint8_t>>& Others,
              const std::vector<OriginName>& Origins, const std::function<Cell(size_t)>& Describe,
              const std::string& About, std::ostream& Out) {
  std::vector<Cell> Cells;
  Cells.reserve(Bytes.size());
  for (size_t At = 0; At < Bytes.size(); ++At) Cells.push_back(Describe(At));
  size_t Differing = 0;
  auto Differs = [&](size_t At) {
    return Others && (At >= Others->size() || (*Others)[At] != Bytes[At]);
  };
  for (size_t At = 0; At < Bytes.size(); ++At) Differing += Differs(At) ? 1 : 0;

  Out << "<p class=\"legend\">" << Bytes.size() << " bytes:";
  for (const OriginName& Origin : Origins) {
    size_t Count = 0;
    for (const Cell& One : Cells) Count += One.Origin == Origin.Class ? 1 : 0;
    Out << " <span class=\"key\"><svg width=\"12\" height=\"12\"><rect class=\"" << Origin.Class
        << "\" width=\"" << CELL << "\" height=\"" << CELL << "\" x=\"1\" y=\"1\"/></svg> "
        << Origin.Text << " <b data-origin=\"" << Origin.Class << "\">" << Count << "</b></span>";
  }
  if (Others) {
    Out << " <span class=\"key\"><svg width=\"12\" height=\"12\"><rect class=\"o-never differs\" "
           "width=\""
        << CELL << "\" height=\"" << CELL
        << "\" x=\"1\" y=\"1\"/></svg> differs from the other run <b "
           "data-differing=\"\">"
        << Differing << "</b></span>";
  }
  Out << "</p>\n";
  if (!About.empty()) Out << "<p class=\"about\">" << Escaped(About) << "</p>\n";

  const size_t Lines = (Bytes.size() + COLUMNS - 1) / COLUMNS;
  const int Width = LABEL + COLUMNS * PITCH, Height = static_cast<int>(Lines) * PITCH + 2;
  Out << "<svg class=\"map\" data-map=\"" << Id << "\" width=\"" << Width << "\" height=\""
      << Height << "\" viewBox=\"0 0 " << Width << ' ' << Height << "\" role=\"img\">\n";
  for (size_t Line = 0; Line < Lines; ++Line) {
    Out << "<text class=\"offset\" x=\"" << LABEL - 6 << "\" y=\"" << Line * PITCH + CELL << "\">"
        << Hex(Line * COLUMNS, 4) << "</text>\n";
  }
  for (size_t At = 0; At < Bytes.size(); ++At) {
    const Cell& One = Cells[At];
    Out << "<rect class=\"" << One.Origin << (One.Marked ? " read" : "")
        << (Differs(At) ? " differs" : "") << "\" x=\"" << LABEL + (At % COLUMNS) * PITCH
        << "\" y=\"" << (At / COLUMNS) * PITCH + 1 << "\" width=\"" << CELL << "\" height=\""
        << CELL << "\" data-offset=\"" << At << "\" data-value=\"" << int{Bytes[At]} << "\"><title>"
        << Escaped(One.Title);
    if (Others && Differs(At)) {
      Out << " · the other run: "
          << (At < Others->size() ? Hex((*Others)[At], 2) : std::string("no such byte"));
    }
    Out << "</title></rect>\n";
  }
  Out << "</svg>\n";
}

// "0x001D: 0xFF · row 0x001C..0x0024 9 × 8-bit, entry 3 = 255 · from Setup".
std::string ByteTitle(size_t At, const std::vector<uint8_t>& Bytes, const RecordRow* Row,
                      const char* Origin) {
  std::string Title = Hex(At, 4) + ": " + Hex(Bytes[At], 2);
  if (Row != nullptr) {
    Title += " · row " + RowLayoutText(*Row);
    if (!Row->name.empty()) Title += " " + Row->name;
    const size_t Entry = (At - Row->first) / Row->width;
    const std::vector<uint64_t> Entries = RowEntries(*Row, Bytes);
    Title += ", entry " + std::to_string(Entry);
    if (Entry < Entries.size()) Title += " = " + std::to_string(Entries[Entry]);
  }
  return Title + " · " + Origin;
}

// The row of every byte, from the rows that cover a record of Size bytes.
std::vector<const RecordRow*> RowOfEachByte(const std::vector<RecordRow>& Rows, size_t Size) {
  std::vector<const RecordRow*> Of(Size, nullptr);
  for (const RecordRow& Row : Rows) {
    for (size_t At = Row.first; At <= Row.last && At < Size; ++At) Of[At] = &Row;
  }
  return Of;
}

void NotARecord(const char* Key, std::ostream& Out) {
  Out << "<p class=\"about\">The state's " << Key << " is not a record of bytes.</p>\n";
}

}  // namespace

void WritePchSetupMap(const ReportRun& Run, const ReportRun* Other, std::ostream& Out) {
  const std::optional<std::vector<uint8_t>> Bytes = BytesOf(&Run, "pch_setup");
  if (!Bytes) return NotARecord("pch_setup", Out);
  static const std::vector<OriginName> ORIGINS = {{"o-setup", "from Setup"},
                                                  {"o-rule", "set by a rule"},
                                                  {"o-default", "default"},
                                                  {"o-never", "never written"}};
  const std::vector<ByteOrigin> Origins = PchSetupByteOrigins(Run.SetupRead);
  const std::vector<RecordRow> Rows = RowsCovering(PchSetupRows(), Bytes->size());
  const std::vector<const RecordRow*> RowOf = RowOfEachByte(Rows, Bytes->size());
  const std::string About =
      !Run.SetupRead   ? "Start-up never read Setup: nothing built PchSetup."
      : *Run.SetupRead ? "Setup was read: the import copied its bytes over the defaults, up to "
                         "the PCH's series and root-port count."
                       : "Setup could not be read: the rows hold their defaults.";
  WriteMap(
      "pch-setup-map", *Bytes, BytesOf(Other, "pch_setup"), ORIGINS,
      [&](size_t At) {
        const OriginName& Origin =
            At < Origins.size() ? ORIGINS[static_cast<size_t>(Origins[At])] : ORIGINS.back();
        return Cell{Origin.Class, ByteTitle(At, *Bytes, RowOf[At], Origin.Text), false};
      },
      About, Out);
}

void WriteServerSetupMap(const ReportRun& Run, const ReportRun* Other, std::ostream& Out) {
  const std::optional<std::vector<uint8_t>> Bytes = BytesOf(&Run, "server_setup");
  if (!Bytes) return NotARecord("server_setup", Out);
  static const std::vector<OriginName> ORIGINS = {{"o-variable", "from the ServerSetup variable"},
                                                  {"o-never", "never written"}};
  const uint64_t Filled = Run.ServerSetupFilled.value_or(0);
  const std::vector<RecordRow> Rows = RowsCovering(ServerSetupRows(), Bytes->size());
  const std::vector<const RecordRow*> RowOf = RowOfEachByte(Rows, Bytes->size());
  size_t Read = 0;
  for (const RecordRow& Row : Rows) Read += Row.name.empty() ? 0 : Row.last - Row.first + 1;
  const std::string About =
      std::to_string(Read) + " bytes are read by the driver (outlined, named); " +
      (!Run.ServerSetupFilled ? std::string("start-up never read the variable.")
                              : "GetVariable filled " + std::to_string(Filled) + " of its " +
                                    std::to_string(Bytes->size()) + " bytes.");
  WriteMap(
      "server-setup-map", *Bytes, BytesOf(Other, "server_setup"), ORIGINS,
      [&](size_t At) {
        const OriginName& Origin = At < Filled ? ORIGINS[0] : ORIGINS[1];
        const RecordRow* Row = RowOf[At];
        const bool Named = Row != nullptr && !Row->name.empty();
        std::string Title = Hex(At, 4) + ": " + Hex((*Bytes)[At], 2);
        if (Named) Title += " · " + Row->name + ", read by the driver";
        return Cell{Origin.Class, Title + " · " + Origin.Text, Named};
      },
      About, Out);
}

}  // namespace smmsim::report
