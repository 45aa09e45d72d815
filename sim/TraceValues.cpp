// The text forms of a trace record's values: GUIDs, status codes by their
// published names.
#include "sim/Trace.h"

#include "sim/Hex.h"

namespace smmsim {

std::string GuidText(const EFI_GUID& Guid) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string Text(36, '-');
  size_t At = 0;
  const auto Put = [&](uint64_t Value, int Digits) {
    for (int Shift = (Digits - 1) * 4; Shift >= 0; Shift -= 4) {
      Text[At++] = DIGITS[(Value >> Shift) & 0xF];
    }
  };
  Put(Guid.Data1, 8);
  ++At;
  Put(Guid.Data2, 4);
  ++At;
  Put(Guid.Data3, 4);
  ++At;
  Put(Guid.Data4[0], 2);
  Put(Guid.Data4[1], 2);
  ++At;
  for (int Index = 2; Index < 8; ++Index) Put(Guid.Data4[Index], 2);
  return Text;
}

namespace {

struct NamedStatus {
  EFI_STATUS Status;
  const char* Name;
};

constexpr EFI_STATUS Error(uint64_t Code) { return EFI_ERROR_BIT | Code; }

// Every status code that UEFI publishes by name: success, the warnings
// and the errors.
constexpr NamedStatus STATUS_NAMES[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {1, "EFI_WARN_UNKNOWN_GLYPH"},
    {2, "EFI_WARN_DELETE_FAILURE"},
    {3, "EFI_WARN_WRITE_FAILURE"},
    {4, "EFI_WARN_BUFFER_TOO_SMALL"},
    {5, "EFI_WARN_STALE_DATA"},
    {6, "EFI_WARN_FILE_SYSTEM"},
    {7, "EFI_WARN_RESET_REQUIRED"},
    {Error(1), "EFI_LOAD_ERROR"},
    {Error(2), "EFI_INVALID_PARAMETER"},
    {Error(3), "EFI_UNSUPPORTED"},
    {Error(4), "EFI_BAD_BUFFER_SIZE"},
    {Error(5), "EFI_BUFFER_TOO_SMALL"},
    {Error(6), "EFI_NOT_READY"},
    {Error(7), "EFI_DEVICE_ERROR"},
    {Error(8), "EFI_WRITE_PROTECTED"},
    {Error(9), "EFI_OUT_OF_RESOURCES"},
    {Error(10), "EFI_VOLUME_CORRUPTED"},
    {Error(11), "EFI_VOLUME_FULL"},
    {Error(12), "EFI_NO_MEDIA"},
    {Error(13), "EFI_MEDIA_CHANGED"},
    {Error(14), "EFI_NOT_FOUND"},
    {Error(15), "EFI_ACCESS_DENIED"},
    {Error(16), "EFI_NO_RESPONSE"},
    {Error(17), "EFI_NO_MAPPING"},
    {Error(18), "EFI_TIMEOUT"},
    {Error(19), "EFI_NOT_STARTED"},
    {Error(20), "EFI_ALREADY_STARTED"},
    {Error(21), "EFI_ABORTED"},
    {Error(22), "EFI_ICMP_ERROR"},
    {Error(23), "EFI_TFTP_ERROR"},
    {Error(24), "EFI_PROTOCOL_ERROR"},
    {Error(25), "EFI_INCOMPATIBLE_VERSION"},
    {Error(26), "EFI_SECURITY_VIOLATION"},
    {Error(27), "EFI_CRC_ERROR"},
    {Error(28), "EFI_END_OF_MEDIA"},
    {Error(31), "EFI_END_OF_FILE"},
    {Error(32), "EFI_INVALID_LANGUAGE"},
    {Error(33), "EFI_COMPROMISED_DATA"},
    {Error(34), "EFI_IP_ADDRESS_CONFLICT"},
    {Error(35), "EFI_HTTP_ERROR"},
};

}  // namespace

const char* StatusName(EFI_STATUS Status) {
  for (const NamedStatus& Entry : STATUS_NAMES) {
    if (Entry.Status == Status) {
      return Entry.Name;
    }
  }
  return nullptr;
}

nlohmann::ordered_json StatusJson(EFI_STATUS Status) {
  const char* Name = StatusName(Status);
  return Name != nullptr ? nlohmann::ordered_json(Name) : nlohmann::ordered_json(Hex(Status));
}

std::optional<EFI_STATUS> StatusNamed(std::string_view Name) {
  for (const NamedStatus& Entry : STATUS_NAMES) {
    if (Name == Entry.Name) {
      return Entry.Status;
    }
  }
  return std::nullopt;
}

}  // namespace smmsim
