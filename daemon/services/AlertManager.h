// The requests waiting for the user: an execution request decided "ask"
// stays pending here until its answer, or a clear, answers it.
#pragma once

#include <atomic>
#include <list>
#include <mutex>

#include "AppProtRecords.h"
#include "AppRecordPayload.h"
#include "CoreServices.h"
#include "ScanRequest.h"
#include "ThreadSafety.h"

namespace AppProtection {

class AlertManager : public AlertSink {
public:
    /// Created on first use; lives for the process.
    static AlertManager* getInstance();
    static void releaseInstance();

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
    /// The one-way block notification (60000 to module 102). Takes no lock;
    /// failures are traced.
    void sendNotification(AppProtReport& report);
    /// Answers every pending request with allow (true) or deny (false),
    /// keeping each one's network action, and forgets them.
    void clearAllAlerts(bool allow) override;

    AlertManager(const AlertManager&) = delete;
    AlertManager& operator=(const AlertManager&) = delete;

private:
    AlertManager();
    /// Answers every request still pending with allow.
    ~AlertManager() override;
    /// Sends the alert of the request; throws what the broker throws, and
    /// HVOException without a broker.
    void sendAlertCommand(const ScanRequest& request);
    /// Applies `answer` to `request`, taken off the list, and queues it for
    /// the kernel, denied when something on the way throws. True when an
    /// "always" rule is to be added.
    bool answerLocked(ScanRequest& request, AppProtAlert& answer) WARD_REQUIRES(m_alertMutex);
    /// Records the user's "always" answer for the path as a rule: the
    /// profile's lock, an MD5 and a kernel round trip. Traces failures.
    static void addAlwaysRule(const std::string& path, AppProtAlert& answer);

    ward::Mutex m_alertMutex;
    std::list<ScanRequest> m_pendingAlerts WARD_GUARDED_BY(m_alertMutex); ///< in sending order

    static std::atomic<AlertManager*> m_pSelf;
    static std::mutex m_instanceMutex;
};

} // namespace AppProtection
