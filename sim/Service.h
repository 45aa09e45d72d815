// The firmware services the board implements for the driver, each of which a
// scenario can make fail.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace smmsim {

// The services the firmware tables point at, one per row of sim/Services.def.
enum class Service {
#define SERVICE(Id, Name, Table, Field, Tail) Id,
#include "sim/Services.def"
  Count,
};

constexpr size_t SERVICE_COUNT = static_cast<size_t>(Service::Count);

// The name a scenario's firmware.fail and the fault sweep give the service:
// "LocateProtocol", "Sx.Register", "SmmIo.Read", ...
const char* ServiceName(Service Which);
std::optional<Service> ServiceNamed(std::string_view Name);

}  // namespace smmsim
