// The daemon's signals and what each starts: SIGTERM stops the command
// broker, SIGHUP reopens the trace file, SIGUSR2 applies the plug-in change
// file.
#pragma once

#include "SignalThread.h"

namespace AppProtection {

class ConfigController;
class ManagementAgent;

class DaemonSignals {
public:
    /// Starts handling the three signals, which must be blocked in every
    /// thread. `config` and `agent` (may be null) outlive this object.
    DaemonSignals(ConfigController& config, ManagementAgent* agent);
    DaemonSignals(const DaemonSignals&) = delete;
    DaemonSignals& operator=(const DaemonSignals&) = delete;

    /// Waits for a handler that runs, then ends the thread; later signals
    /// stay pending. Idempotent; the destructor calls it.
    void stop() { m_thread.stop(); }

private:
    void dispatch(int signum);

    ConfigController& m_config;
    ManagementAgent* const m_agent;
    SignalThread m_thread; ///< last: started once the members it uses are set
};

} // namespace AppProtection
