#include "fuzz/FuzzCheck.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "chipset/ChipsetRegisters.h"
#include "sim/Board.h"
#include "sim/ChipsetModel.h"
#include "sim/Hex.h"
#include "sim/emulated/EmulatedEngine.h"

namespace smmfuzz {
namespace {

using smmsim::Board;
using smmsim::TraceRecord;

// The one violation a scenario can ask for: an S3 entry reads the I/O block
// register wherever the scenario's private-config register places it, and a
// scenario that decodes no device there has left its board incomplete. The
// port is found from the chipset model the run itself builds from the
// scenario, so that what the reader made of the private-config list, the PMC
// and the PCI dump is what counts here too.
std::optional<uint16_t> IoBlockRegisterPort(const smmsim::PlatformConfig& Platform) {
  smmsim::TraceLog Unused;
  const smmsim::ChipsetModel Chipset(Platform, Unused);
  const uint32_t PmBase = Chipset.PmBase();
  if (PmBase == 0) return std::nullopt;  // the S3 entry reads no PM-block port then
  const uint32_t Block = Chipset.PrivateConfigRead(
      (uint32_t{R_PCR_IO_BLOCK_BASE.PortId} << PCR_PORT_ID_SHIFT) | R_PCR_IO_BLOCK_BASE.Offset, 16);
  const uint32_t Port = PmBase + (Block & B_PCR_IO_BLOCK_BASE_OFFSET) + IO_BLOCK_REGISTER_OFFSET;
  if (Port >= IO_PORT_SPACE_SIZE) return std::nullopt;  // past the I/O space: not read
  return static_cast<uint16_t>(Port);
}

bool Provoked(const smmsim::Scenario& Description, const std::string& What) {
  const std::optional<uint16_t> Port = IoBlockRegisterPort(Description.platform);
  return Port &&
         What.find("I/O port " + smmsim::Hex(*Port) + ", which no device") != std::string::npos;
}

// A run's trace folded as it is made, so that a run of millions of records
// stays small.
struct Folded {
  size_t records = 0;
  size_t hash = 0;
  std::vector<std::string> violations;
  smmsim::RunResult result;
};

Folded Run(const smmsim::Scenario& Description, Board::EngineFactory Factory, bool Fold) {
  Folded Out;
  Board Machine(Description, std::move(Factory));
  // Without this the board would also store the records that the sink is there to reduce.
  Machine.SetTraceKeeping(false);
  Machine.SetTraceSink([&Out, Fold](const TraceRecord& Compact) {
    const nlohmann::ordered_json Record = smmsim::RecordJson(Compact);
    if (Record["kind"] == "violation") {
      Out.violations.push_back(Record["what"]);
    }
    if (Fold) {
      ++Out.records;
      // Multiplying the old hash before mixing in the next record makes the order of records
      // count. The values are compared only within one process, so std::hash need not be stable
      // between builds.
      Out.hash = Out.hash * 1000003u ^ std::hash<std::string>()(Record.dump());
    }
  });
  Machine.Run();
  Out.result = Machine.Result();
  return Out;
}

void CheckViolations(const smmsim::Scenario& Description, const Folded& Run, const char* Engine,
                     const std::string& Text) {
  for (const std::string& What : Run.violations) {
    if (!Provoked(Description, What)) {
      Crash(std::string("a violation on the ") + Engine + " engine: " + What, Text);
    }
  }
}

std::string ImagePath() {
  // Beside the fuzzer first: where a fuzzing service's build puts it.
  char Self[4096];
  // readlink writes no terminator, so the string is built from Length; on failure Length is -1 and
  // the default path is used.
  const ssize_t Length = readlink("/proc/self/exe", Self, sizeof Self - 1);
  if (Length > 0) {
    std::string Path(Self, static_cast<size_t>(Length));
    // Everything after the last slash is replaced: "/out/target" becomes
    // "/out/SmmPlatformDriver.efi".
    Path = Path.substr(0, Path.rfind('/') + 1) + "SmmPlatformDriver.efi";
    if (access(Path.c_str(), R_OK) == 0) {
      return Path;
    }
  }
  return smmsim::emulated::DefaultImagePath();
}

Board::EngineFactory EmulatedFactory() {
  // The path is worked out once per process, while the factory is made anew for each call because
  // Run moves it into the board.
  static const std::string Image = ImagePath();
  auto Made = smmsim::emulated::EmulatedEngineFactory(Image);
  if (auto* Error = std::get_if<std::string>(&Made)) {
    std::fprintf(stderr, "cannot load the firmware image: %s\n", Error->c_str());
    std::abort();
  }
  return std::get<Board::EngineFactory>(std::move(Made));
}

}  // namespace

void Crash(const std::string& Why, const std::string& ScenarioText) {
  std::fprintf(stderr, "\n==== smm fuzz: %s\n==== scenario:\n%s\n", Why.c_str(),
               ScenarioText.c_str());
  std::abort();
}

void RunNative(const smmsim::Scenario& Description, const std::string& Text) {
  // An empty factory selects the native engine; with no second run to compare against, folding is
  // left off.
  const Folded Native = Run(Description, {}, false);
  CheckViolations(Description, Native, "native", Text);
}

void RunBothEngines(const smmsim::Scenario& Description, const std::string& Text) {
  const Folded Native = Run(Description, {}, true);
  CheckViolations(Description, Native, "native", Text);
  const Folded Emulated = Run(Description, EmulatedFactory(), true);
  CheckViolations(Description, Emulated, "emulated", Text);
  if (Native.records != Emulated.records || Native.hash != Emulated.hash) {
    // Again, keeping every record, to name the first that differs.
    Board First(Description);
    First.Run();
    Board Second(Description, EmulatedFactory());
    Second.Run();
    const auto& A = First.Trace();
    const auto& B = Second.Trace();
    // Only the common length is compared; if all of that agrees, the traces differ in length and
    // the message after the loop applies.
    for (size_t Index = 0; Index < std::min(A.size(), B.size()); ++Index) {
      if (A[Index] != B[Index]) {
        Crash("the engines differ at trace record " + std::to_string(Index) +
                  ":\n  native:   " + smmsim::RecordJson(A[Index]).dump() +
                  "\n  emulated: " + smmsim::RecordJson(B[Index]).dump(),
              Text);
      }
    }
    Crash("the engines' traces differ in length: native " + std::to_string(A.size()) +
              " records, emulated " + std::to_string(B.size()),
          Text);
  }
  // Equal traces do not prove equal end states, so the states are compared separately.
  if (Native.result.state != Emulated.result.state) {
    Crash("the engines' final states differ:\n  native:   " + Native.result.state.dump() +
              "\n  emulated: " + Emulated.result.state.dump(),
          Text);
  }
}

}  // namespace smmfuzz
