// The board's firmware services with their published semantics, called
// through the tables and protocols the driver was handed at start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "startup/Startup.h"
#include "platform/HardwareAccess.h"
#include "platform/PiHob.h"
#include "sim/PhysicalMemory.h"
#include "tests/board_fixture.h"

namespace smmtest {
namespace {

// Boots a simulated board, then calls its firmware services through the pointers the driver stored
// at start-up, such as RuntimeServices, BootServices, Smst and HobList. Results are checked three
// ways: in the caller's own variables, in the trace record the call left, and in the state dump.
// Because start-up makes calls of its own, the tests look at the latest records for theirs. Those
// globals are set during Boot, so it has to run before a service is used. The handler tests also
// share one global record, which has to be reset before an event is raised.
constexpr EFI_GUID OtherGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xAA}};

// --- GetVariable -------------------------------------------------------------------

struct VariableCase {
  const char* name;
  const char16_t* variable;
  // OtherGuid differs from the variable's GUID in the last byte alone, 0xAA against 0xA9, so its
  // row catches a lookup that compares less than the whole GUID.
  const EFI_GUID* guid;
  UINTN size_in;
  EFI_STATUS status;
  // A buffer that is too small gets the needed size back: 7 in, 8 out. When the variable is not
  // found the size stays as passed.
  UINTN size_out;
  size_t copied;  // bytes of the 8-byte variable that reach the buffer
};

void PrintTo(const VariableCase& Case, std::ostream* Out) { *Out << Case.name; }

class GetVariable : public testing::TestWithParam<VariableCase> {};

TEST_P(GetVariable, HasThePublishedSemantics) {
  const VariableCase& Case = GetParam();
  Scenario Description = DefaultScenario();
  // Byte N of the variable holds N + 1, so the loop below can work out each copied byte from its
  // index.
  Description.firmware.variables.push_back(
      Variable("Setup", gServerSetupVariableGuid, {1, 2, 3, 4, 5, 6, 7, 8}));
  Board Machine(Description);
  Machine.Boot();

  uint8_t Buffer[16];
  // 0xEE does not occur in the variable, so a byte still holding it was not written. This covers
  // the bytes past the end too: with 16 offered, bytes 8 to 15 must keep it.
  std::memset(Buffer, 0xEE, sizeof Buffer);
  // The service uses this for both input and output, hence a copy: the row's size_in is needed
  // again for the trace check.
  UINTN Size = Case.size_in;
  EXPECT_EQ(RuntimeServices->GetVariable(Case.variable, Case.guid, nullptr, &Size, Buffer),
            Case.status);
  EXPECT_EQ(Size, Case.size_out);
  for (size_t Index = 0; Index < sizeof Buffer; ++Index) {
    const uint8_t Expected = Index < Case.copied ? static_cast<uint8_t>(Index + 1) : 0xEE;
    EXPECT_EQ(Buffer[Index], Expected) << "byte " << Index;
  }
  // Start-up reads variables as well, so the call made here is the last record, not the first.
  const TraceRecord Call = Calls(TraceOf(Machine), "GetVariable").back();
  EXPECT_EQ(Call["size_in"], Case.size_in);
  EXPECT_EQ(Call["size_out"], Case.size_out);
  EXPECT_EQ(Call["status"], smmsim::StatusJson(Case.status));
}

INSTANTIATE_TEST_SUITE_P(
    Board, GetVariable,
    testing::Values(
        VariableCase{"ExactSize", u"Setup", &gServerSetupVariableGuid, 8, EFI_SUCCESS, 8, 8},
        VariableCase{"LargerBufferGetsTheSizeBack", u"Setup", &gServerSetupVariableGuid, 16,
                     EFI_SUCCESS, 8, 8},
        VariableCase{"TooSmallCopiesNothing", u"Setup", &gServerSetupVariableGuid, 7,
                     EFI_BUFFER_TOO_SMALL, 8, 0},
        VariableCase{"SizeZero", u"Setup", &gServerSetupVariableGuid, 0, EFI_BUFFER_TOO_SMALL, 8,
                     0},
        VariableCase{"NameIsCaseSensitive", u"setup", &gServerSetupVariableGuid, 8, EFI_NOT_FOUND,
                     8, 0},
        VariableCase{"NamePrefixIsNotTheName", u"Setu", &gServerSetupVariableGuid, 8, EFI_NOT_FOUND,
                     8, 0},
        VariableCase{"LongerNameIsNotTheName", u"SetupX", &gServerSetupVariableGuid, 8,
                     EFI_NOT_FOUND, 8, 0},
        VariableCase{"LastGuidByteCounts", u"Setup", &OtherGuid, 8, EFI_NOT_FOUND, 8, 0}),
    [](const testing::TestParamInfo<VariableCase>& Info) { return Info.param.name; });

// A variable keeps the attributes it was given (an efivarfs file's first
// word); GetVariable hands them back.
TEST(BoardGetVariable, ReturnsTheVariablesAttributes) {
  Scenario Description = DefaultScenario();
  Description.firmware.variables.push_back(Variable("Setup", gServerSetupVariableGuid, {1}));
  Description.firmware.variables.push_back(Variable("Other", gServerSetupVariableGuid, {2}));
  // Changes the second variable alone; the first keeps the 0x7 that the Variable helper gives it.
  Description.firmware.variables.back().attributes = 0x80000027;
  Board Machine(Description);
  Machine.Boot();
  for (const auto& [Name, Expected] :
       {std::pair{u"Setup", 0x7u}, std::pair{u"Other", 0x80000027u}}) {
    // Starts with a value neither variable has, so a service that forgets to store the attributes
    // is noticed.
    UINT32 Attributes = 0xEEEEEEEE;
    uint8_t Buffer[1];
    UINTN Size = sizeof Buffer;
    EXPECT_EQ(
        RuntimeServices->GetVariable(Name, &gServerSetupVariableGuid, &Attributes, &Size, Buffer),
        EFI_SUCCESS);
    EXPECT_EQ(Attributes, Expected);
  }
}

TEST(BoardGetVariable, TheRecordNamesTheVariableAndItsGuid) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  const Trace Records = Calls(TraceOf(Machine), "GetVariable");
  ASSERT_FALSE(Records.empty());
  // Compares the record as text, which fixes the order of its keys as well as the values. The
  // default board has no such variable, so the size comes back unchanged at 611.
  EXPECT_EQ(Records[0].dump(),
            R"({"kind":"call","service":"GetVariable","name":"ServerSetup",)"
            R"("guid":"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9","size_in":611,"size_out":611,)"
            R"("status":"EFI_NOT_FOUND"})");
}

// --- AllocatePages ---------------------------------------------------------------------

struct PagesCase {
  const char* name;
  void (*adjust)(Scenario&);
  // The highest address the last byte of the block may have, as AllocateMaxAddress defines it, not
  // the highest start address.
  EFI_PHYSICAL_ADDRESS limit;
  EFI_STATUS status;
  // When false, the test checks that the address and the grant list are untouched and returns
  // early.
  bool granted;
};

void PrintTo(const PagesCase& Case, std::ostream* Out) { *Out << Case.name; }

void NoFault(Scenario&) {}
// Fails the call with a status, whereas PagesZero lets it succeed at address 0, a result a caller
// could mistake for failure.
void PagesFail(Scenario& S) { S.firmware.fail_allocate_pages = true; }
void PagesZero(Scenario& S) { S.firmware.allocate_pages_zero = true; }

class AllocatePages : public testing::TestWithParam<PagesCase> {};

TEST_P(AllocatePages, GrantsBelowTheLimitAtTheBoardsChoice) {
  const PagesCase& Case = GetParam();
  Scenario Description = DefaultScenario();
  Case.adjust(Description);
  Board Machine(Description);
  Machine.Boot();
  EFI_PHYSICAL_ADDRESS Address = Case.limit;
  // 0xA00 pages are 0xA00000 bytes, or 10 MiB. The row with limit 0x000FFFFF leaves 1 MiB, so the
  // block cannot fit.
  EXPECT_EQ(BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 0xA00, &Address),
            Case.status);
  const TraceRecord Grants = Machine.State()["granted_pages"];
  if (!Case.granted) {
    // The address is also the input, so after a failure it must still hold the limit.
    EXPECT_EQ(Address, Case.limit);
    EXPECT_TRUE(Grants.empty());
    return;
  }
  EXPECT_EQ(Address % 0x1000, 0u);
  // Tests the last byte of the block rather than its start, because a block may begin below the
  // limit and still run past it.
  EXPECT_LE(Address + 0xA00 * 0x1000 - 1, Case.limit);
  // Plain memory the driver may use, pre-filled so that zeroing shows.
  const uint8_t* Memory = static_cast<const uint8_t*>(PhysicalAddressToPointer(Address));
  EXPECT_NE(Memory[0], 0);
  EXPECT_NE(Memory[0xA00 * 0x1000 - 1], 0);
  // Start-up takes no pages on the default board, so the single grant is the one made here.
  ASSERT_EQ(Grants.size(), 1u);
  EXPECT_EQ(Grants[0]["address"], Address);
  EXPECT_EQ(Grants[0]["pages"], 0xA00);
  EXPECT_EQ(Grants[0]["zeroed"], false);
  EXPECT_FALSE(Machine.ViolationRecorded());
}

INSTANTIATE_TEST_SUITE_P(
    Board, AllocatePages,
    testing::Values(PagesCase{"Below4GiB", NoFault, 0xFFFFFFFF, EFI_SUCCESS, true},
                    PagesCase{"NoRoomBelowTheLimit", NoFault, 0x000FFFFF, EFI_NOT_FOUND, false},
                    PagesCase{"InjectedFailure", PagesFail, 0xFFFFFFFF, EFI_OUT_OF_RESOURCES,
                              false},
                    PagesCase{"InjectedAddressZero", PagesZero, 0xFFFFFFFF, EFI_SUCCESS, true}),
    [](const testing::TestParamInfo<PagesCase>& Info) { return Info.param.name; });

TEST(BoardAllocatePages, AddressZeroIsMemoryLikeAnyOther) {
  Scenario Description = DefaultScenario();
  Description.firmware.allocate_pages_zero = true;
  Board Machine(Description);
  Machine.Boot();
  // The limit goes in through this variable, so the zero found afterwards is the board's answer
  // and not a leftover.
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
  ASSERT_EQ(BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &Address),
            EFI_SUCCESS);
  ASSERT_EQ(Address, 0u);
  // Address 0 is turned into a host pointer like any other address. Zeroing the one granted page
  // is what makes the state report it as zeroed.
  std::memset(PhysicalAddressToPointer(0), 0, 0x1000);
  EXPECT_EQ(Machine.State()["granted_pages"][0]["zeroed"], true);
  const TraceRecord Call = Calls(TraceOf(Machine), "AllocatePages").back();
  EXPECT_EQ(Call["address_in"], 0xFFFFFFFFu);
  EXPECT_EQ(Call["address_out"], 0);
}

// A board's host memory is handed on to the next board rather than mapped
// afresh. Whatever the last board's driver wrote there, the next board's
// regions hold the fill pattern again, so that the next driver's zero fill
// (or its missing one) still shows.
TEST(BoardMemory, WhatOneBoardWroteNeverReachesTheNext) {
  Scenario Description = DefaultScenario();
  Description.firmware.hobs = {SmramHob(2)};  // the driver takes its grant at start-up
  // Takes a second block after start-up that the driver knows nothing about, so its contents show
  // what the board itself put there.
  const auto GrantAfterBoot = [] {
    EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFF;
    EXPECT_EQ(BootServices->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 0xA00, &Address),
              EFI_SUCCESS);
  };
  {
    // The inner scope destroys this board before the second is built; while both were alive, the
    // memory could not be handed on.
    Board First(Description);
    First.Boot();
    GrantAfterBoot();
    // Overwrites all the regions, SMRAM included, with zeros. If the refill were skipped, the
    // second board would appear to have been zeroed by its driver.
    for (const smmsim::MemoryRegion& Region : First.Memory().Regions()) {
      std::memset(Region.host, 0, Region.size);
    }
  }
  Board Second(Description);
  Second.Boot();
  GrantAfterBoot();
  // The first SMRAM region and the pages granted after start-up are the
  // second driver's to leave alone; its own grant it zeroed.
  const auto& Regions = Second.Memory().Regions();
  // The checks below rely on this order of regions, with SMRAM first and the latest grant last, so
  // it is confirmed before they run.
  ASSERT_EQ(Regions.front().kind, smmsim::MemoryRegion::Kind::Smram);
  ASSERT_EQ(Regions.back().kind, smmsim::MemoryRegion::Kind::Granted);
  for (const smmsim::MemoryRegion* Region : {&Regions.front(), &Regions.back()}) {
    // Copies the whole region so that one comparison covers every byte, not just its two ends.
    const std::vector<uint8_t> Bytes(Region->host, Region->host + Region->size);
    EXPECT_EQ(Bytes, std::vector<uint8_t>(Region->size, smmsim::MEMORY_FILL_PATTERN))
        << "region at " << std::hex << Region->address;
  }
  const TraceRecord Grants = Second.State()["granted_pages"];
  ASSERT_EQ(Grants.size(), 2u);
  // The driver's own grant comes first and was zeroed at start-up; the later one still holds the
  // fill pattern.
  EXPECT_EQ(Grants[0]["zeroed"], true);
  EXPECT_EQ(Grants[1]["zeroed"], false);
}

// --- SMM configuration table ---------------------------------------------------------------

TEST(BoardSmmConfigurationTable, KeepsThePointerItWasGiven) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  ASSERT_NE(Smst, nullptr);
  // The one entry is the driver's own, installed at start-up.
  ASSERT_EQ(Smst->NumberOfTableEntries, 1u);
  EXPECT_TRUE(GuidEquals(Smst->SmmConfigurationTable[0].VendorGuid, gLockBoxContextGuid));
  // The table must hold the very address that was passed, since a copy would not follow later
  // changes to LockBoxContext.
  EXPECT_EQ(Smst->SmmConfigurationTable[0].VendorTable, &LockBoxContext);

  uint64_t Other = 0;
  EXPECT_EQ(Smst->SmmInstallConfigurationTable(Smst, &OtherGuid, &Other, sizeof Other),
            EFI_SUCCESS);
  // An unknown GUID adds an entry after the existing one, which stays at index 0.
  ASSERT_EQ(Smst->NumberOfTableEntries, 2u);
  EXPECT_EQ(Smst->SmmConfigurationTable[1].VendorTable, &Other);
  EXPECT_EQ(Smst->SmmInstallConfigurationTable(Smst, &OtherGuid, nullptr, 0),
            EFI_SUCCESS);  // removes
  EXPECT_EQ(Smst->NumberOfTableEntries, 1u);
  // With the entry gone, a second removal finds nothing and says so, instead of succeeding
  // silently.
  EXPECT_EQ(Smst->SmmInstallConfigurationTable(Smst, &OtherGuid, nullptr, 0), EFI_NOT_FOUND);

  const TraceRecord Tables = Machine.State()["smm_config_tables"];
  ASSERT_EQ(Tables.size(), 1u);
  EXPECT_EQ(Tables[0]["guid"], "2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0");
  // The state describes the table behind the pointer: 16 bytes, its signature, and a list head
  // with nothing linked to it.
  EXPECT_EQ(Tables[0]["size"], 16);
  EXPECT_EQ(Tables[0]["signature"], "LOCKB_64");
  EXPECT_EQ(Tables[0]["list_head_empty"], true);
}

TEST(BoardSmmConfigurationTable, APreinstalledLockBoxIsThereBeforeStartUp) {
  Scenario Description = DefaultScenario();
  Description.firmware.lockbox_preinstalled = true;
  Board Machine(Description);
  Machine.Boot();
  // Still one entry after start-up: the driver found the table already there and did not install
  // its own beside it.
  ASSERT_EQ(Smst->NumberOfTableEntries, 1u);
  EXPECT_NE(Smst->SmmConfigurationTable[0].VendorTable, &LockBoxContext);  // another image's
  const TraceRecord Tables = Machine.State()["smm_config_tables"];
  ASSERT_EQ(Tables.size(), 1u);
  EXPECT_EQ(Tables[0]["signature"], "LOCKB_64");
  EXPECT_EQ(Tables[0]["list_head_empty"], true);
}

// --- Protocols ---------------------------------------------------------------------------------

struct AbsentCase {
  const char* name;
  smmsim::Protocol protocol;
  const EFI_GUID* guid;
  // Chooses the service in the test body and also the name under which its record is looked up in
  // the trace.
  bool smm;  // located through SmmLocateProtocol
};

void PrintTo(const AbsentCase& Case, std::ostream* Out) { *Out << Case.name; }

class AbsentProtocol : public testing::TestWithParam<AbsentCase> {};

TEST_P(AbsentProtocol, IsNotFoundWithANullInterface) {
  Scenario Description = DefaultScenario();
  // Assigns a list of one, so the protocol of the row is missing while the driver starts as well
  // as during the lookup below.
  Description.firmware.absent_protocols = {GetParam().protocol};
  Board Machine(Description);
  Machine.Boot();
  VOID* Interface = &Machine;  // anything but null
  // The SmmBase2 row goes through BootServices, so Smst is not used in that row.
  const EFI_STATUS Status =
      GetParam().smm ? Smst->SmmLocateProtocol(GetParam().guid, nullptr, &Interface)
                     : BootServices->LocateProtocol(GetParam().guid, nullptr, &Interface);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);
  // Start-up looks protocols up through the same services, so the call above is the latest record
  // of its service.
  const TraceRecord Call =
      Calls(TraceOf(Machine), GetParam().smm ? "SmmLocateProtocol" : "LocateProtocol").back();
  EXPECT_EQ(Call["guid"], smmsim::GuidText(*GetParam().guid));
  EXPECT_EQ(Call["status"], "EFI_NOT_FOUND");
}

INSTANTIATE_TEST_SUITE_P(
    Board, AbsentProtocol,
    testing::Values(AbsentCase{"SmmBase2", smmsim::Protocol::SmmBase2, &gEfiSmmBase2ProtocolGuid,
                               false},
                    AbsentCase{"S3SaveState", smmsim::Protocol::S3SaveState,
                               &gEfiS3SmmSaveStateProtocolGuid, true},
                    AbsentCase{"PciSave", smmsim::Protocol::PciSave, &gPciSaveProtocolGuid, true},
                    AbsentCase{"PowerButtonDispatch", smmsim::Protocol::PowerButtonDispatch,
                               &gEfiSmmPowerButtonDispatch2ProtocolGuid, true},
                    AbsentCase{"SxDispatch", smmsim::Protocol::SxDispatch,
                               &gEfiSmmSxDispatch2ProtocolGuid, true},
                    AbsentCase{"SwDispatch", smmsim::Protocol::SwDispatch,
                               &gEfiSmmSwDispatch2ProtocolGuid, true}),
    [](const testing::TestParamInfo<AbsentCase>& Info) { return Info.param.name; });

// --- Dispatchers
// -----------------------------------------------------------------------------------

struct SeenCall {
  int calls = 0;
  EFI_HANDLE handle = nullptr;
  const VOID* context = nullptr;
  // Starts as something other than null, so the null pointer expected later must have been stored
  // by the handler.
  VOID* comm_buffer = &calls;
  UINTN* comm_buffer_size = nullptr;
};
// Global because a handler is a plain function and cannot carry test data. Tests reset it just
// before raising events, or the call count would include earlier ones.
SeenCall Seen;

EFI_STATUS EFIAPI RecordingHandler(EFI_HANDLE Handle, const VOID* Context, VOID* CommBuffer,
                                   UINTN* CommBufferSize) {
  // Adds to the previous count but replaces the rest, so the other fields describe the latest
  // call.
  Seen = {Seen.calls + 1, Handle, Context, CommBuffer, CommBufferSize};
  // A status other than success, so the tests can tell that it travels from the handler to Raise
  // and into the trace.
  return EFI_UNSUPPORTED;
}

TEST(BoardDispatchers, CallTheHandlerWithItsHandleAndTheRegisteredContext) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  auto* Sw = ProtocolOf<EFI_SMM_SW_DISPATCH2_PROTOCOL>(Machine, smmsim::Protocol::SwDispatch);
  // The dispatcher passes this same address to the handler later, so the object has to outlive the
  // events raised in the test.
  EFI_SMM_SW_REGISTER_CONTEXT Context{0x42};
  const EFI_HANDLE Handle = RegisterSwSmiHandler(Machine, RecordingHandler, Context);
  ASSERT_NE(Handle, nullptr);
  EFI_SMM_SW_REGISTER_CONTEXT Again{0x43};
  EFI_HANDLE SecondHandle = nullptr;
  ASSERT_EQ(Sw->Register(Sw, RecordingHandler, &Again, &SecondHandle), EFI_SUCCESS);
  // Value 0x43 already has a handler, so registering it again is refused, even with the same
  // function and context.
  EXPECT_EQ(Sw->Register(Sw, RecordingHandler, &Again, &SecondHandle),
            EFI_INVALID_PARAMETER);  // taken
  Context.SwSmiInputValue = 0x44;    // the dispatcher kept the value as read at Register

  Seen = {};
  // No handler is registered for 0x44, so Raise returns no status at all, which differs from a
  // handler returning an error.
  EXPECT_EQ(Machine.Raise(SwSmi(0x44)), std::nullopt);
  EXPECT_EQ(Seen.calls, 0);
  EXPECT_EQ(Machine.Raise(SwSmi(0x42)), EFI_UNSUPPORTED);
  EXPECT_EQ(Seen.calls, 1);
  EXPECT_EQ(Seen.handle, Handle);
  EXPECT_EQ(Seen.context, &Context);
  EXPECT_EQ(Seen.comm_buffer, nullptr);
  EXPECT_EQ(Seen.comm_buffer_size, nullptr);
  EXPECT_NE(Handle, SecondHandle);

  const Trace Registers = Calls(TraceOf(Machine), "Register");
  ASSERT_GE(Registers.size(), 2u);
  // The last three records are the registrations of 0x42 and 0x43 and the refused repeat of 0x43,
  // so the first two are counted back from the end.
  const TraceRecord& First = Registers[Registers.size() - 3];
  const TraceRecord& Second = Registers[Registers.size() - 2];
  EXPECT_EQ(First["handler"], Second["handler"]);  // one function, one id
  EXPECT_EQ(First["value"], 0x42);
  // The event that ended last is the 0x42 one, whose status is what the handler returned.
  const TraceRecord End = OfKind(TraceOf(Machine), "end").back();
  EXPECT_EQ(End["event"], "sw-smi");
  EXPECT_EQ(End["status"], "EFI_UNSUPPORTED");
}

TEST(BoardDispatchers, HandlesAreTheBoardsOwnAndAlikeOnEveryBoot) {
  TraceRecord First;
  {
    Board Machine(DefaultScenario());
    Machine.Boot();
    // Copied out of the board, so the list can still be compared after that board is destroyed.
    First = Machine.State()["registrations"];
  }
  Board Machine(DefaultScenario());
  Machine.Boot();
  const TraceRecord Second = Machine.State()["registrations"];
  // Compares whole entries, handles included, so a handle made from a host address that changes
  // between boots would fail here.
  EXPECT_EQ(First, Second);
  std::set<uint64_t> Handles;
  for (const TraceRecord& Entry : Second) {
    // A set drops duplicates, so its size matches the number of registrations only if no two share
    // a handle.
    Handles.insert(Entry["handle"].get<uint64_t>());
  }
  EXPECT_EQ(Handles.size(), Second.size());
}

TEST(BoardDispatchers, SleepRawPassesTheHandleOfOneStateWithAnotherType) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  auto* Sx = ProtocolOf<EFI_SMM_SX_DISPATCH2_PROTOCOL>(Machine, smmsim::Protocol::SxDispatch);
  // One more handler, for S2 entry, raised with another Type.
  const EFI_SMM_SX_REGISTER_CONTEXT Context{SxS2, SxEntry};
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Sx->Register(Sx, RecordingHandler, &Context, &Handle), EFI_SUCCESS);
  Seen = {};
  // The first number selects the handler registered for S2; the second is the type written into
  // the context it receives.
  Machine.Raise(SleepRaw(2, 5));
  ASSERT_EQ(Seen.calls, 1);
  EXPECT_EQ(Seen.handle, Handle);
  // The handler gets a different context object, since changing the caller's own to S5 would alter
  // what was registered.
  EXPECT_NE(Seen.context, &Context);
  EXPECT_EQ(static_cast<const EFI_SMM_SX_REGISTER_CONTEXT*>(Seen.context)->Type, SxS5);
}

// --- S3 save state and PCI save protocols
// ------------------------------------------------------------

struct BootScriptCase {
  EFI_BOOT_SCRIPT_WIDTH width;
  uint64_t address;
  uint32_t value;
  unsigned bits;
  // The value cut to the width of the write: 0x123456AA at 8 bits is recorded as 0xAA, and
  // 0x1234BEEF at 16 bits as 0xBEEF.
  uint32_t recorded;
};

// "Uint8", "Uint16", "Uint32": the width the write is made at.
std::string WidthName(const BootScriptCase& Case) { return "Uint" + std::to_string(Case.bits); }

void PrintTo(const BootScriptCase& Case, std::ostream* Out) { *Out << WidthName(Case); }

class BootScript : public testing::TestWithParam<BootScriptCase> {};

TEST_P(BootScript, KeepsEachIoWriteAtItsWidth) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  ASSERT_NE(S3SmmSaveState, nullptr);
  UINT32 Value = GetParam().value;
  // The arguments after the width are variadic and are not converted for the callee, so address
  // and count must already have the exact types it reads: UINT64 and UINTN.
  EXPECT_EQ(S3SmmSaveState->Write(S3SmmSaveState, EFI_BOOT_SCRIPT_IO_WRITE_OPCODE, GetParam().width,
                                  GetParam().address, static_cast<UINTN>(1), &Value),
            EFI_SUCCESS);
  const TraceRecord Call = Calls(TraceOf(Machine), "BootScriptWrite").back();
  EXPECT_EQ(Call["opcode"], "io-write");
  EXPECT_EQ(Call["width"], GetParam().bits);
  EXPECT_EQ(Call["address"], GetParam().address);
  EXPECT_EQ(Call["count"], 1);
  EXPECT_EQ(Call["value"], GetParam().recorded);
  const TraceRecord Script = Machine.State()["boot_script"];
  // The default board's start-up writes nothing to the script, so the single entry is this one.
  ASSERT_EQ(Script.size(), 1u);
  EXPECT_EQ(Script[0]["value"], GetParam().recorded);
}

INSTANTIATE_TEST_SUITE_P(
    Board, BootScript,
    testing::Values(BootScriptCase{EfiBootScriptWidthUint8, 0x64, 0x123456AA, 8, 0xAA},
                    BootScriptCase{EfiBootScriptWidthUint16, 0x1C08, 0x1234BEEF, 16, 0xBEEF},
                    BootScriptCase{EfiBootScriptWidthUint32, 0x1830, 0x12345678, 32, 0x12345678}),
    [](const testing::TestParamInfo<BootScriptCase>& Info) { return WidthName(Info.param); });

// The opcode fills its whole argument: one that matches the io-write opcode
// only in its low 16 bits is another opcode, refused without reading a
// variable part.
TEST(BoardBootScript, RefusesOtherOpcodesByTheirFullValue) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  ASSERT_NE(S3SmmSaveState, nullptr);
  UINT8 Value = 0x5A;
  // The last two values become 0, the io-write opcode, if cut to 16 bits; 0x100000000 does so even
  // when cut to 32.
  for (const UINTN OpCode : {UINTN{0x01}, UINTN{0x10000}, UINTN{0x100000000}}) {
    EXPECT_EQ(S3SmmSaveState->Write(S3SmmSaveState, OpCode, EfiBootScriptWidthUint8, UINT64{0x64},
                                    static_cast<UINTN>(1), &Value),
              EFI_UNSUPPORTED);
  }
  const Trace Writes = Calls(TraceOf(Machine), "BootScriptWrite");
  ASSERT_GE(Writes.size(), 3u);
  // Refused writes still leave a record, with the opcode in full as hexadecimal text, although
  // nothing enters the script.
  EXPECT_EQ(Writes[Writes.size() - 3]["opcode"], "0x01");
  EXPECT_EQ(Writes[Writes.size() - 2]["opcode"], "0x10000");
  EXPECT_EQ(Writes[Writes.size() - 1]["opcode"], "0x100000000");
  EXPECT_TRUE(Machine.State()["boot_script"].empty());
}

TEST(BoardPciSave, ReadsThePciModelAndKeepsWhatItIsGiven) {
  Scenario Description = DefaultScenario();
  Description.platform.pci.absent = {{0, 5, 1}};
  Board Machine(Description);
  Machine.Boot();
  ASSERT_NE(PciSaveProtocol, nullptr);
  struct Read {
    // A bare bus, device, function and register word. It lacks the 0x60000000 base that
    // memory-mapped accesses add.
    uint32_t address;
    // In these rows 0x0100 and 0x2100 read 16 bits, and 0x2200 reads 32.
    uint32_t flags;
    uint32_t expected;
  };
  const Read Reads[] = {
      {0x000F8000, 0x0100, 0x8000},      // 16 bits of the unset vendor word
      {0x00029000, 0x2100, 0xFFFF},      // absent function
      {0x00022010, 0x2200, 0xA0022010},  // 32 bits of an unset register
      {0x00029010, 0x2200, 0xFFFFFFFF},
  };
  for (const Read& Case : Reads) {
    PciRegisterRecord Record{Case.address, 0, Case.flags, 0};
    // Cleared and wider than any read here, so the comparison also shows that no byte beyond the
    // requested width was written.
    uint64_t Buffer = 0;
    PciSaveProtocol->ReadRegister(&Record, &Buffer);
    EXPECT_EQ(Buffer, Case.expected) << std::hex << Case.address;
  }
  PciRegisterRecord Record{0x00000050, 0, 0x2200, 0};
  uint64_t Value = 0x11223344;
  PciSaveProtocol->SaveRegister(&Record, &Value);
  const TraceRecord Saves = Machine.State()["pci_saves"];
  ASSERT_EQ(Saves.size(), 1u);
  // The text holds decimal numbers: 80 is 0x50, 8704 is 0x2200 and 287454020 is 0x11223344.
  EXPECT_EQ(Saves[0].dump(), R"({"address":80,"flags":8704,"value":287454020})");
  EXPECT_EQ(Calls(TraceOf(Machine), "PciSave.ReadRegister").size(), std::size(Reads));
  EXPECT_TRUE(MmioAt(TraceOf(Machine), 0x600F8000)
                  .empty());  // the protocol's own reads are not the driver's
}

// --- SmmIo
// -----------------------------------------------------------------------------------------------

TEST(BoardSmmIo, AccessesAtExactWidthsOnTheSmmIoPath) {
  Scenario Description = DefaultScenario();
  Description.platform.ports[0x1C08] = 0xBEEF;
  Board Machine(Description);
  Machine.Boot();
  // Cleared first, because an 8-bit read fills the low byte alone and the whole variable is
  // compared.
  UINT32 Value = 0;
  Smst->SmmIo.Io.Read(&Smst->SmmIo, SMM_IO_UINT8, 0x1C08, 1, &Value);
  EXPECT_EQ(Value, 0xEFu);
  UINT16 Written = 0x0500;
  Smst->SmmIo.Io.Write(&Smst->SmmIo, SMM_IO_UINT16, 0x1802, 1, &Written);
  const Trace Io = OfKind(TraceOf(Machine), "io");
  // Exactly two, so start-up on the default board touches no port. This also makes the fixed
  // indexes below valid.
  ASSERT_EQ(Io.size(), 2u);
  // In decimal, 7176 is port 0x1C08 and 239 is 0xEF; in the write record, 6146 is port 0x1802 and
  // 1280 is 0x0500.
  EXPECT_EQ(Io[0].dump(),
            R"({"kind":"io","op":"read","path":"smmio","width":8,"port":7176,"value":239})");
  EXPECT_EQ(Io[1].dump(),
            R"({"kind":"io","op":"write","path":"smmio","width":16,"port":6146,"value":1280})");
  EXPECT_EQ(Smst->SmmIo.Io.Read(&Smst->SmmIo, SMM_IO_UINT64, 0x1800, 1, &Value),
            EFI_INVALID_PARAMETER);
}

// --- HOB list
// --------------------------------------------------------------------------------------------------

TEST(BoardHobList, FollowsTheScenarioThenEnds) {
  Scenario Description = DefaultScenario();
  // The second argument of SmramHob makes the block claim five regions while it carries two
  // descriptors.
  Description.firmware.hobs = {ResourceHob(0, 0x100000, 0x7FF00000), SmramHob(2, 5),
                               OtherHob(2, 4)};
  Board Machine(Description);
  Machine.Boot();
  ASSERT_NE(HobList, nullptr);
  const uint8_t* At = static_cast<const uint8_t*>(HobList);

  const auto* Resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR*>(At);
  EXPECT_EQ(Resource->Header.HobType, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  // Asserted rather than expected, because the pointer is moved on by this length and later checks
  // would read the wrong bytes.
  ASSERT_EQ(Resource->Header.HobLength, 48);
  EXPECT_EQ(Resource->ResourceType, 0u);
  EXPECT_EQ(Resource->PhysicalStart, 0x100000u);
  EXPECT_EQ(Resource->ResourceLength, 0x7FF00000u);
  At += 48;

  const auto* Guid = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(At);
  EXPECT_EQ(Guid->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  // 24 bytes of HOB header and GUID, 8 for the region count and its padding, and two descriptors
  // of 32 bytes: 96 in all.
  ASSERT_EQ(Guid->Header.HobLength, 24 + 8 + 2 * 32);
  EXPECT_EQ(smmsim::GuidText(Guid->Name), "6DADF1D1-D4CC-4910-BB6E-82B1FD80FF3D");
  const auto* Block = reinterpret_cast<const EFI_SMRAM_HOB_DESCRIPTOR_BLOCK*>(At + 24);
  EXPECT_EQ(Block->NumberOfSmmReservedRegions, 5u);  // the count given, not the regions
  const TraceRecord Smram = Machine.State()["smram"];
  ASSERT_EQ(Smram.size(), 2u);
  for (int Region = 0; Region < 2; ++Region) {
    EXPECT_EQ(Smram[Region]["start"], Block->Descriptor[Region].PhysicalStart);
    EXPECT_EQ(Smram[Region]["size"], Block->Descriptor[Region].PhysicalSize);
    // The end of the region, not just its start, has to stay within the first 4 GiB.
    EXPECT_LT(Block->Descriptor[Region].PhysicalStart + Block->Descriptor[Region].PhysicalSize,
              1ull << 32);
    // The mailbox words still hold the repeated byte 0x5A, so start-up wrote nothing there.
    EXPECT_EQ(Smram[Region]["mailbox"], TraceRecord({0x5A5A5A5A, 0x5A5A5A5A, 0x5A5A5A5A}));
  }
  At += 24 + 8 + 2 * 32;

  const auto* Other = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(At);
  EXPECT_EQ(Other->HobType, 2);
  EXPECT_EQ(Other->HobLength, 4);  // shorter than a header, as given
  // The entry claims 4 bytes but takes up 8, the size of a header, so stepping by its HobLength
  // would miss the end marker.
  At += 8;
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(At)->HobType,
            EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST(BoardHobList, CanBeLeftOutOfTheSystemTable) {
  Scenario Description = DefaultScenario();
  Description.firmware.hob_list = false;
  Board Machine(Description);
  Machine.Boot();
  // With no HOB list there is no configuration table entry at all, and the driver's HobList stays
  // null after start-up.
  EXPECT_EQ(SystemTable->NumberOfTableEntries, 0u);
  EXPECT_EQ(HobList, nullptr);
}

}  // namespace
}  // namespace smmtest
