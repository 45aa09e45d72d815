// The import phase of the PchSetup build: the user's settings from Setup,
// copied row by row over the defaults, then the three bytes whose value
// depends on the processor, on a socket setting and on the root-port count.
#include "config/Cpuid.h"
#include "config/PchSetupLayout.h"
#include "platform/Guids.h"

namespace {

// The socket-setting rule: on one server processor family the socket
// configuration, not Setup, supplies byte 0x0021 (PCH_SETUP_SOCKET_SETTING).
constexpr UINT32 SOCKET_SETTING_PROCESSOR_SIGNATURE = 0x00050650;
constexpr CHAR16 SocketCommonRcConfigName[] = u"SocketCommonRcConfig";
constexpr UINTN SOCKET_COMMON_RC_CONFIG_SETTING = 14;

// The core-count rule: entry 20 of the root-port arrays at 0x00C2 and 0x0212
// follows the number of cores in the package.
constexpr UINTN PCH_SETUP_CORE_RULE_PORT_A = PCH_SETUP_CORE_RULE_ARRAY_A + ROOT_PORT_20;
constexpr UINTN PCH_SETUP_CORE_RULE_PORT_B = PCH_SETUP_CORE_RULE_ARRAY_B + ROOT_PORT_20;
constexpr UINTN SETUP_MANY_CORES_CHOICE = 0x1077;
constexpr UINTN SETUP_FEW_CORES_CHOICE = 0x1078;
constexpr UINTN SETUP_FEW_CORES_PORT_B = 0x10EF;
constexpr UINT32 FEW_CORES_MOST = 8;
// Processors of these signatures (stepping dropped) always take the few-cores case.
constexpr UINT32 FewCoresSignatures[] = {0x506E, 0x906E};
constexpr UINT8 MANY_CORES_BOTH_OFF = 2;
constexpr UINT8 MANY_CORES_PORT_B_OFF = 1;
constexpr UINT8 FEW_CORES_PORT_B_OFF = 1;
constexpr UINT8 PORT_SETTING_OFF = 0;
constexpr UINT8 PORT_SETTING_ON = 1;

// The port-20 rule: entry 20 of the root-port array at 0x0630 has a Setup byte
// of its own.
constexpr UINTN PCH_SETUP_PORT_20_OF_0630 = PCH_SETUP_PORT_20_RULE_ARRAY + ROOT_PORT_20;
constexpr UINTN SETUP_PORT_20_OF_0630 = 0x1018;

}  // namespace

constexpr UINT16 PchSetupRuleSettledBytes[] = {
    PCH_SETUP_CORE_RULE_PORT_A, PCH_SETUP_CORE_RULE_PORT_B, PCH_SETUP_PORT_20_OF_0630};
constexpr UINTN PchSetupRuleSettledByteCount = CountOf(PchSetupRuleSettledBytes);

namespace {

static_assert(SETUP_SOCKET_SETTING < SETUP_DATA_SIZE && SETUP_MANY_CORES_CHOICE < SETUP_DATA_SIZE &&
              SETUP_FEW_CORES_CHOICE < SETUP_DATA_SIZE &&
              SETUP_FEW_CORES_PORT_B < SETUP_DATA_SIZE && SETUP_PORT_20_OF_0630 < SETUP_DATA_SIZE);

UINT32 ProcessorSignature() {
  UINT32 Eax = 0;
  ReadCpuid(CPUID_VERSION_INFO, 0, &Eax, nullptr, nullptr, nullptr);
  return Eax;
}

UINT32 LogicalProcessors(UINT32 Level) {
  UINT32 Ebx = 0;
  ReadCpuid(CPUID_EXTENDED_TOPOLOGY, Level, nullptr, &Ebx, nullptr, nullptr);
  return Ebx & CPUID_TOPOLOGY_LOGICAL_PROCESSORS_MASK;
}

void CopyRow(UINT8* Record, const UINT8* SetupData, const PchSetupImportRow& Row) {
  if (Row.Bound.Kind == PchSetupBoundKept || Row.Bound.Kind == PchSetupBoundRule) return;
  UINTN ArrayBytes = (Row.Last - Row.First + 1U) / Row.Arrays;
  UINTN Entries = PchSetupEntriesWritten(Row.Bound, ArrayBytes / Row.Width);
  for (UINTN Array = 0; Array < Row.Arrays; ++Array) {
    UINTN At = Row.First + Array * ArrayBytes;
    UINTN End = At + Entries * Row.Width;
    // Copied in runs between the bytes the layout never writes.
    while (At < End) {
      PchSetupSpan Skipped = NextNeverWrittenSpan(At, End - 1);
      __builtin_memcpy(Record + At, SetupData + Row.Source + (At - Row.First), Skipped.First - At);
      At = Skipped.Last + 1;
    }
  }
}

void ApplySocketSettingRule(EFI_RUNTIME_SERVICES* RuntimeServices, UINT8* Record,
                            const UINT8* SetupData) {
  if ((ProcessorSignature() & CPU_SIGNATURE_FAMILY_MODEL_MASK) !=
      SOCKET_SETTING_PROCESSOR_SIGNATURE) {
    Record[PCH_SETUP_SOCKET_SETTING] = SetupData[SETUP_SOCKET_SETTING];
    return;
  }
  if (RuntimeServices == nullptr) return;
  UINT8 SocketConfig[SOCKET_COMMON_RC_CONFIG_SIZE] = {};
  UINTN DataSize = sizeof(SocketConfig);
  EFI_STATUS Status = RuntimeServices->GetVariable(
      SocketCommonRcConfigName, &gSocketCommonRcConfigGuid, nullptr, &DataSize, SocketConfig);
  // A shorter variable never reached the setting's byte: keep the default.
  if (EFI_ERROR(Status) || DataSize <= SOCKET_COMMON_RC_CONFIG_SETTING) return;
  Record[PCH_SETUP_SOCKET_SETTING] = SocketConfig[SOCKET_COMMON_RC_CONFIG_SETTING];
}

bool HasFewCores() {
  UINT32 Signature = ProcessorSignature() >> CPU_SIGNATURE_STEPPING_BITS;
  for (UINT32 FewCores : FewCoresSignatures) {
    if (Signature == FewCores) return true;
  }
  UINT32 PerPackage = LogicalProcessors(CPUID_TOPOLOGY_CORE_LEVEL);
  UINT32 PerCore = LogicalProcessors(CPUID_TOPOLOGY_SMT_LEVEL);
  // A processor without the topology leaf reports no threads per core; it
  // counts as having few cores rather than dividing by zero.
  if (PerCore == 0) return true;
  return PerPackage / PerCore <= FEW_CORES_MOST;
}

void ApplyCoreCountRule(UINT8* Record, const UINT8* SetupData) {
  if (HasFewCores()) {
    Record[PCH_SETUP_CORE_RULE_PORT_B] = SetupData[SETUP_FEW_CORES_CHOICE] == FEW_CORES_PORT_B_OFF
                                             ? PORT_SETTING_OFF
                                             : SetupData[SETUP_FEW_CORES_PORT_B];
    return;
  }
  switch (SetupData[SETUP_MANY_CORES_CHOICE]) {
    case MANY_CORES_BOTH_OFF:
      Record[PCH_SETUP_CORE_RULE_PORT_A] = PORT_SETTING_OFF;
      Record[PCH_SETUP_CORE_RULE_PORT_B] = PORT_SETTING_OFF;
      break;
    case MANY_CORES_PORT_B_OFF:
      Record[PCH_SETUP_CORE_RULE_PORT_A] = PORT_SETTING_ON;
      Record[PCH_SETUP_CORE_RULE_PORT_B] = PORT_SETTING_OFF;
      break;
    default: Record[PCH_SETUP_CORE_RULE_PORT_A] = PORT_SETTING_ON; break;
  }
}

// Only a PCH with 24 root ports has an entry 20; those with 20 or fewer stop
// below it.
bool HasAll24RootPorts() {
  return PchSetupEntriesWritten(PchSetupBounds::RootPorts, PCH_SETUP_ROOT_PORT_ENTRIES) ==
         PCH_SETUP_ROOT_PORT_ENTRIES;
}

void ApplyPort20Rule(UINT8* Record, const UINT8* SetupData) {
  if (HasAll24RootPorts()) {
    Record[PCH_SETUP_PORT_20_OF_0630] = SetupData[SETUP_PORT_20_OF_0630];
  }
}

}  // namespace

void ImportPchSetupFromSetup(EFI_RUNTIME_SERVICES* RuntimeServices, UINT8* Record,
                             const UINT8* SetupData) {
  for (UINTN Index = 0; Index < PchSetupImportRowCount; ++Index) {
    CopyRow(Record, SetupData, PchSetupImport[Index]);
  }
  ApplySocketSettingRule(RuntimeServices, Record, SetupData);
  ApplyCoreCountRule(Record, SetupData);
  ApplyPort20Rule(Record, SetupData);
}
