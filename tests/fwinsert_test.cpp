// fwinsert on Debian's OVMF image: the result read back by UEFIExtract (a
// parser the project did not write) and by our own, and every refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>

#include "tests/cli_smmsim_fixture.h"
#include "tools/ffs/FirmwareFile.h"
#include "tools/fwinsert/FirmwareTree.h"
#include "tools/pi/PiFormats.h"

namespace {

namespace fs = std::filesystem;

// Files of the stock image the tests lean on.
constexpr const char* kSmmCoreGuid = "E94F54CD-81EB-47ED-AEC3-856F5DC157A9";
// The one stock file that may change: the test below requires this GUID of each stock file on the
// path to the insertion.
constexpr const char* kCompressedFileGuid = "9E21FD93-9C72-4C15-8C4B-E77F1DB2D792";
// Neither this GUID nor the next may occur in the stock image, because inserting a GUID already
// present is refused.
constexpr const char* kNewFileGuid = "5F3C2B1A-0D9E-4C8B-A7F6-E5D4C3B2A190";
constexpr const char* kSecondFileGuid = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
// The LZMA header's uncompressed-size field in the stock image: the
// compressed file's header (0x18), the GUID-defined section's header (0x18),
// then the properties byte and the dictionary size.
constexpr size_t kStockLzmaSizeField = 0x78 + 0x18 + 0x18 + 5;

// A file that cannot be opened reads as no bytes, without an error.
pi::Bytes ReadFile(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return pi::Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

std::string WriteFile(const std::string& Name, const pi::Bytes& Data) {
  const std::string Path = clitest::ScratchPath(Name);
  fs::create_directories(fs::path(Path).parent_path());
  // The temporary stream is destroyed at the end of this statement, so the data is flushed and the
  // file closed before a program is started on the path.
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  return Path;
}

// A firmware file of one section (raw unless said), sound in every field, as
// a volume of erase polarity 1 stores it.
pi::Bytes MakeFfsFile(const char* Name, uint8_t Type, uint8_t Attributes, const pi::Bytes& Body,
                      uint8_t SectionType = pi::EFI_SECTION_RAW) {
  pi::Bytes Section(pi::SECTION_HEADER_SIZE);
  // The section's size counts its own 4-byte header: a body of 3 bytes gives 7.
  pi::Write24(Section.data() + pi::SECTION_SIZE,
              static_cast<uint32_t>(pi::SECTION_HEADER_SIZE + Body.size()));
  Section[pi::SECTION_TYPE] = SectionType;
  Section.insert(Section.end(), Body.begin(), Body.end());
  pi::Bytes File(pi::FFS_HEADER_SIZE);
  pi::Guid::Parse(Name)->Write(File.data() + pi::FFS_NAME);
  File[pi::FFS_TYPE] = Type;
  File[pi::FFS_ATTRIBUTES] = Attributes;
  // File holds only its 24-byte header at this point, so the section is added by hand: 24 + 7 = 31
  // (0x1F) for a body of 3 bytes.
  pi::Write24(File.data() + pi::FFS_SIZE, static_cast<uint32_t>(File.size() + Section.size()));
  File[pi::FFS_STATE] = pi::StoredFileState(pi::FILE_STATE_VALID, true);
  // Only a file with the checksum attribute carries a sum over its data; without it the field
  // holds a fixed value, and a changed body would go unnoticed.
  File[pi::FFS_FILE_CHECKSUM] = (Attributes & pi::FFS_ATTRIB_CHECKSUM)
                                    ? pi::FfsDataChecksum(Section)
                                    : pi::FFS_FIXED_CHECKSUM;
  // Comes after the name, type, attributes and size are set, since the sum covers them; a later
  // change to one of these would make it invalid.
  File[pi::FFS_HEADER_CHECKSUM] = pi::FfsHeaderChecksum(File);
  File.insert(File.end(), Section.begin(), Section.end());
  return File;
}

// The fixed seed gives the same bytes on every run. Such data hardly compresses, which the case of
// the overfull main volume depends on.
pi::Bytes RandomBytes(size_t Size) {
  std::mt19937 Generator(16);
  pi::Bytes Data(Size);
  for (uint8_t& Byte : Data) Byte = static_cast<uint8_t>(Generator());
  return Data;
}

clitest::ProgramRun Insert(const std::string& Image, const std::string& File,
                           const std::string& Output) {
  return clitest::RunProgram({FWINSERT_EXECUTABLE, Image, File, "-o", Output});
}

// UEFIExtract's dump of every item of Image, in Image's folder; its printed
// messages are returned.
std::string Extract(const std::string& Image) {
  clitest::ProgramRun Run = clitest::RunProgram({UEFIEXTRACT_EXECUTABLE, Image, "all"});
  EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
  return Run.Out + Run.Err;
}

std::string Text(const fs::path& Path) {
  std::ifstream In(Path);
  std::stringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

// The result points into Tree.Nodes, so it is valid only as long as that tree; null means no file
// has the GUID. Name must be a well-formed GUID, as the parse result is dereferenced unchecked.
const fwinsert::Node* FindFile(const fwinsert::FirmwareTree& Tree, const char* Name) {
  for (const fwinsert::Node& N : Tree.Nodes)
    if (N.Kind == fwinsert::Node::KindOf::File && N.Name == *pi::Guid::Parse(Name)) return &N;
  return nullptr;
}

// After a refusal std::get throws, so no test goes on without a tree; the refusal's text is
// recorded first.
fwinsert::FirmwareTree Parse(const std::string& Image) {
  auto Parsed = fwinsert::ParseFirmwareImage(ReadFile(Image));
  if (auto* Refusal = std::get_if<std::string>(&Parsed)) ADD_FAILURE() << *Refusal;
  return std::move(std::get<fwinsert::FirmwareTree>(Parsed));
}

// Inserts two files one after the other, then judges the result by two independent readers: the
// project's parser for the placement, UEFIExtract for checksums and contents. The stock image goes
// through the same readers as the baseline.
TEST(FwInsert, TheNewImageReadsBackWithEveryChecksumValidAndEveryOtherFileUnchanged) {
  const std::string Stock = WriteFile("sound/stock/ovmf.fd", ReadFile(OVMF_CODE_IMAGE));
  const fwinsert::FirmwareTree StockTree = Parse(Stock);
  const fwinsert::Node* SmmCore = FindFile(StockTree, kSmmCoreGuid);
  ASSERT_NE(SmmCore, nullptr);
  // Parent is an index into Nodes, here that of the volume holding the SMM core.
  const size_t FreeSpace = StockTree.Nodes[SmmCore->Parent].FreeSpace;

  // Two files: the first ends where the second, whose data must be 16-byte
  // aligned, needs a pad file in front of it.
  constexpr uint8_t kAlign16 = 1 << 3;
  constexpr size_t kRawFileOverhead = pi::FFS_HEADER_SIZE + pi::SECTION_HEADER_SIZE;
  // Makes the first file end on a 16-byte boundary, given free space that is a multiple of 8. With
  // FreeSpace % 16 == 8 the file starts at 8 modulo 16; (8 + 28) % 16 is 4, so the body is 28
  // bytes, the file 56, and 8 + 56 = 64. The second file's 24-byte header would then put its data
  // at 8 modulo 16, hence the pad file. The last + 16 keeps the body between 17 and 32 bytes.
  const size_t FirstBody = 16 - (FreeSpace + kRawFileOverhead) % 16 + 16;
  const pi::Bytes First =
      MakeFfsFile(kNewFileGuid, pi::EFI_FV_FILETYPE_SMM, 0, RandomBytes(FirstBody));
  const pi::Bytes Second = MakeFfsFile(kSecondFileGuid, pi::EFI_FV_FILETYPE_SMM,
                                       kAlign16 | pi::FFS_ATTRIB_CHECKSUM, RandomBytes(3000));
  const std::string FirstPath = WriteFile("sound/first.ffs", First);
  const std::string SecondPath = WriteFile("sound/second.ffs", Second);
  const std::string Between = clitest::ScratchPath("sound/between.fd");
  const std::string Output = clitest::ScratchPath("sound/new/ovmf.fd");
  fs::create_directories(fs::path(Output).parent_path());

  clitest::ProgramRun Run = Insert(Stock, FirstPath, Between);
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  // Works on the first insertion's output, so an image fwinsert wrote must also be one it accepts.
  Run = Insert(Between, SecondPath, Output);
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  // The files go into free space inside the volumes; the image itself must not grow.
  EXPECT_EQ(fs::file_size(Output), fs::file_size(Stock));

  // Our own reading: both in the SMM core's volume, the second's data 16-byte
  // aligned from the volume's start behind a pad file.
  const fwinsert::FirmwareTree Tree = Parse(Output);
  const fwinsert::Node* Placed = FindFile(Tree, kSecondFileGuid);
  ASSERT_NE(Placed, nullptr);
  ASSERT_NE(FindFile(Tree, kNewFileGuid), nullptr);
  const fwinsert::Node& Volume = Tree.Nodes[Placed->Parent];
  EXPECT_EQ((Placed->Offset - Volume.Offset + Placed->HeaderSize) % 16, 0u);
  // Children holds node indices, so the pointer is turned into one by subtracting the start of
  // Nodes.
  auto At = std::find(Volume.Children.begin(), Volume.Children.end(), Placed - Tree.Nodes.data());
  // At least the SMM core, the first new file and the pad file come before it; this also keeps At
  // - 1 and At - 2 inside the list.
  ASSERT_GE(At - Volume.Children.begin(), 3);
  EXPECT_EQ(Tree.Nodes[*(At - 1)].FileType, pi::EFI_FV_FILETYPE_FFS_PAD);
  EXPECT_EQ(Tree.Nodes[*(At - 2)].Name, *pi::Guid::Parse(kNewFileGuid));
  EXPECT_EQ(FindFile(Tree, kSmmCoreGuid)->Parent, Placed->Parent);

  // UEFIExtract's reading: nothing to complain about, every checksum valid,
  // the file there with our bytes.
  const std::string StockMessages = Extract(Stock);
  // The stock image's own messages are the measure, not silence. The two Extract calls also create
  // the .dump folders walked below, so they have to come first.
  EXPECT_EQ(Extract(Output), StockMessages);
  const fs::path StockDump = Stock + ".dump";
  const fs::path NewDump = Output + ".dump";
  fs::path NewFile;
  for (const auto& Entry : fs::recursive_directory_iterator(NewDump)) {
    if (Entry.path().filename() != "info.txt") continue;
    const std::string Info = Text(Entry.path());
    EXPECT_EQ(Info.find("invalid"), std::string::npos) << Entry.path() << ":\n" << Info;
    // Each dumped item has a folder with its own info.txt; the folder whose text names the second
    // GUID is the inserted file's.
    if (Info.find("File GUID: " + std::string(kSecondFileGuid)) != std::string::npos)
      NewFile = Entry.path().parent_path();
  }
  ASSERT_FALSE(NewFile.empty()) << "UEFIExtract did not find the file";
  const std::string NewInfo = Text(NewFile / "info.txt");
  EXPECT_NE(NewInfo.find("Subtype: SMM module"), std::string::npos) << NewInfo;
  EXPECT_TRUE(std::regex_search(NewInfo, std::regex("Header checksum: [0-9A-F]+h, valid")));
  EXPECT_TRUE(std::regex_search(NewInfo, std::regex("Data checksum: [0-9A-F]+h, valid")));
  // body.bin leaves out the file header, so the comparison starts at the section header.
  EXPECT_EQ(ReadFile(NewFile / "body.bin"),
            pi::Bytes(Second.begin() + pi::FFS_HEADER_SIZE, Second.end()));

  // Every file of the stock image outside the path down to the new one comes
  // out byte for byte; the files on that path are the ones that changed.
  const fs::path NewRelative = fs::relative(NewFile, NewDump);
  bool SmmCoreCompared = false;
  for (const auto& Entry : fs::recursive_directory_iterator(StockDump)) {
    if (Entry.path().filename() != "info.txt") continue;
    const std::string Info = Text(Entry.path());
    // A prefix test: only items of type File are compared, as the volumes and sections around the
    // new file change with it.
    if (Info.rfind("Type: File\n", 0) != 0) continue;
    const fs::path Relative = fs::relative(Entry.path().parent_path(), StockDump);
    // The added slash makes this a test for a parent folder: "2/1" is not taken for an ancestor of
    // "2/10/x".
    const bool OnThePath = NewRelative.string().rfind(Relative.string() + "/", 0) == 0;
    const pi::Bytes Before = ReadFile(StockDump / Relative / "header.bin");
    const pi::Bytes BodyBefore = ReadFile(StockDump / Relative / "body.bin");
    // The same relative path is expected in the new dump. If the folder were missing there, After
    // would be empty and differ from the stock header.
    const pi::Bytes After = ReadFile(NewDump / Relative / "header.bin");
    const pi::Bytes BodyAfter = ReadFile(NewDump / Relative / "body.bin");
    if (OnThePath) {
      // The compressed file is the only file allowed on the path, and its body must really differ,
      // since the new files sit inside it.
      EXPECT_NE(Info.find(kCompressedFileGuid), std::string::npos) << Relative;
      EXPECT_NE(BodyBefore, BodyAfter) << Relative;
      continue;
    }
    EXPECT_EQ(Before, After) << Relative;
    EXPECT_EQ(BodyBefore, BodyAfter) << Relative;
    SmmCoreCompared |= Info.find(kSmmCoreGuid) != std::string::npos;
  }
  // Guards against a loop that compared too little: the SMM core lies in the compressed volume, so
  // finding it proves the walk got that far down.
  EXPECT_TRUE(SmmCoreCompared);

  // The GUID is now taken: a second insertion is refused.
  clitest::ProgramRun Again = Insert(Output, FirstPath, clitest::ScratchPath("sound/again.fd"));
  EXPECT_EQ(Again.ExitCode, 2);
  EXPECT_NE(Again.Err.find("already holds a file " + std::string(kNewFileGuid)), std::string::npos)
      << Again.Err;
}

// Image and File are functions rather than bytes, so the images are read and built when a case
// runs, not while the static table is initialized.
struct RefusalCase {
  const char* Name;
  pi::Bytes (*Image)();
  pi::Bytes (*File)();
  bool AboutFile;      // the line names the file, else the image
  const char* Phrase;  // what the line says
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const RefusalCase& Case, std::ostream* Out) { *Out << Case.Name; }

pi::Bytes StockImage() { return ReadFile(OVMF_CODE_IMAGE); }
pi::Bytes SmallFile() { return MakeFfsFile(kNewFileGuid, pi::EFI_FV_FILETYPE_SMM, 0, {1, 2, 3}); }

// Volumes in volumes, each the volume-image section of a file of the next.
pi::Bytes NestedVolumes(int Levels) {
  pi::Bytes Volume = firmwarefile::BuildVolume(SmallFile());
  // Starts at 1 because the innermost volume already counts: 18 levels are 17 wrappings around it,
  // beyond the limit of 16.
  for (int Level = 1; Level < Levels; ++Level) {
    Volume = firmwarefile::BuildVolume(MakeFfsFile(kSecondFileGuid,
                                                   pi::EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, 0,
                                                   Volume, pi::EFI_SECTION_FIRMWARE_VOLUME_IMAGE));
  }
  return Volume;
}

const RefusalCase kRefusals[] = {
    {"NotAnImage", [] { return pi::Bytes(0x10000, 0x5A); }, SmallFile, false,
     "cannot parse it: no firmware volume in it"},
    {"CompressedSizeWrong",
     [] {
       pi::Bytes Image = StockImage();
       // Flips one bit in the lowest byte of the little-endian size, so the size is off by 16
       // while the compressed data stays as it was.
       Image[kStockLzmaSizeField] ^= 0x10;
       return Image;
     },
     SmallFile, false, "cannot parse it: volume 48DB5E17-707C-472D-91CD-1613E7EF51B0, file "},
    // Each level costs the parser stack: a crafted image must not exhaust it.
    {"NestedTooDeep", [] { return NestedVolumes(18); }, SmallFile, false,
     "nested more than 16 levels deep"},
    {"GuidPresent", StockImage,
     [] { return MakeFfsFile(kSmmCoreGuid, pi::EFI_FV_FILETYPE_SMM, 0, {1}); }, false,
     "already holds a file E94F54CD-81EB-47ED-AEC3-856F5DC157A9"},
    {"LargerThanTheDriversVolume", StockImage,
     [] { return MakeFfsFile(kNewFileGuid, pi::EFI_FV_FILETYPE_SMM, 0, pi::Bytes(8 << 20, 0)); },
     false, "too little free space in volume 48DB5E17"},
    // It fits the drivers' volume, but once compressed not the main one.
    {"LargerThanTheMainVolumeOnceCompressed", StockImage,
     [] { return MakeFfsFile(kNewFileGuid, pi::EFI_FV_FILETYPE_SMM, 0, RandomBytes(2 << 20)); },
     false,
     "too little free space in volume 48DB5E17-707C-472D-91CD-1613E7EF51B0: volume "
     "48DB5E17-707C-472D-91CD-1613E7EF51B0, file 9E21FD93"},
    {"AlignedBeyondTheVolume", StockImage,
     [] { return MakeFfsFile(kNewFileGuid, pi::EFI_FV_FILETYPE_SMM, 5 << 3, {1}); }, false,
     "the file asks for its data aligned to 0x1000 bytes, the volume is aligned to 0x10"},
    {"FileHeaderChecksum", StockImage,
     [] {
       pi::Bytes File = SmallFile();
       // Damages the checksum itself; every other field stays sound, so no other check can be the
       // one that refuses.
       File[pi::FFS_HEADER_CHECKSUM] ^= 1;
       return File;
     },
     true, "header checksum invalid"},
    {"FileDataChecksum", StockImage,
     [] {
       // The checksum attribute is needed here, as only then does the header hold a sum the
       // flipped body byte can contradict.
       pi::Bytes File =
           MakeFfsFile(kNewFileGuid, pi::EFI_FV_FILETYPE_SMM, pi::FFS_ATTRIB_CHECKSUM, {1, 2, 3});
       File.back() ^= 1;
       return File;
     },
     true, "data checksum invalid"},
    {"FileTruncated", StockImage,
     [] {
       pi::Bytes File = SmallFile();
       // The header still says 24 + 4 + 3 = 31 bytes (0x1F), while 30 (0x1E) are left.
       File.pop_back();
       return File;
     },
     true, "its header gives the size 0x1F, the file has 0x1E bytes"},
};

class FwInsertRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FwInsertRefusal, OneLineAndTheOutputUntouched) {
  const RefusalCase& Case = GetParam();
  // A folder for each case keeps the cases apart and makes the count of entries at the end
  // meaningful.
  const std::string Folder = std::string("refused/") + Case.Name + "/";
  const std::string Image = WriteFile(Folder + "image.fd", Case.Image());
  const std::string File = WriteFile(Folder + "file.ffs", Case.File());
  const pi::Bytes Earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  // The output exists beforehand with known contents, so a refusal that truncated or replaced it
  // would show.
  const std::string Output = WriteFile(Folder + "out.fd", Earlier);

  clitest::ProgramRun Run = Insert(Image, File, Output);
  EXPECT_EQ(Run.ExitCode, 2);
  const std::string Start = "fwinsert: " + (Case.AboutFile ? File : Image) + ": ";
  // rfind with position 0 matches only at the start, so the line must open with the program's name
  // and the path of the input at fault.
  EXPECT_EQ(Run.Err.rfind(Start, 0), 0u) << Run.Err;
  EXPECT_NE(Run.Err.find(Case.Phrase), std::string::npos) << Run.Err;
  EXPECT_EQ(std::count(Run.Err.begin(), Run.Err.end(), '\n'), 1) << Run.Err;
  EXPECT_EQ(ReadFile(Output), Earlier);
  // The three are image.fd, file.ffs and out.fd.
  size_t Entries = std::distance(fs::directory_iterator(fs::path(Output).parent_path()), {});
  EXPECT_EQ(Entries, 3u) << "a temporary file was left behind";
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, FwInsertRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// With neither a file nor -o given, the message has no input to blame, so only the program's
// prefix, the single line and exit code 2 are checked.
TEST(FwInsert, RefusesAMissingArgument) {
  clitest::ProgramRun Run = clitest::RunProgram({FWINSERT_EXECUTABLE, OVMF_CODE_IMAGE});
  EXPECT_EQ(Run.ExitCode, 2);
  EXPECT_EQ(Run.Err.rfind("fwinsert: ", 0), 0u) << Run.Err;
  EXPECT_EQ(std::count(Run.Err.begin(), Run.Err.end(), '\n'), 1) << Run.Err;
}

}  // namespace

namespace {

// The image the edits start from: the stock image with two new SMM files,
// the second after the first, both in the SMM core's volume.
struct EditBase {
  std::string Image;
  std::string Messages;  // UEFIExtract's on it
  fs::path Dump;
};

const EditBase& Base() {
  static const EditBase Made = [] {
    const std::string Stock = WriteFile("edit/stock.fd", ReadFile(OVMF_CODE_IMAGE));
    const std::string First = WriteFile(
        "edit/first.ffs", MakeFfsFile(kNewFileGuid, pi::EFI_FV_FILETYPE_SMM, 0, RandomBytes(100)));
    const std::string Second =
        WriteFile("edit/second.ffs",
                  MakeFfsFile(kSecondFileGuid, pi::EFI_FV_FILETYPE_SMM, 0, RandomBytes(200)));
    const std::string Between = clitest::ScratchPath("edit/between.fd");
    const std::string Image = clitest::ScratchPath("edit/base.fd");
    EXPECT_EQ(Insert(Stock, First, Between).ExitCode, 0);
    EXPECT_EQ(Insert(Between, Second, Image).ExitCode, 0);
    return EditBase{Image, Extract(Image), Image + ".dump"};
  }();
  return Made;
}

// The dump folders of UEFIExtract's files of that GUID.
std::vector<fs::path> DumpedFiles(const fs::path& Dump, const char* Guid) {
  std::vector<fs::path> Found;
  for (const auto& Entry : fs::recursive_directory_iterator(Dump))
    if (Entry.path().filename() == "info.txt" &&
        Text(Entry.path()).find("File GUID: " + std::string(Guid) + "\n") != std::string::npos)
      Found.push_back(Entry.path().parent_path());
  return Found;
}

// The free space UEFIExtract finds in the volume dumped at Volume.
uint64_t DumpedFreeSpace(const fs::path& Volume) {
  for (const auto& Entry : fs::directory_iterator(Volume)) {
    const std::string Name = Entry.path().filename().string();
    if (Name.size() > 18 && Name.substr(Name.size() - 18) == " Volume free space") {
      std::smatch Size;
      const std::string Info = Text(Entry.path() / "info.txt");
      if (std::regex_search(Info, Size, std::regex("Full size: ([0-9A-F]+)h")))
        return std::stoull(Size[1], nullptr, 16);
    }
  }
  return 0;
}

struct EditCase {
  const char* Name;
  std::vector<std::string> Arguments;  // after the image; FILE is written from Body
  const char* Guid;
  pi::Bytes (*Body)();  // the new file, or none for a removal
  const char* Says;     // a line of the dry run's report
};

void PrintTo(const EditCase& Case, std::ostream* Out) { *Out << Case.Name; }

pi::Bytes Smm(const char* Guid, size_t Size) {
  return MakeFfsFile(Guid, pi::EFI_FV_FILETYPE_SMM, 0, RandomBytes(Size));
}

const EditCase kEdits[] = {
    {"ReplaceTheLastFileWithALargerOne",
     {"--replace"},
     kSecondFileGuid,
     [] { return Smm(kSecondFileGuid, 5000); },
     "removed, its 0xE4 bytes free space again"},
    {"ReplaceAFileOthersFollowWithALargerOne",
     {"--replace"},
     kNewFileGuid,
     [] { return Smm(kNewFileGuid, 3000); },
     "removed, left as a pad file of 0x80 bytes"},
    {"ReplaceAFileOthersFollowWithOneOfItsSize",
     {"--replace"},
     kNewFileGuid,
     [] {
       pi::Bytes Body = RandomBytes(100);
       std::reverse(Body.begin(), Body.end());
       return MakeFfsFile(kNewFileGuid, pi::EFI_FV_FILETYPE_SMM, 0, Body);
     },
     "replaced where it lay, 0x80 bytes"},
    {"RemoveTheLastFile",
     {"--remove", kSecondFileGuid},
     kSecondFileGuid,
     nullptr,
     "removed, its 0xE4 bytes free space again"},
    {"RemoveAFileOthersFollow",
     {"--remove", kNewFileGuid},
     kNewFileGuid,
     nullptr,
     "removed, left as a pad file of 0x80 bytes"},
    {"RemoveAStockFileOthersFollow",
     {"--remove", kSmmCoreGuid},
     kSmmCoreGuid,
     nullptr,
     "removed, left as a pad file of "},
};

class FwInsertEdit : public ::testing::TestWithParam<EditCase> {};

// The dry run reports what the real run then does, and UEFIExtract reads the
// result: every checksum valid, nothing more to complain about than in the
// image edited, the file there once with its new bytes or not at all, and
// the volume's free space what the dry run said.
TEST_P(FwInsertEdit, TheDryRunSaysWhatTheRunDoesAndUefiExtractReadsIt) {
  const EditCase& Case = GetParam();
  const EditBase& From = Base();
  const std::string Folder = std::string("edit/") + Case.Name + "/";
  std::vector<std::string> Command{FWINSERT_EXECUTABLE, From.Image};
  if (Case.Body) Command.push_back(WriteFile(Folder + "new.ffs", Case.Body()));
  Command.insert(Command.end(), Case.Arguments.begin(), Case.Arguments.end());
  const std::string Output = clitest::ScratchPath(Folder + "out.fd");
  fs::create_directories(fs::path(Output).parent_path());
  fs::remove(Output);
  Command.insert(Command.end(), {"-o", Output});

  std::vector<std::string> DryRun = Command;
  DryRun.push_back("--dry-run");
  const clitest::ProgramRun Dry = clitest::RunProgram(DryRun);
  ASSERT_EQ(Dry.ExitCode, 0) << Dry.Err;
  EXPECT_FALSE(fs::exists(Output)) << "the dry run wrote the image";
  const std::vector<std::string> Report = clitest::Lines(Dry.Out);
  ASSERT_GE(Report.size(), 3u) << Dry.Out;
  EXPECT_NE(Dry.Out.find(Case.Says), std::string::npos) << Dry.Out;
  const std::string Prefix = "fwinsert: --dry-run: ", Suffix = "; nothing written";
  ASSERT_EQ(Report[0].rfind(Prefix, 0), 0u) << Report[0];
  ASSERT_GT(Report[0].size(), Prefix.size() + Suffix.size());
  const std::string What =
      Report[0].substr(Prefix.size(), Report[0].size() - Prefix.size() - Suffix.size());
  std::smatch FreeAfter;
  ASSERT_TRUE(std::regex_search(What, FreeAfter, std::regex("-> 0x([0-9a-f]+) bytes\\)$"))) << What;

  const clitest::ProgramRun Run = clitest::RunProgram(Command);
  ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
  EXPECT_EQ(Run.Out, "fwinsert: " + What + ", written to " + Output + "\n");
  EXPECT_EQ(fs::file_size(Output), fs::file_size(From.Image));

  EXPECT_EQ(Extract(Output), From.Messages);
  const fs::path Dump = Output + ".dump";
  for (const auto& Entry : fs::recursive_directory_iterator(Dump))
    if (Entry.path().filename() == "info.txt")
      EXPECT_EQ(Text(Entry.path()).find("invalid"), std::string::npos) << Entry.path();
  const std::vector<fs::path> Before = DumpedFiles(From.Dump, Case.Guid);
  const std::vector<fs::path> After = DumpedFiles(Dump, Case.Guid);
  ASSERT_EQ(Before.size(), 1u);
  ASSERT_EQ(After.size(), Case.Body ? 1u : 0u);
  if (Case.Body) {
    const pi::Bytes New = Case.Body();
    EXPECT_EQ(ReadFile(After[0] / "body.bin"),
              pi::Bytes(New.begin() + pi::FFS_HEADER_SIZE, New.end()));
  }
  const fs::path Volume = Dump / fs::relative(Before[0].parent_path(), From.Dump);
  EXPECT_EQ(DumpedFreeSpace(Volume), std::stoull(FreeAfter[1], nullptr, 16)) << Volume;
}

INSTANTIATE_TEST_SUITE_P(Cases, FwInsertEdit, ::testing::ValuesIn(kEdits),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(FwInsert, RefusesAnEditItCannotMakeInOneLineAndWritesNothing) {
  const EditBase& From = Base();
  const std::string File = WriteFile("edit-refused/new.ffs", Smm(kSecondFileGuid, 10));
  const std::string Absent = WriteFile("edit-refused/absent.ffs", SmallFile());
  const std::string Output = clitest::ScratchPath("edit-refused/out.fd");
  const std::string Stock = OVMF_CODE_IMAGE;
  const struct {
    std::vector<std::string> Arguments;
    std::string Says;
  } Rows[] = {
      {{Stock, Absent, "--replace", "-o", Output}, Stock + ": holds no file " + kNewFileGuid},
      {{Stock, "--remove", kNewFileGuid, "-o", Output}, Stock + ": holds no file " + kNewFileGuid},
      {{From.Image, "--remove", "not-a-guid", "-o", Output}, "--remove not-a-guid: not a GUID"},
      {{From.Image, File, "--remove", kNewFileGuid, "-o", Output}, "--remove takes no FILE"},
      {{From.Image, File, "--replace", "--remove", kNewFileGuid, "-o", Output}, "excludes"},
      {{From.Image, File, "--replace"}, "--output is required, unless --dry-run"},
      {{From.Image, "-o", Output}, "FILE is required, unless --remove names a GUID"},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Says);
    std::vector<std::string> Command{FWINSERT_EXECUTABLE};
    Command.insert(Command.end(), Row.Arguments.begin(), Row.Arguments.end());
    const clitest::ProgramRun Run = clitest::RunProgram(Command);
    EXPECT_EQ(Run.ExitCode, 2);
    EXPECT_EQ(clitest::Lines(Run.Err).size(), 1u) << Run.Err;
    EXPECT_NE(Run.Err.find(Row.Says), std::string::npos) << Run.Err;
    EXPECT_FALSE(fs::exists(Output));
  }
}

}  // namespace
