// README.md's table of scenario keys against the reader, whose defaults are
// sim/Scenario.h's initialisers: every key the reader takes has a row, every
// row names a key the reader takes, and every row's default, given
// explicitly, reads as what a key left out gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "sim/Scenario.h"
#include "smmsim/input/ScenarioReader.h"

namespace {

using nlohmann::json;
using smmsim::Scenario;

// {"a": {"b": Value}} for the path "a.b".
json Nested(const std::string& Path, json Value) {
  const size_t Dot = Path.find('.');
  if (Dot == std::string::npos) return json{{Path, std::move(Value)}};
  return json{{Path.substr(0, Dot), Nested(Path.substr(Dot + 1), std::move(Value))}};
}

std::vector<std::string> Split(const std::string& Text, const std::string& Separator) {
  std::vector<std::string> Parts;
  for (size_t Start = 0;;) {
    const size_t End = Text.find(Separator, Start);
    Parts.push_back(Text.substr(Start, End - Start));
    if (End == std::string::npos) return Parts;
    Start = End + Separator.size();
  }
}

// The keys the reader takes, found as a user finds them: an unknown key in
// one of its objects is refused with the list of the keys that object takes;
// a key whose value is not such an object is a leaf.
void CollectReaderKeys(const std::string& Path, std::set<std::string>& Keys) {
  const std::string Probe = Path.empty() ? "no_such_key" : Path + ".no_such_key";
  const auto Result = smmsim::ParseScenario(Nested(Probe, 0).dump());
  const std::string* Error = std::get_if<std::string>(&Result);
  const std::string Before = Probe + ": expected one of ", After = ", got an unknown key";
  if (Error == nullptr || !Error->starts_with(Before) || !Error->ends_with(After)) {
    Keys.insert(Path);
    return;
  }
  const std::string List =
      Error->substr(Before.size(), Error->size() - Before.size() - After.size());
  for (const std::string& Key : Split(List, ", ")) {
    CollectReaderKeys(Path.empty() ? Key : Path + "." + Key, Keys);
  }
}

// The rows of the table under "| Key | Default | Meaning |": each key with
// the default its row gives. A row may name sibling keys (`a.b.c`, `d`) and
// give one default for all of them or one each ("2, 16"); a remark in
// parentheses after the default is not part of it.
std::map<std::string, std::string> ReadmeDefaults(std::istream& Readme) {
  std::map<std::string, std::string> Defaults;
  std::string Line;
  while (std::getline(Readme, Line) && Line != "| Key | Default | Meaning |") {
  }
  std::getline(Readme, Line);  // |---|---|---|
  while (std::getline(Readme, Line) && Line.starts_with("| ")) {
    const std::vector<std::string> Cells = Split(Line.substr(2), " | ");
    if (Cells.size() < 3) {
      ADD_FAILURE() << "a row of the keys table without key, default and meaning: " << Line;
      continue;
    }
    std::vector<std::string> Keys;
    for (std::string Key : Split(Cells[0], ", ")) {
      if (Key.size() < 2 || Key.front() != '`' || Key.back() != '`') {
        ADD_FAILURE() << "a key not written `like.this`: " << Line;
        continue;
      }
      Key = Key.substr(1, Key.size() - 2);
      Keys.push_back(Keys.empty() ? Key : Keys[0].substr(0, Keys[0].rfind('.') + 1) + Key);
    }
    std::string Default = Cells[1].substr(0, Cells[1].find(" ("));
    std::erase(Default, '`');
    std::vector<std::string> Values = Split(Default, ", ");
    if (Values.size() == 1) Values.resize(Keys.size(), Values[0]);
    if (Values.size() != Keys.size()) {
      ADD_FAILURE() << "a row of the keys table with " << Keys.size() << " keys and "
                    << Values.size() << " defaults: " << Line;
      continue;
    }
    for (size_t I = 0; I < Keys.size(); ++I) Defaults[Keys[I]] = Values[I];
  }
  return Defaults;
}

// What a scenario holds at each key whose default is a number or a flag.
// The LPC and PMC registers are held unset when left out; the board then
// uses the DEFAULT_ constants beside them.
using Held = std::function<json(const Scenario&)>;
const std::map<std::string, Held>& HeldAt() {
  using namespace smmsim;
  static const std::map<std::string, Held> Table = {
      {"platform.lpc.device_id",
       [](const Scenario& S) {
         return json(S.platform.lpc.device_id.value_or(DEFAULT_LPC_DEVICE_ID));
       }},
      {"platform.lpc.revision_id",
       [](const Scenario& S) {
         return json(S.platform.lpc.revision_id.value_or(DEFAULT_LPC_REVISION_ID));
       }},
      {"platform.pmc.vendor_id",
       [](const Scenario& S) {
         return json(S.platform.pmc.vendor_id.value_or(DEFAULT_PMC_VENDOR_ID));
       }},
      {"platform.pmc.pm_base_register",
       [](const Scenario& S) {
         return json(S.platform.pmc.pm_base_register.value_or(DEFAULT_PMC_PM_BASE_REGISTER));
       }},
      {"platform.pmc.after_g3",
       [](const Scenario& S) {
         return json(S.platform.pmc.after_g3.value_or(DEFAULT_PMC_AFTER_G3));
       }},
      {"platform.pm.pm1_sts", [](const Scenario& S) { return json(S.platform.pm.pm1_sts); }},
      {"platform.pm.pm1_en", [](const Scenario& S) { return json(S.platform.pm.pm1_en); }},
      {"platform.pm.pm1_cnt", [](const Scenario& S) { return json(S.platform.pm.pm1_cnt); }},
      {"platform.pm.smi_en", [](const Scenario& S) { return json(S.platform.pm.smi_en); }},
      {"platform.pm.gpe0_en", [](const Scenario& S) { return json(S.platform.pm.gpe0_en); }},
      {"platform.rtc.index_bit7",
       [](const Scenario& S) { return json(S.platform.rtc.index_bit7); }},
      {"platform.rtc.uip_polls", [](const Scenario& S) { return json(S.platform.rtc.uip_polls); }},
      {"platform.cpuid.leaf1_eax",
       [](const Scenario& S) { return json(S.platform.cpuid.leaf1_eax); }},
      {"platform.cpuid.leafb0_ebx",
       [](const Scenario& S) { return json(S.platform.cpuid.leafb0_ebx); }},
      {"platform.cpuid.leafb1_ebx",
       [](const Scenario& S) { return json(S.platform.cpuid.leafb1_ebx); }},
      {"platform.pci.all_absent",
       [](const Scenario& S) { return json(S.platform.pci.all_absent); }},
      {"firmware.hob_list", [](const Scenario& S) { return json(S.firmware.hob_list); }},
      {"model.port_io_ns", [](const Scenario& S) { return json(S.model.port_io_ns); }},
      {"model.mmio_ns", [](const Scenario& S) { return json(S.model.mmio_ns); }},
      {"model.protocol_call_ns", [](const Scenario& S) { return json(S.model.protocol_call_ns); }},
      {"model.limit_us", [](const Scenario& S) { return json(S.model.limit_us); }},
      {"firmware.lockbox_preinstalled",
       [](const Scenario& S) { return json(S.firmware.lockbox_preinstalled); }},
  };
  return Table;
}

TEST(CliReadmeDefaults, TheKeysTableListsEveryKeyTheReaderTakes) {
  std::ifstream Readme(SMMSIM_README);
  ASSERT_TRUE(Readme) << "cannot read " << SMMSIM_README;
  std::set<std::string> ReaderKeys, ReadmeKeys;
  CollectReaderKeys("", ReaderKeys);
  for (const auto& [Key, Default] : ReadmeDefaults(Readme)) ReadmeKeys.insert(Key);
  std::vector<std::string> NoRow, NotRead;
  std::ranges::set_difference(ReaderKeys, ReadmeKeys, std::back_inserter(NoRow));
  std::ranges::set_difference(ReadmeKeys, ReaderKeys, std::back_inserter(NotRead));
  EXPECT_EQ(NoRow, std::vector<std::string>{})
      << "keys the reader takes without a row in README.md";
  EXPECT_EQ(NotRead, std::vector<std::string>{}) << "rows of README.md for keys the reader refuses";
}

TEST(CliReadmeDefaults, EveryScalarDefaultInTheTableIsWhatALeftOutKeyGets) {
  std::ifstream Readme(SMMSIM_README);
  ASSERT_TRUE(Readme) << "cannot read " << SMMSIM_README;
  const Scenario LeftOut{};
  size_t Checked = 0;
  for (const auto& [Key, Default] : ReadmeDefaults(Readme)) {
    SCOPED_TRACE(Key + " = " + Default);
    // A scalar default: true, false, a decimal or a "0x..." number, which a
    // scenario file writes as a string.
    const bool Hex = Default.starts_with("0x");
    const json Value = json::parse(Hex ? "\"" + Default + "\"" : Default, nullptr, false);
    if (!Value.is_boolean() && !Value.is_number() && !Hex) continue;  // `[]`, `{}`, "all 0"
    auto Held = HeldAt().find(Key);
    if (Held == HeldAt().end()) {
      ADD_FAILURE() << "a scalar default this test does not know where the scenario holds";
      continue;
    }
    const auto Given = smmsim::ParseScenario(Nested(Key, Value).dump());
    if (const std::string* Error = std::get_if<std::string>(&Given)) {
      ADD_FAILURE() << "the README's default is refused: " << *Error;
      continue;
    }
    EXPECT_EQ(Held->second(std::get<Scenario>(Given)), Held->second(LeftOut));
    ++Checked;
  }
  // The table was found and read: its numbers and flags were compared.
  EXPECT_GT(Checked, 0u) << "no scalar default found under \"| Key | Default | Meaning |\"";
}

}  // namespace
