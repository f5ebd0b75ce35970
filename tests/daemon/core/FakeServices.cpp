/*
 * Records every call the controller makes to its alert sink, reporter, activity log and management
 * agent in process-wide state behind one mutex; a test reads it with calls() and clears it with
 * reset(). One heap-allocated Fakes object implements all four interfaces, and give() and agent()
 * hand out that same object. Each alert is kept in a pending list until clearAllAlerts or
 * answerPending sets its result to 1 (allow) or 2 (deny) and hands it to the controller set by
 * attach(). Each registration counts itself released when destroyed, and failNextAgentWrapper
 * makes only the next registration throw.
 */
#include "FakeServices.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace fakeservices {

namespace {

using AppProtection::AppProtectionController;

std::mutex g_mutex;
Calls g_calls;                    // guarded by g_mutex
std::list<ScanRequest> g_pending; // guarded by g_mutex
bool g_failAgentWrapper = false;  // guarded by g_mutex

// Kept outside g_mutex and atomic, because queue() reads it while callers already hold g_mutex;
// when it is null, answers go nowhere.
std::atomic<AppProtectionController*> g_controller{nullptr};

// Runs with g_mutex held by clearAllAlerts and answerPending, so the controller's
// addToResponseQueue is called under the fakes' lock.
void queue(ScanRequest& request)
{
    if (AppProtectionController* c = g_controller.load())
        c->addToResponseQueue(request);
}

class Registration : public AppProtection::AgentRegistration {
public:
    ~Registration() override
    {
        // Counted under the same lock as agentWrappers, so a test can compare registrations made
        // with registrations ended.
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_calls.agentWrappersReleased;
    }
};

class Fakes : public AppProtection::AlertSink,
              public AppProtection::DecisionReporter,
              public AppProtection::ActivityLog,
              public AppProtection::ManagementAgent {
public:
    void sendAlert(ScanRequest& request) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls.alerts.push_back(request);
        g_pending.push_back(request);
    }
    void clearAllAlerts(bool allow) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls.clears.push_back(allow);
        // Every pending request gets the same answer. With two pending and allow false, both are
        // queued with result 2 and the list is left empty.
        for (ScanRequest& request : g_pending) {
            request.result = allow ? 1 : 2;
            queue(request);
        }
        g_pending.clear();
    }
    void handleReport(AppProtection::AppProtReport& report, bool notify, AppProtection::Provoker provoker) override
    {
        Report r;
        r.appName = report.getAppName();
        r.operation = report.getOperation();
        const boost::logic::tribool action = report.getAction();
        // For a tribool, both `action` and `!action` are false when the value is indeterminate, so
        // true gives 1, false gives 2 and indeterminate falls through to 3.
        r.action = action ? 1 : (!action ? 2 : 3);
        r.searchReturnValue = report.getSearchReturnValue();
        r.group = report.getBasicAppRecord().getAppGroup();
        r.notify = notify;
        r.provoker = provoker;
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls.reports.push_back(r);
    }
    void logActivity(HVO::typeOfLog_enum type, HVO::hvk_logLevel_enum level, const std::string& text,
                     AppProtection::Provoker) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls.logs.push_back(LogLine{type, level, text});
    }
    std::unique_ptr<AppProtection::AgentRegistration> registerDaemon(AppProtectionController&) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_failAgentWrapper) {
            // The flag is cleared before the throw, so only one registration fails and the next
            // attempt succeeds.
            g_failAgentWrapper = false;
            throw std::runtime_error("agent library failed");
        }
        ++g_calls.agentWrappers;
        return std::make_unique<Registration>();
    }
    void reloadPlugins() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_calls.reloads;
    }
    void unloadPlugins() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_calls.unloads;
    }
};

Fakes& fakes()
{
    // Never deleted, so the pointers that give() stores stay valid even while static objects are
    // being destroyed.
    static Fakes* f = new Fakes(); // outlives every controller
    return *f;
}

} // namespace

void attach(AppProtectionController* controller)
{
    g_controller = controller;
}

void give(AppProtectionController::Dependencies& deps)
{
    deps.alerts = &fakes();
    deps.reporter = &fakes();
    deps.activityLog = &fakes();
    deps.agent = &fakes();
}

AppProtection::ManagementAgent& agent() { return fakes(); }

Calls calls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}

void reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // g_controller is left as it is; only attach() changes where answers are queued.
    g_calls = Calls();
    g_pending.clear();
    g_failAgentWrapper = false;
}

std::vector<ScanRequest> pending()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::vector<ScanRequest>(g_pending.begin(), g_pending.end());
}

bool answerPending(int cookie, bool allow)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
        // Only the first request with this cookie is answered. Any duplicate stays pending for a
        // later call.
        if (it->cookie == cookie) {
            ScanRequest answer = *it;
            g_pending.erase(it);
            answer.result = allow ? 1 : 2;
            queue(answer);
            return true;
        }
    }
    return false;
}

void failNextAgentWrapper()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failAgentWrapper = true;
}

} // namespace fakeservices
