// GUIDs as a scenario file writes them, and the names that the text trace
// gives the GUIDs the board knows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Uefi.h"

namespace smmsim {

// Accepts the canonical 8-4-4-4-12 form, either case, with or without braces.
std::optional<EFI_GUID> ParseGuid(std::string_view Text);

// The protocol, table or variable a canonical GUID string stands for, or an
// empty string when the board does not know it.
std::string GuidName(std::string_view Canonical);
// The same for the GUID itself.
std::string GuidName(const EFI_GUID& Guid);

// A variable the driver reads: its vendor GUID and the size the driver reads
// it with.
struct DriverVariable {
  EFI_GUID Guid;
  size_t Size;
};
std::optional<DriverVariable> FindDriverVariable(std::string_view Name);

// The names of every variable the driver reads, in the order it reads them.
std::vector<std::string> DriverVariableNames();

}  // namespace smmsim
