// The firewall service (module 4): answers the firewall pane's commands with
// libportward's rule store, its own options and trusted groups.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "HVOCommBroker.h"
#include "ModuleIds.h"
#include "RateWindow.h"
#include "Refusals.h"
#include "ServiceState.h"
#include "ThreadSafety.h"

namespace fwservice {

/// The outcome of one command: the reply's status, and the code a failed
/// rule or group change carries (0: none).
struct Outcome {
    bool status = false;
    int code = 0;
};

class FirewallService : public HVO::CommandInterface {
public:
    /// `record`: where one JSON line per command goes (null: nowhere).
    FirewallService(ServiceState& state, FILE* record) : m_state(state), m_record(record) {}

    /// Runs the command and sends its reply; one command at a time.
    bool handleCommand(HVO::CommandData& command) override;
    void handleCommandResponse(HVO::CommandResult&) override {}

    /// Runs one command: its payload in, its reply's status and payload out.
    /// Never throws.
    Outcome run(HVO::CommandData& command, HVO::CommandResult& reply);

private:
    Outcome runLocked(int id, HVO::CommandData& command, HVO::CommandResult& reply) WARD_REQUIRES(m_mutex);
    void recordLocked(int id, const std::wstring& payload, const Outcome& outcome) WARD_REQUIRES(m_mutex);

    ward::Mutex m_mutex; // held by every command
    ServiceState& m_state WARD_GUARDED_BY(m_mutex);
    FILE* m_record WARD_GUARDED_BY(m_mutex);
    /// Refused commands, in hvod's log.
    HVO::RefusalLog m_refusals{FIREWALL_SERVICE_HVK_ID, L"FirewallService"};
    /// Commands that failed unexpectedly, on standard error: a caller can
    /// repeat one as often as it likes.
    HVO::detail::RateWindow m_failureLines WARD_GUARDED_BY(m_mutex) =
        HVO::detail::RateWindow(10, std::chrono::minutes(1));
};

} // namespace fwservice
