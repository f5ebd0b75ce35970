/*
 * Keeps each execution request that waits for the user and answers it toward the kernel. sendAlert
 * stores a copy in m_pendingAlerts under m_alertMutex and sends the alert. processAlertResponse
 * finds the first entry with the answer's cookie and removes it, then applies the answer through
 * answerLocked. After the lock is released it reports a denial and adds an "always" rule.
 * clearAllAlerts and the destructor answer whatever is still pending, and an answer reaches the
 * kernel only through the controller m_controllers returns at that moment.
 */
#include "AlertManager.h"

#include "AppProtectionController.h"
#include "ConfigController.h"
#include "HVOCommBroker.h"
#include "ReporterLink.h"
#include "ServiceTrace.h"
#include "TraceLevels.h"

#define ALERT_TRACE(threshold, ...) WARD_TRACE(alertMgrFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

namespace {

// Names a tribool's state for the trace: the first test holds only for true and !value only for
// false, so anything else prints "indeterminate".
const char* tristateText(boost::logic::tribool value)
{
    return value ? "true" : (!value ? "false" : "indeterminate");
}

} // namespace

AlertManager::AlertManager(ReporterLink& reporter, DecisionReporter& reports, ConfigController& config,
                           ControllerLookup& controllers)
    : m_reporter(reporter), m_reports(reports), m_config(config), m_controllers(controllers)
{
}

AlertManager::~AlertManager()
{
    // Under the lock, an answer arriving on a broker thread cannot touch the list while it is
    // emptied; each pending request is released with allow and keeps its network action.
    ward::LockGuard<ward::Mutex> lock(m_alertMutex);
    for (ScanRequest& request : m_pendingAlerts) {
        request.result = kctl::RESULT_ALLOW;
        queueAnswer(request);
    }
    m_pendingAlerts.clear();
}

void AlertManager::queueAnswer(ScanRequest& answer)
{
    // current() is asked on every call, so an answer queued while no controller is set is dropped.
    if (AppProtectionController* controller = m_controllers.current())
        controller->addToResponseQueue(answer);
}

void AlertManager::sendAlert(ScanRequest& request)
{
    ALERT_TRACE(0, L"AlertManager::sendAlert - %s\n", requestPath(request).c_str());
    ward::LockGuard<ward::Mutex> lock(m_alertMutex);
    // Held across the send: the broker never waits there, and the answer,
    // which may come on another thread at once, finds the entry.
    std::list<ScanRequest>::iterator entry = m_pendingAlerts.end();
    try {
        // If the insert itself throws, entry stays at end() and the denial below is built from the
        // caller's request instead.
        entry = m_pendingAlerts.insert(m_pendingAlerts.end(), request);
        sendAlertCommand(request);
        return;
    } catch (...) {
        traceCaughtException(alertMgrFlowvalue, "AlertManager::sendAlert");
    }
    // No answer comes for an alert that did not go out: deny now, keeping
    // the network action the decision gave.
    ScanRequest answer = request;
    // When the send failed after the insert, the stored copy is used and removed, so no later
    // answer with this cookie can find it.
    if (entry != m_pendingAlerts.end()) {
        answer = *entry;
        m_pendingAlerts.erase(entry);
    }
    answer.result = kctl::RESULT_DENY;
    ALERT_TRACE(0, L"AlertManager::sendAlert - cookie %d denied: no alert sent\n", answer.cookie);
    queueAnswer(answer);
}

void AlertManager::sendAlertCommand(const ScanRequest& request)
{
    AppProtAlert alert(requestPath(request), static_cast<Operation>(request.requestType), request.peerAddress,
                       static_cast<NWProtocol>(request.protocol));
    // The alert carries the prompt timeout read from the config at send time and the request's
    // cookie, by which processAlertResponse later matches the user's answer.
    alert.setTimeout(m_config.getPromptTimeout());
    alert.setCookie(request.cookie);
    m_reporter.sendAlert(alert);
}

void AlertManager::processAlertResponse(AppProtAlert& answer)
{
    ALERT_TRACE(0, L"AlertManager::processAlertResponse - %s cookie %d action %s allowNetwork %s always %s\n",
                answer.getAppName().c_str(), answer.getCookie(), tristateText(answer.getAction()),
                answer.getAllowNetwork() ? "true" : "false", answer.getAlways() ? "true" : "false");
    std::string path;
    Outcome outcome;
    uint32_t provoker = kUnknownProvoker;
    {
        ward::LockGuard<ward::Mutex> lock(m_alertMutex);
        auto it = m_pendingAlerts.begin();
        // A linear search in sending order: if two entries share a cookie, the older one is
        // answered first.
        while (it != m_pendingAlerts.end() && it->cookie != answer.getCookie())
            ++it;
        if (it == m_pendingAlerts.end()) {
            ALERT_TRACE(0, L"AlertManager::processAlertResponse - No pending alert with cookie %d\n",
                        answer.getCookie());
            return;
        }
        ScanRequest request = *it;
        m_pendingAlerts.erase(it);
        path = requestPath(request);
        // Whose launch it was, read while the process still waits for its
        // answer.
        if (!static_cast<bool>(answer.getAction())) {
            // static_cast<bool> of a tribool is true only for true, so both a denial and an
            // indeterminate action look up the provoker; answerLocked denies both.
            if (AppProtectionController* controller = m_controllers.current())
                provoker = controller->provokerOf(request.pid);
        }
        outcome = answerLocked(request, answer);
    }
    // The kernel has its answer; the report and the rule can take their
    // time, without holding up the other alerts.
    if (outcome.denied)
        reportDenial(path, provoker);
    if (outcome.always)
        addAlwaysRule(path, answer);
}

void AlertManager::reportDenial(const std::string& path, uint32_t provoker)
{
    try {
        // The report's record has the path as app group; a failure is traced and never passed back
        // to the broker thread.
        BasicAppRecord record;
        record.setAppGroup(path);
        AppProtReport report(path, record, EXEC_ACTION, ProfileDataController::UNKNOWN_APP);
        report.setAction(false);
        // The user chose it: no notification.
        m_reports.handleReport(report, false, provoker);
    } catch (...) {
        traceCaughtException(alertMgrFlowvalue, "AlertManager::processAlertResponse");
    }
}

AlertManager::Outcome AlertManager::answerLocked(ScanRequest& request, AppProtAlert& answer)
{
    Outcome outcome;
    try {
        const std::string path = requestPath(request);
        const boost::logic::tribool action = answer.getAction();
        // An indeterminate action fails this test and is denied and reported like an explicit no.
        if (action) {
            request.result = kctl::RESULT_ALLOW;
        } else {
            request.result = kctl::RESULT_DENY;
            outcome.denied = true;
        }
        // Whatever the result, the user's network choice is kept: allow maps to NETWORK_ALLOW,
        // anything else to NETWORK_BLOCK.
        request.networkAction = answer.getAllowNetwork() ? kctl::NETWORK_ALLOW : kctl::NETWORK_BLOCK;
        AppProtectionController* controller = m_controllers.current();
        // The pid's network choice is cached before the kernel lets the program run,
        // so its first connection is decided by it.
        if (controller != nullptr && !answer.getAlways())
            controller->updateNetworkActionForPid(path, request.pid, answer.getAllowNetwork());
        queueAnswer(request);
        // always is set only when a controller exists, since addAlwaysRule needs one; an "always"
        // answer skipped the per-pid cache above, and its network choice goes into the rule
        // instead.
        outcome.always = controller != nullptr && answer.getAlways();
        return outcome;
    } catch (...) {
        traceCaughtException(alertMgrFlowvalue, "AlertManager::processAlertResponse");
    }
    // The request is off the list: it is answered here or never.
    request.result = kctl::RESULT_DENY;
    queueAnswer(request);
    return Outcome();
}

void AlertManager::addAlwaysRule(const std::string& path, AppProtAlert& answer)
{
    try {
        AppProtectionController* controller = m_controllers.current();
        if (controller == nullptr)
            return;
        BasicAppRecord rule;
        rule.setAppGroup(path);
        rule.setAppPath(path);
        // Only a true action records an allowing rule; false and indeterminate both record a
        // denying one.
        rule.setExecAllowed(answer.getAction() ? true : false);
        rule.setNwAction(answer.getAllowNetwork() ? BasicAppRecord::NW_ACTION_ALLOW_ALL
                                                  : BasicAppRecord::NW_ACTION_BLOCK_ALL);
        rule.setEnabled(true);
        const AppProtError added = controller->addProfileRule(rule);
        ALERT_TRACE(2, L"AlertManager::processAlertResponse - addProfileRule %s: %d\n", path.c_str(),
                    static_cast<int>(added));
        // On a conflicting or duplicate entry, the rule's app group (the path) is broken down and
        // the rule is written as an update instead; both results are only traced.
        if (added == CONFLICTING_ENTRY || added == DUPLICATE_ENTRY) {
            const AppProtError split = controller->breakdownAppGroupofApp(rule.getAppGroup());
            const AppProtError updated = controller->updateProfileRule(rule);
            ALERT_TRACE(2, L"AlertManager::processAlertResponse - breakdownAppGroupofApp %d, updateProfileRule %d\n",
                        static_cast<int>(split), static_cast<int>(updated));
        }
    } catch (...) {
        traceCaughtException(alertMgrFlowvalue, "AlertManager::processAlertResponse");
    }
}

void AlertManager::clearAllAlerts(bool allow)
{
    ALERT_TRACE(0, L"AlertManager::clearAllAlerts - %s\n", allow ? "allow" : "deny");
    ward::LockGuard<ward::Mutex> lock(m_alertMutex);
    for (ScanRequest& request : m_pendingAlerts) {
        // Only result is rewritten, so each request's network action stays as its decision set it.
        request.result = allow ? kctl::RESULT_ALLOW : kctl::RESULT_DENY;
        queueAnswer(request);
    }
    m_pendingAlerts.clear();
    ALERT_TRACE(0, L"AlertManager::clearAllAlerts - Cleared\n");
}

} // namespace AppProtection
