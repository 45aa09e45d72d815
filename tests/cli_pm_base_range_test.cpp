// PM bases up to the top of the port space, through smmsim: a base whose
// 256-port block fits below port 0x10000 is used; one above 0xFF00 is handled
// as no block at all. No base makes the driver reach a port outside its block
// and the RTC ports, as a 16-bit PmBase + offset past 0xFFFF would (base
// 0xFFFC put the SMI enable register's accesses at port 0x2C).
#include <gtest/gtest.h>

#include <string>

#include "tests/cli_smmsim_fixture.h"

namespace clitest {
namespace {

// Every handler, and PME and RTC wake on so that sleep entry reaches GPE0_EN
// and PM1_STS/PM1_EN. The I/O block register an S3 entry records is placed at
// PmBase + 8, inside the block, so that only the PM base moves.
constexpr const char* BOARD = R"({
  "platform": {
    "private_config": [ { "port_id": "0xEF", "offset": "0x2778", "value": "0x001F" } ]
  },
  "firmware": {
    "variables": [
      { "name": "ServerSetup", "size": 611, "bytes": { "81": 1, "95": 1, "96": 6, "97": 30 } },
      { "name": "Setup", "size": 4921 }
    ],
    "hobs": [ { "smram": { "regions": 1 } } ]
  },
  "events": [ { "sw_smi": "0xA0" }, { "sw_smi": "0xA1" }, { "power_button": true },
              { "sleep": 3 }, { "sleep": 5 } ]
})";

constexpr uint32_t HIGHEST_BASE_THAT_FITS = 0xFF00;

TEST(CliPmBaseRange, NoBaseTakesTheDriverOutsideItsBlock) {
  const std::string Board = WriteScenario("pm-base-range.json", BOARD);
  const SmmsimRun Run = RunSmmsim(
      {Board, "--sweep", "platform.pmc.pm_base_register=0xFEF0..0xFFFF", "--trace", "jsonl"});
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;

  uint32_t Base = 0;
  int Runs = 0;
  int PmAccesses = 0;
  auto EndOfRun = [&] {
    if (Runs == 0) return;
    SCOPED_TRACE(testing::Message() << std::hex << "PmBase 0x" << Base);
    if (Base <= HIGHEST_BASE_THAT_FITS) {
      EXPECT_GT(PmAccesses, 0);  // the block is used where it fits
    } else {
      EXPECT_EQ(PmAccesses, 0);
    }
  };
  for (const nlohmann::ordered_json& Record : JsonLines(Run.Out)) {
    if (Record["kind"] == "scenario") {
      EndOfRun();
      ++Runs;
      PmAccesses = 0;
      Base = std::stoul(Record["sweep"]["platform.pmc.pm_base_register"].get<std::string>(),
                        nullptr, 16) &
             0xFFFC;
      continue;
    }
    EXPECT_NE(Record["kind"], "violation") << Record.dump();
    if (Record["kind"] != "io") continue;
    const uint32_t Port = Record["port"];
    if (Port == 0x70 || Port == 0x71) continue;
    ++PmAccesses;
    EXPECT_TRUE(Base <= HIGHEST_BASE_THAT_FITS && Port >= Base &&
                Port + Record["width"].get<uint32_t>() / 8 <= Base + 0x100)
        << std::hex << "PmBase 0x" << Base << ": " << Record.dump();
  }
  EndOfRun();
  EXPECT_EQ(Runs, 0x110);
}

// The image in the emulator takes the same decision at the boundary.
TEST(CliPmBaseRange, BothEnginesAgreeAtTheTopOfThePortSpace) {
  const std::string Board = WriteScenario("pm-base-top.json", BOARD);
  const std::vector<std::string> Sweep = {
      Board,     "--sweep", "platform.pmc.pm_base_register=0xFF03,0xFF04,0xFFFD",
      "--trace", "jsonl",   "--state"};
  std::vector<std::string> Native = Sweep, Emulated = Sweep;
  Native.insert(Native.end(), {"--engine", "native"});
  Emulated.insert(Emulated.end(), {"--engine", "emulated"});
  const SmmsimRun NativeRun = RunSmmsim(Native);
  const SmmsimRun EmulatedRun = RunSmmsim(Emulated);
  EXPECT_EQ(NativeRun.ExitCode, 0) << NativeRun.Err;
  EXPECT_EQ(EmulatedRun.ExitCode, 0) << EmulatedRun.Err;
  EXPECT_EQ(Lines(EmulatedRun.Out), Lines(NativeRun.Out));
}

}  // namespace
}  // namespace clitest
