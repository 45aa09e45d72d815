// After start-up a handler may reach SMRAM (the image, its pool and stack, the
// SMRAM regions) and the chipset's windows, and nothing else: a load or store
// in the pages granted at start-up (the 10 MiB NVS buffer, which the operating
// system can write) is a violation naming the physical address, on both
// engines. Start-up itself fills the buffer unhindered.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <variant>

#include "platform/HardwareAccess.h"
#include "sim/DriverFaults.h"
#include "sim/PhysicalMemory.h"
#include "sim/emulated/EmulatedEngine.h"
#include "tests/board_fixture.h"

namespace smmtest {
namespace {

using smmsim::MemoryAccess;
using smmsim::MemoryRegion;

// A board whose HOB list describes an SMRAM region: start-up is granted the
// NVS buffer and leaves its address in the mailbox.
Scenario WithNvsBuffer() {
  Scenario Description = DefaultScenario();
  Description.firmware.hobs = {SmramHob(1)};
  return Description;
}

const MemoryRegion& FirstGrant(Board& Machine) {
  for (const MemoryRegion& Region : Machine.Memory().Regions()) {
    if (Region.kind == MemoryRegion::Kind::Granted) return Region;
  }
  ADD_FAILURE() << "start-up granted no pages";
  return Machine.Memory().Regions().front();
}

// Where the driver's code reaches a physical address of the grant: the host
// mapping on the native engine, the address itself in the emulator.
uint64_t DriverAddress(const MemoryRegion& Grant, uint64_t Offset, bool Emulated) {
  return Emulated ? Grant.address + Offset : reinterpret_cast<uintptr_t>(Grant.host) + Offset;
}

// --- Through the board: a handler registered like the driver's ---------------------

constexpr uint64_t LOAD_OFFSET = 0x10;
constexpr uint64_t STORE_OFFSET = 0x9FFFFC;  // the buffer's last word

uint64_t GrantAddress = 0;  // the physical address of the NVS buffer, for the handlers below

EFI_STATUS EFIAPI LoadsFromTheGrant(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  return *static_cast<volatile UINT32*>(PhysicalAddressToPointer(GrantAddress + LOAD_OFFSET));
}

EFI_STATUS EFIAPI StoresToTheGrant(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  *static_cast<volatile UINT32*>(PhysicalAddressToPointer(GrantAddress + STORE_OFFSET)) = 0;
  return EFI_SUCCESS;
}

struct BoardCase {
  const char* name;
  EFI_SMM_HANDLER_ENTRY_POINT2 handler;
  MemoryAccess access;
  uint64_t offset;
};

void PrintTo(const BoardCase& Case, std::ostream* Out) { *Out << Case.name; }

class GrantTouchedByAHandler : public testing::TestWithParam<BoardCase> {};

TEST_P(GrantTouchedByAHandler, IsAViolationNamingTheAddressAndTheBoardGoesOn) {
  const BoardCase& Case = GetParam();
  Board Machine(WithNvsBuffer());
  Machine.Boot();
  EXPECT_FALSE(Machine.ViolationRecorded()) << "start-up zeroes the buffer it was granted";
  GrantAddress = FirstGrant(Machine).address;
  EFI_SMM_SW_REGISTER_CONTEXT Context{0x42};
  ASSERT_NE(RegisterSwSmiHandler(Machine, Case.handler, Context), nullptr);

  EXPECT_EQ(Machine.Raise(SwSmi(0x42)), std::nullopt);
  EXPECT_EQ(Machine.Raise(SwSmi(0xA0)), EFI_SUCCESS);

  const Trace Found = Violations(EventRecords(TraceOf(Machine), 1));
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0]["what"], smmsim::OutsideSmramFault(Case.access, GrantAddress + Case.offset));
  EXPECT_TRUE(Violations(EventRecords(TraceOf(Machine), 2)).empty());
  // Between handlers the board reads the buffer again: the state still shows it zeroed.
  const TraceRecord State = Machine.State();
  ASSERT_EQ(State["granted_pages"].size(), 1u);
  EXPECT_EQ(State["granted_pages"][0]["zeroed"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Native, GrantTouchedByAHandler,
    testing::Values(BoardCase{"Load", LoadsFromTheGrant, MemoryAccess::Load, LOAD_OFFSET},
                    BoardCase{"Store", StoresToTheGrant, MemoryAccess::Store, STORE_OFFSET}),
    [](const testing::TestParamInfo<BoardCase>& Info) { return Info.param.name; });

// --- On both engines: the driver's own handler, and handler code of the test's ------

// x86-64 code of a handler: with the dispatch handle's register (RCX) as the
// address and the context's (RDX) choosing, it loads (0) or stores (1) a
// dword there and returns EFI_SUCCESS. The same bytes run natively and in
// the emulator.
constexpr uint8_t TOUCHING_HANDLER[] = {
    0x48, 0x85, 0xD2,                    // test rdx, rdx
    0x74, 0x09,                          // jz load
    0xC7, 0x01, 0x00, 0x00, 0x00, 0x00,  // mov dword [rcx], 0
    0x31, 0xC0,                          // xor eax, eax
    0xC3,                                // ret
    0x8B, 0x01,                          // load: mov eax, [rcx]
    0x31, 0xC0,                          // xor eax, eax
    0xC3,                                // ret
};

// Where the code lies: an executable host page natively, the emulated
// engine's pool (its SMRAM) in the emulator.
uint64_t PlaceHandlerCode(Board& Machine, bool Emulated) {
  if (Emulated) {
    const uint64_t Address = Machine.GetEngine().Allocate(sizeof TOUCHING_HANDLER);
    Machine.GetEngine().Write(Address, TOUCHING_HANDLER, sizeof TOUCHING_HANDLER);
    return Address;
  }
  static void* const Page = [] {
    void* Mapped =
        mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::memcpy(Mapped, TOUCHING_HANDLER, sizeof TOUCHING_HANDLER);
    mprotect(Mapped, 0x1000, PROT_READ | PROT_EXEC);
    return Mapped;
  }();
  return reinterpret_cast<uintptr_t>(Page);
}

Board::EngineFactory FactoryFor(bool Emulated) {
  if (!Emulated) return {};
  auto Made = smmsim::emulated::EmulatedEngineFactory(smmsim::emulated::DefaultImagePath());
  if (auto* Error = std::get_if<std::string>(&Made)) {
    ADD_FAILURE() << *Error;
    return {};
  }
  return std::get<Board::EngineFactory>(std::move(Made));
}

struct EngineCase {
  const char* name;
  bool emulated;
};

void PrintTo(const EngineCase& Case, std::ostream* Out) { *Out << Case.name; }

class GrantAfterStartup : public testing::TestWithParam<EngineCase> {};

// A sleep context handed over in the granted pages: the driver's sleep
// handler reads its Type there, which is a load outside SMRAM.
TEST_P(GrantAfterStartup, TheDriversSleepHandlerReadingItsContextThereIsCaught) {
  const bool Emulated = GetParam().emulated;
  Board Machine(WithNvsBuffer(), FactoryFor(Emulated));
  Machine.Boot();
  const smmsim::Registration* S3 = nullptr;
  for (const smmsim::Registration& Entry : Machine.Firmware().Registrations()) {
    if (Entry.kind == smmsim::Registration::Kind::Sx && Entry.type == SxS3) S3 = &Entry;
  }
  ASSERT_NE(S3, nullptr);
  const MemoryRegion& Grant = FirstGrant(Machine);
  const EFI_SMM_SX_REGISTER_CONTEXT Context{SxS3, SxEntry};
  const uint64_t Placed = DriverAddress(Grant, 0, Emulated);
  Machine.GetEngine().Write(Placed, &Context, sizeof Context);

  const smmsim::DriverCall Result =
      Machine.GetEngine().CallHandler(S3->handler, S3->handle, Placed, 0, 0);
  EXPECT_FALSE(Result.status.has_value());
  EXPECT_EQ(Result.fault, smmsim::OutsideSmramFault(MemoryAccess::Load, Grant.address));
}

TEST_P(GrantAfterStartup, EveryLoadAndStoreByHandlerCodeIsCaughtAlike) {
  const bool Emulated = GetParam().emulated;
  Board Machine(WithNvsBuffer(), FactoryFor(Emulated));
  Machine.Boot();
  const MemoryRegion& Grant = FirstGrant(Machine);
  const uint64_t Code = PlaceHandlerCode(Machine, Emulated);
  for (const auto [Access, Offset] : {std::pair{MemoryAccess::Load, uint64_t{0}},
                                      std::pair{MemoryAccess::Store, uint64_t{0x1234}},
                                      std::pair{MemoryAccess::Load, Grant.size - 4}}) {
    const smmsim::DriverCall Result = Machine.GetEngine().CallHandler(
        Code, DriverAddress(Grant, Offset, Emulated), Access == MemoryAccess::Store, 0, 0);
    EXPECT_FALSE(Result.status.has_value());
    EXPECT_EQ(Result.fault, smmsim::OutsideSmramFault(Access, Grant.address + Offset));
  }
  // Handler code that stays in SMRAM runs: its own code as the address.
  const smmsim::DriverCall Clean = Machine.GetEngine().CallHandler(Code, Code, 0, 0, 0);
  EXPECT_EQ(Clean.status, EFI_SUCCESS) << Clean.fault;
}

INSTANTIATE_TEST_SUITE_P(Engines, GrantAfterStartup,
                         testing::Values(EngineCase{"Native", false}, EngineCase{"Emulated", true}),
                         [](const testing::TestParamInfo<EngineCase>& Info) {
                           return Info.param.name;
                         });

}  // namespace
}  // namespace smmtest
