// The registers of the power-management I/O block that the board sets from a
// scenario, that the state record shows and that the text trace names: one row
// each, in the order the state lists them. A row added here is read from
// platform.pm.<key> by the scenario reader, set by the fuzzers' scenario
// decoder, shown as pm.<key> in the state and in the state text, and named in
// the text trace; its bits' names and the README's key are written by hand
// (see the developer's checklist for a board register).
#pragma once

#include <cstdint>

#include "chipset/ChipsetRegisters.h"
#include "sim/Scenario.h"

namespace smmsim {

struct BoardPmRegister {
  const char* name;  // as the register map, the text trace and the state text name it
  const char* key;   // under platform.pm in a scenario and under pm in the state
  uint16_t offset;   // from PmBase
  unsigned width;    // bits, from the register's type
  uint32_t (*initial)(const PlatformConfig& Config);  // the scenario's value
  // Sets the scenario's value, a member as wide as the register (checked in
  // each row); Value fits the width.
  void (*set)(PlatformConfig& Config, uint32_t Value);
};

constexpr unsigned WidthOf(PmRegister16) { return 16; }
constexpr unsigned WidthOf(PmRegister32) { return 32; }

constexpr BoardPmRegister BOARD_PM_REGISTERS[] = {
    {"PM1_STS", "pm1_sts", R_PM1_STS.Offset, WidthOf(R_PM1_STS),
     [](const PlatformConfig& Config) -> uint32_t { return Config.pm.pm1_sts; },
     [](PlatformConfig& Config, uint32_t Value) {
       static_assert(sizeof Config.pm.pm1_sts * 8 == WidthOf(R_PM1_STS));
       Config.pm.pm1_sts = static_cast<decltype(Config.pm.pm1_sts)>(Value);
     }},
    {"PM1_EN", "pm1_en", R_PM1_EN.Offset, WidthOf(R_PM1_EN),
     [](const PlatformConfig& Config) -> uint32_t { return Config.pm.pm1_en; },
     [](PlatformConfig& Config, uint32_t Value) {
       static_assert(sizeof Config.pm.pm1_en * 8 == WidthOf(R_PM1_EN));
       Config.pm.pm1_en = static_cast<decltype(Config.pm.pm1_en)>(Value);
     }},
    {"PM1_CNT", "pm1_cnt", R_PM1_CNT.Offset, WidthOf(R_PM1_CNT),
     [](const PlatformConfig& Config) -> uint32_t { return Config.pm.pm1_cnt; },
     [](PlatformConfig& Config, uint32_t Value) {
       static_assert(sizeof Config.pm.pm1_cnt * 8 == WidthOf(R_PM1_CNT));
       Config.pm.pm1_cnt = static_cast<decltype(Config.pm.pm1_cnt)>(Value);
     }},
    {"SMI_EN", "smi_en", R_SMI_EN.Offset, WidthOf(R_SMI_EN),
     [](const PlatformConfig& Config) -> uint32_t { return Config.pm.smi_en; },
     [](PlatformConfig& Config, uint32_t Value) {
       static_assert(sizeof Config.pm.smi_en * 8 == WidthOf(R_SMI_EN));
       Config.pm.smi_en = static_cast<decltype(Config.pm.smi_en)>(Value);
     }},
    {"GPE0_EN", "gpe0_en", R_GPE0_EN.Offset, WidthOf(R_GPE0_EN),
     [](const PlatformConfig& Config) -> uint32_t { return Config.pm.gpe0_en; },
     [](PlatformConfig& Config, uint32_t Value) {
       static_assert(sizeof Config.pm.gpe0_en * 8 == WidthOf(R_GPE0_EN));
       Config.pm.gpe0_en = static_cast<decltype(Config.pm.gpe0_en)>(Value);
     }},
};

}  // namespace smmsim
