// Placeholder until RTC access lands.
#include "chipset/Chipset.h"

UINT8 ReadRtcRegister(UINT8) { return 0; }
void WriteRtcRegister(UINT8, UINT8) {}
