#include "sim/Trace.h"

#include <cstdio>

#include "sim/Hex.h"

namespace smmsim {

std::string GuidText(const EFI_GUID& Guid) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

TraceRecord GuidJson(const std::optional<EFI_GUID>& Guid) {
  return Guid ? TraceRecord(GuidText(*Guid)) : TraceRecord(nullptr);
}

TraceRecord StatusJson(EFI_STATUS Status) {
  struct Named {
    EFI_STATUS Status;
    const char* Name;
  };
  static constexpr Named STATUS_NAMES[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
  };
  for (const Named& Entry : STATUS_NAMES) {
    if (Entry.Status == Status) {
      return Entry.Name;
    }
  }
  return Hex(Status);
}

std::string HexBytes(const uint8_t* Data, size_t Size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string Text;
  Text.reserve(Size * 2);
  for (size_t Index = 0; Index < Size; ++Index) {
    Text.push_back(DIGITS[Data[Index] >> 4]);
    Text.push_back(DIGITS[Data[Index] & 0xF]);
  }
  return Text;
}

void TraceLog::Clear() {
  records_.clear();
  violations_ = 0;
}

void TraceLog::Add(TraceRecord Record) {
  if (sink_) {
    sink_(Record);
  }
  if (keep_) {
    records_.push_back(std::move(Record));
  }
}

void TraceLog::Violation(const std::string& What) {
  ++violations_;
  TraceRecord Record;
  Record["kind"] = "violation";
  Record["what"] = What;
  Add(std::move(Record));
}

}  // namespace smmsim
