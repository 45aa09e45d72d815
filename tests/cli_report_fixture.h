// Reading the report page back in tests: its elements and their attributes,
// the cells of a map, the rows of each event's table, and the counts of
// PchSetup bytes by origin as the state text's row marks give them. The page
// is written by this project, so a few patterns over its text suffice.
#pragma once

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace reporttest {

struct Page {
  int ExitCode = -1;
  std::string Path;  // where -o put it
  std::string Html;
  std::string Err;
};

// smmsim report Arguments... -o SCRATCH/Name.html, and the page it wrote.
Page MakePage(const std::string& Name, const std::vector<std::string>& Arguments);

struct Element {
  std::map<std::string, std::string> Attributes;  // values unescaped
  std::string At(const std::string& Name) const;  // empty when absent
  bool HasClass(const std::string& Class) const;
};

// The start tags <Tag ...> whose class holds Class, in page order.
std::vector<Element> Elements(const std::string& Html, const std::string& Tag,
                              const std::string& Class);

// The cells of every map named Map (data-map), in page order: A's, then B's.
std::vector<Element> MapCells(const std::string& Html, const std::string& Map);

struct TableRow {
  bool Repeat = false;  // a note that the rows above came again
  uint64_t Period = 0, Times = 0;
  uint64_t At = 0;  // a record's place in its event
  std::string Kind, Register;
};
struct EventTable {
  std::vector<TableRow> Rows;
};
// The table of each event of the page, in page order.
std::vector<EventTable> EventTables(const std::string& Html);

// The lines of each event of a text trace between its header and its end line.
std::vector<size_t> TextTraceLinesPerEvent(const std::string& Text);

// Bytes by origin: o-setup, o-rule, o-default, o-never.
using OriginCounts = std::map<std::string, size_t>;
// From the pch_setup rows of the state text (smmsim --state).
OriginCounts OriginCountsOfStateText(const std::string& Text);
OriginCounts OriginCountsOfCells(const std::vector<Element>& Cells);
// The counts the legend above the first map named Map shows.
OriginCounts LegendCounts(const std::string& Html, const std::string& Map);

// The first match of Pattern in Text; empty when there is none.
std::smatch FirstMatch(const std::string& Text, const std::string& Pattern);

}  // namespace reporttest
