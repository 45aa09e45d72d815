// The SMI handlers, each with the dispatcher's handler signature.
#pragma once

#include "platform/PiSmm.h"

EFI_STATUS EFIAPI AcpiEnableHandler(EFI_HANDLE DispatchHandle, const VOID* Context,
                                    VOID* CommBuffer, UINTN* CommBufferSize);
EFI_STATUS EFIAPI AcpiDisableHandler(EFI_HANDLE DispatchHandle, const VOID* Context,
                                     VOID* CommBuffer, UINTN* CommBufferSize);
EFI_STATUS EFIAPI PowerButtonHandler(EFI_HANDLE DispatchHandle, const VOID* Context,
                                     VOID* CommBuffer, UINTN* CommBufferSize);
EFI_STATUS EFIAPI SleepEntryHandler(EFI_HANDLE DispatchHandle, const VOID* Context,
                                    VOID* CommBuffer, UINTN* CommBufferSize);

EFI_STATUS SaveS3ResumeRegisters();

// When AfterG3Policy asks for it, sets the after-G3 enable (power-button and
// sleep-entry handlers).
void ApplyAfterG3Policy();
