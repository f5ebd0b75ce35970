/*
 * Routes each signal the signal thread catches to its handler: SIGTERM goes to the controller's
 * static termination handler, SIGHUP reloads tracing from the configuration, and SIGUSR2 applies
 * the plug-in change through the agent, which may be null.
 */
#include "DaemonSignals.h"

#include <csignal>

#include "AppProtectionController.h"
#include "PluginChange.h"
#include "TraceLoader.h"

namespace AppProtection {

DaemonSignals::DaemonSignals(ConfigController& config, ManagementAgent* agent)
    : m_config(config), m_agent(agent), m_thread({SIGTERM, SIGHUP, SIGUSR2}, [this](int signum) { dispatch(signum); })
{
}

void DaemonSignals::dispatch(int signum)
{
    switch (signum) {
    case SIGTERM:
        AppProtectionController::terminationHandler(signum);
        break;
    case SIGHUP:
        reloadTracing(m_config, signum);
        break;
    case SIGUSR2:
        applyPluginChange(m_agent);
        break;
    default:
        break;
    }
}

} // namespace AppProtection
