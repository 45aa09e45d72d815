// Port access through the CPU I/O service of the SMM system table.
//
// Only handlers reach these, and handlers are registered only through Smst,
// so Smst is always present here. A failed read leaves the value 0.
#include "chipset/Chipset.h"
#include "core/Driver.h"

static void SmmIoRead(EFI_SMM_IO_WIDTH Width, UINT16 Port, VOID* Buffer) {
  Smst->SmmIo.Io.Read(&Smst->SmmIo, Width, Port, 1, Buffer);
}

static void SmmIoWrite(EFI_SMM_IO_WIDTH Width, UINT16 Port, VOID* Buffer) {
  Smst->SmmIo.Io.Write(&Smst->SmmIo, Width, Port, 1, Buffer);
}

UINT8 SmmIoRead8(UINT16 Port) {
  UINT8 Value = 0;
  SmmIoRead(SMM_IO_UINT8, Port, &Value);
  return Value;
}

UINT16 SmmIoRead16(UINT16 Port) {
  UINT16 Value = 0;
  SmmIoRead(SMM_IO_UINT16, Port, &Value);
  return Value;
}

UINT32 SmmIoRead32(UINT16 Port) {
  UINT32 Value = 0;
  SmmIoRead(SMM_IO_UINT32, Port, &Value);
  return Value;
}

void SmmIoWrite8(UINT16 Port, UINT8 Value) { SmmIoWrite(SMM_IO_UINT8, Port, &Value); }
void SmmIoWrite16(UINT16 Port, UINT16 Value) { SmmIoWrite(SMM_IO_UINT16, Port, &Value); }
void SmmIoWrite32(UINT16 Port, UINT32 Value) { SmmIoWrite(SMM_IO_UINT32, Port, &Value); }
