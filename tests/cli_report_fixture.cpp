#include "tests/cli_report_fixture.h"

#include <sstream>

#include "tests/cli_smmsim_fixture.h"

namespace reporttest {

namespace {

std::string Unescaped(std::string Text) {
  for (const auto& [From, To] :
       {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + 1)) {
      Text.replace(At, std::string(From).size(), To);
    }
  }
  return Text;
}

Element ElementOf(const std::string& Inside) {
  static const std::regex ATTRIBUTE(R"re(([a-z0-9-]+)="([^"]*)")re");
  Element Found;
  for (std::sregex_iterator It(Inside.begin(), Inside.end(), ATTRIBUTE), End; It != End; ++It) {
    Found.Attributes[(*It)[1]] = Unescaped((*It)[2]);
  }
  return Found;
}

}  // namespace

Page MakePage(const std::string& Name, const std::vector<std::string>& Arguments) {
  Page Made;
  Made.Path = clitest::ScratchPath("report-" + Name + ".html");
  std::vector<std::string> Words = {"report"};
  Words.insert(Words.end(), Arguments.begin(), Arguments.end());
  Words.push_back("-o");
  Words.push_back(Made.Path);
  const auto Run = clitest::RunSmmsim(Words);
  Made.ExitCode = Run.ExitCode;
  Made.Err = Run.Err;
  Made.Html = clitest::ReadFile(Made.Path);
  return Made;
}

std::string Element::At(const std::string& Name) const {
  const auto It = Attributes.find(Name);
  return It == Attributes.end() ? "" : It->second;
}

bool Element::HasClass(const std::string& Class) const {
  std::istringstream Words(At("class"));
  for (std::string Word; Words >> Word;) {
    if (Word == Class) return true;
  }
  return false;
}

std::vector<Element> Elements(const std::string& Html, const std::string& Tag,
                              const std::string& Class) {
  const std::regex START("<" + Tag + R"re(\b([^>]*)>)re");
  std::vector<Element> Found;
  for (std::sregex_iterator It(Html.begin(), Html.end(), START), End; It != End; ++It) {
    Element One = ElementOf((*It)[1]);
    if (One.HasClass(Class)) Found.push_back(std::move(One));
  }
  return Found;
}

std::vector<Element> MapCells(const std::string& Html, const std::string& Map) {
  std::vector<Element> Cells;
  const std::string Start = "data-map=\"" + Map + "\"";
  for (size_t At = Html.find(Start); At != std::string::npos; At = Html.find(Start, At + 1)) {
    const std::string Inside = Html.substr(At, Html.find("</svg>", At) - At);
    static const std::regex CELL(R"re(<rect\b([^>]*data-offset[^>]*)>)re");
    for (std::sregex_iterator It(Inside.begin(), Inside.end(), CELL), End; It != End; ++It) {
      Cells.push_back(ElementOf((*It)[1]));
    }
  }
  return Cells;
}

std::vector<EventTable> EventTables(const std::string& Html) {
  static const std::regex ROW(R"re(<tr class="([^"]*)" data-register="([^"]*)">(.*?)</tr>)re");
  static const std::regex AT(R"re(<td class="at">(\d+)</td><td class="kind">([^<]*)</td>)re");
  static const std::regex REPEAT(R"re(the (row|(\d+) rows) above (\d+) more time)re");
  std::vector<EventTable> Tables;
  const std::string Start = "<details class=\"event\"";
  for (size_t At = Html.find(Start); At != std::string::npos; At = Html.find(Start, At + 1)) {
    const std::string Inside = Html.substr(At, Html.find("</details>", At) - At);
    EventTable Table;
    for (std::sregex_iterator It(Inside.begin(), Inside.end(), ROW), End; It != End; ++It) {
      TableRow Row;
      const std::string Cells = (*It)[3];
      std::smatch Found;
      if (std::string((*It)[1]) == "repeat") {
        Row.Repeat = true;
        if (std::regex_search(Cells, Found, REPEAT)) {
          Row.Period = Found[2].matched ? std::stoull(Found[2]) : 1;
          Row.Times = std::stoull(Found[3]);
        }
      } else if (std::regex_search(Cells, Found, AT)) {
        Row.At = std::stoull(Found[1]);
        Row.Kind = Found[2];
      }
      Row.Register = Unescaped((*It)[2]);
      Table.Rows.push_back(std::move(Row));
    }
    Tables.push_back(std::move(Table));
  }
  return Tables;
}

std::vector<size_t> TextTraceLinesPerEvent(const std::string& Text) {
  std::vector<size_t> Counts;
  bool Inside = false;
  for (const std::string& Line : clitest::Lines(Text)) {
    if (Line.rfind("=== ", 0) == 0 && Line != "=== final state ===") {
      Counts.push_back(0);
      Inside = true;
    } else if (Line.rfind("--- end of ", 0) == 0) {
      Inside = false;
    } else if (Inside) {
      ++Counts.back();
    }
  }
  return Counts;
}

OriginCounts OriginCountsOfStateText(const std::string& Text) {
  static const std::regex ROW(R"re(^  0x([0-9A-F]{4})(\.\.0x([0-9A-F]{4}))? )re");
  static const std::regex PART(R"re(\[from Setup: (\d+) of \d+ bytes\])re");
  static const std::regex RULE(R"re(\[(\d+) bytes? by rule\])re");
  OriginCounts Counts{{"o-setup", 0}, {"o-rule", 0}, {"o-default", 0}, {"o-never", 0}};
  bool InPchSetup = false, NothingBuilt = false;
  for (const std::string& Line : clitest::Lines(Text)) {
    if (Line.rfind("pch_setup: ", 0) == 0) {
      InPchSetup = true;
      NothingBuilt = Line.find("Setup was never read") != std::string::npos;
      continue;
    }
    std::smatch Found;
    if (!InPchSetup || !std::regex_search(Line, Found, ROW)) {
      InPchSetup = InPchSetup && Line.rfind("  ", 0) == 0;
      continue;
    }
    const size_t First = std::stoul(Found[1], nullptr, 16);
    const size_t Last = Found[3].matched ? std::stoul(Found[3], nullptr, 16) : First;
    size_t Size = Last - First + 1, Setup = 0, Rule = 0;
    if (NothingBuilt || Line.find("[never written]") != std::string::npos) {
      Counts["o-never"] += Size;
      continue;
    }
    if (Line.find("[from Setup]") != std::string::npos) Setup = Size;
    if (std::regex_search(Line, Found, PART)) Setup = std::stoul(Found[1]);
    if (std::regex_search(Line, Found, RULE)) Rule = std::stoul(Found[1]);
    Counts["o-setup"] += Setup;
    Counts["o-rule"] += Rule;
    Counts["o-default"] += Size - Setup - Rule;
  }
  return Counts;
}

OriginCounts OriginCountsOfCells(const std::vector<Element>& Cells) {
  OriginCounts Counts{{"o-setup", 0}, {"o-rule", 0}, {"o-default", 0}, {"o-never", 0}};
  for (const Element& Cell : Cells) {
    for (auto& [Origin, Count] : Counts) Count += Cell.HasClass(Origin) ? 1 : 0;
  }
  return Counts;
}

OriginCounts LegendCounts(const std::string& Html, const std::string& Map) {
  const size_t MapAt = Html.find("data-map=\"" + Map + "\"");
  const size_t Legend = Html.rfind("<p class=\"legend\">", MapAt);
  const std::string Inside = Html.substr(Legend, MapAt - Legend);
  static const std::regex COUNT(R"re(<b data-origin="([a-z-]+)">(\d+)</b>)re");
  OriginCounts Counts;
  for (std::sregex_iterator It(Inside.begin(), Inside.end(), COUNT), End; It != End; ++It) {
    Counts[(*It)[1]] = std::stoul((*It)[2]);
  }
  return Counts;
}

std::smatch FirstMatch(const std::string& Text, const std::string& Pattern) {
  std::smatch Found;
  std::regex_search(Text, Found, std::regex(Pattern));
  return Found;
}

}  // namespace reporttest
