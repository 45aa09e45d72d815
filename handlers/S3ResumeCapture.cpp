// Placeholder until the S3 resume capture lands.
#include "handlers/Handlers.h"

EFI_STATUS SaveS3ResumeRegisters() { return EFI_SUCCESS; }
