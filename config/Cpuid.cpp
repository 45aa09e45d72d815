// ReadCpuid: one CPUID instruction, its results stored where the caller asks.
#include "config/Cpuid.h"
#include "platform/HardwareAccess.h"

UINT32 ReadCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  CpuidResult Result = ExecuteCpuid(Leaf, SubLeaf);
  if (Eax != nullptr) *Eax = Result.Eax;
  if (Ebx != nullptr) *Ebx = Result.Ebx;
  if (Ecx != nullptr) *Ecx = Result.Ecx;
  if (Edx != nullptr) *Edx = Result.Edx;
  return Leaf;
}
