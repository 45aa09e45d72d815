// efivarfs files: the attribute word, the data, and the NAME-GUID file name.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/Guids.h"
#include "sim/Trace.h"
#include "smmsim/input/EfivarFile.h"

namespace {

using smmsim::EfivarFile;
using smmsim::ParseEfivarFile;

// Checks both directions of the efivarfs form: ParseEfivarFile splits contents into attributes and
// data, and EfivarFileBytes must join them into the same bytes, while ParseEfivarFileName and
// EfivarFileName do the like for file names. The two parsers refuse differently: contents give a
// variant holding an error text, names an empty optional. Each table row is one accepted or
// refused form.
TEST(EfivarFile, AttributesThenData) {
  struct Case {
    // The rows give an explicit length, since the bytes hold NULs that would end a plain C string.
    std::string bytes;
    // The first four bytes, lowest first: 27 00 00 80 is 0x80000027, which leaves 01 ff as data.
    uint32_t attributes;
    std::vector<uint8_t> data;
  };
  const Case Cases[] = {
      {std::string("\x07\x00\x00\x00", 4), 0x7, {}},
      {std::string("\x27\x00\x00\x80\x01\xff", 6), 0x80000027, {0x01, 0xFF}},
  };
  for (const Case& C : Cases) {
    auto Result = ParseEfivarFile(C.bytes);
    ASSERT_TRUE(std::holds_alternative<EfivarFile>(Result)) << std::get<std::string>(Result);
    EXPECT_EQ(std::get<EfivarFile>(Result).Attributes, C.attributes);
    EXPECT_EQ(std::get<EfivarFile>(Result).Data, C.data);
    EXPECT_EQ(smmsim::EfivarFileBytes(C.attributes, C.data), C.bytes);
  }
}

TEST(EfivarFile, ShorterThanTheAttributeWordIsRefused) {
  // Stops below 4 because four bytes alone are a valid variable with empty data.
  for (size_t Size = 0; Size < 4; ++Size) {
    auto Result = ParseEfivarFile(std::string(Size, '\x07'));
    ASSERT_TRUE(std::holds_alternative<std::string>(Result));
    EXPECT_EQ(std::get<std::string>(Result),
              "expected an efivarfs file (4 bytes of attributes, then the data), got " +
                  std::to_string(Size) + (Size == 1 ? " byte" : " bytes"));
  }
}

TEST(EfivarFileName, NameThenGuid) {
  struct Case {
    const char* file;
    const char* name;  // nullptr: not a variable's file name
  };
  const Case Cases[] = {
      {"ServerSetup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", "ServerSetup"},
      {"Boot-Next-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", "Boot-Next"},
      {"X-EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "X"},
      {"-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", nullptr},             // no name
      {"ServerSetup_ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", nullptr},  // no dash before the GUID
      {"ServerSetup-ec87d643-eba4-4bb5-a1e5-3f3e36b20dz9", nullptr},  // not hex
      {"ServerSetup-{ec87d643-eba4-4bb5-a1e5-3f3e36b20da9}", nullptr},
      {"Setup\x01-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9", nullptr},  // not printable
      {"README", nullptr},
  };
  for (const Case& C : Cases) {
    const auto Parsed = smmsim::ParseEfivarFileName(C.file);
    ASSERT_EQ(Parsed.has_value(), C.name != nullptr) << C.file;
    if (!Parsed) continue;
    EXPECT_EQ(Parsed->Name, C.name);
    // GuidText prints upper case, so one expected text serves both spellings of the GUID;
    // EfivarFileName below writes lower case.
    EXPECT_EQ(smmsim::GuidText(Parsed->Guid), "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  }
  EXPECT_EQ(smmsim::EfivarFileName("Setup", gServerSetupVariableGuid),
            "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9");
}

}  // namespace
