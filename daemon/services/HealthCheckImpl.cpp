/*
 * Answers the broker's health check by asking the controller to persist its profile, returning
 * that result and tracing the entry and the exit.
 */
#include "HealthCheckImpl.h"

#include "AppProtectionController.h"
#include "TraceLevels.h"

// Construction and destruction trace at threshold 1 and each check at threshold 0, all under the
// health check's own flag.
#define HC_TRACE(threshold, ...) WARD_TRACE(appHCFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

HealthCheckImpl::HealthCheckImpl(AppProtectionController& controller) : m_controller(controller)
{
    HC_TRACE(1, L"HealthCheckImpl::HealthCheckImpl - Constructed\n");
}

HealthCheckImpl::~HealthCheckImpl()
{
    HC_TRACE(1, L"HealthCheckImpl::~HealthCheckImpl - Destroyed\n");
}

bool HealthCheckImpl::handleHealthCheck()
{
    HC_TRACE(0, L"HealthCheckImpl::handleHealthCheck - Entry\n");
    // A profile that could not be written, or read, is not healthy.
    const bool stored = m_controller.persistProfile();
    HC_TRACE(0, L"HealthCheckImpl::handleHealthCheck - Exit %s\n", stored ? "true" : "false");
    return stored;
}

} // namespace AppProtection
