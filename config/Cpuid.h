// CPUID: the leaves and fields that the PchSetup import looks at, and the
// routine that reads them.
#pragma once

#include "platform/Uefi.h"

constexpr UINT32 CPUID_VERSION_INFO = 0x01;  // EAX: the processor signature
constexpr UINT32 CPUID_EXTENDED_TOPOLOGY = 0x0B;
constexpr UINT32 CPUID_TOPOLOGY_SMT_LEVEL = 0;   // EBX: logical processors per core
constexpr UINT32 CPUID_TOPOLOGY_CORE_LEVEL = 1;  // EBX: logical processors per package
constexpr UINT32 CPUID_TOPOLOGY_LOGICAL_PROCESSORS_MASK = 0xFF;  // EBX bits 7:0

constexpr UINT32 CPU_SIGNATURE_STEPPING_BITS = 4;  // EAX bits 3:0
// Family and model only: neither stepping (bits 3:0) nor processor type (bits 13:12).
constexpr UINT32 CPU_SIGNATURE_FAMILY_MODEL_MASK = 0x0FFF0FF0;

// One CPUID instruction; each result goes where its pointer says, unless the
// pointer is null. Returns Leaf.
UINT32 ReadCpuid(UINT32 Leaf, UINT32 SubLeaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
