// The import of the user's settings: where in Setup each PchSetup field comes
// from. Source..SourceLast lies beside First..Last byte for byte; entries that
// a bound leaves out are neither copied nor read. Kept rows keep their
// defaults, the Rule row is settled by its rule.
#include "config/PchSetupLayout.h"

using namespace PchSetupBounds;

constexpr PchSetupImportRow PchSetupImport[] = {
    {0x0005, 0x0020, 1, 1, All, 0x0884, 0x089F},   // AfterG3Policy at 0x001B, from 0x089A
    {0x0021, 0x0021, 1, 1, Rule, 0x08A0, 0x08A0},  // the socket-setting rule
    {0x0022, 0x0023, 1, 1, Kept, 0, 0},
    {0x0024, 0x0024, 1, 1, All, 0x08A3, 0x08A3},
    {0x0025, 0x0034, 1, 1, Series(16, 12), 0x08A4, 0x08B3},
    {0x0035, 0x003E, 1, 1, Series(10, 6), 0x08B4, 0x08BD},
    {0x003F, 0x0045, 1, 1, All, 0x08BE, 0x08C4},
    {0x0046, 0x007D, 7, 1, Series(8, 3), 0x08C5, 0x08FC},
    {0x007E, 0x008C, 1, 1, All, 0x08FD, 0x090B},
    {0x008D, 0x009C, 2, 1, Series(8, 3), 0x090C, 0x091B},
    {0x009D, 0x00AC, 1, 2, Series(8, 3), 0x091C, 0x092B},
    {0x00AD, 0x00B4, 1, 1, Series(8, 3), 0x092C, 0x0933},
    {0x00B5, 0x00C1, 1, 1, All, 0x0934, 0x0940},
    // Entry 20 of the arrays at 0x00C2 and 0x0212: the core-count rule.
    {0x00C2, 0x0301, 24, 1, RootPorts, 0x0941, 0x0B80},
    {0x0302, 0x030D, 1, 1, All, 0x0B81, 0x0B8C},
    {0x030E, 0x0325, 1, 1, RootPorts, 0x0F11, 0x0F28},
    {0x0326, 0x03B5, 6, 1, RootPorts, 0x0B8D, 0x0C1C},
    {0x03B6, 0x0415, 2, 2, RootPorts, 0x0C1D, 0x0C7C},
    {0x0416, 0x045D, 3, 1, RootPorts, 0x0C7D, 0x0CC4},
    {0x045E, 0x045E, 1, 1, All, 0x0CC5, 0x0CC5},
    {0x045F, 0x0476, 1, 1, RootPorts, 0x0CC6, 0x0CDD},
    {0x0477, 0x04A6, 1, 2, RootPorts, 0x0CDE, 0x0D0D},
    {0x04A7, 0x04BE, 1, 1, RootPorts, 0x0D0E, 0x0D25},
    {0x04BF, 0x04F6, 1, 1, All, 0x0D26, 0x0D5D},
    {0x05D5, 0x062F, 1, 1, All, 0x0E3C, 0x0E96},
    {0x0630, 0x0647, 1, 1, RootPorts, 0x0E97, 0x0EAE},  // entry 20: port-20 rule
    {0x0649, 0x0678, 1, 2, RootPorts, 0x0EB0, 0x0EDF},
    {0x0679, 0x0679, 1, 1, All, 0x0EE0, 0x0EE0},
    {0x067A, 0x067A, 1, 1, Kept, 0, 0},
    {0x067B, 0x067B, 1, 1, All, 0x0031, 0x0031},
    {0x067D, 0x067D, 1, 1, Kept, 0, 0},
    {0x067E, 0x067E, 1, 1, All, 0x0033, 0x0033},
    {0x067F, 0x067F, 1, 1, All, 0x0880, 0x0880},
    {0x0680, 0x0697, 1, 1, RootPorts, 0x0F59, 0x0F70},
    {0x0698, 0x06C7, 1, 2, RootPorts, 0x0F29, 0x0F58},
    {0x06C8, 0x06DF, 1, 1, RootPorts, 0x0F71, 0x0F88},
    {0x06E1, 0x0919, 1, 1, All, 0x0035, 0x026D},  // the blocks too, not their unwritten bytes
    {0x091A, 0x091D, 1, 1, All, 0x0272, 0x0275},
    {0x091E, 0x091F, 1, 2, All, 0x0276, 0x0277},
    {0x0920, 0x0920, 1, 1, All, 0x0278, 0x0278},
    {0x0922, 0x092E, 1, 1, All, 0x027A, 0x0286},
    {0x092F, 0x092F, 1, 1, All, 0x0288, 0x0288},  // crosswise
    {0x0930, 0x0930, 1, 1, All, 0x0287, 0x0287},  // crosswise
    {0x0931, 0x0932, 1, 1, All, 0x0289, 0x028A},
    {0x0933, 0x0950, 1, 2, All, 0x028B, 0x02A8},
    {0x0951, 0x0952, 1, 1, All, 0x02AA, 0x02AB},
    {0x0953, 0x0953, 1, 1, All, 0x064D, 0x064D},
    {0x0954, 0x095F, 1, 1, All, 0x02AD, 0x02B8},
    {0x0960, 0x0968, 1, 1, All, 0x02BC, 0x02C4},
    {0x0969, 0x0969, 1, 1, All, 0x002C, 0x002C},
    {0x096B, 0x096F, 1, 1, All, 0x054D, 0x0551},
    {0x0970, 0x0970, 1, 1, All, 0x0838, 0x0838},
    {0x0971, 0x0972, 1, 1, All, 0x083A, 0x083B},
    {0x0973, 0x0973, 1, 1, All, 0x0459, 0x0459},
    {0x0974, 0x0974, 1, 1, All, 0x0460, 0x0460},
    {0x0975, 0x0975, 1, 1, All, 0x0448, 0x0448},
    {0x0976, 0x0976, 1, 1, All, 0x0441, 0x0441},
};
constexpr UINTN PchSetupImportRowCount = CountOf(PchSetupImport);

// Each row's source must be as long as its destination, lie inside the Setup
// buffer, and the rows must follow each other without overlap.
namespace {

consteval bool ImportRowsAreConsistent() {
  UINTN NextFree = 0;
  for (const PchSetupImportRow& Row : PchSetupImport) {
    UINTN Bytes = Row.Last - Row.First + 1;
    if (Row.First < NextFree || Row.Last < Row.First || Row.Last >= PCH_SETUP_SIZE) return false;
    if (Bytes % (Row.Arrays * Row.Width) != 0) return false;
    NextFree = Row.Last + 1U;
    if (Row.Bound.Kind == PchSetupBoundNever) return false;
    if (Row.Bound.Kind == PchSetupBoundKept) continue;
    if (Row.SourceLast - Row.Source + 1U != Bytes || Row.SourceLast >= SETUP_DATA_SIZE)
      return false;
  }
  return true;
}

static_assert(ImportRowsAreConsistent(), "every PchSetup import row must fit its source");

// The socket-setting rule settles the byte of the one Rule row, from that
// row's Setup byte when the processor does not call for the socket setting.
consteval bool RuleRowIsTheSocketSetting() {
  UINTN RuleRows = 0;
  bool Matches = true;
  for (const PchSetupImportRow& Row : PchSetupImport) {
    if (Row.Bound.Kind != PchSetupBoundRule) continue;
    ++RuleRows;
    Matches = Matches && Row.First == PCH_SETUP_SOCKET_SETTING &&
              Row.Last == PCH_SETUP_SOCKET_SETTING && Row.Source == SETUP_SOCKET_SETTING;
  }
  return RuleRows == 1 && Matches;
}

static_assert(RuleRowIsTheSocketSetting(), "the Rule row must be the socket-setting rule's byte");

}  // namespace
