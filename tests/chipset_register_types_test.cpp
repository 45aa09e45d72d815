// The register map's types: an accessor takes only its own register's bits,
// at its own width, and the and-then-or masks say what they clear and set.
#include <gtest/gtest.h>

#include "chipset/Chipset.h"

namespace {

// Whether the accessor compiles for a register of type R given masks of type B.
template <typename R, typename B>
concept PmIoAndThenOr32Takes = requires(R Register, B Mask) {
  PmIoAndThenOr32(Register, Mask, Mask);
};
template <typename R, typename B>
concept PmIoAndThenOr16Takes = requires(R Register, B Mask) {
  PmIoAndThenOr16(Register, Mask, Mask);
};
template <typename R, typename B>
concept PmSmmIoWrite16Takes = requires(R Register, B Value) {
  PmSmmIoWrite16(Register, Value);
};
template <typename R, typename B>
concept RtcAndThenOrTakes = requires(R Register, B Mask) {
  RtcAndThenOr(Register, Mask, Mask);
};
template <typename R, typename B>
concept PrivateConfigAndThenOr32Takes = requires(R Register, B Mask) {
  PrivateConfigAndThenOr32(Register, Mask, Mask);
};

// A register's own bits, and the two masks that leave a step out.
static_assert(PmIoAndThenOr32Takes<SmiEnable, Bits<SmiEnable>>);
static_assert(PmIoAndThenOr32Takes<SmiEnable, KeepAllBits>);
static_assert(PmIoAndThenOr32Takes<SmiEnable, SetNoBits>);
static_assert(PmIoAndThenOr16Takes<Pm1ControlLow16, Bits<Pm1ControlLow16>>);
static_assert(PmSmmIoWrite16Takes<Pm1Status, Bits<Pm1Status>>);
static_assert(RtcAndThenOrTakes<RtcRegisterB, Bits<RtcRegisterB>>);
static_assert(PrivateConfigAndThenOr32Takes<PcrRtcControl, Bits<PcrRtcControl>>);

// Another register's bits, a bare number, or a register of another width or
// space do not compile.
static_assert(!PmIoAndThenOr32Takes<SmiEnable, Bits<Gpe0Enable>>);
static_assert(!PmIoAndThenOr32Takes<SmiEnable, UINT32>);
static_assert(!PmIoAndThenOr32Takes<Pm1Control, Bits<Pm1ControlLow16>>);
static_assert(!PmIoAndThenOr16Takes<Pm1Control, Bits<Pm1Control>>);
static_assert(!PmIoAndThenOr16Takes<Pm1ControlLow16, Bits<Pm1Control>>);
static_assert(!PmSmmIoWrite16Takes<Pm1Status, Bits<Pm1Enable>>);
static_assert(!PmSmmIoWrite16Takes<RtcRegisterB, Bits<RtcRegisterB>>);
static_assert(!RtcAndThenOrTakes<RtcRegisterB, Bits<RtcRegisterA>>);
static_assert(!PrivateConfigAndThenOr32Takes<PcrIoBlockBase, Bits<PcrIoBlockBase>>);

// Bits of two registers do not combine into bits of either.
template <typename A, typename B>
concept Combine = requires(A Left, B Right) {
  { Left | Right } -> std::same_as<A>;
};
static_assert(Combine<Bits<SmiEnable>, Bits<SmiEnable>>);
static_assert(!Combine<Bits<SmiEnable>, Bits<Gpe0Enable>>);

TEST(ChipsetRegisterTypes, MasksAndFieldsAtTheRegistersWidth) {
  EXPECT_EQ(Bits<SmiEnable>(KEEP_ALL_BITS).Mask, 0xFFFFFFFFu);
  EXPECT_EQ(Bits<Pm1Status>(KEEP_ALL_BITS).Mask, 0xFFFFu);
  EXPECT_EQ(Bits<RtcRegisterB>(KEEP_ALL_BITS).Mask, 0xFFu);
  EXPECT_EQ(Bits<SmiEnable>(NO_BITS).Mask, 0u);
  EXPECT_EQ((~(B_SMI_EN_LEGACY_USB | B_SMI_EN_LEGACY_USB2)).Mask, 0xFFFDFFF7u);
  EXPECT_EQ((~B_PM1_CNT_SCI_EN).Mask, 0xFFFEu);
  EXPECT_EQ(B_PM1_CNT_SLP_TYP.Mask(), 0x1C00u);
  EXPECT_EQ(PlaceIn(B_PM1_CNT_SLP_TYP, V_PM1_CNT_SLP_TYP_S5).Mask, 0x1C00u);
  EXPECT_EQ(PlaceIn(B_PM1_CNT_SLP_TYP, FieldValue<Pm1ControlSleepType>{5}).Mask, 0x1400u);
  // A value wider than the field stays inside it.
  EXPECT_EQ(PlaceIn(B_PM1_CNT_SLP_TYP, FieldValue<Pm1ControlSleepType>{0xF}).Mask, 0x1C00u);
}

}  // namespace
