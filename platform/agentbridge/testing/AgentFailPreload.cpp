// Loaded with LD_PRELOAD into a product that uses libagentbridge (the
// daemon) by its end-to-end tests: AGENTBRIDGE_FAIL there chooses what the
// agent's creation and registrations fail with (see AgentFailure.h).
#include "AgentFailure.h"

namespace {

struct Install {
    Install() { HVOEnterprise::control::setFailure(HVOEnterprise::control::Failure::FROM_ENV); }
} g_install;

} // namespace
