// The emulated engine's PE32+ reader on the image the build made and on
// copies of it broken in one field each: the image is laid out and relocated
// for any base, and every malformed copy is refused in one line naming the
// file, before the engine takes memory for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/emulated/Machine.h"
#include "sim/emulated/PeImage.h"
#include "tests/cli_smmsim_fixture.h"

namespace smmsim::emulated {
namespace {

// Two checks share one set of helpers: Layout finds header fields by their PE offsets, and Get and
// Put read and patch them in a byte copy of the file. The relocation test loads the built image at
// three bases, then compares the results with one another and with the raw section data. The
// refusal test locates the fields in an intact copy, lets one table row patch it, writes it out
// under its own name and expects LoadPeImage to return the row's error. Both pass the room between
// IMAGE_BASE and IMAGE_LIMIT as the largest size an image may take.
constexpr uint64_t SIZE_LIMIT = IMAGE_LIMIT - IMAGE_BASE;

using Bytes = std::vector<uint8_t>;

Bytes ImageFile() {
  const std::string Text = clitest::ReadFile(SMM_DEFAULT_IMAGE);
  return Bytes(Text.begin(), Text.end());
}

// Copies through memcpy because header fields can sit at any alignment. Nothing checks the range,
// so Offset plus the size of T must lie within File.
template <typename T>
T Get(const Bytes& File, uint64_t Offset) {
  T Value;
  std::memcpy(&Value, File.data() + Offset, sizeof Value);
  return Value;
}

// The callers spell out T, since it alone decides how many bytes of the file are overwritten.
template <typename T>
void Put(Bytes& File, uint64_t Offset, T Value) {
  std::memcpy(File.data() + Offset, &Value, sizeof Value);
}

// Where the headers of the image the build made put each field the cases
// below break.
struct Layout {
  uint64_t file_header;
  uint64_t optional;
  uint64_t sections;
  uint16_t section_count;
  // Stays 0 when no section's raw data holds the relocation directory; the refusal test asserts on
  // that before it patches anything.
  uint64_t relocations;  // file offset of the first relocation block

  // Reads without bounds checks, so it must be given an intact image and run before a corruption
  // is applied.
  explicit Layout(const Bytes& File) {
    // The dword at 0x3C holds the offset of the four-byte PE signature, and the file header
    // follows it directly.
    file_header = Get<uint32_t>(File, 0x3C) + 4;
    optional = file_header + 20;
    // The optional header's size is taken from the file header, as the section table starts right
    // where that header ends.
    sections = optional + Get<uint16_t>(File, file_header + 16);
    section_count = Get<uint16_t>(File, file_header + 2);
    // In a PE32+ optional header the data directories start at 112 with 8 bytes each, and base
    // relocations are entry 5.
    const uint32_t RelocRva = Get<uint32_t>(File, optional + 112 + 5 * 8);
    relocations = 0;
    for (uint16_t Index = 0; Index < section_count; ++Index) {
      const uint64_t Header = Section(Index);
      const uint32_t Rva = Get<uint32_t>(File, Header + 12);
      // The first comparison keeps the unsigned subtraction from wrapping for sections that lie
      // above the directory. An RVA of 0x5010 in a section at 0x5000 with raw data at 0x3400 gives
      // file offset 0x3410.
      if (RelocRva >= Rva && RelocRva - Rva < Get<uint32_t>(File, Header + 16)) {
        relocations = Get<uint32_t>(File, Header + 20) + (RelocRva - Rva);
      }
    }
  }
  uint64_t Section(unsigned Index) const { return sections + 40 * Index; }
};

std::string Written(const std::string& Name, const Bytes& File) {
  return clitest::WriteScenario(Name, std::string(File.begin(), File.end()));
}

// The words that differ between two layouts of one image, each checked to
// differ by Delta: a word moved by Delta keeps its bytes below Delta's lowest
// non-zero byte and always changes in that one, so a change found there
// starts that many bytes into its word.
unsigned ExpectMovedBy(const Bytes& From, const Bytes& To, uint64_t Delta) {
  // For a Delta of 0x12345F000 the lowest set bit is bit 12, so Low is 1 and a change seen at
  // offset 0x2001 belongs to the word at 0x2000.
  const size_t Low = static_cast<size_t>(std::countr_zero(Delta) / 8);
  unsigned Moved = 0;
  for (size_t Offset = Low; Offset < From.size();) {
    if (From[Offset] == To[Offset]) {
      ++Offset;
      continue;
    }
    const size_t Word = Offset - Low;
    if (Word + 8 > From.size()) {
      ADD_FAILURE() << "a change at RVA " << std::hex << Offset << " runs past the image";
      break;
    }
    EXPECT_EQ(Get<uint64_t>(To, Word) - Get<uint64_t>(From, Word), Delta)
        << "at RVA " << std::hex << Word;
    ++Moved;
    // Skips the rest of the word, whose higher bytes may differ too and would otherwise be counted
    // as further moves.
    Offset = Word + 8;
  }
  return Moved;
}

// Laid out at the base it was linked for, the image is its sections as they
// stand in the file; at any other base, each word its relocations name moves
// by the distance between the bases, and nothing else changes.
TEST(PeImage, RelocatesTheBuiltImageForAnyBase) {
  const Bytes File = ImageFile();
  const uint64_t Linked = Get<uint64_t>(File, Layout(File).optional + 24);
  // The distance from IMAGE_BASE exceeds 4 GiB, so a relocation that adjusted only the low 32 bits
  // of a word would show up here.
  const uint64_t High = IMAGE_BASE + 0x12345F000;
  const PeLoadResult AtLinked = LoadPeImage(SMM_DEFAULT_IMAGE, Linked, SIZE_LIMIT);
  const PeLoadResult AtLow = LoadPeImage(SMM_DEFAULT_IMAGE, IMAGE_BASE, SIZE_LIMIT);
  const PeLoadResult AtHigh = LoadPeImage(SMM_DEFAULT_IMAGE, High, SIZE_LIMIT);
  ASSERT_EQ(AtLinked.error, "");
  ASSERT_EQ(AtLow.error, "");
  ASSERT_EQ(AtHigh.error, "");
  ASSERT_EQ(AtLow.image.bytes.size(), AtLinked.image.bytes.size());
  ASSERT_EQ(AtLow.image.bytes.size(), AtHigh.image.bytes.size());
  const unsigned Relocated =
      ExpectMovedBy(AtLinked.image.bytes, AtLow.image.bytes, IMAGE_BASE - Linked);
  // Also fails if the image was linked for IMAGE_BASE itself, because then no word moves and the
  // comparison proves nothing.
  EXPECT_GT(Relocated, 0u);
  EXPECT_EQ(ExpectMovedBy(AtLow.image.bytes, AtHigh.image.bytes, High - IMAGE_BASE), Relocated);
  const Layout At(File);
  for (uint16_t Index = 0; Index < At.section_count; ++Index) {
    const uint64_t Header = At.Section(Index);
    const uint32_t Rva = Get<uint32_t>(File, Header + 12);
    // Raw data may be padded beyond the virtual size, and the virtual size may run beyond the raw
    // data, so only the shorter of the two is present in both places.
    const uint32_t Size =
        std::min(Get<uint32_t>(File, Header + 8), Get<uint32_t>(File, Header + 16));
    const auto Raw = File.begin() + Get<uint32_t>(File, Header + 20);
    EXPECT_TRUE(std::equal(Raw, Raw + Size, AtLinked.image.bytes.begin() + Rva))
        << "section " << Index;
  }

  // Code is executable and read-only, data writable and not executable; the
  // entry point lies in code.
  bool EntryInCode = false;
  bool Writable = false;
  for (const PeImage::Section& Section : AtLow.image.sections) {
    EXPECT_FALSE(Section.write && Section.execute) << std::hex << Section.rva;
    EXPECT_EQ(Section.rva % 0x1000, 0u);
    EXPECT_EQ(Section.size % 0x1000, 0u);
    Writable = Writable || Section.write;
    EntryInCode = EntryInCode || (Section.execute && AtLow.image.entry_rva >= Section.rva &&
                                  AtLow.image.entry_rva - Section.rva < Section.size);
  }
  EXPECT_TRUE(Writable);
  EXPECT_TRUE(EntryInCode);
}

struct Corruption {
  const char* name;
  // A plain function pointer suffices because the rows' lambdas capture nothing; what they need of
  // the headers arrives through At.
  void (*apply)(Bytes& File, const Layout& At);
  const char* error;
};

void PrintTo(const Corruption& Case, std::ostream* Out) { *Out << Case.name; }

// Rows that patch Section(1) need an image with at least two sections. The SizeOfImage row spells
// out the limit 0x200000, so its text has to follow any change to IMAGE_BASE or IMAGE_LIMIT.
const Corruption CORRUPTIONS[] = {
    {"NewHeaderPastTheEnd", [](Bytes& F, const Layout&) { Put<uint32_t>(F, 0x3C, 0xFFFFFFF0); },
     "not a PE image"},
    {"Signature", [](Bytes& F, const Layout& At) { F[At.file_header - 4] = 'N'; },
     "not a PE image"},
    {"Machine386", [](Bytes& F, const Layout& At) { Put<uint16_t>(F, At.file_header, 0x014C); },
     "not a PE32+ image for x86-64"},
    {"Pe32Magic", [](Bytes& F, const Layout& At) { Put<uint16_t>(F, At.optional, 0x010B); },
     "not a PE32+ image for x86-64"},
    {"OptionalHeaderPastTheEnd",
     [](Bytes& F, const Layout& At) { Put<uint16_t>(F, At.file_header + 16, 0xFFF0); },
     "optional header out of range"},
    {"SizeOfImageNearly4GiB",
     [](Bytes& F, const Layout& At) { Put<uint32_t>(F, At.optional + 56, 0xFFFFF000); },
     "SizeOfImage 0xFFFFF000 is larger than the 0x200000 bytes the image may take"},
    {"EntryPointAtTheEnd",
     [](Bytes& F, const Layout& At) {
       // An entry point equal to SizeOfImage is the first RVA outside the image, which tests the
       // exact boundary.
       Put<uint32_t>(F, At.optional + 16, Get<uint32_t>(F, At.optional + 56));
     },
     "image size or entry point out of range"},
    {"HeadersLargerThanTheFile",
     [](Bytes& F, const Layout& At) { Put<uint32_t>(F, At.optional + 60, 0x100000); },
     "headers out of range"},
    {"SectionCountPastTheEnd",
     [](Bytes& F, const Layout& At) { Put<uint16_t>(F, At.file_header + 2, 0xFFFF); },
     "the section table lies outside the file"},
    {"SectionPastSizeOfImage",
     [](Bytes& F, const Layout& At) { Put<uint32_t>(F, At.Section(1) + 12, 0x7FFFF000); },
     "a section lies outside SizeOfImage"},
    {"SectionVirtualSizeHuge",
     [](Bytes& F, const Layout& At) { Put<uint32_t>(F, At.Section(0) + 8, 0xFFFFFFFF); },
     "a section lies outside SizeOfImage"},
    {"RawDataPastTheEnd",
     [](Bytes& F, const Layout& At) { Put<uint32_t>(F, At.Section(0) + 20, 0xFFFFFF00); },
     "a section's raw data lies outside the file"},
    {"SectionNotPageAligned",
     [](Bytes& F, const Layout& At) {
       Put<uint32_t>(F, At.Section(1) + 12, Get<uint32_t>(F, At.Section(1) + 12) + 0x10);
     },
     "a section is not page aligned within SizeOfImage"},
    {"SectionsOverlap",
     [](Bytes& F, const Layout& At) {
       // Reusing section 0's address keeps the value page aligned, so it is the overlap that gets
       // refused and not the alignment.
       Put<uint32_t>(F, At.Section(1) + 12, Get<uint32_t>(F, At.Section(0) + 12));
     },
     "a section overlaps the headers or the section before it"},
    {"RelocationsPastTheirSection",
     [](Bytes& F, const Layout& At) { Put<uint32_t>(F, At.optional + 112 + 5 * 8 + 4, 0x10000); },
     "the base relocations lie outside the sections' data"},
    {"RelocationBlockTooShort",
     [](Bytes& F, const Layout& At) { Put<uint32_t>(F, At.relocations + 4, 4); },
     "a base relocation block at offset 0x0 of the relocations is out of range"},
    {"RelocationBlockPastTheDirectory",
     [](Bytes& F, const Layout& At) { Put<uint32_t>(F, At.relocations + 4, 0x7FFFFFF0); },
     "a base relocation block at offset 0x0 of the relocations is out of range"},
    {"RelocationOfAnotherType",
     [](Bytes& F, const Layout& At) {
       const uint16_t Entry = Get<uint16_t>(F, At.relocations + 8);
       // The top four bits of an entry are its type and the low twelve its offset in the page, so
       // 0xA008 becomes 0x3008: same place, but the 32-bit type 3.
       Put<uint16_t>(F, At.relocations + 8, static_cast<uint16_t>(0x3000 | (Entry & 0x0FFF)));
     },
     "unsupported or out-of-range base relocation"},
    {"RelocationPastSizeOfImage",
     [](Bytes& F, const Layout& At) { Put<uint32_t>(F, At.relocations, 0x7FFFF000); },
     "unsupported or out-of-range base relocation"},
    {"TruncatedInTheLastSection", [](Bytes& F, const Layout&) { F.resize(F.size() - 16); },
     "a section's raw data lies outside the file"},
};

class PeImageRefusal : public testing::TestWithParam<Corruption> {};

TEST_P(PeImageRefusal, RefusesInOneLineNamingTheFile) {
  const Corruption& Case = GetParam();
  Bytes File = ImageFile();
  ASSERT_GT(File.size(), 0x400u) << SMM_DEFAULT_IMAGE;
  // Taken while File is still intact, since several rows overwrite the very fields that Layout
  // follows.
  const Layout At(File);
  ASSERT_NE(At.relocations, 0u) << "the built image has no base relocations";
  Case.apply(File, At);
  const std::string Path = Written(std::string("broken-") + Case.name + ".efi", File);
  const PeLoadResult Loaded = LoadPeImage(Path, IMAGE_BASE, SIZE_LIMIT);
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the path.
  EXPECT_EQ(Loaded.error.rfind(Path + ": ", 0), 0u) << Loaded.error;
  EXPECT_NE(Loaded.error.find(Case.error), std::string::npos) << Loaded.error;
  EXPECT_EQ(Loaded.error.find('\n'), std::string::npos) << Loaded.error;
}

INSTANTIATE_TEST_SUITE_P(Cases, PeImageRefusal, testing::ValuesIn(CORRUPTIONS),
                         [](const testing::TestParamInfo<Corruption>& Info) {
                           // The name becomes part of the test's name, so each row needs a unique
                           // one made of letters, digits or underscores.
                           return std::string(Info.param.name);
                         });

}  // namespace
}  // namespace smmsim::emulated
