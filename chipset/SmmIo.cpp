// Port access through the CPU I/O service of the SMM system table.
//
// Only handlers reach these, and handlers are registered only through Smst,
// so Smst is always present here. A read reports its status: a value whose
// read failed is never used, so the caller learns of the failure.
#include "chipset/Chipset.h"
#include "core/Driver.h"

static EFI_STATUS SmmIoRead(EFI_SMM_IO_WIDTH Width, UINT16 Port, VOID* Buffer) {
  return Smst->SmmIo.Io.Read(&Smst->SmmIo, Width, Port, 1, Buffer);
}

static void SmmIoWrite(EFI_SMM_IO_WIDTH Width, UINT16 Port, VOID* Buffer) {
  Smst->SmmIo.Io.Write(&Smst->SmmIo, Width, Port, 1, Buffer);
}

EFI_STATUS SmmIoRead8(UINT16 Port, UINT8* Value) { return SmmIoRead(SMM_IO_UINT8, Port, Value); }
EFI_STATUS SmmIoRead16(UINT16 Port, UINT16* Value) { return SmmIoRead(SMM_IO_UINT16, Port, Value); }
EFI_STATUS SmmIoRead32(UINT16 Port, UINT32* Value) { return SmmIoRead(SMM_IO_UINT32, Port, Value); }

void SmmIoWrite8(UINT16 Port, UINT8 Value) { SmmIoWrite(SMM_IO_UINT8, Port, &Value); }
void SmmIoWrite16(UINT16 Port, UINT16 Value) { SmmIoWrite(SMM_IO_UINT16, Port, &Value); }
void SmmIoWrite32(UINT16 Port, UINT32 Value) { SmmIoWrite(SMM_IO_UINT32, Port, &Value); }
