#include "smmsim/input/EfivarFile.h"

#include <cctype>

#include "sim/PrintableText.h"
#include "sim/Trace.h"
#include "smmsim/printing/GuidNames.h"

namespace smmsim {
namespace {

constexpr size_t GUID_TEXT_LENGTH = 36;  // XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX

}  // namespace

std::variant<EfivarFile, std::string> ParseEfivarFile(std::string_view Bytes) {
  if (Bytes.size() < EFIVAR_ATTRIBUTES_BYTES) {
    return "expected an efivarfs file (4 bytes of attributes, then the data), got " +
           std::to_string(Bytes.size()) + (Bytes.size() == 1 ? " byte" : " bytes");
  }
  EfivarFile File;
  for (size_t I = 0; I < EFIVAR_ATTRIBUTES_BYTES; ++I) {
    File.Attributes |= uint32_t{static_cast<uint8_t>(Bytes[I])} << (8 * I);
  }
  File.Data.assign(Bytes.begin() + EFIVAR_ATTRIBUTES_BYTES, Bytes.end());
  return File;
}

std::string EfivarFileBytes(uint32_t Attributes, const std::vector<uint8_t>& Data) {
  std::string Bytes;
  for (size_t I = 0; I < EFIVAR_ATTRIBUTES_BYTES; ++I) {
    Bytes += static_cast<char>(Attributes >> (8 * I));
  }
  Bytes.append(Data.begin(), Data.end());
  return Bytes;
}

std::optional<EfivarName> ParseEfivarFileName(std::string_view FileName) {
  if (FileName.size() < GUID_TEXT_LENGTH + 2) return std::nullopt;
  const size_t Dash = FileName.size() - GUID_TEXT_LENGTH - 1;
  if (FileName[Dash] != '-') return std::nullopt;
  const std::optional<EFI_GUID> Guid = ParseGuid(FileName.substr(Dash + 1));
  if (!Guid) return std::nullopt;
  EfivarName Result{std::string(FileName.substr(0, Dash)), *Guid};
  for (char C : Result.Name) {
    if (!IsPrintableAscii(C)) return std::nullopt;
  }
  return Result;
}

std::string EfivarFileName(const std::string& Name, const EFI_GUID& Guid) {
  std::string Text = GuidText(Guid);
  for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Name + "-" + Text;
}

}  // namespace smmsim
