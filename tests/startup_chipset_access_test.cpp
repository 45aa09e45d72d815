// PmBase at start-up and the private configuration window.
#include <gtest/gtest.h>

#include "chipset/Chipset.h"
#include "platform/HardwareAccess.h"
#include "tests/board_fixture.h"

namespace {

using namespace smmtest;

// Boots a simulated board and judges the chipset code by its results and by the memory accesses in
// the board's trace. StartupPmBase varies what the power management controller holds before the
// boot and checks the PmBase derived from it. PrivateConfig boots first, then calls the read and
// modify routines directly, looking only at records made after a mark. That mark has to be moved
// before each case, or earlier accesses would be counted as well.
constexpr uint64_t PMC_VENDOR_ID = 0x600FA000;
constexpr uint64_t PMC_PM_BASE = 0x600FA040;

// PmBase is the register with its two lowest bits cleared: 0x1803 gives 0x1800 and 0xFFFF gives
// 0xFFFC. It is not rounded to 256 ports, so 0xFF04 stays as it is.
struct PmBaseCase {
  const char* Name;
  uint16_t VendorId;
  uint16_t BaseRegister;
  uint16_t PmBase;
  // False when the vendor ID reads 0xFFFF: the base register is then not read, and PmBase is 0
  // although the register holds 0x1801.
  bool BaseRead;
  // 0xFF00 + 0x100 is exactly 0x10000 and still fits; 0xFF04 + 0x100 runs past it.
  bool Decoded;  // the block's 256 ports fit below port 0x10000
};

void PrintTo(const PmBaseCase& Case, std::ostream* Out) { *Out << Case.Name; }

class StartupPmBase : public testing::TestWithParam<PmBaseCase> {};

TEST_P(StartupPmBase, ReadFromThePowerManagementController) {
  const PmBaseCase& Case = GetParam();
  Scenario Description = DefaultScenario();
  Description.platform.pmc.vendor_id = Case.VendorId;
  Description.platform.pmc.pm_base_register = Case.BaseRegister;
  Description.firmware.hobs = {SmramHob(1)};
  Board Machine(Description);
  EXPECT_EQ(Machine.Boot(), EFI_SUCCESS);
  const Trace Records = TraceOf(Machine);

  EXPECT_EQ(PmBase, Case.PmBase);
  EXPECT_EQ(PmBlockDecoded(), Case.Decoded);
  const Trace Vendor = MmioAt(Records, PMC_VENDOR_ID);
  ASSERT_EQ(Vendor.size(), 1u);
  EXPECT_EQ(Vendor[0]["width"], 16);
  const Trace Base = MmioAt(Records, PMC_PM_BASE);
  // Fatal, because Base[0] below exists only if the read took place.
  ASSERT_EQ(Base.size(), Case.BaseRead ? 1u : 0u);
  if (Case.BaseRead) {
    EXPECT_EQ(Base[0]["width"], 16);
    EXPECT_EQ(Base[0]["op"], "read");
  }
  // A controller that does not answer stops nothing else.
  EXPECT_EQ(Calls(Records, "Register").size(), 7u);
  EXPECT_EQ(Calls(Records, "AllocatePages").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupPmBase,
    testing::Values(PmBaseCase{"NotAnswering", 0xFFFF, 0x1801, 0x0000, false, false},
                    PmBaseCase{"LowBitsCleared", 0x1234, 0x1803, 0x1800, true, true},
                    PmBaseCase{"AlreadyAligned", 0x1234, 0x0500, 0x0500, true, true},
                    PmBaseCase{"HighestBlockThatFits", 0x1234, 0xFF03, 0xFF00, true, true},
                    PmBaseCase{"BlockPastTheTop", 0x1234, 0xFF04, 0xFF04, true, false},
                    PmBaseCase{"AllBitsSet", 0x1234, 0xFFFF, 0xFFFC, true, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The private configuration routines are driven directly on a booted board;
// what they do shows as the trace records after the boot.
class PrivateConfig : public testing::Test {
 protected:
  void SetUp() override {
    Scenario Description = DefaultScenario();
    Description.platform.private_config = {{0xC4, 0x31FC, 0x12345678}, {0xEF, 0x2778, 0xFFFFFFFF}};
    Machine = std::make_unique<Board>(Description);
    Machine->Boot();
    // Everything before this index belongs to the boot, and Since leaves it out.
    Mark = Machine->Trace().size();
  }
  Trace Since() const { return TraceSince(*Machine, Mark); }

  std::unique_ptr<Board> Machine;
  size_t Mark = 0;
};

// The address is 0xFD000000 plus the port ID shifted left by 16 plus the offset: 0xC4 and 0x31FC
// give 0xFDC431FC.
struct ReadCase {
  uint8_t PortId;
  uint16_t Offset;
  // In bytes. Only 1, 2 and 4 cause a load; the rows with 0, 3 and 8 still return EFI_SUCCESS, so
  // the status does not tell whether the destination was filled.
  uint64_t Width;
  uint64_t Address;  // 0: nothing loaded
  uint64_t Value;    // the destination afterwards
};

TEST_F(PrivateConfig, ReadsAtTheWidthAsked) {
  const ReadCase Cases[] = {
      {0xC4, 0x31FC, 4, 0xFDC431FC, 0x12345678}, {0xC4, 0x31FC, 2, 0xFDC431FC, 0xAAAA5678},
      {0xC4, 0x31FC, 1, 0xFDC431FC, 0xAAAAAA78}, {0xEF, 0x2778, 2, 0xFDEF2778, 0xAAAAFFFF},
      {0xC4, 0x31FC, 3, 0, 0xAAAAAAAA},          {0xC4, 0x31FC, 8, 0, 0xAAAAAAAA},
      {0x00, 0x0000, 0, 0, 0xAAAAAAAA},
  };
  for (const ReadCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "width " << Case.Width << " port id " << int(Case.PortId));
    Mark = Machine->Trace().size();
    UINT32 Destination = 0xAAAAAAAA;
    EXPECT_EQ(RegisterAccess::ReadPrivateConfig(Case.PortId, Case.Offset, Case.Width, &Destination),
              EFI_SUCCESS);
    EXPECT_EQ(Destination, Case.Value);
    const Trace Loads = OfKind(Since(), "mmio");
    if (Case.Address == 0) {
      EXPECT_TRUE(Loads.empty());
      continue;
    }
    ASSERT_EQ(Loads.size(), 1u);
    EXPECT_EQ(Loads[0]["op"], "read");
    EXPECT_EQ(Loads[0]["address"], Case.Address);
    EXPECT_EQ(Loads[0]["width"], 8 * Case.Width);
  }
}

// For example, 0x12345678 AND 0xFFFFFFFF, OR 0x00020000 is 0x12365678. The first row's masks
// change nothing, yet the store must still happen.
struct ModifyCase {
  uint32_t Held;
  uint32_t AndMask;
  uint32_t OrMask;
  uint32_t Written;
};

// Read, one 32-bit store of (value AND and-mask) OR or-mask, then the fence
// load at 0xFDC73418, whatever the masks.
TEST_F(PrivateConfig, ModifyWritesThenReadsTheFence) {
  const ModifyCase Cases[] = {
      {0x12345678, 0xFFFFFFFF, 0x00000000, 0x12345678},
      {0x12345678, 0xFFFFFFFF, 0x00020000, 0x12365678},
      {0xFFFFFFFF, 0xFFFDFFFF, 0x00000000, 0xFFFDFFFF},
      {0xFFFFFFFF, 0x00000000, 0x00000001, 0x00000001},
  };
  for (const ModifyCase& Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "and " << Case.AndMask << " or " << Case.OrMask);
    MmioWrite32(0xFDC431FC, Case.Held);
    Mark = Machine->Trace().size();
    EXPECT_EQ(RegisterAccess::PrivateConfigAndThenOr32({0xC4, 0x31FC}, Case.AndMask, Case.OrMask),
              EFI_SUCCESS);
    const Trace Accesses = OfKind(Since(), "mmio");
    ASSERT_EQ(Accesses.size(), 3u);
    EXPECT_EQ(Accesses[0]["op"], "read");
    EXPECT_EQ(Accesses[0]["address"], 0xFDC431FC);
    EXPECT_EQ(Accesses[1]["op"], "write");
    EXPECT_EQ(Accesses[1]["address"], 0xFDC431FC);
    EXPECT_EQ(Accesses[1]["width"], 32);
    EXPECT_EQ(Accesses[1]["value"], Case.Written);
    EXPECT_EQ(Accesses[2]["op"], "read");
    EXPECT_EQ(Accesses[2]["address"], 0xFDC73418);
    EXPECT_EQ(Accesses[2]["width"], 32);
  }
}

}  // namespace
