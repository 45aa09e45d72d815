// What the board reports as a violation, and that a faulting handler ends its
// event instead of the process.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/Driver.h"
#include "platform/HardwareAccess.h"
#include "sim/FaultGuard.h"
#include "tests/board_fixture.h"

namespace smmtest {
namespace {

// The load goes through a volatile pointer so that the compiler must perform it. Its byte becomes
// the status only if the read comes back, which the test expects not to happen with a hostile
// buffer.
EFI_STATUS EFIAPI TouchesCommBuffer(EFI_HANDLE, const VOID*, VOID* CommBuffer, UINTN*) {
  return *static_cast<volatile UINT8*>(CommBuffer);
}

EFI_STATUS EFIAPI ReadsCommBufferSize(EFI_HANDLE, const VOID*, VOID*, UINTN* CommBufferSize) {
  return *static_cast<volatile UINTN*>(CommBufferSize);
}

// The service pointer itself is null (a call, not a load, through null: the
// fault is the guard's to catch in every build, sanitized ones included).
EFI_STATUS EFIAPI CallsThroughNull(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  // Volatile hides the null from the optimiser, which could otherwise drop or rewrite a call that
  // is undefined behaviour.
  volatile EFI_SMM_SX_REGISTER2 Missing = nullptr;
  return Missing(nullptr, nullptr, nullptr, nullptr);
}

// A call-out is recorded but, unlike a fault, it returns: the handler runs to its end and its
// status reaches Raise, hence aborted is false in its table row.
EFI_STATUS EFIAPI CallsBootServices(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  VOID* Interface = nullptr;
  return BootServices->LocateProtocol(&gEfiSmmBase2ProtocolGuid, nullptr, &Interface);
}

EFI_STATUS EFIAPI CallsRuntimeServices(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  UINTN Size = 0;
  return RuntimeServices->GetVariable(u"Setup", &gServerSetupVariableGuid, nullptr, &Size, nullptr);
}

EFI_STATUS EFIAPI ReturnsQuietly(EFI_HANDLE, const VOID*, VOID*, UINTN*) { return EFI_SUCCESS; }

struct HandlerCase {
  const char* name;
  EFI_SMM_HANDLER_ENTRY_POINT2 handler;
  bool hostile_comm_buffer;
  const char* violation;  // a phrase of the violation; null: none
  bool aborted;           // the handler did not return
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const HandlerCase& Case, std::ostream* Out) { *Out << Case.name; }

class HandlerViolation : public testing::TestWithParam<HandlerCase> {};

TEST_P(HandlerViolation, IsRecordedAndTheBoardGoesOn) {
  const HandlerCase& Case = GetParam();
  Board Machine(DefaultScenario());
  Machine.Boot();
  // Must be the number raised below, or the handler would not run and the cases that expect a
  // violation would fail.
  EFI_SMM_SW_REGISTER_CONTEXT Context{0x42};
  ASSERT_NE(RegisterSwSmiHandler(Machine, Case.handler, Context), nullptr);

  Event Smi = SwSmi(0x42);
  Smi.hostile_comm_buffer = Case.hostile_comm_buffer;
  const std::optional<EFI_STATUS> Status = Machine.Raise(Smi);
  // Raised before the trace is examined, because it becomes event 2, whose records are checked at
  // the end. The SMI under test is event 1.
  EXPECT_EQ(Machine.Raise(SwSmi(0xA0)), EFI_SUCCESS);  // the board still answers

  const Trace First = EventRecords(TraceOf(Machine), 1);
  const Trace Found = Violations(First);
  if (Case.violation == nullptr) {
    EXPECT_TRUE(Found.empty());
    EXPECT_FALSE(Machine.ViolationRecorded());
  } else {
    ASSERT_EQ(Found.size(), 1u);
    EXPECT_NE(Found[0]["what"].get<std::string>().find(Case.violation), std::string::npos)
        << Found[0]["what"];
  }
  const TraceRecord End = EndOf(TraceOf(Machine), 1);
  // The two signs of an abort must agree: Raise returns an empty optional, and the event's end
  // record carries "aborted" with a null status.
  EXPECT_EQ(Status.has_value(), !Case.aborted);
  EXPECT_EQ(End.contains("aborted"), Case.aborted);
  if (Case.aborted) {
    EXPECT_TRUE(End["status"].is_null());
  }
  EXPECT_TRUE(Violations(EventRecords(TraceOf(Machine), 2)).empty());
}

// UntouchedCommBuffer gets the same hostile buffer as the first two rows and must leave no record,
// which shows that the access counts and not the mere passing of the pointer.
INSTANTIATE_TEST_SUITE_P(
    Board, HandlerViolation,
    testing::Values(
        HandlerCase{"CommBufferTouched", TouchesCommBuffer, true, "CommBuffer", true},
        HandlerCase{"CommBufferSizeRead", ReadsCommBufferSize, true, "CommBufferSize", true},
        HandlerCase{"UntouchedCommBuffer", ReturnsQuietly, true, nullptr, false},
        HandlerCase{"CallThroughAMissingInterface", CallsThroughNull, false, "null pointer", true},
        HandlerCase{"BootServiceCallOut", CallsBootServices, false, "SMM call-out", false},
        HandlerCase{"RuntimeServiceCallOut", CallsRuntimeServices, false, "SMM call-out", false}),
    [](const testing::TestParamInfo<HandlerCase>& Info) { return Info.param.name; });

// 200 ms of CPU time per call into the driver while it lives.
struct ShortBudget {
  uint64_t saved = smmsim::SetCallBudget(200'000);
  ~ShortBudget() { smmsim::SetCallBudget(saved); }
};

// Handlers that never return: one loops in the driver's own code, the other
// keeps calling the board, whose work for the driver is never cut off midway
// but ends when it hands control back.
EFI_STATUS EFIAPI SpinsForever(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  // C++ lets a compiler assume that a loop without side effects ends. Volatile accesses are side
  // effects, so this one stays a real loop.
  volatile UINT32 Turns = 0;
  for (;;) {
    Turns = Turns + 1;
  }
}

EFI_STATUS EFIAPI PollsTheBoardForever(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  for (;;) {
    // The board answers both calls without complaint, since the test expects the budget's
    // violation to be the only one.
    IoRead8(0x71);
    ExecuteCpuid(1, 0);
  }
}

struct RunawayCase {
  const char* name;
  EFI_SMM_HANDLER_ENTRY_POINT2 handler;
};

void PrintTo(const RunawayCase& Case, std::ostream* Out) { *Out << Case.name; }

class RunawayHandler : public testing::TestWithParam<RunawayCase> {};

TEST_P(RunawayHandler, EndsAtItsCpuBudgetAsAViolationAndTheBoardGoesOn) {
  ShortBudget Budget;
  Board Machine(DefaultScenario());
  Trace Kept;  // without the loop's millions of accesses
  Machine.SetTraceKeeping(false);
  Machine.SetTraceSink([&Kept](const smmsim::TraceRecord& Record) {
    if (Record.kind != smmsim::TraceKind::Io && Record.kind != smmsim::TraceKind::Cpuid) {
      Kept.push_back(smmsim::RecordJson(Record));
    }
  });
  Machine.Boot();
  EFI_SMM_SW_REGISTER_CONTEXT Context{0x42};
  ASSERT_NE(RegisterSwSmiHandler(Machine, GetParam().handler, Context), nullptr);

  EXPECT_EQ(Machine.Raise(SwSmi(0x42)), std::nullopt);
  EXPECT_EQ(Machine.Raise(SwSmi(0xA0)), EFI_SUCCESS);

  const Trace Found = Violations(EventRecords(Kept, 1));
  ASSERT_EQ(Found.size(), 1u);
  EXPECT_EQ(Found[0]["what"],
            "the driver ran 200 ms of CPU time without returning: a loop that "
            "does not end");
  EXPECT_TRUE(EndOf(Kept, 1).contains("aborted"));
  EXPECT_TRUE(Violations(EventRecords(Kept, 2)).empty());
  EXPECT_TRUE(Machine.ViolationRecorded());
}

INSTANTIATE_TEST_SUITE_P(Board, RunawayHandler,
                         testing::Values(RunawayCase{"InTheDriver", SpinsForever},
                                         RunawayCase{"CallingTheBoard", PollsTheBoardForever}),
                         [](const testing::TestParamInfo<RunawayCase>& Info) {
                           return Info.param.name;
                         });

// Busy for three fifths of the 200 ms budget below, on this thread's CPU
// clock: three such calls together run past the budget, each alone does not.
EFI_STATUS EFIAPI SpendsMostOfTheBudget(EFI_HANDLE, const VOID*, VOID*, UINTN*) {
  auto CpuNs = [] {
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return static_cast<int64_t>(Now.tv_sec) * 1'000'000'000 + Now.tv_nsec;
  };
  const int64_t Until = CpuNs() + 120'000'000;
  while (CpuNs() < Until) {
  }
  return EFI_SUCCESS;
}

TEST(BoardViolation, TheCpuBudgetIsEachCallsOwn) {
  ShortBudget Budget;
  Board Machine(DefaultScenario());
  Machine.Boot();
  EFI_SMM_SW_REGISTER_CONTEXT Context{0x42};
  ASSERT_NE(RegisterSwSmiHandler(Machine, SpendsMostOfTheBudget, Context), nullptr);
  for (int Call = 0; Call < 3; ++Call) {
    EXPECT_EQ(Machine.Raise(SwSmi(0x42)), EFI_SUCCESS) << "call " << Call;
  }
  EXPECT_FALSE(Machine.ViolationRecorded());
}

TEST(BoardViolation, AccessesOutsideTheMapReadAsAnUndrivenBus) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  EXPECT_EQ(IoRead8(0x1234), 0xFF);
  EXPECT_EQ(IoRead32(0x1234), 0xFFFFFFFFu);
  IoWrite16(0x80, 0x55);
  EXPECT_EQ(IoRead16(0x70), 0xFFFF);  // the RTC ports answer 8-bit accesses only
  EXPECT_EQ(MmioRead32(0x12345678), 0xFFFFFFFFu);
  MmioWrite8(0xFEE00000, 1);
  // One violation for each access above: three port reads, one port write, one MMIO read and one
  // MMIO write. None of them may also appear as an ordinary io or mmio record.
  EXPECT_EQ(Violations(TraceOf(Machine)).size(), 6u);
  EXPECT_TRUE(OfKind(TraceOf(Machine), "io").empty());
  EXPECT_TRUE(MmioAt(TraceOf(Machine), 0x12345678).empty());
  EXPECT_TRUE(MmioAt(TraceOf(Machine), 0xFEE00000).empty());
}

TEST(BoardViolation, PlainMemoryOutsideSmramAndGrantsIsNotTheDrivers) {
  Scenario Description = DefaultScenario();
  Description.firmware.hobs = {SmramHob(1)};
  Board Machine(Description);
  Machine.Boot();
  const uint64_t Smram = Machine.State()["smram"][0]["start"];
  ASSERT_FALSE(Machine.ViolationRecorded());
  EXPECT_NE(PhysicalAddressToPointer(Smram + 0xFF4), nullptr);
  EXPECT_FALSE(Machine.ViolationRecorded());
  // The result is ignored: asking for the pointer is already the violation, without any load
  // through it. The check before it pins the count of one on this call.
  PhysicalAddressToPointer(0x100000);
  EXPECT_EQ(Violations(TraceOf(Machine)).size(), 1u);
}

TEST(BoardViolation, MailboxStoresToSmramAreTracedAsMmio) {
  Scenario Description = DefaultScenario();
  Description.firmware.hobs = {SmramHob(1)};
  Board Machine(Description);
  Machine.Boot();
  const uint64_t Smram = Machine.State()["smram"][0]["start"];
  MmioWrite32(Smram + 0xFFC, 0x00100000);
  const Trace Stores = MmioAt(TraceOf(Machine), Smram + 0xFFC, "write");
  // An ASSERT, because back() on an empty array is undefined. The last store is taken, so earlier
  // ones to the same address would not matter.
  ASSERT_FALSE(Stores.empty());
  EXPECT_EQ(Stores.back()["value"], 0x00100000);
  // Index 2 counts dwords from 0xFF4: 0xFF4 + 2 * 4 = 0xFFC, the address written above.
  EXPECT_EQ(Machine.State()["smram"][0]["mailbox"][2], 0x00100000);
  EXPECT_FALSE(Machine.ViolationRecorded());
}

}  // namespace
}  // namespace smmtest
