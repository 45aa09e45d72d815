#include "smmsim/printing/GuidNames.h"

#include <cstring>
#include <string>
#include <vector>

#include "config/Config.h"
#include "platform/Guids.h"
#include "sim/Hex.h"
#include "sim/Trace.h"

namespace smmsim {

namespace {

struct NamedGuid {
  const EFI_GUID* Guid;
  const char* Name;
};

constexpr NamedGuid INTERFACE_NAMES[] = {
    {&gEfiSmmBase2ProtocolGuid, "EFI_SMM_BASE2_PROTOCOL"},
    {&gEfiHobListGuid, "HOB_LIST"},
    {&gEfiS3SmmSaveStateProtocolGuid, "EFI_S3_SMM_SAVE_STATE_PROTOCOL"},
    {&gLockBoxContextGuid, "LOCK_BOX_CONTEXT"},
    {&gPciSaveProtocolGuid, "PCI_SAVE_PROTOCOL"},
    {&gEfiSmmPowerButtonDispatch2ProtocolGuid, "EFI_SMM_POWER_BUTTON_DISPATCH2_PROTOCOL"},
    {&gEfiSmmSxDispatch2ProtocolGuid, "EFI_SMM_SX_DISPATCH2_PROTOCOL"},
    {&gEfiSmmSwDispatch2ProtocolGuid, "EFI_SMM_SW_DISPATCH2_PROTOCOL"},
    {&gSmmReservedRegionHobGuid, "SMRAM_HOB_DESCRIPTOR_BLOCK"},
    {&gServerSetupVariableGuid, "ServerSetup/Setup"},
};

// The variable names of the driver's configuration table, as ASCII.
std::string NarrowName(const CHAR16* Name) {
  std::string Narrow;
  for (; Name != nullptr && *Name != 0; ++Name) Narrow.push_back(static_cast<char>(*Name));
  return Narrow;
}

}  // namespace

std::optional<EFI_GUID> ParseGuid(std::string_view Text) {
  if (Text.size() == 38 && Text.front() == '{' && Text.back() == '}') {
    Text = Text.substr(1, 36);
  }
  if (Text.size() != 36) return std::nullopt;
  uint8_t Bytes[16];
  size_t Count = 0;
  for (size_t I = 0; I < Text.size();) {
    if (I == 8 || I == 13 || I == 18 || I == 23) {
      if (Text[I] != '-') return std::nullopt;
      ++I;
      continue;
    }
    int High = HexDigit(Text[I]);
    int Low = HexDigit(Text[I + 1]);
    if (High < 0 || Low < 0) return std::nullopt;
    Bytes[Count++] = static_cast<uint8_t>(High << 4 | Low);
    I += 2;
  }
  EFI_GUID G{};
  G.Data1 =
      uint32_t(Bytes[0]) << 24 | uint32_t(Bytes[1]) << 16 | uint32_t(Bytes[2]) << 8 | Bytes[3];
  G.Data2 = static_cast<uint16_t>(Bytes[4] << 8 | Bytes[5]);
  G.Data3 = static_cast<uint16_t>(Bytes[6] << 8 | Bytes[7]);
  for (int I = 0; I < 8; ++I) G.Data4[I] = Bytes[8 + I];
  return G;
}

std::string GuidName(std::string_view Canonical) {
  // The canonical form is upper-case: any other text names no GUID.
  const std::optional<EFI_GUID> Guid = ParseGuid(Canonical);
  if (!Guid || GuidText(*Guid) != Canonical) return {};
  return GuidName(*Guid);
}

std::string GuidName(const EFI_GUID& Guid) {
  const auto Same = [&Guid](const EFI_GUID& Other) {
    return std::memcmp(&Guid, &Other, sizeof Guid) == 0;
  };
  for (const NamedGuid& Entry : INTERFACE_NAMES) {
    if (Same(*Entry.Guid)) return Entry.Name;
  }
  for (const ConfigVariableEntry* Row = ConfigVariableTable; Row->VendorGuid != nullptr; ++Row) {
    if (Same(*Row->VendorGuid)) return NarrowName(Row->Name);
  }
  return {};
}

namespace {

// The driver's configuration table as the driver is built with it. Reading a
// variable leaves its real size in the row, so on the native engine the live
// table holds the sizes of the last run's variables until the next run
// reloads the driver, and a scenario read in between would take them as its
// defaults. This copy is made at start-up, before any run.
struct InitialRow {
  std::string Name;
  EFI_GUID Guid;
  size_t Size;
};

std::vector<InitialRow> CopyInitialTable() {
  std::vector<InitialRow> Rows;
  for (const ConfigVariableEntry* Row = ConfigVariableTable; Row->VendorGuid != nullptr; ++Row) {
    Rows.push_back({NarrowName(Row->Name), *Row->VendorGuid, Row->Size});
  }
  return Rows;
}

const std::vector<InitialRow> INITIAL_TABLE = CopyInitialTable();

}  // namespace

std::optional<DriverVariable> FindDriverVariable(std::string_view Name) {
  // "Setup" has no row of its own: it is stored under the ServerSetup GUID
  // and read into a buffer of its own size.
  if (Name == "Setup") return DriverVariable{gServerSetupVariableGuid, SETUP_DATA_SIZE};
  for (const InitialRow& Row : INITIAL_TABLE) {
    if (Row.Name == Name) return DriverVariable{Row.Guid, Row.Size};
  }
  return std::nullopt;
}

std::vector<std::string> DriverVariableNames() {
  std::vector<std::string> Names;
  for (const InitialRow& Row : INITIAL_TABLE) Names.emplace_back(Row.Name);
  Names.emplace_back("Setup");
  return Names;
}

}  // namespace smmsim
