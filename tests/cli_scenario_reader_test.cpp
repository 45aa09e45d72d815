// What the reader makes of a well-formed scenario: every key lands in the
// board description, numbers may be integers or "0x..." strings, and what is
// left out takes its documented default.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sim/Board.h"
#include "sim/Trace.h"
#include "smmsim/input/ScenarioReader.h"
#include "smmsim/printing/GuidNames.h"

namespace {

using smmsim::Scenario;

Scenario Parse(const std::string& Text) {
  auto Result = smmsim::ParseScenario(Text);
  if (auto* Error = std::get_if<std::string>(&Result)) {
    ADD_FAILURE() << *Error;
    return {};
  }
  return std::get<Scenario>(Result);
}

TEST(CliScenarioReader, EveryKeyReachesTheBoardDescription) {
  const Scenario S = Parse(R"({
    // comments are allowed
    "platform": {
      "lpc": { "device_id": "0x9D41", "revision_id": 32 },
      "pmc": { "vendor_id": "0xFFFF", "pm_base_register": "0x0C03", "after_g3": "0x02" },
      "pm": { "pm1_sts": "0x0100", "pm1_en": 2, "pm1_cnt": "0x00001C01", "smi_en": "0x00020048", "gpe0_en": 7 },
      "ports": { "0x1C08": "0xBEEF", "100": 1 },
      "private_config": [ { "port_id": "0xEF", "offset": "0x2778", "value": "0x041F" } ],
      "rtc": { "registers": { "0": "0x59", "11": "0x02", "0x0A": 38 }, "index_bit7": 1, "uip_polls": 100 },
      "cpuid": { "leaf1_eax": "0x00050654", "leafb0_ebx": 1, "leafb1_ebx": "0x1C" },
      "pci": { "absent": [ "0:5:1", "0x10:31:7" ], "all_absent": true,
               "registers": { "0:31:0": { "0x60": "0x12345678", "104": 5 } } }
    },
    "firmware": {
      "variables": [
        { "name": "ServerSetup", "size": 100, "fill": "0xAA", "bytes": { "81": 1, "0x5F": "0x01" } },
        { "name": "Custom", "guid": "{4402ca38-808f-4279-bcec-5baf8d59092f}", "hex": "00ff10" }
      ],
      "hobs": [
        { "resource": { "type": 0, "start": "0x100000", "length": "0x7FF00000" } },
        { "smram": { "regions": 3, "count": 0, "size": "0x800" } },
        { "other": { "type": 2, "length": 32 } }
      ],
      "hob_list": false,
      "absent_protocols": [ "sx-dispatch", "pci-save" ],
      "fail": [ "SmmAllocatePool", "AllocatePages", "AllocatePages:zero",
                { "call": "Sx.Register", "nth": 2, "status": "EFI_ACCESS_DENIED" },
                { "call": "SmmIo.Read" } ],
      "lockbox_preinstalled": true
    },
    "events": [
      { "sw_smi": "0xA0" }, { "power_button": true }, { "sleep": 5 },
      { "sleep_raw": { "handle_of": 4, "type": 5 } }, { "sleep": 3, "comm_buffer": "smram" }
    ]
  })");
  const auto& P = S.platform;
  EXPECT_EQ(P.lpc.device_id, 0x9D41);
  EXPECT_EQ(P.lpc.revision_id, 0x20);
  EXPECT_EQ(P.pmc.vendor_id, 0xFFFF);
  EXPECT_EQ(P.pmc.pm_base_register, 0x0C03);
  EXPECT_EQ(P.pmc.after_g3, 0x02);
  EXPECT_EQ(P.pm.pm1_sts, 0x0100);
  EXPECT_EQ(P.pm.pm1_en, 2);
  EXPECT_EQ(P.pm.pm1_cnt, 0x1C01u);
  EXPECT_EQ(P.pm.smi_en, 0x20048u);
  EXPECT_EQ(P.pm.gpe0_en, 7u);
  EXPECT_EQ(P.ports, (std::map<uint16_t, uint16_t>{{0x1C08, 0xBEEF}, {100, 1}}));
  ASSERT_EQ(P.private_config.size(), 1u);
  EXPECT_EQ(P.private_config[0].port_id, 0xEF);
  EXPECT_EQ(P.private_config[0].offset, 0x2778);
  EXPECT_EQ(P.private_config[0].value, 0x041Fu);
  EXPECT_EQ(P.rtc.registers, (std::map<uint8_t, uint8_t>{{0, 0x59}, {0x0A, 38}, {0x0B, 0x02}}));
  EXPECT_EQ(P.rtc.index_bit7, 1);
  EXPECT_EQ(P.rtc.uip_polls, 100);
  EXPECT_EQ(P.cpuid.leaf1_eax, 0x00050654u);
  EXPECT_EQ(P.cpuid.leafb0_ebx, 1u);
  EXPECT_EQ(P.cpuid.leafb1_ebx, 0x1Cu);
  EXPECT_EQ(P.pci.absent, (std::vector<smmsim::PciFunction>{{0, 5, 1}, {16, 31, 7}}));
  EXPECT_TRUE(P.pci.all_absent);
  EXPECT_EQ(P.pci.registers.at({0, 31, 0}),
            (std::map<uint16_t, uint32_t>{{0x60, 0x12345678}, {0x68, 5}}));

  const auto& F = S.firmware;
  ASSERT_EQ(F.variables.size(), 2u);
  EXPECT_EQ(F.variables[0].name, "ServerSetup");
  EXPECT_EQ(smmsim::GuidText(F.variables[0].guid), "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  std::vector<uint8_t> ServerSetup(100, 0xAA);
  ServerSetup[81] = 1;
  ServerSetup[95] = 1;
  EXPECT_EQ(F.variables[0].data, ServerSetup);
  EXPECT_EQ(smmsim::GuidText(F.variables[1].guid), "4402CA38-808F-4279-BCEC-5BAF8D59092F");
  EXPECT_EQ(F.variables[1].data, (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  ASSERT_EQ(F.hobs.size(), 3u);
  EXPECT_EQ(F.hobs[0].kind, smmsim::HobConfig::Kind::Resource);
  EXPECT_EQ(F.hobs[0].resource_type, 0u);
  EXPECT_EQ(F.hobs[0].start, 0x100000u);
  EXPECT_EQ(F.hobs[0].length, 0x7FF00000u);
  EXPECT_EQ(F.hobs[1].kind, smmsim::HobConfig::Kind::Smram);
  EXPECT_EQ(F.hobs[1].regions, 3u);
  EXPECT_EQ(F.hobs[1].count, 0u);
  EXPECT_EQ(F.hobs[1].region_size, 0x800u);
  EXPECT_EQ(F.hobs[0].region_size, 0x10000u);  // the default
  EXPECT_EQ(F.hobs[2].kind, smmsim::HobConfig::Kind::Other);
  EXPECT_EQ(F.hobs[2].other_type, 2);
  EXPECT_EQ(F.hobs[2].other_length, 32);
  EXPECT_FALSE(F.hob_list);
  EXPECT_EQ(F.absent_protocols, (std::vector<smmsim::Protocol>{smmsim::Protocol::SxDispatch,
                                                               smmsim::Protocol::PciSave}));
  // The string forms are entries too, in list order: every call, out of resources.
  using smmsim::Service;
  ASSERT_EQ(F.fail.size(), 4u);
  EXPECT_EQ(F.fail[0].call, Service::SmmAllocatePool);
  EXPECT_FALSE(F.fail[0].nth);
  EXPECT_EQ(F.fail[0].status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(F.fail[1].call, Service::AllocatePages);
  EXPECT_EQ(F.fail[1].status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(F.fail[2].call, Service::SxRegister);
  EXPECT_EQ(F.fail[2].nth, 2u);
  EXPECT_EQ(F.fail[2].status, EFI_ERROR_BIT | 15);
  EXPECT_EQ(F.fail[3].call, Service::SmmIoRead);
  EXPECT_FALSE(F.fail[3].nth);
  EXPECT_EQ(F.fail[3].status, EFI_DEVICE_ERROR);
  EXPECT_TRUE(F.allocate_pages_zero);
  EXPECT_TRUE(F.lockbox_preinstalled);

  using Kind = smmsim::Event::Kind;
  ASSERT_EQ(S.events.size(), 5u);
  EXPECT_EQ(S.events[0].kind, Kind::SwSmi);
  EXPECT_EQ(S.events[0].sw_value, 0xA0);
  EXPECT_EQ(S.events[1].kind, Kind::PowerButton);
  EXPECT_EQ(S.events[2].kind, Kind::Sleep);
  EXPECT_EQ(S.events[2].sleep_state, 5u);
  EXPECT_FALSE(S.events[2].hostile_comm_buffer);
  EXPECT_EQ(S.events[3].kind, Kind::SleepRaw);
  EXPECT_EQ(S.events[3].handle_of, 4u);
  EXPECT_EQ(S.events[3].type, 5u);
  EXPECT_EQ(S.events[4].sleep_state, 3u);
  EXPECT_TRUE(S.events[4].hostile_comm_buffer);
}

// A variable named without "guid" is stored under the GUID the driver reads
// it with, and "size" defaults to the size the driver reads.
struct DefaultVariable {
  const char* Name;
  const char* Guid;
  size_t Size;
  friend void PrintTo(const DefaultVariable& Case, std::ostream* Out) { *Out << Case.Name; }
};

class VariableDefaults : public testing::TestWithParam<DefaultVariable> {};

// Also after a native run that read a 1-byte variable of that name: the
// driver leaves the size it read in its own table, and that must not become
// the default of the next scenario read in the same process (a fuzzer's).
TEST_P(VariableDefaults, NameAloneGivesTheDriversGuidAndSize) {
  const DefaultVariable& Case = GetParam();
  auto With = [&Case](const std::string& More) {
    return std::string(R"({"firmware": {"variables": [{"name": ")") + Case.Name + "\"" + More +
           "}]}}";
  };
  for (const bool AfterARun : {false, true}) {
    SCOPED_TRACE(AfterARun ? "after a run" : "before any run");
    if (AfterARun) {
      smmsim::Board Machine(Parse(With(R"(, "hex": "01")")));
      Machine.Run();
    }
    const Scenario S = Parse(With(""));
    ASSERT_EQ(S.firmware.variables.size(), 1u);
    EXPECT_EQ(smmsim::GuidText(S.firmware.variables[0].guid), Case.Guid);
    EXPECT_EQ(S.firmware.variables[0].data, std::vector<uint8_t>(Case.Size, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, VariableDefaults,
    testing::Values(
        DefaultVariable{"ServerSetup", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", 611},
        DefaultVariable{"Setup", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", 4921},
        DefaultVariable{"SocketCommonRcConfig", "4402CA38-808F-4279-BCEC-5BAF8D59092F", 15},
        DefaultVariable{"SocketIioConfig", "DD84017E-7F52-48F9-B16E-50ED9E0DBE27", 2496},
        DefaultVariable{"MeRcConfiguration", "2B26358D-F899-41C4-9BC2-82A338B993D8", 40}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(CliScenarioReader, SleepRawTypeDefaultsToTheStatesOwnType) {
  const Scenario S = Parse(R"({"events": [{"sleep_raw": {"handle_of": 3}}]})");
  ASSERT_EQ(S.events.size(), 1u);
  EXPECT_EQ(S.events[0].handle_of, 3u);
  EXPECT_EQ(S.events[0].type, 3u);
}

// JSON's -0 is the integer 0 (the parser holds it as a signed 0), not a
// negative number to be refused.
TEST(CliScenarioReader, MinusZeroIsTheIntegerZero) {
  const Scenario S = Parse(R"({"platform": {"lpc": {"device_id": -0}, "rtc": {"uip_polls": -0}}})");
  EXPECT_EQ(S.platform.lpc.device_id, std::optional<uint16_t>(0));
  EXPECT_EQ(S.platform.rtc.uip_polls, 0);
}

// A port of the PM block that is none of its five registers is the scenario's
// to give, and so is every port of a block that is not decoded.
TEST(CliScenarioReader, PortsInsideThePmBlockOutsideItsRegisters) {
  for (const char* Text : {
           R"({"platform": {"ports": {"0x1810": 1, "0x1834": 2, "0x18FF": 3}}})",
           R"({"platform": {"pmc": {"vendor_id": "0xFFFF"}, "ports": {"0x1802": 1}}})",
           R"({"platform": {"pmc": {"pm_base_register": 1}, "ports": {"0x0002": 1}}})",
           R"({"platform": {"pci": {"absent": ["0:31:2"]}, "ports": {"0x1800": 1}}})",
       }) {
    SCOPED_TRACE(Text);
    const Scenario S = Parse(Text);
    EXPECT_FALSE(S.platform.ports.empty());
  }
}

// The limits are what the board holds: a store filled to the last byte, the
// last event and the last SMRAM region are still accepted.
TEST(CliScenarioReader, LimitsAreInclusive) {
  std::string Events;
  for (int I = 0; I < 256; ++I) Events += std::string(I ? "," : "") + "{\"sw_smi\": 1}";
  const Scenario S = Parse(R"({"firmware": {"variables": [{"name": "Setup", "size": 65000},
                                                           {"name": "ServerSetup", "size": 536}],
                                            "hobs": [{"smram": {"regions": 16}}]},
                              "events": [)" +
                           Events + "]}");
  ASSERT_EQ(S.firmware.variables.size(), 2u);
  EXPECT_EQ(S.firmware.variables[0].data.size() + S.firmware.variables[1].data.size(), 65536u);
  ASSERT_EQ(S.firmware.hobs.size(), 1u);
  EXPECT_EQ(S.firmware.hobs[0].regions, 16u);
  EXPECT_EQ(S.events.size(), 256u);
}

// A clock that is slow within SLOW_CLOCK_POLLS keeps every event; a stuck one
// keeps four; the SMRAM regions of all the HOBs together reach 1024.
TEST(CliScenarioReader, TimeAndMemoryLimitsAreInclusive) {
  std::string Events;
  for (int I = 0; I < 256; ++I) Events += std::string(I ? "," : "") + "{\"sleep\": 5}";
  EXPECT_EQ(Parse(R"({"platform": {"rtc": {"uip_polls": 100}}, "events": [)" + Events + "]}")
                .events.size(),
            256u);
  const Scenario Stuck = Parse(R"({"platform": {"rtc": {"uip_polls": -1}},
                      "events": [{"sleep": 5}, {"sleep": 5}, {"sleep": 5}, {"sleep": 5}]})");
  EXPECT_EQ(Stuck.platform.rtc.uip_polls, -1);
  EXPECT_EQ(Stuck.events.size(), 4u);
  std::string Hobs;
  for (int I = 0; I < 64; ++I) Hobs += std::string(I ? "," : "") + R"({"smram": {"regions": 16}})";
  EXPECT_EQ(Parse(R"({"firmware": {"hobs": [)" + Hobs + R"(, {"other": {"type": 2}}]}})")
                .firmware.hobs.size(),
            65u);
}

// The scenario that the sweep tests below read keys into.
constexpr const char* SWEPT_SCENARIO = R"({
    "platform": { "lpc": { "device_id": "0xA1C1" }, "rtc": { "uip_polls": 0 } },
    "model": { "limit_us": 100 },
    "firmware": { "hobs": [{"resource": {"type": 0, "start": "0x100000", "length": "0x7FF00000"}}] },
    "events": [ {"sw_smi": 1}, {"sw_smi": 2}, {"sw_smi": 3}, {"sw_smi": 4}, {"sleep": 5} ]
  })";

std::vector<smmsim::KeyOverride> SweepKeys(const std::vector<std::string>& Arguments) {
  std::vector<smmsim::KeyOverride> Made;
  for (const std::string& Argument : Arguments) {
    Made.push_back(std::get<smmsim::KeyOverride>(smmsim::ParseKeyOverride("--sweep", Argument)));
  }
  return Made;
}

// A run of More on Document reads as the whole document does (the read that
// also collects the notes): the same refusal line, from With and from the
// check alone, or a scenario the board runs the same.
void ExpectReadsAsTheWholeDocument(const smmsim::ScenarioDocument& Document,
                                   const std::vector<std::string>& More) {
  SCOPED_TRACE(::testing::PrintToString(More));
  std::vector<std::string> Notes;
  const auto Whole = Document.With(SweepKeys(More), &Notes);
  const auto Run = Document.With(SweepKeys(More));
  const std::optional<std::string> Checked = Document.Refusal(SweepKeys(More));
  if (const auto* Refused = std::get_if<std::string>(&Whole)) {
    ASSERT_TRUE(std::holds_alternative<std::string>(Run));
    EXPECT_EQ(std::get<std::string>(Run), *Refused);
    EXPECT_EQ(Checked, *Refused);
    return;
  }
  EXPECT_EQ(Checked, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Scenario>(Run)) << std::get<std::string>(Run);
  auto RunOf = [](const Scenario& Description) {
    smmsim::Board Machine(Description);  // one board at a time
    Machine.Run();
    return Machine.Result();
  };
  const Scenario& Expected = std::get<Scenario>(Whole);
  const Scenario& Got = std::get<Scenario>(Run);
  const smmsim::RunResult ExpectedRun = RunOf(Expected);
  const smmsim::RunResult GotRun = RunOf(Got);
  EXPECT_EQ(GotRun.state, ExpectedRun.state);
  EXPECT_EQ(GotRun.trace.size(), ExpectedRun.trace.size());
  const smmsim::RunResult CheckedRun = RunOf(Document.Checked(SweepKeys(More)));
  EXPECT_EQ(CheckedRun.state, ExpectedRun.state);
  EXPECT_EQ(CheckedRun.trace.size(), ExpectedRun.trace.size());
  EXPECT_EQ(Got.model.limit_us, Expected.model.limit_us);
  EXPECT_EQ(Got.platform.ports, Expected.platform.ports);
  EXPECT_EQ(Got.platform.pci.absent.size(), Expected.platform.pci.absent.size());
  EXPECT_EQ(Got.firmware.hobs.size(), Expected.firmware.hobs.size());
  ASSERT_EQ(Got.events.size(), Expected.events.size());
  for (size_t I = 0; I < Got.events.size(); ++I) {
    EXPECT_EQ(Got.events[I].kind, Expected.events[I].kind);
    EXPECT_EQ(Got.events[I].sleep_state, Expected.events[I].sleep_state);
    EXPECT_EQ(Got.events[I].sw_value, Expected.events[I].sw_value);
  }
}

// A sweep's run reads again only the sections its keys are set in: what it
// reads, or the refusal it gives, is what reading the whole document gives,
// including the events' limit that the platform's clock sets and keys the
// top level has no place for.
TEST(CliScenarioReader, ARunOfASweepReadsAsTheWholeDocumentDoes) {
  const struct {
    std::vector<std::string> Common, More;
  } CASES[] = {
      {{}, {"platform.lpc.device_id=0xA145"}},
      {{"platform.lpc.device_id=0xA145"}, {"model.limit_us=7"}},
      {{"model.limit_us=9"}, {"events[4].sleep=3"}},
      {{}, {"firmware.hobs=[]"}},
      {{}, {"platform.pci.absent=[\"0:31:2\"]", "events=[{\"sleep\": 5}]"}},
      {{}, {"platform.rtc.uip_polls=-1"}},
      {{}, {"events=[{\"sleep\": 5}]", "platform.rtc.uip_polls=-1"}},
      {{"events=[{\"sleep\": 5}, {\"sleep\": 5}, {\"sleep\": 5}, {\"sleep\": 5}]",
        "platform.rtc.uip_polls=-1"},
       {"events[4]={\"sleep\": 3}"}},
      {{"events=[{\"sleep\": 5}]"}, {"platform.rtc.uip_polls=-1", "events[1]={\"sleep\": 3}"}},
      {{}, {"platform.lpc.device_id=nope"}},
      {{}, {"model.limit_us=1", "platform.lpc.device_id=0x1FFFF"}},
      {{}, {"model.bogus=1", "platform.lpc.device_id=0xA145"}},
      {{}, {"platform.lpc.device_id.low=1"}},
      {{}, {"bogus.key=1"}},
      {{}, {"platform.ports[\"0x80\"]=1", "model.limit_us=2"}},
      {{}, {"platform.ports[\"0x1804\"]=1"}},
      {{}, {"platform.pmc.pm_base_register=0x0C01", "platform.ports[\"0x0C04\"]=1"}},
  };
  for (const auto& Case : CASES) {
    auto Made = smmsim::ScenarioDocument::Make(SWEPT_SCENARIO, SweepKeys(Case.Common));
    ASSERT_TRUE(std::holds_alternative<smmsim::ScenarioDocument>(Made));
    ExpectReadsAsTheWholeDocument(std::get<smmsim::ScenarioDocument>(Made), Case.More);
  }
}

// The runs of a sweep set their keys on one document and put back what they
// changed, also where a key is refused half way: each run, in any order,
// reads as it would on the document as it was made.
TEST(CliScenarioReader, TheRunsOfASweepLeaveTheirDocumentAsItWas) {
  auto Made = smmsim::ScenarioDocument::Make(SWEPT_SCENARIO, {});
  ASSERT_TRUE(std::holds_alternative<smmsim::ScenarioDocument>(Made));
  const auto& Document = std::get<smmsim::ScenarioDocument>(Made);
  const std::vector<std::string> PROBE = {"platform.lpc.revision_id=1", "model.port_io_ns=1",
                                          "events[4].sleep=4"};
  const std::vector<std::vector<std::string>> RUNS = {
      {"events[5]={\"sw_smi\": 9}"},                        // an element added
      {"platform.pci.absent[0]=\"0:31:2\""},                // an object and a list made
      {"platform.pci.absent[0]=\"0:31:99\""},               // made, then refused
      {"platform.extra[3]=1"},                              // refused half way
      {"events[5]={\"sleep\": 3}", "events[4].sleep=3"},    // two changes in one list
      {"events[4].sleep=3", "events[5]={\"sleep\": 3}"},    // the same, the other way
      {"model.limit_us=7", "model.limit_us=8"},             // one key twice
      {"model.limit_us=7", "platform.lpc.device_id=nope"},  // refused after a key was set
      {"events[6]={\"sleep\": 3}"},                         // refused before any change
      {"firmware.hobs[0].resource.type=1", "platform.rtc.registers[\"13\"]=\"0x00\""},
  };
  for (const auto& Run : RUNS) {
    ExpectReadsAsTheWholeDocument(Document, Run);
    ExpectReadsAsTheWholeDocument(Document, PROBE);
  }
}

// Each value of a --sweep range is the key the same PATH=VALUE would give,
// in hex or decimal, and a data file's path still made absolute.
TEST(CliScenarioReader, ASweepRangeGivesTheKeysOfItsValues) {
  const struct {
    const char* Sweep;
    std::vector<std::string> Values;
  } CASES[] = {
      {"platform.lpc.device_id=0xA0FE..0xA101", {"0xA0FE", "0xA0FF", "0xA100", "0xA101"}},
      {"model.limit_us=98..101", {"98", "99", "100", "101"}},
      {"platform.pci.lspci=0x9..0xA", {"0x9", "0xA"}},
  };
  for (const auto& Case : CASES) {
    SCOPED_TRACE(Case.Sweep);
    const auto Values = std::get<smmsim::SweepValues>(smmsim::ParseSweep(Case.Sweep));
    ASSERT_EQ(Values.Size(), Case.Values.size());
    const std::string Sweep = Case.Sweep;
    const std::string Path = Sweep.substr(0, Sweep.find('='));
    for (size_t I = 0; I < Case.Values.size(); ++I) {
      const smmsim::KeyOverride Got = Values.At(I);
      const auto Expected = std::get<smmsim::KeyOverride>(
          smmsim::ParseKeyOverride("--sweep", Path + "=" + Case.Values[I]));
      EXPECT_EQ(Got.Origin, Expected.Origin);
      EXPECT_EQ(Got.Path, Expected.Path);
      EXPECT_EQ(Got.ValueText, Expected.ValueText);
      EXPECT_EQ(Got.Value.dump(), Expected.Value.dump());
    }
  }
}

}  // namespace
