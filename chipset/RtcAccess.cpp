// Register access to the CMOS real-time clock behind the index port 0x70 and
// the data port 0x71. Callers see plain numbers for the time, alarm and date
// registers (0..9); the clock holds them in BCD.
#include "chipset/Chipset.h"
#include "platform/HardwareAccess.h"

// A clock that never clears UIP would otherwise hold every processor in SMM for
// ever. 50,000 polls take at least 10 ms even at 100 ns per port access, which
// spans several update cycles of a working clock; after that the read goes on
// as if UIP had cleared.
constexpr UINT32 RTC_UIP_POLL_LIMIT = 50000;

namespace {

// Bit 7 of the index port (the NMI mask on PC-compatible chipsets) must survive
// our index writes. The port reads back its index only while the read-back
// control is set, and the control must never be left set. Every index written
// carries the bit, so when the read fails no index may be written at all.
EFI_STATUS ReadKeptIndexBit(UINT8* KeptBit) {
  PrivateConfigAndThenOr32(R_PCR_RTC_CONTROL, KEEP_ALL_BITS, B_PCR_RTC_CONTROL_INDEX_READ_BACK);
  UINT8 Index = 0;
  EFI_STATUS Status = SmmIoRead8(RTC_INDEX_PORT, &Index);
  PrivateConfigAndThenOr32(R_PCR_RTC_CONTROL, ~B_PCR_RTC_CONTROL_INDEX_READ_BACK, NO_BITS);
  *KeptBit = Index & B_RTC_INDEX_NMI;
  return Status;
}

bool IsBcdRegister(RtcRegister8 Register) { return Register.Index <= RTC_LAST_BCD_REGISTER.Index; }

UINT8 BcdToBinary(UINT8 Bcd) { return static_cast<UINT8>((Bcd >> 4) * 10 + (Bcd & 0x0F)); }

UINT8 BinaryToBcd(UINT8 Value) { return static_cast<UINT8>(((Value / 10) << 4) + Value % 10); }

// A time or date register read during an update may be half old, half new. A
// poll whose read fails has not seen UIP clear.
void WaitForUpdateToEnd(UINT8 KeptBit) {
  for (UINT32 Poll = 0; Poll < RTC_UIP_POLL_LIMIT; ++Poll) {
    SmmIoWrite8(RTC_INDEX_PORT, KeptBit | RTC_REGISTER_A.Index);
    UINT8 RegisterA;
    if (!EFI_ERROR(SmmIoRead8(RTC_DATA_PORT, &RegisterA)) &&
        (RegisterA & B_RTC_REGISTER_A_UIP) == 0) {
      return;
    }
  }
}

}  // namespace

EFI_STATUS ReadRtcRegister(RtcRegister8 Register, UINT8* Value) {
  UINT8 KeptBit;
  EFI_STATUS Status = ReadKeptIndexBit(&KeptBit);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (IsBcdRegister(Register)) {
    WaitForUpdateToEnd(KeptBit);
  }
  SmmIoWrite8(RTC_INDEX_PORT, KeptBit | Register.Index);
  UINT8 Byte;
  Status = SmmIoRead8(RTC_DATA_PORT, &Byte);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Value = IsBcdRegister(Register) ? BcdToBinary(Byte) : Byte;
  return EFI_SUCCESS;
}

void WriteRtcRegister(RtcRegister8 Register, UINT8 Value) {
  UINT8 KeptBit;
  if (EFI_ERROR(ReadKeptIndexBit(&KeptBit))) {
    return;
  }
  SmmIoWrite8(RTC_INDEX_PORT, KeptBit | Register.Index);
  SmmIoWrite8(RTC_DATA_PORT, IsBcdRegister(Register) ? BinaryToBcd(Value) : Value);
}

void RegisterAccess::RtcAndThenOr(RtcRegister8 Register, UINT8 AndMask, UINT8 OrValue) {
  UINT8 Value;
  if (!EFI_ERROR(ReadRtcRegister(Register, &Value))) {
    WriteRtcRegister(Register, static_cast<UINT8>((Value & AndMask) | OrValue));
  }
}

void RtcIoWrite(RtcRegister8 Register, UINT8 Value) {
  IoWrite8(RTC_INDEX_PORT, Register.Index);
  IoWrite8(RTC_DATA_PORT, Value);
}
