// The board's chipset facts that the driver's tests rely on, driven through
// the hardware-access layer as the driver reaches it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/HardwareAccess.h"
#include "tests/board_fixture.h"

namespace smmtest {
namespace {

// Boots a simulated board from a scenario, accesses its ports, memory-mapped registers and CPUID
// through the hardware-access functions, and compares what comes back with fixed values and often
// with the board's own state dump. Most groups are tables whose rows hold a starting value, a
// write and the expected result, run by one parameterised test body. A test finishes its Scenario
// before it builds the Board, and calls Boot before the first access. Several tests also check
// that no violation was recorded, since a wrong access can return a plausible value.
constexpr uint16_t PM_BASE = 0x1800;  // the default PMC base register 0x1801, bits 0..1 dropped
constexpr uint16_t PM1_STS_PORT = PM_BASE + 0x00;
constexpr uint16_t PM1_CNT_PORT = PM_BASE + 0x04;
// Configuration space starts at 0x60000000 here: device 31 (0xF8000) plus function 2 (0x2000) plus
// register 0xA4 gives 0x600FA0A4.
constexpr uint64_t AFTER_G3_ADDRESS = 0x600FA0A4;
// Private configuration registers sit at 0xFD000000 plus the port number shifted left by 16 plus
// the offset, so 0xC4 and 0x31FC give 0xFDC431FC.
constexpr uint64_t RTC_CONTROL_ADDRESS = 0xFDC431FC;
constexpr uint32_t RTC_READ_BACK_BIT = 1u << 17;

// --- PM block --------------------------------------------------------------------

struct Pm1StsCase {
  // The rows follow expected = initial & ~written. With 0x0500 held, writing 0x0100 leaves 0x0400,
  // and writing 0 changes nothing.
  const char* name;
  uint16_t initial;
  uint16_t written;
  uint16_t expected;
};

void PrintTo(const Pm1StsCase& Case, std::ostream* Out) { *Out << Case.name; }

class Pm1Sts : public testing::TestWithParam<Pm1StsCase> {};

TEST_P(Pm1Sts, EachBitWrittenAsOneIsCleared) {
  Scenario Description = DefaultScenario();
  Description.platform.pm.pm1_sts = GetParam().initial;
  Board Machine(Description);
  Machine.Boot();
  IoWrite16(PM1_STS_PORT, GetParam().written);
  EXPECT_EQ(IoRead16(PM1_STS_PORT), GetParam().expected);
  // The state dump is compared as well as the port, so a read path that merely hides the bits
  // would still fail.
  EXPECT_EQ(Machine.State()["pm"]["pm1_sts"], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Board, Pm1Sts,
                         testing::Values(Pm1StsCase{"PwrbtnStsOnly", 0x0500, 0x0100, 0x0400},
                                         Pm1StsCase{"RtcStsOnly", 0x0500, 0x0400, 0x0100},
                                         Pm1StsCase{"ZerosLeaveAll", 0x0500, 0x0000, 0x0500},
                                         Pm1StsCase{"OnesClearAll", 0x8501, 0xFFFF, 0x0000},
                                         Pm1StsCase{"AWriteNeverSets", 0x0000, 0x0100, 0x0000}),
                         [](const testing::TestParamInfo<Pm1StsCase>& Info) {
                           // GoogleTest builds the test's name from this, so row names have to be
                           // unique within the table and use letters, digits or underscores.
                           return Info.param.name;
                         });

struct Pm1CntCase {
  const char* name;
  uint32_t initial;
  // 16 selects the 16-bit write; any other value takes the 32-bit one.
  unsigned width;
  uint32_t written;
  uint32_t expected;  // PM1_CNT afterwards, 32 bits
  // The sleep type the board went to sleep with, or empty if it must stay awake. It comes from
  // bits 10 to 12 of the write, and bit 13 (SLP_EN) triggers it: 0x3400 is 0x2000 plus 5 << 10, so
  // the board sleeps in 5 and the register keeps 0x1400.
  std::optional<uint32_t> slept;
};

void PrintTo(const Pm1CntCase& Case, std::ostream* Out) { *Out << Case.name; }

class Pm1Cnt : public testing::TestWithParam<Pm1CntCase> {};

TEST_P(Pm1Cnt, IsOne32BitRegisterAndSleepsOnSlpEn) {
  const Pm1CntCase& Case = GetParam();
  Scenario Description = DefaultScenario();
  Description.platform.pm.pm1_cnt = Case.initial;
  Board Machine(Description);
  Machine.Boot();
  if (Case.width == 16) {
    // A 16-bit write has to leave the upper half alone: 0xABCD0000 with 0x0001 written becomes
    // 0xABCD0001.
    IoWrite16(PM1_CNT_PORT, static_cast<uint16_t>(Case.written));
  } else {
    IoWrite32(PM1_CNT_PORT, Case.written);
  }
  EXPECT_EQ(IoRead32(PM1_CNT_PORT), Case.expected);
  EXPECT_EQ(IoRead16(PM1_CNT_PORT), Case.expected & 0xFFFF);
  const TraceRecord State = Machine.State();
  EXPECT_EQ(State["pm"]["pm1_cnt"], Case.expected);
  // The state holds JSON null when the board did not sleep, so an empty optional is turned into
  // null before comparing.
  EXPECT_EQ(State["slept"], Case.slept ? TraceRecord(*Case.slept) : TraceRecord(nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Board, Pm1Cnt,
    testing::Values(
        Pm1CntCase{"SixteenBitsReachTheLowHalf", 0xABCD0000, 16, 0x0001, 0xABCD0001, std::nullopt},
        // SLP_TYP 7, SLP_EN and SCI_EN: the board sleeps in 7 and SLP_EN reads 0.
        Pm1CntCase{"SlpEnSleepsWithTheWrittenType", 0x00000000, 32, 0x00003C01, 0x00001C01, 7},
        Pm1CntCase{"SlpEnThroughTheLowHalf", 0x00010000, 16, 0x3400, 0x00011400, 5},
        Pm1CntCase{"SlpTypAloneDoesNotSleep", 0x00000000, 32, 0x00001C00, 0x00001C00,
                   std::nullopt}),
    [](const testing::TestParamInfo<Pm1CntCase>& Info) { return Info.param.name; });

TEST(BoardPmBlock, OtherRegistersHoldWhatIsWritten) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  IoWrite16(PM_BASE + 0x02, 0x0500);
  IoWrite32(PM_BASE + 0x30, 0xFFFFFFFF);
  IoWrite32(PM_BASE + 0x9C, 0x00002A00);
  // Offset 0x10 is not one of the named registers checked below, yet it has to hold its byte and
  // cause no violation.
  IoWrite8(PM_BASE + 0x10, 0x5A);
  EXPECT_EQ(IoRead16(PM_BASE + 0x02), 0x0500);
  EXPECT_EQ(IoRead8(PM_BASE + 0x10), 0x5A);
  const TraceRecord Pm = Machine.State()["pm"];
  EXPECT_EQ(Pm["pm1_en"], 0x0500);
  EXPECT_EQ(Pm["smi_en"], 0xFFFFFFFFu);
  EXPECT_EQ(Pm["gpe0_en"], 0x2A00);
  EXPECT_FALSE(Machine.ViolationRecorded());
}

// A controller that does not answer decodes no I/O block, whatever its base
// register holds: the state shows no base, and the block's ports are outside the map.
TEST(BoardPmBlock, NotDecodedWhenTheControllerDoesNotAnswer) {
  // The vendor ID 0xFFFF is what a read from an absent PCI function returns, and the board takes
  // it as a controller that does not answer.
  Scenario Description;
  Description.platform.pmc.vendor_id = 0xFFFF;
  Board Machine(Description);
  Machine.Boot();
  EXPECT_EQ(Machine.State()["pm_base"], 0);
  // Checked before the read as well, so that the violation found afterwards can be put down to the
  // read and not to start-up.
  EXPECT_FALSE(Machine.ViolationRecorded());
  IoRead16(PM_BASE + 0x04);
  EXPECT_TRUE(Machine.ViolationRecorded());
}

// --- After-G3 byte -------------------------------------------------------------------

struct AfterG3Case {
  const char* name;
  uint8_t initial;
  uint8_t written;
  uint8_t expected;
};

void PrintTo(const AfterG3Case& Case, std::ostream* Out) { *Out << Case.name; }

class AfterG3 : public testing::TestWithParam<AfterG3Case> {};

TEST_P(AfterG3, PowerFailureFlagClearsOnOneAndStaysOnZero) {
  Scenario Description = DefaultScenario();
  Description.platform.pmc.after_g3 = GetParam().initial;
  Board Machine(Description);
  Machine.Boot();
  MmioWrite8(AFTER_G3_ADDRESS, GetParam().written);
  EXPECT_EQ(MmioRead8(AFTER_G3_ADDRESS), GetParam().expected);
  EXPECT_EQ(Machine.State()["after_g3"], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Board, AfterG3,
                         testing::Values(AfterG3Case{"FlagKeptOnZero", 0x02, 0x01, 0x03},
                                         AfterG3Case{"FlagClearedOnOne", 0x02, 0x03, 0x01},
                                         AfterG3Case{"OtherBitsTakeTheWrite", 0xFE, 0xFD, 0xFF},
                                         AfterG3Case{"AWriteNeverSetsTheFlag", 0x00, 0xFE, 0xFC}),
                         [](const testing::TestParamInfo<AfterG3Case>& Info) {
                           return Info.param.name;
                         });

// --- RTC -------------------------------------------------------------------------------

struct ReadBackCase {
  const char* name;
  // Bit 7 of the index port before anything is written to it: 1 reads as 0x80 and 0 as 0x00. Once
  // a byte has been written, that byte's own bit 7 counts, as the 0x8A row shows.
  uint8_t index_bit7;
  bool read_back;                  // bit 17 of 0xC4/0x31FC
  std::optional<uint8_t> written;  // a byte written to port 0x70 first
  uint8_t expected;
};

void PrintTo(const ReadBackCase& Case, std::ostream* Out) { *Out << Case.name; }

class RtcIndexReadBack : public testing::TestWithParam<ReadBackCase> {};

TEST_P(RtcIndexReadBack, OnlyWhileTheControlBitIsSet) {
  const ReadBackCase& Case = GetParam();
  Scenario Description = DefaultScenario();
  Description.platform.rtc.index_bit7 = Case.index_bit7;
  Board Machine(Description);
  Machine.Boot();
  // The index byte goes in before the control register is written, so the final read also shows
  // that the byte is kept across that write.
  if (Case.written) {
    IoWrite8(0x70, *Case.written);
  }
  MmioWrite32(RTC_CONTROL_ADDRESS, Case.read_back ? RTC_READ_BACK_BIT : 0);
  EXPECT_EQ(IoRead8(0x70), Case.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Board, RtcIndexReadBack,
    testing::Values(ReadBackCase{"ClearedReadsAllOnes", 1, false, std::nullopt, 0xFF},
                    ReadBackCase{"ClearedAfterAWrite", 0, false, 0x0B, 0xFF},
                    ReadBackCase{"PowerOnBit7Set", 1, true, std::nullopt, 0x80},
                    ReadBackCase{"PowerOnBit7Clear", 0, true, std::nullopt, 0x00},
                    ReadBackCase{"LastByteWritten", 1, true, 0x0B, 0x0B},
                    ReadBackCase{"LastByteWrittenWithBit7", 0, true, 0x8A, 0x8A}),
    [](const testing::TestParamInfo<ReadBackCase>& Info) { return Info.param.name; });

TEST(BoardRtc, ReadBackControlCanComeFromTheScenario) {
  Scenario Description = DefaultScenario();
  // The same register as RTC_CONTROL_ADDRESS, set from the start, so the index reads back with no
  // control write in the test.
  Description.platform.private_config.push_back({0xC4, 0x31FC, RTC_READ_BACK_BIT});
  Board Machine(Description);
  Machine.Boot();
  IoWrite8(0x70, 0x0D);
  EXPECT_EQ(IoRead8(0x70), 0x0D);
  EXPECT_EQ(Machine.State()["rtc"]["index"], 0x0D);
}

// Reads of register A with UIP set until one reads clear, at most Limit.
uint64_t UipSetReads(uint64_t Limit) {
  // Selects register A and leaves it selected, so a caller can read port 0x71 again straight after
  // the wait.
  IoWrite8(0x70, 0x0A);
  uint64_t Set = 0;
  // The limit is tested before the port is read, so a wait that reaches it makes no extra poll.
  // With three busy polls, the fourth read returns clear and ends the loop with Set at 3.
  while (Set < Limit && (IoRead8(0x71) & 0x80) != 0) {
    ++Set;
  }
  return Set;
}

class RtcUipPolls : public testing::TestWithParam<int64_t> {};

TEST_P(RtcUipPolls, EveryWaitSeesTheGivenNumberOfPolls) {
  Scenario Description = DefaultScenario();
  Description.platform.rtc.uip_polls = GetParam();
  Description.platform.rtc.registers = {{0x00, 0x59}, {0x0A, 0x26}};
  Board Machine(Description);
  Machine.Boot();
  // The second round shows that the poll count starts afresh for each wait instead of being used
  // up by the first.
  for (int Wait = 0; Wait < 2; ++Wait) {
    EXPECT_EQ(UipSetReads(1000), static_cast<uint64_t>(GetParam())) << "wait " << Wait;
    EXPECT_EQ(IoRead8(0x71), 0x26);  // register A once UIP is clear
    IoWrite8(0x70, 0x00);
    EXPECT_EQ(IoRead8(0x71), 0x59);  // reading another register ends the wait
  }
  EXPECT_FALSE(Machine.ViolationRecorded());
}

// With 0 the very first read of register A is already clear, so UipSetReads returns 0.
INSTANTIATE_TEST_SUITE_P(Board, RtcUipPolls, testing::Values(0, 1, 3),
                         [](const testing::TestParamInfo<int64_t>& Info) {
                           return "Polls" + std::to_string(Info.param);
                         });

TEST(BoardRtc, RegistersHoldWhatIsWrittenButUip) {
  Board Machine(DefaultScenario());
  Machine.Boot();
  IoWrite8(0x70, 0x0A);
  // 0xA6 has bit 7 (UIP) set; the register must keep 0x26, because that bit does not take the
  // write.
  IoWrite8(0x71, 0xA6);
  IoWrite8(0x70, 0x05);
  IoWrite8(0x71, 0x23);
  const TraceRecord Registers = Machine.State()["rtc"]["registers"];
  // Registers 0x00 to 0x0D. The assertion also protects the two indexed reads below.
  ASSERT_EQ(Registers.size(), 14u);
  EXPECT_EQ(Registers[0x0A], 0x26);
  EXPECT_EQ(Registers[0x05], 0x23);
}

TEST(BoardRtc, AStuckClockIsCutOffAfterAMillionPollsWithAViolation) {
  Scenario Description = DefaultScenario();
  // A negative count makes UIP stay set, so no number of polls would end the wait by itself.
  Description.platform.rtc.uip_polls = -1;
  Board Machine(Description);
  Machine.Boot();
  Machine.SetTraceKeeping(false);  // two million records otherwise
  // The limit is twice the expected cut-off: the loop still ends if the cut-off never comes, and
  // the count then differs from 1000000.
  EXPECT_EQ(UipSetReads(2000000), 1000000u);
  EXPECT_EQ(Machine.Log().ViolationCount(), 1u);
  EXPECT_EQ(UipSetReads(10), 0u);  // the cut-off wait has ended
}

// --- PCI configuration ------------------------------------------------------------------

struct PciCase {
  const char* name;
  // Changes the default scenario before the board is built. It is called without a null check, so
  // rows that need no change name Unchanged.
  void (*adjust)(Scenario&);
  // 0x60000000 plus bus << 20, device << 15, function << 12 and the register. Bus 1, device 1,
  // register 0x3C is 0x6010803C.
  uint64_t address;
  unsigned width;
  uint32_t expected;
};

void PrintTo(const PciCase& Case, std::ostream* Out) { *Out << Case.name; }

void Unchanged(Scenario&) {}
// Device 5 function 1 is at 0x60029000. Function 0 at 0x60028000 stays present, which the
// neighbour row checks.
void Dev5Fn1Absent(Scenario& S) { S.platform.pci.absent = {{0, 5, 1}}; }
void LpcAbsent(Scenario& S) { S.platform.pci.absent = {{0, 31, 0}}; }
void AllAbsent(Scenario& S) { S.platform.pci.all_absent = true; }
void LpcRegister60(Scenario& S) { S.platform.pci.registers[{0, 31, 0}][0x60] = 0x12345678; }

// A dump of 0:31:0 that covers 0x00..0x0F and 0x60..0x6F only.
void LpcDump(Scenario& S) {
  // The dword at 0x08 ends in 0xAB, the revision byte. Offset 0x10 is left out on purpose, and
  // reads as an unset register although the function has a dump.
  S.platform.pci.dump[{0, 31, 0}] = {{0x00, 0x56781234}, {0x04, 0x00000007}, {0x08, 0x060100AB},
                                     {0x0C, 0},          {0x60, 0x11111111}, {0x64, 0x22222222},
                                     {0x68, 0},          {0x6C, 0}};
}
// Both sources give register 0x60 a value; the scenario register's 0x12345678 must win over the
// dump's 0x11111111.
void LpcDumpAndRegister60(Scenario& S) {
  LpcDump(S);
  LpcRegister60(S);
}
// The key replaces the upper half of the first dword alone: 0x56781234 becomes 0xA2D11234, with
// the vendor half still from the dump.
void LpcDumpAndDeviceIdKey(Scenario& S) {
  LpcDump(S);
  S.platform.lpc.device_id = 0xA2D1;
}
void LpcDumpAndAbsent(Scenario& S) {
  LpcDumpAndRegister60(S);
  LpcAbsent(S);
}
// Once a dump exists for the function, its default base register no longer applies. Register 0x40
// therefore reads as the unset pattern 0xA00FA040 and not as 0xA00F1801.
void PmcDumpOfTheFirstDword(Scenario& S) { S.platform.pci.dump[{0, 31, 2}] = {{0x00, 0xA1A11234}}; }

// Narrow reads are widened with zeros, so one 32-bit expected value serves all three widths.
uint32_t ReadAt(uint64_t Address, unsigned Width) {
  switch (Width) {
    case 8: return MmioRead8(Address);
    case 16: return MmioRead16(Address);
    default: return MmioRead32(Address);
  }
}

class PciConfig : public testing::TestWithParam<PciCase> {};

TEST_P(PciConfig, ReadsAsTheBoardDescribes) {
  Scenario Description = DefaultScenario();
  GetParam().adjust(Description);
  Board Machine(Description);
  Machine.Boot();
  EXPECT_EQ(ReadAt(GetParam().address, GetParam().width), GetParam().expected);
  // Reading an absent function is legal: it returns all ones and must not count as a violation.
  EXPECT_FALSE(Machine.ViolationRecorded());
}

// Unset registers read as their address word OR 0xA0000000: bus 0 device 31
// function 0 register 0x00 has the word 0x000F8000; device 4 function 2
// register 0x10 has 0x00022010; bus 1 device 1 register 0x3C has 0x0010803C.
INSTANTIATE_TEST_SUITE_P(
    Board, PciConfig,
    testing::Values(
        PciCase{"LpcDeviceIdOverUnsetVendor", Unchanged, 0x600F8000, 32, 0xA2D18000},
        PciCase{"LpcDeviceId", Unchanged, 0x600F8002, 16, 0xA2D1},
        PciCase{"LpcRevisionId", Unchanged, 0x600F8008, 8, 0x00},
        PciCase{"ByteBesideTheRevision", Unchanged, 0x600F8009, 8, 0x80},
        PciCase{"PmcVendorId", Unchanged, 0x600FA000, 16, 0x1234},
        PciCase{"PmcBaseRegisterRaw", Unchanged, 0x600FA040, 32, 0xA00F1801},
        PciCase{"UnsetRegister", Unchanged, 0x60022010, 32, 0xA0022010},
        PciCase{"UnsetRegisterUpperHalf", Unchanged, 0x60022012, 16, 0xA002},
        PciCase{"UnsetRegisterSecondByte", Unchanged, 0x60022011, 8, 0x20},
        PciCase{"UnsetRegisterOnBus1", Unchanged, 0x6010803C, 32, 0xA010803C},
        PciCase{"ScenarioRegister", LpcRegister60, 0x600F8060, 32, 0x12345678},
        PciCase{"ScenarioRegisterUpperHalf", LpcRegister60, 0x600F8062, 16, 0x1234},
        PciCase{"AbsentFunction32", Dev5Fn1Absent, 0x60029000, 32, 0xFFFFFFFF},
        PciCase{"AbsentFunction16", Dev5Fn1Absent, 0x6002903C, 16, 0xFFFF},
        PciCase{"AbsentFunction8", Dev5Fn1Absent, 0x60029008, 8, 0xFF},
        PciCase{"NeighbourOfAbsentIsPresent", Dev5Fn1Absent, 0x60028000, 32, 0xA0028000},
        PciCase{"AbsenceWinsOverLpcValues", LpcAbsent, 0x600F8002, 16, 0xFFFF},
        PciCase{"AllAbsent", AllAbsent, 0x600FA000, 16, 0xFFFF},
        // A dump, then registers, then the lpc/pmc keys, then absence;
        // the lpc/pmc defaults only for functions the dump does not hold.
        PciCase{"DumpHoldsTheLpcDeviceId", LpcDump, 0x600F8000, 32, 0x56781234},
        PciCase{"DumpHoldsTheLpcRevision", LpcDump, 0x600F8008, 8, 0xAB},
        PciCase{"DumpHoldsOtherRegisters", LpcDump, 0x600F8064, 32, 0x22222222},
        PciCase{"DumpLeavesOutAnOffset", LpcDump, 0x600F8010, 32, 0xA00F8010},
        PciCase{"DumpLeavesOtherFunctionsAlone", LpcDump, 0x600FA000, 16, 0x1234},
        PciCase{"RegisterOverDump", LpcDumpAndRegister60, 0x600F8060, 32, 0x12345678},
        PciCase{"LpcKeyOverDump", LpcDumpAndDeviceIdKey, 0x600F8000, 32, 0xA2D11234},
        PciCase{"AbsenceOverDumpAndRegisters", LpcDumpAndAbsent, 0x600F8060, 32, 0xFFFFFFFF},
        PciCase{"PmcDumpWithoutTheBaseRegister", PmcDumpOfTheFirstDword, 0x600FA040, 32,
                0xA00FA040},
        PciCase{"PmcDumpVendor", PmcDumpOfTheFirstDword, 0x600FA000, 32, 0xA1A11234}),
    [](const testing::TestParamInfo<PciCase>& Info) { return Info.param.name; });

// --- Private configuration, scenario ports, CPUID ------------------------------------------

TEST(BoardPrivateConfig, ThirtyTwoBitRegistersWithNarrowerSlices) {
  Scenario Description = DefaultScenario();
  Description.platform.private_config.push_back({0xEF, 0x2778, 0x0000041F});
  Board Machine(Description);
  Machine.Boot();
  EXPECT_EQ(MmioRead16(0xFDEF2778), 0x041F);
  EXPECT_EQ(MmioRead8(0xFDEF2779), 0x04);
  EXPECT_EQ(MmioRead32(0xFDC73418), 0u);  // not set: reads 0
  // Replaces the third byte alone, so 0x0000041F becomes 0x0012041F.
  MmioWrite8(0xFDEF277A, 0x12);
  EXPECT_EQ(MmioRead32(0xFDEF2778), 0x0012041Fu);
}

// A scenario port holds a 16-bit value, outside the PM block and inside it
// alike where the block has no register (the 32-bit read at 0xFE runs past the
// block's end).
TEST(BoardPorts, ScenarioPortsAreSixteenBitValuesSlicedToTheWidth) {
  for (const uint16_t Port :
       {uint16_t{0x1C08}, uint16_t(PM_BASE + 0x10), uint16_t(PM_BASE + 0xFE)}) {
    SCOPED_TRACE(Port);
    Scenario Description = DefaultScenario();
    Description.platform.ports[Port] = 0xBEEF;
    Board Machine(Description);
    Machine.Boot();
    EXPECT_EQ(IoRead8(Port), 0xEF);
    EXPECT_EQ(IoRead16(Port), 0xBEEF);
    // Nothing lies above the 16 stored bits, so the upper half reads as zero.
    EXPECT_EQ(IoRead32(Port), 0x0000BEEFu);
    // A byte write changes the low half of the stored value and keeps the high one: 0xBEEF becomes
    // 0xBE01.
    IoWrite8(Port, 0x01);
    EXPECT_EQ(IoRead16(Port), 0xBE01);
    EXPECT_FALSE(Machine.ViolationRecorded());
  }
}

// Where a port names a PM register, the register answers (the scenario
// reader refuses such a port; platform.pm sets the register).
TEST(BoardPorts, APmRegisterWinsOverAScenarioPort) {
  Scenario Description = DefaultScenario();
  Description.platform.pm.pm1_en = 0x0100;
  Description.platform.ports[PM_BASE + 0x02] = 0xBEEF;
  Description.platform.ports[PM_BASE + 0x2F] = 0x1234;  // a 32-bit read reaches SMI_EN
  Board Machine(Description);
  Machine.Boot();
  EXPECT_EQ(IoRead16(PM_BASE + 0x02), 0x0100);
  EXPECT_EQ(IoRead8(PM_BASE + 0x2F), 0x34);
  // The four bytes at offsets 0x2F to 0x32 overlap SMI_EN at 0x30, so the scenario port no longer
  // answers. The byte read above stays clear of it and still gets 0x34.
  EXPECT_EQ(IoRead32(PM_BASE + 0x2F), 0u);
}

TEST(BoardCpuid, LeavesOneAndElevenComeFromTheScenario) {
  Scenario Description = DefaultScenario();
  // In order: EAX of leaf 1, then EBX of leaf 0x0B for subleaf 0 and for subleaf 1.
  Description.platform.cpuid = {0x00050654, 4, 56};
  Board Machine(Description);
  Machine.Boot();
  EXPECT_EQ(ExecuteCpuid(1, 0).Eax, 0x00050654u);
  EXPECT_EQ(ExecuteCpuid(0x0B, 0).Ebx, 4u);
  EXPECT_EQ(ExecuteCpuid(0x0B, 1).Ebx, 56u);
  const Trace Records = OfKind(TraceOf(Machine), "cpuid");
  ASSERT_FALSE(Records.empty());
  // The latest record belongs to the subleaf 1 call just made, whatever CPUID calls start-up added
  // before it.
  const TraceRecord& Last = Records.back();
  EXPECT_EQ(Last["leaf"], 0x0B);
  EXPECT_EQ(Last["subleaf"], 1);
  EXPECT_EQ(Last["ebx"], 56);
}

}  // namespace
}  // namespace smmtest
