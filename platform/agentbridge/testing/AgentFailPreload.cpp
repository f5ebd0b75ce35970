// Loaded with LD_PRELOAD into a product that uses libagentbridge (the
// daemon) by its end-to-end tests: AGENTBRIDGE_FAIL there chooses what the
// agent's creation and registrations fail with (see AgentFailure.h). The
// programs the product starts run without it.
#include <cstdlib>

#include "AgentFailure.h"

namespace {

struct Install {
    Install()
    {
        ::unsetenv("LD_PRELOAD");
        HVOEnterprise::control::setFailure(HVOEnterprise::control::Failure::FROM_ENV);
    }
} g_install;

} // namespace
