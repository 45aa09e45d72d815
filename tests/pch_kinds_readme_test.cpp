// The README's table of the PCH kinds the driver recognises, checked against
// the driver: every listed device id is classified as the table says, and
// every other id of the ranges the lists come from is not recognised.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "chipset/Chipset.h"
#include "tests/pch_fixture.h"

namespace {

struct Kind {
  uint32_t Series;
  uint32_t Generation;
  uint8_t RootPorts;
  bool operator==(const Kind&) const = default;
};

void PrintTo(const Kind& Which, std::ostream* Out) {
  *Out << "series " << Which.Series << ", generation " << Which.Generation << ", "
       << int(Which.RootPorts) << " root ports";
}

const std::map<std::string, Kind> kKindsByName = {
    {"series 1, generation 2", {PCH_SERIES_1, PCH_GENERATION_2, 24}},
    {"series 1, generation not recognised", {PCH_SERIES_1, PCH_UNKNOWN, 0}},
    {"series 2", {PCH_SERIES_2, PCH_UNKNOWN, 12}},
    {"series 1, generation 1", {PCH_SERIES_1, PCH_GENERATION_1, 20}},
    {"not recognised", {PCH_UNKNOWN, PCH_UNKNOWN, 0}},
};

// The rows of the README table: the device ids each lists, with their kind
// (revision below 0x20); "any" rows by their revision.
struct ReadmeTable {
  std::map<uint16_t, Kind> Listed;
  std::map<std::string, Kind> Any;  // "0x20 and above", "below 0x20"
};

ReadmeTable ReadTable() {
  std::ifstream File(std::string(SMMSIM_EXAMPLES) + "/../README.md");
  EXPECT_TRUE(File) << "README.md";
  static const std::regex Row(
      R"(^\| (0x[0-9A-F, x]+|any|any other) \| ([^|]+) \| ([^|]+) \| (\d+) \|$)");
  ReadmeTable Table;
  std::string Line;
  while (std::getline(File, Line)) {
    std::smatch Match;
    if (!std::regex_match(Line, Match, Row)) continue;
    auto Found = kKindsByName.find(Match[3]);
    if (Found == kKindsByName.end()) {
      ADD_FAILURE() << "a kind the test does not know: " << Line;
      continue;
    }
    Kind Which = Found->second;
    EXPECT_EQ(Which.RootPorts, std::stoul(Match[4])) << Line;
    if (Match[1].str().rfind("any", 0) == 0) {
      Table.Any[Match[2]] = Which;
      continue;
    }
    EXPECT_EQ(Match[2], "below 0x20") << Line;
    std::stringstream Ids(Match[1].str());
    std::string Id;
    while (std::getline(Ids, Id, ',')) Table.Listed[std::stoul(Id, nullptr, 16)] = Which;
  }
  return Table;
}

Kind KindOf(uint16_t Device, uint8_t Revision) {
  smmsim::Board Machine(pchtest::BoardWith({Device, Revision}));
  Machine.Boot();
  return {GetPchSeries(), GetPchGeneration(), GetPchMaxRootPorts()};
}

TEST(PchKindsReadme, TheTableSaysWhatTheDriverRecognises) {
  const ReadmeTable Table = ReadTable();
  ASSERT_EQ(Table.Listed.size(), 48u) << "13 + 22 + 13 device ids";
  ASSERT_EQ(Table.Any.size(), 2u);
  const Kind Other = Table.Any.at("below 0x20");
  // The ranges every listed id lies in; the ids in them that are not listed
  // are the "any other" row.
  for (uint32_t Device = 0x9D00; Device <= 0xA2FF; ++Device) {
    if (Device == 0x9E00) Device = 0xA100;
    auto Listed = Table.Listed.find(static_cast<uint16_t>(Device));
    const Kind Expected = Listed == Table.Listed.end() ? Other : Listed->second;
    EXPECT_EQ(KindOf(static_cast<uint16_t>(Device), 0x00), Expected)
        << std::hex << "device 0x" << Device;
  }
  for (uint16_t Device : {0x0000, 0x1234, 0x9D41, 0xA2D1, 0xFFFF}) {
    for (uint8_t Revision : {0x20, 0x7F, 0xFF}) {
      EXPECT_EQ(KindOf(Device, Revision), Table.Any.at("0x20 and above"))
          << std::hex << "device 0x" << Device << " revision 0x" << int(Revision);
    }
    if (!Table.Listed.contains(Device)) {
      EXPECT_EQ(KindOf(Device, 0x1F), Other) << std::hex << "device 0x" << Device;
    }
  }
}

}  // namespace
