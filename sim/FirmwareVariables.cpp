// The variable store: GetVariable over the scenario's variables.
#include <string>

#include "sim/FirmwareCore.h"
#include "sim/Trace.h"

namespace smmsim {
namespace {

// The limit bounds the read loop below: a name with no terminator within this many characters ends
// as EFI_INVALID_PARAMETER.
constexpr size_t VARIABLE_NAME_LIMIT = 1024;  // characters read before giving up on a name

std::u16string Utf16(const std::string& Ascii) {
  return std::u16string(Ascii.begin(), Ascii.end());
}

// Serves the trace record only; the lookup compares the wide name, so two names that both print as
// "?" still stay distinct.
std::string Narrow(const std::u16string& Wide) {
  std::string Text;
  for (char16_t Char : Wide) {
    Text.push_back(Char < 0x80 ? static_cast<char>(Char) : '?');
  }
  return Text;
}

}  // namespace

// --- Variables ------------------------------------------------------------------------------

EFI_STATUS FirmwareCore::GetVariable(uint64_t NameAddress, uint64_t GuidAddress,
                                     uint64_t Attributes, uint64_t DataSize, uint64_t Data) {
  CheckCallOut("GetVariable");
  TraceFields Record = CallRecord("GetVariable");
  std::u16string Name;
  bool Terminated = false;
  // Reading one character at a time stops at the terminator, so nothing past the name is touched.
  // A null address skips the loop and leaves Terminated false, which is rejected below.
  for (size_t Index = 0; NameAddress != 0 && Index < VARIABLE_NAME_LIMIT; ++Index) {
    char16_t Char;
    engine_.Read(NameAddress + Index * sizeof Char, &Char, sizeof Char);
    if (Char == 0) {
      Terminated = true;
      break;
    }
    Name.push_back(Char);
  }
  const std::optional<EFI_GUID> Guid = ReadGuid(GuidAddress);
  if (NameAddress != 0) {
    Record.Text("name", Narrow(Name));
  } else {
    Record.Null("name");
  }
  Record.Guid("guid", Guid);
  const bool HasSize = DataSize != 0;
  const uint64_t Capacity = HasSize ? ReadU64(DataSize) : 0;
  Record.Maybe("size_in", HasSize ? std::optional<uint64_t>(Capacity) : std::nullopt);

  EFI_STATUS Status = EFI_NOT_FOUND;
  uint64_t SizeOut = Capacity;
  if (injected_) {
    // nothing is copied, and the size goes back as it came
  } else if (!Terminated || !Guid || !HasSize) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    for (const VariableConfig& Variable : config_.variables) {
      if (Utf16(Variable.name) != Name || !GuidEquals(Variable.guid, *Guid)) {
        continue;
      }
      const uint64_t Size = Variable.data.size();
      // A short buffer gets no data but still learns the size: with Capacity 4 and 16 bytes
      // stored, 16 goes back through DataSize.
      if (Capacity < Size) {
        Status = EFI_BUFFER_TOO_SMALL;
      } else if (Data == 0 && Size != 0) {
        Status = EFI_INVALID_PARAMETER;
        // Leaves before the size is written, so the caller's DataSize and the traced size_out keep
        // the incoming value.
        break;
      } else {
        engine_.Write(Data, Variable.data.data(), Size);
        if (Attributes != 0) {
          engine_.Write(Attributes, &Variable.attributes, sizeof Variable.attributes);
        }
        Status = EFI_SUCCESS;
      }
      SizeOut = Size;
      WriteU64(DataSize, Size);
      // The first entry matching both name and GUID decides the result; later duplicates are not
      // looked at.
      break;
    }
  }
  Record.Maybe("size_out", HasSize ? std::optional<uint64_t>(SizeOut) : std::nullopt);
  return EndCall(Record, Status);
}

}  // namespace smmsim
