// A UEFI variable as Linux's efivarfs shows it: a file named NAME-GUID (the
// GUID in lower case) holding the 4-byte attribute word, little-endian, then
// the variable's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Uefi.h"

namespace smmsim {

constexpr size_t EFIVAR_ATTRIBUTES_BYTES = 4;

struct EfivarFile {
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

// The file's bytes; on failure "expected ..., got ...".
std::variant<EfivarFile, std::string> ParseEfivarFile(std::string_view Bytes);

// The file's bytes for a variable.
std::string EfivarFileBytes(uint32_t Attributes, const std::vector<uint8_t>& Data);

struct EfivarName {
  std::string Name;  // printable ASCII
  EFI_GUID Guid{};
};

// NAME-GUID: the GUID is the last 36 characters, so NAME may hold '-'.
// nullopt when the file name is not of that form or NAME is not printable
// ASCII (the board stores names as UTF-16 of ASCII).
std::optional<EfivarName> ParseEfivarFileName(std::string_view FileName);

std::string EfivarFileName(const std::string& Name, const EFI_GUID& Guid);

}  // namespace smmsim
