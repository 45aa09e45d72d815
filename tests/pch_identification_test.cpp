// PCH identification on boards with different LPC bridges: the series, the
// generation and the root-port count, and whether a routine that has not
// recognised the part reads the identifiers again at the next call.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "chipset/Chipset.h"
#include "tests/pch_fixture.h"

namespace {

using namespace pchtest;

constexpr uint64_t DEVICE_ID_REGISTER = 0x600F8002;
constexpr uint64_t REVISION_ID_REGISTER = 0x600F8008;

struct IdentificationCase {
  uint16_t Device;
  uint8_t Revision;
  uint32_t Series;
  uint32_t Generation;
  uint8_t RootPorts;
};

// "DeviceA2D1Revision00": the LPC bridge the board carries.
std::string PartName(const IdentificationCase& Case) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "Device%04XRevision%02X", unsigned(Case.Device),
                unsigned(Case.Revision));
  return Text;
}

void PrintTo(const IdentificationCase& Case, std::ostream* Out) { *Out << PartName(Case); }

class PchIdentification : public testing::TestWithParam<IdentificationCase> {};

// The identifier reads that one call makes, in order, as (width, address).
std::vector<std::pair<int, uint64_t>> IdentifierReadsOf(smmsim::Board& Machine,
                                                        uint32_t (*Routine)()) {
  size_t Mark = Machine.Trace().size();
  Routine();
  std::vector<std::pair<int, uint64_t>> Reads;
  for (size_t Index = Mark; Index < Machine.Trace().size(); ++Index) {
    const smmtest::TraceRecord Record = smmsim::RecordJson(Machine.Trace()[Index]);
    if (Record["kind"] != "mmio") continue;
    uint64_t Address = Record["address"];
    if (Address == DEVICE_ID_REGISTER || Address == REVISION_ID_REGISTER) {
      Reads.emplace_back(Record["width"].get<int>(), Address);
    }
  }
  return Reads;
}

TEST_P(PchIdentification, ClassifiesThePartAndKeepsOnlyARecognisedAnswer) {
  const IdentificationCase& Case = GetParam();
  smmsim::Board Machine(BoardWith({Case.Device, Case.Revision}));
  Machine.Boot();

  EXPECT_EQ(GetPchSeries(), Case.Series);
  EXPECT_EQ(GetPchGeneration(), Case.Generation);
  EXPECT_EQ(GetPchMaxRootPorts(), Case.RootPorts);

  // A routine that has recognised the part answers from its cache; one whose
  // answer is "not recognised" reads both identifiers again, every time.
  using Reads = std::vector<std::pair<int, uint64_t>>;
  const Reads SeriesReads = {{16, DEVICE_ID_REGISTER}, {8, REVISION_ID_REGISTER}};
  const Reads GenerationReads = {{8, REVISION_ID_REGISTER}, {16, DEVICE_ID_REGISTER}};
  for (int Call = 0; Call < 2; ++Call) {
    EXPECT_EQ(IdentifierReadsOf(Machine, GetPchSeries),
              Case.Series == PCH_UNKNOWN ? SeriesReads : Reads{});
    EXPECT_EQ(IdentifierReadsOf(Machine, GetPchGeneration),
              Case.Generation == PCH_UNKNOWN ? GenerationReads : Reads{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, PchIdentification,
    testing::Values(
        // Device in the generation-2 list, revision below 0x20.
        IdentificationCase{0xA2D1, 0x00, 1, 2, 24}, IdentificationCase{0xA2C1, 0x00, 1, 2, 24},
        IdentificationCase{0xA2D4, 0x1F, 1, 2, 24},
        // Series 1 but not generation 2: the generation is not recognised.
        IdentificationCase{0xA2C0, 0x00, 1, 3, 0}, IdentificationCase{0xA141, 0x00, 1, 3, 0},
        IdentificationCase{0xA156, 0x1F, 1, 3, 0},
        // Revision 0x20 and above: series 1, generation 1, whatever the device.
        IdentificationCase{0xA141, 0x20, 1, 1, 20}, IdentificationCase{0xA2D4, 0x20, 1, 1, 20},
        IdentificationCase{0x9D41, 0x20, 1, 1, 20}, IdentificationCase{0x1234, 0xFF, 1, 1, 20},
        // Series 2: twelve ports; its generation is never recognised.
        IdentificationCase{0x9D41, 0x00, 2, 3, 12}, IdentificationCase{0x9D58, 0x1F, 2, 3, 12},
        // Gaps in the lists and unknown parts.
        IdentificationCase{0xA14C, 0x00, 3, 3, 0}, IdentificationCase{0xA2C2, 0x00, 3, 3, 0},
        IdentificationCase{0xA2CD, 0x00, 3, 3, 0}, IdentificationCase{0xA2D0, 0x00, 3, 3, 0},
        IdentificationCase{0x9D44, 0x00, 3, 3, 0}, IdentificationCase{0x1234, 0x1F, 3, 3, 0}),
    [](const testing::TestParamInfo<IdentificationCase>& Info) { return PartName(Info.param); });

}  // namespace
