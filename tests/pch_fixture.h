// Boards for the PCH identification and PchSetup tests: which PCH the board
// carries, its processor, its Setup variable, and the record a boot leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "tests/board_fixture.h"

namespace pchtest {

using smmtest::Scenario;

struct Pch {
  uint16_t Device;
  uint8_t Revision;
};
// The board's identifiers that give each kind of PCH.
constexpr Pch SERIES_1_WITH_24_PORTS = {0xA2D1, 0x00};
constexpr Pch SERIES_1_WITH_20_PORTS = {0xA141, 0x20};
constexpr Pch SERIES_2_WITH_12_PORTS = {0x9D41, 0x00};
constexpr Pch UNRECOGNISED = {0xA14C, 0x00};

constexpr size_t SETUP_SIZE = 4921;
constexpr size_t PCH_SETUP_BYTES = 2423;

// Setup bytes that differ from their neighbours and from every default, so
// that a byte taken from the wrong offset shows.
constexpr uint8_t SetupPattern(size_t Offset) {
  return static_cast<uint8_t>(0x80 | ((Offset * 37 + 11) % 127));
}

inline std::vector<uint8_t> PatternedSetup(
    std::initializer_list<std::pair<size_t, uint8_t>> Set = {}) {
  std::vector<uint8_t> Data(SETUP_SIZE);
  for (size_t Offset = 0; Offset < Data.size(); ++Offset) Data[Offset] = SetupPattern(Offset);
  for (const auto& [Offset, Value] : Set) Data.at(Offset) = Value;
  return Data;
}

inline Scenario BoardWith(Pch Part, std::optional<std::vector<uint8_t>> Setup = std::nullopt) {
  Scenario Board = smmtest::DefaultScenario();
  Board.platform.lpc.device_id = Part.Device;
  Board.platform.lpc.revision_id = Part.Revision;
  if (Setup)
    Board.firmware.variables.push_back(
        smmtest::Variable("Setup", gServerSetupVariableGuid, *Setup));
  return Board;
}

inline void AddSocketCommonRcConfig(Scenario& Board, std::vector<uint8_t> Data) {
  Board.firmware.variables.push_back(
      smmtest::Variable("SocketCommonRcConfig", gSocketCommonRcConfigGuid, std::move(Data)));
}

inline std::vector<uint8_t> PchSetupAfterBoot(const Scenario& Board) {
  return smmtest::PchSetupOf(smmtest::RunScenario(Board).state);
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& Record, size_t First, size_t Bytes) {
  return {Record.begin() + First, Record.begin() + First + Bytes};
}

// Count entries of Width bytes: the first Written hold Value, the rest 0.
inline std::vector<uint8_t> Entries(size_t Count, size_t Width, size_t Written, uint32_t Value) {
  std::vector<uint8_t> Bytes(Count * Width);
  for (size_t Entry = 0; Entry < Written && Entry < Count; ++Entry) {
    for (size_t Byte = 0; Byte < Width; ++Byte)
      Bytes[Entry * Width + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
  }
  return Bytes;
}

}  // namespace pchtest
