// The requests waiting for the user: an execution request decided "ask"
// stays pending here until its answer, or a clear, answers it.
#pragma once

#include <list>

#include "AppProtRecords.h"
#include "AppRecordPayload.h"
#include "CoreServices.h"
#include "ScanRequest.h"
#include "ServiceSinks.h"
#include "ThreadSafety.h"

namespace AppProtection {

class ConfigController;
class ReporterLink;

class AlertManager : public AlertSink {
public:
    /// Alerts go out through `reporter`; a denial the user chose is
    /// reported to `reports`; answers go to the response queue of the
    /// controller `controllers` finds, and nowhere without one. All outlive
    /// the manager.
    AlertManager(ReporterLink& reporter, DecisionReporter& reports, ConfigController& config,
                 ControllerLookup& controllers);
    /// Answers every request still pending with allow.
    ~AlertManager() override;

    /// Keeps a copy of the request pending and sends its alert (60001 to
    /// module 102). When the alert cannot be sent the request is denied at
    /// once, keeping its network action. The caller holds no profile lock.
    void sendAlert(ScanRequest& request) override;
    /// Applies the user's answer to the first pending request with its
    /// cookie: answers the kernel, reports a denial, and records an "always"
    /// rule or the process's network action. Each request is answered once,
    /// also when something on the way throws. The rule is added after the
    /// alert lock is released: other alerts do not wait for it. On a broker
    /// thread.
    void processAlertResponse(AppProtAlert& answer) WARD_EXCLUDES(m_alertMutex);
    /// Answers every pending request with allow (true) or deny (false),
    /// keeping each one's network action, and forgets them.
    void clearAllAlerts(bool allow) override;

    AlertManager(const AlertManager&) = delete;
    AlertManager& operator=(const AlertManager&) = delete;

private:
    /// Queues the answer for the kernel; nowhere to go without a controller.
    void queueAnswer(ScanRequest& answer);
    /// Sends the alert of the request; throws what the broker throws, and
    /// HVOException without a broker.
    void sendAlertCommand(const ScanRequest& request);
    /// What is left to do once an answer is applied and the lock released.
    struct Outcome {
        bool denied = false; ///< the user's denial is to be reported
        bool always = false; ///< an "always" rule is to be added
    };
    /// Applies `answer` to `request`, taken off the list, and queues it for
    /// the kernel, denied when something on the way throws (with nothing
    /// left to do).
    Outcome answerLocked(ScanRequest& request, AppProtAlert& answer) WARD_REQUIRES(m_alertMutex);
    /// Reports the user's denial of `path`, launched by `provoker`. Never
    /// throws.
    void reportDenial(const std::string& path, uint32_t provoker);
    /// Records the user's "always" answer for the path as a rule: the
    /// profile's lock, an MD5 and a kernel round trip. Traces failures.
    void addAlwaysRule(const std::string& path, AppProtAlert& answer);

    ReporterLink& m_reporter;
    DecisionReporter& m_reports;
    ConfigController& m_config;
    ControllerLookup& m_controllers;

    ward::Mutex m_alertMutex;
    std::list<ScanRequest> m_pendingAlerts WARD_GUARDED_BY(m_alertMutex); ///< in sending order
};

} // namespace AppProtection
