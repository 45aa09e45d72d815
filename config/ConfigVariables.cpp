// The platform's configuration variables, their lookup by vendor GUID, and the
// start-up reads: "ServerSetup", the record that holds the wake settings, and
// "Setup", from which the PchSetup record is built.
#include "config/Config.h"
#include "core/Driver.h"
#include "platform/Guids.h"

namespace {

const EFI_GUID SocketIioConfigGuid = {
    0xDD84017E, 0x7F52, 0x48F9, {0xB1, 0x6E, 0x50, 0xED, 0x9E, 0x0D, 0xBE, 0x27}};
const EFI_GUID SocketMpLinkConfigGuid = {
    0x2B9B22DE, 0x2AD4, 0x4ABC, {0x95, 0x7D, 0x5F, 0x18, 0xC5, 0x04, 0xA0, 0x5C}};
const EFI_GUID SocketMemoryConfigGuid = {
    0x98CF19ED, 0x4109, 0x4681, {0xB7, 0x9D, 0x91, 0x96, 0x75, 0x7C, 0x78, 0x24}};
const EFI_GUID SocketPowerManagementConfigGuid = {
    0xA1047342, 0xBDBA, 0x4DAE, {0xA6, 0x7A, 0x40, 0x97, 0x9B, 0x65, 0xC7, 0xF8}};
const EFI_GUID SocketProcessorCoreConfigGuid = {
    0x07013588, 0xC789, 0x4E12, {0xA7, 0xC3, 0x88, 0xFA, 0xFA, 0xE7, 0x9F, 0x7C}};
const EFI_GUID PchRcConfigurationGuid = {
    0xD19A26A3, 0x17F1, 0x48C3, {0x8A, 0x1E, 0x11, 0xEB, 0x0A, 0x7F, 0x6E, 0x4E}};
const EFI_GUID MeRcConfigurationGuid = {
    0x2B26358D, 0xF899, 0x41C4, {0x9B, 0xC2, 0x82, 0xA3, 0x38, 0xB9, 0x93, 0xD8}};

}  // namespace

// Writable: reading a variable passes its row's Size as DataSize, and
// GetVariable leaves the variable's real size there.
ConfigVariableEntry ConfigVariableTable[] = {
    {&SocketIioConfigGuid, u"SocketIioConfig", 2496},
    {&gSocketCommonRcConfigGuid, u"SocketCommonRcConfig", SOCKET_COMMON_RC_CONFIG_SIZE},
    {&SocketMpLinkConfigGuid, u"SocketMpLinkConfig", 70},
    {&SocketMemoryConfigGuid, u"SocketMemoryConfig", 292},
    {&SocketPowerManagementConfigGuid, u"SocketPowerManagementConfig", 170},
    {&SocketProcessorCoreConfigGuid, u"SocketProcessorCoreConfig", 74},
    {&gServerSetupVariableGuid, u"ServerSetup", SERVER_SETUP_SIZE},
    {&PchRcConfigurationGuid, u"PchRcConfiguration", 1377},
    {&MeRcConfigurationGuid, u"MeRcConfiguration", 40},
    {nullptr, nullptr, 0},
};

UINT8 ServerSetupData[SERVER_SETUP_SIZE];

UINTN FindConfigVariable(const EFI_GUID* Guid) {
  for (UINTN Index = 0; ConfigVariableTable[Index].VendorGuid != nullptr; ++Index) {
    if (GuidEquals(*ConfigVariableTable[Index].VendorGuid, *Guid)) {
      return Index;
    }
  }
  return CONFIG_VARIABLE_NOT_FOUND;
}

// Whatever the read does not deliver (variable absent, larger than the record,
// or short) stays zero, and zero turns both wake features off; so the status
// needs no look.
void LoadServerSetupData() {
  UINTN Index = FindConfigVariable(&gServerSetupVariableGuid);
  if (Index == CONFIG_VARIABLE_NOT_FOUND) {
    return;
  }
  ConfigVariableEntry& Entry = ConfigVariableTable[Index];
  RuntimeServices->GetVariable(Entry.Name, Entry.VendorGuid, nullptr, &Entry.Size, ServerSetupData);
}

// Static rather than on the stack: SMM stacks are often only a few KiB.
static UINT8 SetupData[SETUP_DATA_SIZE];

static const CHAR16 SetupVariableName[] = u"Setup";

// Cleared first, so that a variable shorter than the buffer leaves zeros past
// its end. Null when the variable could not be read whole.
static const UINT8* ReadSetupVariable() {
  __builtin_memset(SetupData, 0, sizeof(SetupData));
  UINTN DataSize = sizeof(SetupData);
  EFI_STATUS Status = RuntimeServices->GetVariable(SetupVariableName, &gServerSetupVariableGuid,
                                                   nullptr, &DataSize, SetupData);
  return EFI_ERROR(Status) ? nullptr : SetupData;
}

void LoadConfiguration() {
  LoadServerSetupData();
  __builtin_memset(PchSetup, 0, sizeof(PchSetup));
  RunPchSetupUpdates(RuntimeServices, PchSetup, ReadSetupVariable());
}
