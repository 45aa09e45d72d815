#include "sim/Service.h"

namespace smmsim {
namespace {

constexpr const char* NAMES[SERVICE_COUNT] = {
#define SERVICE(Id, Name, Table, Field, Tail) Name,
#include "sim/Services.def"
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
