// The S3 save-state protocol's boot-script writes and the PCI save protocol:
// both record what the driver hands them for the state.
#include <iterator>

#include "platform/PciSaveProtocol.h"
#include "platform/PiSmm.h"
#include "sim/ChipsetModel.h"
#include "sim/FirmwareCore.h"
#include "sim/Hex.h"
#include "sim/Trace.h"

namespace smmsim {
namespace {

constexpr uint32_t PCI_FLAGS_WIDTH_SHIFT = 8;  // the low bit of PCI_SAVE_WIDTH_MASK
// A record's address is an address word: the bits above it are not decoded.
constexpr uint32_t PCI_ADDRESS_MASK =
    PciAddressWord(PCI_BUS_MASK, PCI_DEVICE_MASK, PCI_FUNCTION_MASK, PCI_REGISTER_OFFSET_MASK);
constexpr unsigned PCI_SAVE_WIDTH_BITS[] = {8, 16, 32};  // by the width code in the flags

unsigned BootScriptWidthBits(uint64_t Width) {
  switch (Width) {
    case EfiBootScriptWidthUint8: return 8;
    case EfiBootScriptWidthUint16: return 16;
    case EfiBootScriptWidthUint32: return 32;
    case EfiBootScriptWidthUint64: return 64;
    default: return 0;
  }
}

}  // namespace

// --- S3 boot script ------------------------------------------------------------------

EFI_STATUS FirmwareCore::BootScriptWrite(uint64_t OpCode, uint64_t Width, uint64_t Address,
                                         uint64_t Count, uint64_t Buffer) {
  TraceFields Record = CallRecord("BootScriptWrite");
  if (OpCode != EFI_BOOT_SCRIPT_IO_WRITE_OPCODE) {
    Record.Text("opcode", Hex(OpCode, 2));
    return EndCall(Record, EFI_UNSUPPORTED);
  }
  const unsigned Bits = BootScriptWidthBits(Width);
  Record.Word("opcode", "io-write");
  Record.Number("width", Bits != 0 ? Bits : Width);
  Record.Number("address", Address);
  Record.Number("count", Count);
  EFI_STATUS Status = EFI_SUCCESS;
  uint64_t Value = 0;
  if (Bits == 0 || Buffer == 0 || Count == 0) {
    Status = EFI_INVALID_PARAMETER;
    Record.Null("value");
  } else {
    engine_.Read(Buffer, &Value, Bits / 8);
    Record.Number("value", Value);
    if (!injected_) {
      boot_script_.push_back({OpCode, Bits, Address, Count, Value});
    }
  }
  return EndCall(Record, Status);
}

// --- PCI save protocol ---------------------------------------------------------------

EFI_STATUS FirmwareCore::PciSave(bool Save, uint64_t RecordAddress, uint64_t Buffer) {
  TraceFields Record = CallRecord(Save ? "PciSave.SaveRegister" : "PciSave.ReadRegister");
  if (RecordAddress == 0 || Buffer == 0) {
    return EndCall(Record, EFI_INVALID_PARAMETER);
  }
  PciRegisterRecord Register;
  engine_.Read(RecordAddress, &Register, sizeof Register);
  Record.Number("address", Register.Address);
  Record.Number("flags", Register.Flags);
  const uint32_t WidthCode = (Register.Flags & PCI_SAVE_WIDTH_MASK) >> PCI_FLAGS_WIDTH_SHIFT;
  EFI_STATUS Status = EFI_SUCCESS;
  if (WidthCode >= std::size(PCI_SAVE_WIDTH_BITS)) {
    Status = EFI_INVALID_PARAMETER;
    Record.Null("value");
  } else if (injected_ && !Save) {
    Record.Null("value");  // nothing was read
  } else {
    const unsigned Bits = PCI_SAVE_WIDTH_BITS[WidthCode];
    uint32_t Value = 0;
    if (injected_) {
      engine_.Read(Buffer, &Value, Bits / 8);  // the value offered, not kept
    } else if (Save) {
      engine_.Read(Buffer, &Value, Bits / 8);
      pci_saves_.push_back({Register.Address, Register.Flags, Value});
    } else {
      Value = chipset_.PciRead(Register.Address & PCI_ADDRESS_MASK, Bits);
      engine_.Write(Buffer, &Value, Bits / 8);
    }
    Record.Number("value", Value);
  }
  return EndCall(Record, Status);
}

}  // namespace smmsim
