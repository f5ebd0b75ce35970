/*
 * Runs a module's whole stay on the hub: it configures the broker singleton, routes SIGTERM and
 * SIGINT to its stop, and serves on the calling thread. The broker is then released whether start
 * returned or threw.
 */
#include "ServeModule.h"

#include <csignal>
#include <cstdio>

#include "HubSocket.h"

namespace HVO {

namespace {

HVOCommBroker* g_broker = nullptr;

/// stop() is async-signal-safe.
void onTerm(int)
{
    if (g_broker)
        g_broker->stop();
}

} // namespace

int serveModule(const char* program, int id, CommandInterface* commands, LogInterface* logs)
{
    int rc = 0;
    try {
        g_broker = HVOCommBroker::getInstance(kHvoSocketPath);
        g_broker->setHVKId(id);
        if (commands != nullptr)
            g_broker->setCommandInterface(commands);
        if (logs != nullptr)
            g_broker->setLogInterface(logs);
        // Handlers go in only after the id and interfaces are set, so a signal always stops a
        // broker that is fully configured.
        struct sigaction sa {};
        sa.sa_handler = onTerm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        g_broker->start(false);
    } catch (const HVOException& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.getExceptionMsg().c_str());
        rc = 2;
    }
    HVOCommBroker::releaseInstance();
    return rc;
}

} // namespace HVO
