// Platform configuration: the configuration variable table, ServerSetupData,
// the PchSetup record and its update list.
#pragma once

#include "platform/Uefi.h"

// --- Configuration variables ---------------------------------------------------

struct ConfigVariableEntry {
  const EFI_GUID* VendorGuid;  // null marks the end row
  const CHAR16* Name;
  UINTN Size;  // passed as GetVariable's DataSize, so the read updates it
};

constexpr UINTN CONFIG_VARIABLE_NOT_FOUND = ~static_cast<UINTN>(0);
constexpr UINTN SERVER_SETUP_SIZE = 611;
constexpr UINTN SOCKET_COMMON_RC_CONFIG_SIZE = 15;

extern ConfigVariableEntry ConfigVariableTable[];
UINTN FindConfigVariable(const EFI_GUID* Guid);

extern UINT8 ServerSetupData[SERVER_SETUP_SIZE];
void LoadServerSetupData();

// Start-up: reads ServerSetupData, then builds PchSetup from its defaults and,
// when the "Setup" variable can be read whole, the user's settings in it.
// Needs RuntimeServices.
void LoadConfiguration();

// Fields of ServerSetupData used by the sleep-entry handler.
constexpr UINTN SERVER_SETUP_PME_WAKE_ENABLE = 81;
constexpr UINTN SERVER_SETUP_RTC_WAKE_ENABLE = 95;
constexpr UINTN SERVER_SETUP_RTC_WAKE_HOUR = 96;
constexpr UINTN SERVER_SETUP_RTC_WAKE_MINUTE = 97;
constexpr UINTN SERVER_SETUP_RTC_WAKE_SECOND = 98;
constexpr UINT8 SETTING_ENABLED = 1;  // any other value is off

// --- PchSetup -----------------------------------------------------------------

constexpr UINTN PCH_SETUP_SIZE = 2423;
constexpr UINTN SETUP_DATA_SIZE = 4921;
constexpr UINTN PCH_SETUP_AFTER_G3_POLICY = 0x001B;
constexpr UINT8 AFTER_G3_POLICY_APPLY = 0xFF;

extern UINT8 PchSetup[PCH_SETUP_SIZE];

typedef void (*PCH_SETUP_UPDATE)(EFI_RUNTIME_SERVICES* RuntimeServices, UINT8* Record,
                                 const UINT8* SetupData);
extern const PCH_SETUP_UPDATE PchSetupUpdateList[];

void RunPchSetupUpdates(EFI_RUNTIME_SERVICES* RuntimeServices, UINT8* Record,
                        const UINT8* SetupData);
void BuildPchSetup(EFI_RUNTIME_SERVICES* RuntimeServices, UINT8* Record, const UINT8* SetupData);

// The two phases of BuildPchSetup.
void WritePchSetupDefaults(UINT8* Record);
void ImportPchSetupFromSetup(EFI_RUNTIME_SERVICES* RuntimeServices, UINT8* Record,
                             const UINT8* SetupData);
