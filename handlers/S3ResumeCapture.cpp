// Records, on S3 entry, the chipset state that resume must restore: the PCI
// configuration registers of S3PciSaveTable through PciSaveProtocol, and three
// I/O writes in the S3 boot script.
#include "chipset/Chipset.h"
#include "core/Driver.h"
#include "handlers/Handlers.h"
#include "handlers/S3PciSaveTable.h"
#include "platform/HardwareAccess.h"

namespace {

constexpr UINT32 CONFIG_REGISTER_SIZE = 4;
constexpr UINT32 CONFIG_SPACE_SAVED = 256;  // the mask covers the first 256 bytes
constexpr UINT32 REGISTERS_PER_MASK_BYTE = 8;
// Each entry clears the low half of the record's second word and keeps the rest.
constexpr UINT32 RECORD_WORD1_KEPT_BITS = 0xFFFF0000;

bool IsRegisterSelected(const S3PciSaveEntry& Entry, UINT32 Offset) {
  UINT32 Register = Offset / CONFIG_REGISTER_SIZE;
  return (Entry.RegisterMask[Register / REGISTERS_PER_MASK_BYTE] >>
          (Register % REGISTERS_PER_MASK_BYTE)) &
         1;
}

UINT32 FunctionAddress(const S3PciSaveEntry& Entry) {
  return (static_cast<UINT32>(Entry.Bus) << PCI_SAVE_BUS_SHIFT) |
         (static_cast<UINT32>(Entry.Device & PCI_SAVE_DEVICE_MASK) << PCI_SAVE_DEVICE_SHIFT) |
         (static_cast<UINT32>(Entry.Function & PCI_SAVE_FUNCTION_MASK) << PCI_SAVE_FUNCTION_SHIFT);
}

// One record serves the whole walk and each step changes only its own fields,
// so the flags word keeps the save bit from the first function that answered.
// A probe that fails counts as a function that does not answer, and a
// register whose read fails is not saved: the buffer then holds an earlier
// value, which resume would write into the wrong register.
void SavePciRegisters() {
  PciRegisterRecord Record = {};
  UINT64 ProbeBuffer = 0;
  UINT64 ValueBuffer = 0;
  const UINT8* Cursor = reinterpret_cast<const UINT8*>(&S3PciSaveTable);
  for (; *Cursor != S3_PCI_SAVE_TABLE_END; Cursor += sizeof(S3PciSaveEntry)) {
    const S3PciSaveEntry& Entry = *reinterpret_cast<const S3PciSaveEntry*>(Cursor);
    Record.Address = FunctionAddress(Entry);
    Record.Reserved1 &= RECORD_WORD1_KEPT_BITS;
    Record.Flags = (Record.Flags & ~PCI_SAVE_WIDTH_MASK) | PCI_SAVE_WIDTH_16;
    if (EFI_ERROR(PciSaveProtocol->ReadRegister(&Record, &ProbeBuffer)) ||
        static_cast<UINT16>(ProbeBuffer) == PCI_SAVE_ABSENT_PROBE) {
      continue;
    }
    Record.Flags = (Record.Flags & ~PCI_SAVE_WIDTH_MASK) | PCI_SAVE_WIDTH_32 | PCI_SAVE_FOR_RESUME;
    for (UINT32 Offset = 0; Offset < CONFIG_SPACE_SAVED; Offset += CONFIG_REGISTER_SIZE) {
      if (!IsRegisterSelected(Entry, Offset)) {
        continue;
      }
      Record.Address = (Record.Address & ~PCI_SAVE_OFFSET_MASK) | Offset;
      if (!EFI_ERROR(PciSaveProtocol->ReadRegister(&Record, &ValueBuffer))) {
        PciSaveProtocol->SaveRegister(&Record, &ValueBuffer);
      }
    }
  }
}

void BootScriptIoWrite(EFI_BOOT_SCRIPT_WIDTH Width, UINT64 Port, VOID* Value) {
  S3SmmSaveState->Write(S3SmmSaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, Width, Port,
                        static_cast<UINTN>(1), Value);
}

void SaveIoRegisters() {
  UINT8 KbcCommand = V_KBC_COMMAND_RESUME;
  BootScriptIoWrite(EfiBootScriptWidthUint8, KBC_COMMAND_PORT, &KbcCommand);

  // The script replays its writes on resume; with no PM block decoded both
  // ports below would be relative to 0.
  if (!PmBlockDecoded()) {
    return;
  }

  UINT32 SmiEnable = PmIoRead32(R_SMI_EN);
  BootScriptIoWrite(EfiBootScriptWidthUint32, PmIoPort(R_SMI_EN), &SmiEnable);

  // The private register gives the block's offset from PmBase, not a base of its own.
  UINT16 BlockOffset = PrivateConfigRead16(R_PCR_IO_BLOCK_BASE);
  const PmRegister16 BlockRegister = {
      static_cast<UINT16>((BlockOffset & B_PCR_IO_BLOCK_BASE_OFFSET) + IO_BLOCK_REGISTER_OFFSET)};
  // An offset that places the register past the top of the I/O space names
  // no port: cut to 16 bits, the sum is another device's port, which the
  // script would then write on every resume.
  if (PmBase + BlockRegister.Offset >= IO_PORT_SPACE_SIZE) {
    return;
  }
  UINT16 BlockRegisterValue = PmIoRead16(BlockRegister);
  BootScriptIoWrite(EfiBootScriptWidthUint16, PmIoPort(BlockRegister), &BlockRegisterValue);
}

}  // namespace

// Each half needs its own protocol; a protocol that was not found at start-up
// costs only the half that needs it.
EFI_STATUS SaveS3ResumeRegisters() {
  if (PciSaveProtocol != nullptr) {
    SavePciRegisters();
  }
  if (S3SmmSaveState != nullptr) {
    SaveIoRegisters();
  }
  return EFI_SUCCESS;
}
