#include "smmsim/input/Capture.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim/Trace.h"
#include "smmsim/input/EfivarFile.h"
#include "smmsim/input/LspciDump.h"
#include "smmsim/input/ScenarioFiles.h"
#include "smmsim/input/ScenarioReader.h"
#include "smmsim/printing/GuidNames.h"
#include "tools/output/OutputFile.h"

// Last: its header defines many short macros and type names.
extern "C" {
#include <pci/pci.h>
}

namespace smmsim {
namespace {

namespace fs = std::filesystem;

constexpr size_t CONFIG_SPACE_BYTES = 4096;
constexpr size_t CONVENTIONAL_BYTES = 256;
constexpr size_t HEADER_BYTES = 64;

std::vector<fs::path> SortedEntries(const fs::path& Folder) {
  std::vector<fs::path> Entries;
  std::error_code Error;
  for (fs::directory_iterator It(Folder, Error), End; !Error && It != End; It.increment(Error)) {
    Entries.push_back(It->path());
  }
  std::sort(Entries.begin(), Entries.end());
  return Entries;
}

struct PciCapture {
  std::string Text;  // the dump
  size_t Functions = 0;
  size_t Short = 0;        // read with fewer than 256 bytes (no privileges)
  size_t OtherDomain = 0;  // left out: the board has domain 0 only
  size_t Unreadable = 0;
};

// libpci's fault callback must not return ("write the message and quit"):
// it quits in smmsim's one line, before capture has written anything.
std::string LibpciDevices;  // the folder being read, for that line

// The GNU spelling: libpci's callback type carries it, which clang matches.
__attribute__((noreturn)) void LibpciError(char* Format, ...) {
  char Message[512];
  va_list Arguments;
  va_start(Arguments, Format);
  std::vsnprintf(Message, sizeof Message, Format, Arguments);
  va_end(Arguments);
  std::fflush(stdout);
  std::fprintf(stderr, "smmsim capture: %s: libpci cannot read it: %s\n", LibpciDevices.c_str(),
               Message);
  std::exit(2);
}

// A function whose configuration space cannot be opened or read is counted
// in the report instead.
void LibpciQuiet(char*, ...) {}

struct PciAccessDeleter {
  void operator()(pci_access* Access) const { pci_cleanup(Access); }
};

// A function's configuration space in the steps lspci reads it: the first
// 64 bytes, which a user without privileges may read too, then the rest of
// the 256, then the extended space, stopping at the first that libpci cannot
// read. Empty when even the first part cannot be read.
std::vector<uint8_t> ReadConfigSpace(pci_dev* Device) {
  std::vector<uint8_t> Bytes(CONFIG_SPACE_BYTES);
  size_t Have = 0;
  for (const size_t Upto : {HEADER_BYTES, CONVENTIONAL_BYTES, CONFIG_SPACE_BYTES}) {
    // Refused too when libpci read fewer bytes than asked (a user's 64).
    if (pci_read_block(Device, static_cast<int>(Have), Bytes.data() + Have,
                       static_cast<int>(Upto - Have)) == 0) {
      break;
    }
    Have = Upto;
  }
  Bytes.resize(Have);
  return Bytes;
}

// Every function under Devices (sysfs's bus/pci/devices) through libpci's
// sysfs access, the one lspci uses. A folder that is not there has no
// functions; one that libpci refuses ends smmsim in a line saying why.
//
// Reading `lspci -xxxx` dumps stays with ParseLspciDump: libpci's dump
// access reads them too, but gives no refusal naming the line at fault,
// which a scenario's dump gets there.
std::variant<PciCapture, std::string> CapturePci(const fs::path& Devices) {
  PciCapture Result;
  std::error_code Error;
  if (!fs::is_directory(Devices, Error)) return Result;
  const std::unique_ptr<pci_access, PciAccessDeleter> Access(pci_alloc());
  if (!Access) return "smmsim capture: " + Devices.string() + ": libpci cannot start";
  Access->method = PCI_ACCESS_SYS_BUS_PCI;
  Access->error = LibpciError;
  Access->warning = LibpciQuiet;
  Access->debug = LibpciQuiet;
  std::string Path = Devices.parent_path().string();
  if (pci_set_param(Access.get(), const_cast<char*>("sysfs.path"), Path.data()) != 0) {
    return "smmsim capture: " + Devices.string() + ": this libpci has no sysfs access";
  }
  LibpciDevices = Devices.string();
  pci_init(Access.get());
  pci_scan_bus(Access.get());
  std::vector<pci_dev*> Found;
  for (pci_dev* Device = Access->devices; Device != nullptr; Device = Device->next) {
    Found.push_back(Device);
  }
  const auto Key = [](const pci_dev* D) { return std::tuple(D->domain, D->bus, D->dev, D->func); };
  std::sort(Found.begin(), Found.end(),
            [&](const pci_dev* A, const pci_dev* B) { return Key(A) < Key(B); });
  for (pci_dev* Device : Found) {
    if (Device->domain != 0) {
      ++Result.OtherDomain;
      continue;
    }
    const std::vector<uint8_t> Bytes = ReadConfigSpace(Device);
    if (Bytes.empty()) {
      ++Result.Unreadable;
      continue;
    }
    if (Bytes.size() < CONVENTIONAL_BYTES) ++Result.Short;
    const PciFunction Address{Device->bus, Device->dev, Device->func};
    Result.Text += (Result.Functions == 0 ? "" : "\n") +
                   LspciFunctionText(Address, "captured from sysfs", Bytes);
    ++Result.Functions;
  }
  return Result;
}

struct VariableFile {
  std::string FileName;
  std::string Bytes;
};

struct EfivarCapture {
  std::vector<VariableFile> Files;
  std::vector<std::string> Found;  // the driver's variables copied, by name
  size_t Others = 0;               // variables the driver does not read, left out
  size_t Unreadable = 0;
};

// Only the variables the driver reads are copied: the others are of no use
// to a run and may hold what the machine's owner would not hand around.
EfivarCapture CaptureEfivars(const fs::path& Folder) {
  EfivarCapture Result;
  for (const fs::path& File : SortedEntries(Folder)) {
    const std::optional<EfivarName> Name = ParseEfivarFileName(File.filename().string());
    const std::optional<DriverVariable> Known =
        Name ? FindDriverVariable(Name->Name) : std::nullopt;
    if (!Known || GuidText(Known->Guid) != GuidText(Name->Guid)) {
      ++Result.Others;
      continue;
    }
    auto Bytes = ReadDataFile(File, EFIVAR_ATTRIBUTES_BYTES + VARIABLE_STORE_BYTES, "a variable");
    FileBytes* Read = std::get_if<FileBytes>(&Bytes);
    if (Read == nullptr || Read->Bytes.size() < EFIVAR_ATTRIBUTES_BYTES) {
      ++Result.Unreadable;
      continue;
    }
    Result.Files.push_back({File.filename().string(), std::move(Read->Bytes)});
    Result.Found.push_back(Name->Name);
  }
  return Result;
}

std::string Plural(size_t Count, const char* One, const char* Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

std::string Listed(const std::vector<std::string>& Names) {
  std::string Text;
  for (const std::string& Name : Names) Text += (Text.empty() ? "" : ", ") + Name;
  return Text.empty() ? "none" : Text;
}

// The report line of the driver's variables: those found and those not.
std::string VariablesLine(const std::vector<std::string>& Found, const std::string& Where) {
  std::vector<std::string> Missing;
  for (const std::string& Name : DriverVariableNames()) {
    if (std::find(Found.begin(), Found.end(), Name) == Found.end()) Missing.push_back(Name);
  }
  return "the driver's variables: found " + Listed(Found) + "; not found " + Listed(Missing) +
         (Missing.empty() ? "" : " (" + Where + "; a run gives each its default)");
}

std::span<const uint8_t> BytesOf(const std::string& Text) {
  return {reinterpret_cast<const uint8_t*>(Text.data()), Text.size()};
}

// The outputs of one capture, each written whole under a temporary name
// first; nothing takes its final name until all are written, and what was
// renamed into place is removed again when a later step fails, so that a
// failed capture leaves nothing behind and can be run again.
class CaptureOutputs {
 public:
  ~CaptureOutputs() {
    if (Done) return;
    std::error_code Ignored;
    for (const fs::path& Placed : Renamed) fs::remove_all(Placed, Ignored);
    if (!Staging.empty()) fs::remove_all(Staging, Ignored);
  }

  // A file to write; empty, or the line saying why it cannot be.
  std::string Add(const fs::path& Path, const std::string& Bytes) {
    Files.emplace_back(Path,
                       std::make_unique<outputfile::PendingFile>(Path.string(), BytesOf(Bytes)));
    const std::string& Error = Files.back().second->Error();
    return Error.empty() ? "" : "smmsim capture: " + Path.string() + ": " + Error;
  }

  // The folder Final, its files written into a fresh folder beside it that
  // takes its name at Commit().
  std::string AddFolder(const fs::path& Final, const std::vector<VariableFile>& Inside) {
    std::string Template = Final.string() + ".XXXXXX";
    if (mkdtemp(Template.data()) == nullptr) {
      return "smmsim capture: " + Final.string() + ": cannot write: " + std::strerror(errno);
    }
    Staging = Template;
    FolderFinal = Final;
    for (const VariableFile& File : Inside) {
      outputfile::PendingFile Written((Staging / File.FileName).string(), BytesOf(File.Bytes));
      const std::string Error = Written.Commit();
      if (!Error.empty())
        return "smmsim capture: " + (Final / File.FileName).string() + ": " + Error;
    }
    return "";
  }

  // Every output under its final name, the scenario last (it names the
  // others); empty, or the line of the first that failed.
  std::string Commit() {
    if (!Staging.empty()) {
      std::error_code Error;
      fs::rename(Staging, FolderFinal, Error);
      if (Error)
        return "smmsim capture: " + FolderFinal.string() + ": cannot write: " + Error.message();
      Staging.clear();
      Renamed.push_back(FolderFinal);
    }
    for (const auto& [Path, File] : Files) {
      const std::string Error = File->Commit();
      if (!Error.empty()) return "smmsim capture: " + Path.string() + ": " + Error;
      Renamed.push_back(Path);
    }
    Done = true;
    return "";
  }

 private:
  std::vector<std::pair<fs::path, std::unique_ptr<outputfile::PendingFile>>> Files;
  fs::path Staging, FolderFinal;
  std::vector<fs::path> Renamed;
  bool Done = false;
};

}  // namespace

std::variant<CaptureReport, std::string> CaptureMachine(const fs::path& Out,
                                                        const fs::path& Sysfs) {
  const fs::path Devices = Sysfs / "bus" / "pci" / "devices";
  const fs::path Efivars = Sysfs / "firmware" / "efi" / "efivars";
  std::error_code Error;
  const bool HaveEfivars = fs::is_directory(Efivars, Error);
  auto Scanned = CapturePci(Devices);
  if (const std::string* Refused = std::get_if<std::string>(&Scanned)) return *Refused;
  const PciCapture& Pci = std::get<PciCapture>(Scanned);
  if (Pci.Functions == 0 && !HaveEfivars) {
    return "smmsim capture: nothing to read on this machine: no readable " +
           (Devices / "*" / "config").string() + " of PCI domain 0 and no " + Efivars.string();
  }
  const EfivarCapture Variables = HaveEfivars ? CaptureEfivars(Efivars) : EfivarCapture{};

  fs::path Dump = Out;
  Dump.replace_extension(".lspci");
  fs::path Folder = Out;
  Folder.replace_extension(".efivars");
  for (const fs::path& Path : {Out, Dump, Folder}) {
    if (fs::exists(fs::symlink_status(Path, Error))) {
      return "smmsim capture: " + Path.string() + " exists; capture writes new files only";
    }
  }

  nlohmann::ordered_json Scenario = nlohmann::ordered_json::object();
  CaptureReport Report;
  CaptureOutputs Outputs;
  if (Pci.Functions != 0) {
    if (std::string Refused = Outputs.Add(Dump, Pci.Text); !Refused.empty()) return Refused;
    Scenario["platform"]["pci"]["lspci"] = Dump.filename().string();
    std::string Line =
        "wrote " + Dump.string() + ": " + Plural(Pci.Functions, "PCI function", "PCI functions");
    if (Pci.Short != 0) {
      Line += ", " + std::to_string(Pci.Short) +
              " of them with only the first bytes (run as root for the whole configuration space)";
    }
    Report.Lines.push_back(Line);
  }
  if (Pci.OtherDomain != 0) {
    Report.Lines.push_back("left out " + Plural(Pci.OtherDomain, "function", "functions") +
                           " of PCI domains other than 0000 (the board has one domain)");
  }
  if (Pci.Unreadable != 0) {
    Report.Lines.push_back("left out " + Plural(Pci.Unreadable, "function", "functions") +
                           " whose configuration space could not be read");
  }
  if (HaveEfivars) {
    if (std::string Refused = Outputs.AddFolder(Folder, Variables.Files); !Refused.empty()) {
      return Refused;
    }
    Scenario["firmware"]["variables_dir"] = Folder.filename().string();
    Report.Lines.push_back(
        "wrote " + Folder.string() + ": " +
        Plural(Variables.Files.size(), "variable", "variables") +
        " that the driver reads; left out " + Plural(Variables.Others, "other", "others") +
        (Variables.Unreadable != 0 ? " and " + std::to_string(Variables.Unreadable) +
                                         " that could not be read or are too large"
                                   : std::string()));
  }
  Report.Lines.push_back(VariablesLine(
      Variables.Found, HaveEfivars ? "not in " + Efivars.string() : "no " + Efivars.string()));
  Scenario["events"] = nlohmann::ordered_json::array();
  const std::string Text =
      "// A snapshot of a machine, written by smmsim capture: start-up only. Add events,\n"
      "// for instance { \"sleep\": 5 }, { \"sw_smi\": \"0xA0\" } or { \"power_button\": true "
      "}.\n" +
      Scenario.dump(2) + "\n";
  if (std::string Refused = Outputs.Add(Out, Text); !Refused.empty()) return Refused;
  if (std::string Refused = Outputs.Commit(); !Refused.empty()) return Refused;
  Report.Lines.push_back("wrote " + Out.string() + ": run it with smmsim " + Out.string());
  return Report;
}

}  // namespace smmsim
