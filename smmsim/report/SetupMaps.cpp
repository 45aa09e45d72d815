// Every byte of a record as one cell, 64 to a line in offset order, coloured
// by where its value came from; hovering a cell names its row and value.
// A page holds thousands of cells, so each row's words are made once and the
// cells are written into one string.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/Hex.h"
#include "smmsim/printing/RecordRows.h"
#include "smmsim/report/Html.h"
#include "smmsim/report/ReportParts.h"

namespace smmsim::report {

namespace {

using html::AppendEscaped;
using html::AppendHex;
using html::AppendNumber;
using html::Escaped;

constexpr int COLUMNS = 64;
constexpr int CELL = 10;   // a cell's side, in pixels
constexpr int PITCH = 12;  // from one cell to the next
constexpr int LABEL = 56;  // the offset labels on the left

struct OriginName {
  const char* Class;
  const char* Text;
};

// What a map shows of each byte: its origin (an entry of the map's list),
// whether the driver reads it, and what hovering shows after its offset and
// value (appended by Title, so that no cell makes a string of its own).
struct Cells {
  std::vector<const OriginName*> Origin;
  std::vector<bool> Marked;
  std::function<void(std::string& Out, size_t At)> Title;
};

std::optional<std::vector<uint8_t>> BytesOf(const ReportRun* Run, const char* Key) {
  if (Run == nullptr || !Run->State.contains(Key) || !Run->State[Key].is_string()) {
    return std::nullopt;
  }
  return RecordBytes(Run->State[Key].get<std::string>());
}

// The rows that cover a record of Size bytes, and the row of each byte.
struct RowsOfRecord {
  std::vector<RecordRow> Rows;
  std::vector<size_t> Of;  // an index into Rows
};

RowsOfRecord RowsOf(const std::vector<RecordRow>& Layout, size_t Size) {
  RowsOfRecord Found{RowsCovering(Layout, Size), std::vector<size_t>(Size, 0)};
  for (size_t Index = 0; Index < Found.Rows.size(); ++Index) {
    const RecordRow& Row = Found.Rows[Index];
    for (size_t At = Row.first; At <= Row.last && At < Size; ++At) Found.Of[At] = Index;
  }
  return Found;
}

// The map: a legend with the count of cells of each origin, then the cells.
void WriteMap(const char* Name, const std::vector<uint8_t>& Bytes,
              const std::optional<std::vector<uint8_t>>& Others,
              const std::vector<OriginName>& Origins, const Cells& Shown, const std::string& About,
              std::ostream& Out) {
  auto Differs = [&](size_t At) {
    return Others && (At >= Others->size() || (*Others)[At] != Bytes[At]);
  };
  size_t Differing = 0;
  for (size_t At = 0; At < Bytes.size(); ++At) Differing += Differs(At) ? 1 : 0;
  auto Swatch = [](const std::string& Class) {
    return "<span class=\"key\"><svg width=\"12\" height=\"12\"><rect class=\"" + Class +
           "\" width=\"" + std::to_string(CELL) + "\" height=\"" + std::to_string(CELL) +
           "\" x=\"1\" y=\"1\"/></svg> ";
  };

  Out << "<p class=\"legend\">" << Bytes.size() << " bytes:";
  for (const OriginName& Origin : Origins) {
    size_t Count = 0;
    for (const OriginName* Of : Shown.Origin) Count += Of == &Origin ? 1 : 0;
    Out << ' ' << Swatch(Origin.Class) << Origin.Text << " <b data-origin=\"" << Origin.Class
        << "\">" << Count << "</b></span>";
  }
  if (Others) {
    Out << ' ' << Swatch("o-never differs") << "differs from the other run <b data-differing=\"\">"
        << Differing << "</b></span>";
  }
  Out << "</p>\n";
  if (!About.empty()) Out << "<p class=\"about\">" << Escaped(About) << "</p>\n";

  const size_t Lines = (Bytes.size() + COLUMNS - 1) / COLUMNS;
  const int Width = LABEL + COLUMNS * PITCH, Height = static_cast<int>(Lines) * PITCH + 2;
  std::string Svg;
  Svg.reserve(Bytes.size() * 200);
  Svg += "<svg class=\"map\" data-map=\"" + std::string(Name) + "\" width=\"" +
         std::to_string(Width) + "\" height=\"" + std::to_string(Height) + "\" viewBox=\"0 0 " +
         std::to_string(Width) + ' ' + std::to_string(Height) + "\" role=\"img\">\n";
  for (size_t Line = 0; Line < Lines; ++Line) {
    Svg += "<text class=\"offset\" x=\"" + std::to_string(LABEL - 6) + "\" y=\"" +
           std::to_string(Line * PITCH + CELL) + "\">";
    AppendHex(Svg, Line * COLUMNS, 4);
    Svg += "</text>\n";
  }
  for (size_t At = 0; At < Bytes.size(); ++At) {
    Svg += "<rect class=\"";
    Svg += Shown.Origin[At]->Class;
    if (Shown.Marked[At]) Svg += " read";
    if (Differs(At)) Svg += " differs";
    Svg += "\" x=\"";
    AppendNumber(Svg, LABEL + (At % COLUMNS) * PITCH);
    Svg += "\" y=\"";
    AppendNumber(Svg, (At / COLUMNS) * PITCH + 1);
    Svg += "\" width=\"10\" height=\"10\" data-offset=\"";
    AppendNumber(Svg, At);
    Svg += "\" data-value=\"";
    AppendNumber(Svg, Bytes[At]);
    Svg += "\"><title>";
    AppendHex(Svg, At, 4);
    Svg += ": ";
    AppendHex(Svg, Bytes[At], 2);
    Shown.Title(Svg, At);
    if (Differs(At)) {
      Svg += " · the other run: ";
      if (At < Others->size()) {
        AppendHex(Svg, (*Others)[At], 2);
      } else {
        Svg += "no such byte";
      }
    }
    Svg += "</title></rect>\n";
  }
  Svg += "</svg>\n";
  Out << Svg;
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
  const RowsOfRecord Rows = RowsOf(PchSetupRows(), Bytes->size());
  // Each row's words, escaped, and entries, once: " · row 0x001C..0x0024 9 × 8-bit, entry ".
  std::vector<std::string> RowWords;
  std::vector<std::vector<uint64_t>> RowValues;
  for (const RecordRow& Row : Rows.Rows) {
    RowWords.push_back(Escaped(" · row " + RowLayoutText(Row) +
                               (Row.name.empty() ? "" : " " + Row.name) + ", entry "));
    RowValues.push_back(RowEntries(Row, *Bytes));
  }
  Cells Shown;
  for (size_t At = 0; At < Bytes->size(); ++At) {
    Shown.Origin.push_back(At < Origins.size() ? &ORIGINS[static_cast<size_t>(Origins[At])]
                                               : &ORIGINS.back());
    Shown.Marked.push_back(false);
  }
  Shown.Title = [&](std::string& Out, size_t At) {
    const size_t Index = Rows.Of[At];
    const RecordRow& Row = Rows.Rows[Index];
    const size_t Entry = (At - Row.first) / Row.width;
    Out += RowWords[Index];  // escaped once
    AppendNumber(Out, Entry);
    if (Entry < RowValues[Index].size()) {
      Out += " = ";
      AppendNumber(Out, RowValues[Index][Entry]);
    }
    Out += " · ";
    Out += Shown.Origin[At]->Text;
  };
  const std::string About =
      !Run.SetupRead   ? "Start-up never read Setup: nothing built PchSetup."
      : *Run.SetupRead ? "Setup was read: the import copied its bytes over the defaults, up to "
                         "the PCH's series and root-port count."
                       : "Setup could not be read: the rows hold their defaults.";
  WriteMap("pch-setup-map", *Bytes, BytesOf(Other, "pch_setup"), ORIGINS, Shown, About, Out);
}

void WriteServerSetupMap(const ReportRun& Run, const ReportRun* Other, std::ostream& Out) {
  const std::optional<std::vector<uint8_t>> Bytes = BytesOf(&Run, "server_setup");
  if (!Bytes) return NotARecord("server_setup", Out);
  static const std::vector<OriginName> ORIGINS = {{"o-variable", "from the ServerSetup variable"},
                                                  {"o-never", "never written"}};
  const uint64_t Filled = Run.ServerSetupFilled.value_or(0);
  const RowsOfRecord Rows = RowsOf(ServerSetupRows(), Bytes->size());
  Cells Shown;
  size_t Read = 0;
  for (size_t At = 0; At < Bytes->size(); ++At) {
    const bool Named = !Rows.Rows[Rows.Of[At]].name.empty();
    Read += Named ? 1 : 0;
    Shown.Origin.push_back(At < Filled ? &ORIGINS[0] : &ORIGINS[1]);
    Shown.Marked.push_back(Named);
  }
  Shown.Title = [&](std::string& Out, size_t At) {
    if (Shown.Marked[At]) {
      Out += " · ";
      AppendEscaped(Out, Rows.Rows[Rows.Of[At]].name);
      Out += ", read by the driver";
    }
    Out += " · ";
    Out += Shown.Origin[At]->Text;
  };
  const std::string About =
      std::to_string(Read) + " bytes are read by the driver (outlined, named); " +
      (!Run.ServerSetupFilled ? std::string("start-up never read the variable.")
                              : "GetVariable filled " + std::to_string(Filled) + " of its " +
                                    std::to_string(Bytes->size()) + " bytes.");
  WriteMap("server-setup-map", *Bytes, BytesOf(Other, "server_setup"), ORIGINS, Shown, About, Out);
}

}  // namespace smmsim::report
