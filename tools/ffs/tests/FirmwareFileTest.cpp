// The firmware file and volume as a parser the project did not write reads
// them (UEFIExtract), and the packaging tool's refusals.
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* FILE_GUID = "3546316D-C140-4D72-9B22-E6CE96940047";

std::string ReadWhole(const fs::path& Path) {
  std::ifstream File(Path, std::ios::binary);
  std::ostringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

void WriteWhole(const fs::path& Path, const std::string& Data) {
  std::ofstream(Path, std::ios::binary) << Data;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);) Result.push_back(Line);
  return Result;
}

// A fresh folder for one test.
fs::path Scratch() {
  const auto* Test = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path Folder =
      fs::path(FFS_TEST_SCRATCH) / (std::string(Test->test_suite_name()) + "." + Test->name());
  fs::remove_all(Folder);
  fs::create_directories(Folder);
  return Folder;
}

struct CommandRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs Command (words the test chose, none with spaces) with its output in Folder.
CommandRun RunCommand(const fs::path& Folder, const std::string& Command) {
  const fs::path Out = Folder / "command.out", Err = Folder / "command.err";
  const int Status =
      std::system((Command + " </dev/null >" + Out.string() + " 2>" + Err.string()).c_str());
  CommandRun Result;
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Result.Out = ReadWhole(Out);
  Result.Err = ReadWhole(Err);
  fs::remove(Out);
  fs::remove(Err);
  return Result;
}

// One element of the parser's tree: its dump folder, its info.txt, and its
// body where the parser wrote one.
struct Element {
  fs::path Folder;
  std::string Info;
  std::string Field(const std::string& Name) const {
    for (const std::string& Line : Lines(Info)) {
      if (Line.rfind(Name + ": ", 0) == 0) return Line.substr(Name.size() + 2);
    }
    return "(no " + Name + ")";
  }
  std::string Body() const { return ReadWhole(Folder / "body.bin"); }
};

struct Parsed {
  std::vector<std::string> Messages;  // what the parser printed
  std::vector<Element> Volumes;
  std::vector<Element> Files;
  std::vector<Element> Sections;  // of the first file, in order
};

// Parses a copy of Volume with UEFIExtract in its default mode (a report,
// and a dump folder with each element's info and body).
Parsed ParseVolume(const fs::path& Folder, const std::string& Volume) {
  const fs::path Copy = Folder / "volume.fv";
  WriteWhole(Copy, Volume);
  const CommandRun Parser = RunCommand(Folder, std::string(UEFIEXTRACT) + " " + Copy.string());
  EXPECT_EQ(Parser.ExitCode, 0) << Parser.Err;
  Parsed Result;
  Result.Messages = Lines(Parser.Out);
  std::vector<fs::path> Infos;
  for (const auto& Entry : fs::recursive_directory_iterator(Folder / "volume.fv.dump")) {
    if (Entry.path().filename() == "info.txt") Infos.push_back(Entry.path());
  }
  // Dump folders are named "N description", N the element's place among its
  // siblings.
  std::sort(Infos.begin(), Infos.end());
  std::vector<Element> Elements;
  for (const fs::path& Info : Infos) Elements.push_back({Info.parent_path(), ReadWhole(Info)});
  for (const Element& Item : Elements) {
    if (Item.Field("Type") == "Volume") Result.Volumes.push_back(Item);
    if (Item.Field("Type") == "File") Result.Files.push_back(Item);
  }
  for (const Element& Item : Elements) {
    if (Item.Field("Type") == "Section" && !Result.Files.empty() &&
        Item.Folder.parent_path() == Result.Files.front().Folder) {
      Result.Sections.push_back(Item);
    }
  }
  return Result;
}

// Messages other than the one every volume without a reset vector gets.
std::vector<std::string> Complaints(const Parsed& Result) {
  std::vector<std::string> Found;
  for (const std::string& Line : Result.Messages) {
    if (Line.find("Volume Top File") == std::string::npos) Found.push_back(Line);
  }
  return Found;
}

std::vector<std::string> DependencyExpression(const Element& Section) {
  std::vector<std::string> Opcodes;
  bool InExpression = false;
  for (const std::string& Line : Lines(Section.Info)) {
    if (InExpression && !Line.empty()) Opcodes.push_back(Line);
    if (Line == "Parsed expression:") InExpression = true;
  }
  return Opcodes;
}

std::vector<std::string> Subtypes(const std::vector<Element>& Elements) {
  std::vector<std::string> Found;
  for (const Element& Item : Elements) Found.push_back(Item.Field("Subtype"));
  return Found;
}

// "18h (24)" or "48h": the leading hexadecimal number.
std::uint64_t HexField(const Element& Item, const std::string& Name) {
  return std::stoull(Item.Field(Name), nullptr, 16);
}

CommandRun Package(const fs::path& Folder, const std::string& Arguments) {
  return RunCommand(Folder, std::string(SMM_FFS_TOOL) + " " + Arguments);
}

// The push of each dispatch protocol the driver registers with, ANDed.
const std::vector<std::string> DISPATCH_DEPENDENCY = {
    "PUSH 18A3C6DC-5EEA-48C8-A1C1-B53389F98999",  // software SMI dispatch
    "PUSH 456D2859-A84B-4E47-A2EE-3276D886997D",  // Sx dispatch
    "AND",
    "PUSH 1B1183FA-1823-46A7-8872-9C578755409D",  // power-button dispatch
    "AND",
    "END"};

// The built volume: one SMM file of ours, both checksums good, its sections in
// order on 4-byte boundaries, and the image in it byte for byte.
TEST(FirmwareVolume, TheIndependentParserFindsTheDriverFileWhole) {
  const fs::path Folder = Scratch();
  const std::string Image = ReadWhole(SMM_IMAGE);
  const std::string File = ReadWhole(SMM_FFS);
  const std::string Volume = ReadWhole(SMM_FV);
  const Parsed Result = ParseVolume(Folder, Volume);

  EXPECT_THAT(Complaints(Result), ElementsAre());
  ASSERT_EQ(Result.Volumes.size(), 1u);
  const Element& Fv = Result.Volumes[0];
  EXPECT_EQ(Fv.Field("Subtype"), "FFSv2");
  EXPECT_EQ(Fv.Field("Erase polarity"), "1");
  EXPECT_THAT(Fv.Field("Checksum"), EndsWith(", valid"));
  EXPECT_EQ(HexField(Fv, "Full size"), Volume.size());

  ASSERT_EQ(Result.Files.size(), 1u);
  const Element& Ffs = Result.Files[0];
  EXPECT_EQ(Ffs.Field("File GUID"), FILE_GUID);
  EXPECT_EQ(Ffs.Field("Subtype"), "SMM module");
  EXPECT_EQ(Ffs.Field("State"), "F8h");
  EXPECT_THAT(Ffs.Field("Header checksum"), EndsWith(", valid"));
  EXPECT_THAT(Ffs.Field("Data checksum"), EndsWith(", valid"));
  EXPECT_EQ(HexField(Ffs, "Header size"), 24u) << "a small file needs no large-file header";
  // The loose file is the volume's file.
  EXPECT_EQ(HexField(Ffs, "Offset") % 8, 0u);
  EXPECT_TRUE(Volume.substr(HexField(Ffs, "Offset"), File.size()) == File);
  EXPECT_EQ(HexField(Ffs, "Full size"), File.size());

  ASSERT_THAT(Subtypes(Result.Sections),
              ElementsAre("MM dependency", "PE32 image", "UI", "Version"));
  for (const Element& Section : Result.Sections) {
    EXPECT_EQ(HexField(Section, "Offset") % 4, 0u) << Section.Info;  // from the file's start
  }
  EXPECT_EQ(DependencyExpression(Result.Sections[0]), DISPATCH_DEPENDENCY);
  EXPECT_TRUE(Result.Sections[1].Body() == Image) << "the PE32 section's body is not the image";
  EXPECT_EQ(Result.Sections[2].Field("Text"), "SmmPlatformDriver");
  EXPECT_EQ(Result.Sections[3].Field("Version string"), "1.0");
}

// One byte changed anywhere in the file: the parser sees the checksum that
// covers it fail, and only that one.
TEST(FirmwareVolume, TheParserSeesOneCorruptedByte) {
  const std::string Volume = ReadWhole(SMM_FV);
  const std::uint64_t FileStart = 0x48;  // after the volume header
  const std::uint64_t FileSize = ReadWhole(SMM_FFS).size();
  struct Case {
    const char* Where;
    std::uint64_t Offset;  // in the file
    const char* Broken;
    const char* Intact;
  } Cases[] = {
      {"the file header (its type)", 18, "Header checksum", "Data checksum"},
      {"the image", FileSize / 2, "Data checksum", "Header checksum"},
      {"the version section, the file's last byte", FileSize - 1, "Data checksum",
       "Header checksum"},
  };
  for (const Case& Row : Cases) {
    SCOPED_TRACE(Row.Where);
    const fs::path Folder = Scratch();
    std::string Corrupted = Volume;
    Corrupted[FileStart + Row.Offset] ^= 0x01;
    const Parsed Result = ParseVolume(Folder, Corrupted);
    ASSERT_EQ(Result.Files.size(), 1u);
    EXPECT_THAT(Result.Files[0].Field(Row.Broken), HasSubstr(", invalid"));
    EXPECT_THAT(Result.Files[0].Field(Row.Intact), EndsWith(", valid"));
    EXPECT_THAT(Complaints(Result), Contains(HasSubstr("invalid")));
  }
}

// The test-only file: TRUE END in place of the dispatch protocols, and
// otherwise the driver's file.
TEST(FirmwareVolume, TheTestOnlyFileDependsOnNothing) {
  const fs::path Folder = Scratch();
  const fs::path File = Folder / "true.ffs", Volume = Folder / "true.fv";
  const CommandRun Tool =
      Package(Folder, std::string("--image ") + SMM_IMAGE + " --depex-true --ffs " + File.string() +
                          " --volume " + Volume.string());
  ASSERT_EQ(Tool.ExitCode, 0) << Tool.Err;
  EXPECT_TRUE(ReadWhole(File) == ReadWhole(SMM_TEST_FFS)) << "the build's test-only file differs";

  const Parsed Result = ParseVolume(Folder, ReadWhole(Volume));
  EXPECT_THAT(Complaints(Result), ElementsAre());
  ASSERT_EQ(Result.Files.size(), 1u);
  EXPECT_THAT(Result.Files[0].Field("Data checksum"), EndsWith(", valid"));
  ASSERT_THAT(Subtypes(Result.Sections),
              ElementsAre("MM dependency", "PE32 image", "UI", "Version"));
  EXPECT_THAT(DependencyExpression(Result.Sections[0]), ElementsAre("TRUE", "END"));
  EXPECT_TRUE(Result.Sections[1].Body() == ReadWhole(SMM_IMAGE));
}

// The q35 test firmware's board-support PEIM: a PEIM file named as asked,
// its PEI dependency on the SMM access PPI and permanent memory, and the
// IA32 image in it whole.
TEST(FirmwareVolume, ThePeimFileWaitsForSmmAccessAndMemory) {
  const fs::path Folder = Scratch();
  const fs::path File = Folder / "peim.ffs", Volume = Folder / "peim.fv";
  const CommandRun Tool = Package(
      Folder, std::string("--peim --image ") + Q35_PEIM_IMAGE +
                  " --guid f224e5a9-8220-4eb3-aaa6-72de18ba8675 --name Q35SmramHobPei --ffs " +
                  File.string() + " --volume " + Volume.string());
  ASSERT_EQ(Tool.ExitCode, 0) << Tool.Err;
  EXPECT_TRUE(ReadWhole(File) == ReadWhole(Q35_PEIM_FFS)) << "the build's PEIM file differs";

  const Parsed Result = ParseVolume(Folder, ReadWhole(Volume));
  EXPECT_THAT(Complaints(Result), ElementsAre());
  ASSERT_EQ(Result.Files.size(), 1u);
  EXPECT_EQ(Result.Files[0].Field("File GUID"), "F224E5A9-8220-4EB3-AAA6-72DE18BA8675");
  EXPECT_EQ(Result.Files[0].Field("Subtype"), "PEI module");
  EXPECT_THAT(Result.Files[0].Field("Data checksum"), EndsWith(", valid"));
  ASSERT_THAT(Subtypes(Result.Sections),
              ElementsAre("PEI dependency", "PE32 image", "UI", "Version"));
  EXPECT_THAT(DependencyExpression(Result.Sections[0]),
              ElementsAre("PUSH 268F33A9-CCCD-48BE-8817-86053AC32ED6",  // PEI SMM access
                          "PUSH F894643D-C449-42D1-8EA8-85BDD8C65BDE",  // memory discovered
                          "AND", "END"));
  EXPECT_TRUE(Result.Sections[1].Body() == ReadWhole(Q35_PEIM_IMAGE));
  EXPECT_EQ(Result.Sections[2].Field("Text"), "Q35SmramHobPei");
}

// An image that makes the file larger than a 24-bit size: the file takes the
// large header and the volume the file system that allows it; a smaller one
// keeps the short headers (above).
TEST(FirmwareVolume, ALargeImageTakesTheLargeHeaders) {
  const fs::path Folder = Scratch();
  std::string Image = ReadWhole(SMM_IMAGE);
  Image.resize(17 << 20, '\0');  // trailing data after the image's sections
  WriteWhole(Folder / "large.efi", Image);
  const CommandRun Tool = Package(Folder, "--image " + (Folder / "large.efi").string() + " --ffs " +
                                              (Folder / "large.ffs").string() + " --volume " +
                                              (Folder / "large.fv").string());
  ASSERT_EQ(Tool.ExitCode, 0) << Tool.Err;
  fs::remove(Folder / "large.efi");

  const Parsed Result = ParseVolume(Folder, ReadWhole(Folder / "large.fv"));
  EXPECT_THAT(Complaints(Result), ElementsAre());
  ASSERT_EQ(Result.Volumes.size(), 1u);
  EXPECT_EQ(Result.Volumes[0].Field("Subtype"), "FFSv3");
  ASSERT_EQ(Result.Files.size(), 1u);
  EXPECT_EQ(HexField(Result.Files[0], "Header size"), 32u);
  EXPECT_THAT(Result.Files[0].Field("Header checksum"), EndsWith(", valid"));
  EXPECT_THAT(Result.Files[0].Field("Data checksum"), EndsWith(", valid"));
  ASSERT_THAT(Subtypes(Result.Sections),
              ElementsAre("MM dependency", "PE32 image", "UI", "Version"));
  EXPECT_EQ(HexField(Result.Sections[0], "Header size"), 4u);
  EXPECT_EQ(HexField(Result.Sections[1], "Header size"), 8u);
  EXPECT_TRUE(Result.Sections[1].Body() == Image);
}

// Bad input: one line naming the file and what is wrong, exit status 2, and
// no output file, not even a partial or temporary one.
TEST(PackagingTool, RefusesBadInputWithOneLineAndWritesNothing) {
  const fs::path Folder = Scratch();
  const std::string Image = ReadWhole(SMM_IMAGE);
  const std::uint64_t Pe =
      static_cast<std::uint8_t>(Image[0x3C]) | static_cast<std::uint8_t>(Image[0x3D]) << 8;
  auto Patched = [&Image](std::uint64_t Offset, std::uint16_t Value) {
    std::string Copy = Image;
    Copy[Offset] = static_cast<char>(Value);
    Copy[Offset + 1] = static_cast<char>(Value >> 8);
    return Copy;
  };
  const fs::path Inputs = Folder / "inputs";
  fs::create_directories(Inputs);
  WriteWhole(Inputs / "good.efi", Image);
  WriteWhole(Inputs / "empty.efi", "");
  WriteWhole(Inputs / "text.efi", "not an image\n");
  WriteWhole(Inputs / "dos-only.efi", Image.substr(0, 0x40));
  WriteWhole(Inputs / "pe32.efi", Patched(Pe + 24, 0x10B));
  WriteWhole(Inputs / "aarch64.efi", Patched(Pe + 4, 0xAA64));
  WriteWhole(Inputs / "huge.efi", Image);
  fs::resize_file(Inputs / "huge.efi", 0x100000000);  // sparse: nothing is stored

  const fs::path Out = Folder / "out";
  fs::create_directories(Out);
  const std::string Outputs =
      " --ffs " + (Out / "driver.ffs").string() + " --volume " + (Out / "driver.fv").string();
  auto In = [&Inputs](const char* Name) { return " --image " + (Inputs / Name).string(); };
  struct Case {
    std::string Arguments;
    std::string Named;     // the file or option the line names
    std::string Expected;  // what it says is wrong
  } Cases[] = {
      {In("missing.efi") + Outputs, "missing.efi", "cannot read: No such file or directory"},
      {In("empty.efi") + Outputs, "empty.efi", "not a PE32+ image: no MZ header"},
      {In("text.efi") + Outputs, "text.efi", "not a PE32+ image: no MZ header"},
      {In("dos-only.efi") + Outputs, "dos-only.efi", "not a PE32+ image: no PE signature"},
      {In("pe32.efi") + Outputs, "pe32.efi", "optional header magic 0x10B, not 0x20B"},
      {In("aarch64.efi") + Outputs, "aarch64.efi", "for x86-64: machine 0xAA64, not 0x8664"},
      {In("huge.efi") + Outputs, "huge.efi", "too large: 4294967296 bytes"},
      // A PEIM runs in the PEI phase, IA32 on these boards.
      {" --peim" + In("good.efi") + Outputs, "good.efi",
       "not a PE32 image: optional header magic 0x20B, not 0x10B"},
      {" --peim" + In("pe32.efi") + Outputs, "pe32.efi",
       "not a PE32 image for IA32: machine 0x8664, not 0x14C"},
      {" --peim --depex-true" + In("good.efi") + Outputs, "--peim", "excludes"},
      {" --guid 1234" + In("good.efi") + Outputs, "--guid", "not a GUID: 1234"},
      {Outputs, "--image", "is required"},
      {In("good.efi"), "--ffs", "is required"},
      {In("good.efi") + " --ffs " + (Out / "no-such-folder" / "driver.ffs").string(),
       "no-such-folder/driver.ffs", "cannot write: No such file or directory"},
      {In("good.efi") + " --ffs " + (Out / "driver.ffs").string() + " --volume " +
           (Out / "no-such-folder" / "driver.fv").string(),
       "no-such-folder/driver.fv", "cannot write: No such file or directory"},
  };
  for (const Case& Row : Cases) {
    SCOPED_TRACE(Row.Arguments);
    const CommandRun Tool = Package(Folder, Row.Arguments);
    EXPECT_EQ(Tool.ExitCode, 2);
    EXPECT_EQ(Tool.Out, "");
    ASSERT_EQ(Lines(Tool.Err).size(), 1u) << Tool.Err;
    EXPECT_THAT(Tool.Err, StartsWith("smm-ffs: "));
    EXPECT_THAT(Tool.Err, HasSubstr(Row.Named));
    EXPECT_THAT(Tool.Err, HasSubstr(Row.Expected));
    EXPECT_TRUE(fs::is_empty(Out)) << "an output was left behind";
  }
  fs::remove(Inputs / "huge.efi");
}

}  // namespace
