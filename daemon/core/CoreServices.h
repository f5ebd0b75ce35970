// What the core calls outside itself: the alerts to the user, the reports of
// decisions, the activity log and the management agent. daemon/services
// implements them; the core's tests fake them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "AppRecordPayload.h"
#include "LogRequest.h"
#include "ScanRequest.h"

namespace AppProtection {

/// Whose request a log line or event tells of: the real uid of the process
/// that made it, so that hvod counts the line in that user's share and not
/// as root's own. None: the daemon's own line.
using Provoker = std::optional<uint32_t>;
/// The provoker of a request whose process was gone before its uid was read:
/// not root.
constexpr uint32_t kUnknownProvoker = UINT32_MAX;

/// The requests that wait for the user's answer.
class AlertSink {
public:
    virtual ~AlertSink() = default;
    /// Keeps the request pending and asks the user; the request is answered
    /// (queued for the kernel) by whoever answers it, never by the caller.
    virtual void sendAlert(ScanRequest& request) = 0;
    /// Answers every pending request with allow (true) or deny (false).
    virtual void clearAllAlerts(bool allow) = 0;
};

/// What becomes of each decision for the user and the console.
class DecisionReporter {
public:
    virtual ~DecisionReporter() = default;
    /// Never throws. `provoker`: whose request the decision answered.
    virtual void handleReport(AppProtReport& report, bool notify, Provoker provoker) = 0;
    /// A report of the daemon's own.
    void handleReport(AppProtReport& report, bool notify) { handleReport(report, notify, std::nullopt); }
};

/// The activity log. No failure reaches the caller.
class ActivityLog {
public:
    virtual ~ActivityLog() = default;
    /// `provoker`: whose request the line tells of.
    virtual void logActivity(HVO::typeOfLog_enum type, HVO::hvk_logLevel_enum level, const std::string& text,
                             Provoker provoker) = 0;
    /// A line of the daemon's own.
    void logActivity(HVO::typeOfLog_enum type, HVO::hvk_logLevel_enum level, const std::string& text)
    {
        logActivity(type, level, text, std::nullopt);
    }
};

/// The daemon's registration with the management agent: it lasts as long as
/// this object.
class AgentRegistration {
public:
    virtual ~AgentRegistration() = default;
};

class AppProtectionController;

/// The management agent.
class ManagementAgent {
public:
    virtual ~ManagementAgent() = default;
    /// Registers the daemon's console services, which act on `controller`;
    /// the registration ends before the controller does. May throw.
    virtual std::unique_ptr<AgentRegistration> registerDaemon(AppProtectionController& controller) = 0;
    /// Ask the agent to reload or unload its plug-ins; nothing without an
    /// agent. Safe while another thread ends a registration.
    virtual void reloadPlugins() = 0;
    virtual void unloadPlugins() = 0;
};

} // namespace AppProtection
