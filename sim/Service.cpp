/*
 * Translates between the Service enumeration and the names scenarios use, both ways through one
 * table indexed by the enumerator's value.
 */
#include "sim/Service.h"

namespace smmsim {
namespace {

// In the order of the enumeration.
constexpr const char* NAMES[SERVICE_COUNT] = {
    "LocateProtocol",       "AllocatePages",
    "GetVariable",          "SmmInstallConfigurationTable",
    "SmmIo.Read",           "SmmIo.Write",
    "SmmAllocatePool",      "SmmLocateProtocol",
    "GetSmstLocation",      "PowerButton.Register",
    "Sw.Register",          "Sx.Register",
    "BootScriptWrite",      "PciSave.ReadRegister",
    "PciSave.SaveRegister",
};

}  // namespace

const char* ServiceName(Service Which) {
  const size_t Index = static_cast<size_t>(Which);
  // Service::Count, or a larger value cast to the type, gives an empty string instead of reading
  // past the table.
  return Index < SERVICE_COUNT ? NAMES[Index] : "";
}

std::optional<Service> ServiceNamed(std::string_view Name) {
  for (size_t Index = 0; Index < SERVICE_COUNT; ++Index) {
    if (Name == NAMES[Index]) {
      return static_cast<Service>(Index);
    }
  }
  return std::nullopt;
}

}  // namespace smmsim
