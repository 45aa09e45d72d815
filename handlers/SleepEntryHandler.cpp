// Entry into S1, S3, S4 or S5: arms the wake sources chosen in "ServerSetup",
// applies the after-G3 policy on the way to S4 and S5, and on S3 records the
// registers that resume must restore.
#include "chipset/Chipset.h"
#include "config/Config.h"
#include "core/Driver.h"
#include "handlers/Handlers.h"

namespace {

enum class SleepEntry { None, S1, S3, S4, S5 };

// The one handler serves four registrations: the handle says which one
// called, and the registered context must agree with it.
SleepEntry RecogniseEntry(EFI_HANDLE DispatchHandle, const VOID* Context) {
  struct HandleAndState {
    EFI_HANDLE Handle;
    EFI_SLEEP_TYPE Type;
    SleepEntry Entry;
  };
  const HandleAndState Registrations[] = {
      {S1EntryHandle, SxS1, SleepEntry::S1},
      {S3EntryHandle, SxS3, SleepEntry::S3},
      {S4EntryHandle, SxS4, SleepEntry::S4},
      {S5EntryHandle, SxS5, SleepEntry::S5},
  };
  for (const HandleAndState& Registration : Registrations) {
    if (DispatchHandle == Registration.Handle) {
      const auto* SxContext = static_cast<const EFI_SMM_SX_REGISTER_CONTEXT*>(Context);
      return SxContext->Type == Registration.Type ? Registration.Entry : SleepEntry::None;
    }
  }
  return SleepEntry::None;
}

bool IsEnabled(UINTN Field) { return ServerSetupData[Field] == SETTING_ENABLED; }

void EnableWakeEvents() {
  PmSmmIoAndThenOr32(R_GPE0_EN, KEEP_ALL_BITS,
                     B_GPE0_EN_PCI_EXP | B_GPE0_EN_PME | B_GPE0_EN_PME_B0);
}

// Reading the time registers first waits out any clock update in progress,
// so that the alarm registers are written between two updates; the values of
// those reads and of the read-back of the alarm are not used.
void ArmRtcAlarm() {
  UINT8 Unused;
  ReadRtcRegister(RTC_SECONDS, &Unused);
  ReadRtcRegister(RTC_MINUTES, &Unused);
  ReadRtcRegister(RTC_HOURS, &Unused);
  WriteRtcRegister(RTC_HOURS_ALARM, ServerSetupData[SERVER_SETUP_RTC_WAKE_HOUR]);
  WriteRtcRegister(RTC_MINUTES_ALARM, ServerSetupData[SERVER_SETUP_RTC_WAKE_MINUTE]);
  WriteRtcRegister(RTC_SECONDS_ALARM, ServerSetupData[SERVER_SETUP_RTC_WAKE_SECOND]);
  ReadRtcRegister(RTC_SECONDS_ALARM, &Unused);
  ReadRtcRegister(RTC_MINUTES_ALARM, &Unused);
  ReadRtcRegister(RTC_HOURS_ALARM, &Unused);
  RtcAndThenOr(RTC_REGISTER_B, KEEP_ALL_BITS, B_RTC_REGISTER_B_AIE);
  // Writing back the status as read clears RTC_STS and every other status
  // bit that was set, since each is cleared by writing 1.
  PmSmmIoAndThenOr16(R_PM1_STS, KEEP_ALL_BITS, B_PM1_STS_RTC);
  PmSmmIoAndThenOr16(R_PM1_EN, KEEP_ALL_BITS, B_PM1_EN_RTC);
}

}  // namespace

EFI_STATUS EFIAPI SleepEntryHandler(EFI_HANDLE DispatchHandle, const VOID* Context, VOID*, UINTN*) {
  SleepEntry Entry = RecogniseEntry(DispatchHandle, Context);
  bool PmeWake = IsEnabled(SERVER_SETUP_PME_WAKE_ENABLE);

  if (Entry == SleepEntry::S1 && PmeWake) {
    EnableWakeEvents();
    return EFI_SUCCESS;
  }
  if (Entry == SleepEntry::S4 || Entry == SleepEntry::S5) {
    if (IsEnabled(SERVER_SETUP_RTC_WAKE_ENABLE)) {
      ArmRtcAlarm();
    }
    if (PmeWake) {
      EnableWakeEvents();
      return EFI_SUCCESS;
    }
    ApplyAfterG3Policy();
    return EFI_INVALID_PARAMETER;
  }
  if (Entry == SleepEntry::S3) {
    SaveS3ResumeRegisters();
    if (PmeWake) {
      EnableWakeEvents();
    }
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}
