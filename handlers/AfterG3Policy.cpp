// The after-G3 step shared by the power-button and sleep-entry handlers.
#include "chipset/Chipset.h"
#include "config/Config.h"
#include "handlers/Handlers.h"

// With the policy set, the platform stays off when power returns after a
// loss. The power-failure flag is cleared by writing 1, so it goes back as 0
// and stays set for whoever looks at it later.
void ApplyAfterG3Policy() {
  if (PchSetup[PCH_SETUP_AFTER_G3_POLICY] != AFTER_G3_POLICY_APPLY) {
    return;
  }
  PciAndThenOr8(PCH_PMC_GEN_PMCON_AFTER_G3, ~B_AFTER_G3_POWER_FAILURE, B_AFTER_G3_ENABLE);
}
