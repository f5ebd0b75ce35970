// Fakes of what the core calls outside itself (CoreServices.h), for the
// core's tests: each call is recorded. The alert sink keeps requests pending
// as the daemon's alert manager does, and a test can answer one as the user
// would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AppProtectionController.h"
#include "ScanRequest.h"

namespace fakeservices {

struct Report {
    std::string appName;
    int operation = 0;
    int action = 0; ///< 1 allow, 2 deny, 3 ask
    int searchReturnValue = 0;
    std::string group; ///< the record's group
    bool notify = false;
    std::optional<uint32_t> provoker; ///< whose request it was
};

struct LogLine {
    int type = 0;
    int level = 0;
    std::string text;
};

struct Calls {
    std::vector<ScanRequest> alerts; ///< every sendAlert, in order
    std::vector<bool> clears;        ///< every clearAllAlerts argument
    std::vector<Report> reports;     ///< every handleReport
    std::vector<LogLine> logs;       ///< every logActivity
    int reloads = 0;
    int unloads = 0;
    int agentWrappers = 0;         ///< registrations made
    int agentWrappersReleased = 0; ///< registrations ended
};

/// Puts the fakes into `deps`: alerts, reports, the activity log and the
/// agent. They live for the test program.
void give(AppProtection::AppProtectionController::Dependencies& deps);
/// The agent give() puts into the dependencies.
AppProtection::ManagementAgent& agent();
/// Where answers are queued: the test's controller, or none.
void attach(AppProtection::AppProtectionController* controller);
/// What was called since the last reset().
Calls calls();
/// Forgets the calls and the pending requests.
void reset();
/// Requests the alert sink keeps.
std::vector<ScanRequest> pending();
/// Answers the first pending request with `cookie` as the alert manager
/// does on the user's answer: result 1 or 2, queued for the kernel. False
/// when none is pending.
bool answerPending(int cookie, bool allow);
/// The next registration with the agent throws.
void failNextAgentWrapper();

} // namespace fakeservices
