// The request and response queues and the worker threads between them.
#include <algorithm>
#include <chrono>
#include <exception>

#include "AppProtectionController.h"
#include "TraceLevels.h"

// Traces under the control-flow component's level.
#define CTRL_TRACE(threshold, ...) WARD_TRACE(appControlFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

// Forwards a single request to the batch form.
void AppProtectionController::addtoRequestQueue(ScanRequest& request)
{
    addtoRequestQueue(&request, 1);
}

void AppProtectionController::addtoRequestQueue(ScanRequest* requests, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        CTRL_TRACE(4, L"AppProtectionController::addtoRequestQueue - cookie %d type %d\n", requests[i].cookie,
                   requests[i].requestType);
    // A launch's program is named by its identity now: a file swapped in
    // while the request waits is not what was launched.
    std::list<QueuedRequest> queued;
    // The records are built and stat'ed outside m_requestMutex, so the stats never block other
    // threads on the queue.
    for (size_t i = 0; i < count; ++i) {
        // A non-exec request keeps an untaken arrival, so its fingerprint lookups skip the Changed
        // comparison.
        queued.push_back(QueuedRequest{requests[i], {}});
        if (requests[i].requestType == EXEC_ACTION)
            queued.back().arrival = ArrivalIdentity::of(requestPath(requests[i]));
    }
    size_t wake = 0;
    {
        ward::LockGuard lock(m_requestMutex);
        // Splicing moves the prepared nodes in one step under the lock, keeping the batch in order
        // at the queue's end.
        m_requestQueue.splice(m_requestQueue.end(), queued);
        // Example: 3 requests with 5 sleepers wake 3; 3 requests with 1 sleeper wake 1.
        wake = std::min(count, m_requestSleepers);
    }
    // A busy worker takes the next request without sleeping; only sleeping
    // ones need a signal, one per request at most.
    for (size_t i = 0; i < wake; ++i)
        m_requestCondition.notify_one();
}

// The arrival identity is dropped here; processRequests uses popQueued directly to keep it.
std::optional<ScanRequest> AppProtectionController::popFromRequestQueue()
{
    std::optional<QueuedRequest> queued = popQueued();
    if (!queued)
        return std::nullopt;
    return queued->request;
}

std::optional<AppProtectionController::QueuedRequest> AppProtectionController::popQueued()
{
    ward::UniqueLock lock(m_requestMutex);
    // Waits only while protection is On. The timed wait rechecks the status every
    // m_threadPollInterval seconds even without a notify, and the sleeper count tells adders how
    // many to wake.
    while (m_requestQueue.empty() && m_protectionStatus == ProtectionStatus::On) {
        ++m_requestSleepers;
        m_requestCondition.wait_until(lock.native(),
                                      std::chrono::steady_clock::now() + std::chrono::seconds(m_threadPollInterval));
        --m_requestSleepers;
    }
    // Once the status leaves On, queued requests are still handed out until the queue is empty;
    // only then does this return nullopt.
    if (m_requestQueue.empty())
        return std::nullopt;
    QueuedRequest request = m_requestQueue.front();
    m_requestQueue.pop_front();
    return request;
}

void AppProtectionController::addToResponseQueue(ScanRequest& answer)
{
    CTRL_TRACE(4, L"AppProtectionController::addToResponseQueue - cookie %d result %d\n", answer.cookie,
               static_cast<int>(answer.result));
    // Notifies only when the response thread is actually waiting.
    bool wake = false;
    {
        ward::LockGuard lock(m_responseMutex);
        m_responseQueue.push_back(answer);
        wake = m_responseSleepers > 0;
    }
    // The response thread, while it sends, takes this answer with the
    // others when it comes back for more.
    if (wake)
        m_responseCondition.notify_one();
}

std::vector<ScanRequest> AppProtectionController::popAllFromResponseQueue()
{
    ward::UniqueLock lock(m_responseMutex);
    // Waits at most once per call. The result may be an empty vector after a timeout or once
    // hooking stops.
    if (m_responseQueue.empty() && m_kextInterface.isHooking()) {
        ++m_responseSleepers;
        m_responseCondition.wait_until(
            lock.native(), std::chrono::steady_clock::now() + std::chrono::seconds(m_threadPollInterval),
            [this]() WARD_REQUIRES(m_responseMutex) {
                return !m_responseQueue.empty() || !m_kextInterface.isHooking();
            });
        --m_responseSleepers;
    }
    // Hands the whole queue out as one batch and leaves the queue empty.
    std::vector<ScanRequest> answers(m_responseQueue.begin(), m_responseQueue.end());
    m_responseQueue.clear();
    return answers;
}

// Notifies under the lock, so a waiter between its predicate check and its wait cannot miss it.
// The predicate then sees the current hooking state.
void AppProtectionController::wakeResponseQueue()
{
    ward::LockGuard lock(m_responseMutex);
    m_responseCondition.notify_all();
}

void AppProtectionController::processRequests()
{
    CTRL_TRACE(4, L"AppProtectionController::processRequests - Entry\n");
    // Keeps popping until protection is Off; popQueued returns nullopt when the status is not On
    // and nothing is queued.
    while (m_protectionStatus != ProtectionStatus::Off) {
        std::optional<QueuedRequest> request = popQueued();
        if (request)
            processQueued(*request);
    }
    CTRL_TRACE(2, L"AppProtectionController::processRequests - Protection is off. Leaving\n");
}

// Decides synchronously on the caller's thread, taking the arrival identity now, then copies the
// outcome back into the caller's record.
void AppProtectionController::processRequest(ScanRequest& request)
{
    QueuedRequest queued{request, {}};
    if (request.requestType == EXEC_ACTION)
        queued.arrival = ArrivalIdentity::of(requestPath(request));
    processQueued(queued);
    request = queued.request;
}

void AppProtectionController::processQueued(QueuedRequest& queued, const HashGenerator::Reading* reading,
                                            const std::string& readPath)
{
    ScanRequest& request = queued.request;
    // A decision's profile takes the program's fingerprint from here, never
    // from a read of its own. (A file change is the profile's own business.)
    RequestFingerprints fingerprints(m_fingerprints, queued.arrival, reading, readPath);
    // Network and exec decisions get this request's fingerprint source for the duration of the
    // decision; file-change handling runs without one.
    std::optional<HashGenerator::ScopedSource> source;
    if (request.requestType != MODIFY_ACTION)
        source.emplace(fingerprints);
    try {
        // True allows, false denies, and indeterminate leaves the request waiting for the user.
        boost::logic::tribool decision(false);
        switch (request.requestType) {
        case EXEC_ACTION:
            decision = handleAppExecutionRequest(request);
            break;
        case INCOMING_CONNECTION:
        case OUTGOING_CONNECTION:
            decision = handleNetworkAccessRequest(request);
            break;
        case MODIFY_ACTION: {
            // The profile is only read-locked here; a missing profile drops the change silently.
            ward::SharedLockGuard lock(m_profileLock);
            if (m_profile)
                m_profile->processFileChange(requestPath(request));
            return;
        }
        case PID_CREATION:
            m_processHelper.addProcessPid(requestPath(request), request.pid);
            return;
        case BLOCKED_INCOMING_CONNECTION:
        case BLOCKED_OUTGOING_CONNECTION: {
            // Decided as the connection it was, for the report only.
            const int32_t blocked = request.requestType;
            request.requestType =
                blocked == BLOCKED_INCOMING_CONNECTION ? INCOMING_CONNECTION : OUTGOING_CONNECTION;
            try {
                handleNetworkAccessRequest(request);
            } catch (...) {
                request.requestType = blocked; // deferred as what it is
                throw;
            }
            request.requestType = blocked;
            return;
        }
        default:
            CTRL_TRACE(1, L"AppProtectionController::processRequests - Request type %d dropped\n",
                       request.requestType);
            return;
        }
        // Nothing is added to the response queue for a request waiting on the user.
        if (boost::logic::indeterminate(decision)) {
            CTRL_TRACE(2, L"AppProtectionController::processRequests - cookie %d waits for the user\n",
                       request.cookie);
            return;
        }
        // Only a determinate decision reaches the response queue.
        request.result = decision ? kctl::RESULT_ALLOW : kctl::RESULT_DENY;
        addToResponseQueue(request);
    } catch (const FingerprintUnavailable& file) {
        // Nothing was reported or cached yet: the request is decided again
        // once its program is read.
        deferRead(queued, file);
    } catch (const AppProtException& e) {
        // For these failures the request gets no answer from this method.
        CTRL_TRACE(0, L"AppProtectionController::processRequests - Exception %d: %s\n",
                   static_cast<int>(e.getExceptionId()), e.getExceptionMsg().c_str());
    } catch (const std::exception& e) {
        CTRL_TRACE(0, L"AppProtectionController::processRequests - Exception: %s\n", e.what());
    } catch (...) {
        CTRL_TRACE(0, L"AppProtectionController::processRequests - Unknown exception\n");
    }
}

void AppProtectionController::deferRead(QueuedRequest& queued, const FingerprintUnavailable& file)
{
    CTRL_TRACE(2, L"AppProtectionController::deferRead - cookie %d waits for %s to be read\n",
               queued.request.cookie, file.path.c_str());
    // Copies the request and its failure, so the record outlives the caller's frame once it is
    // queued.
    PendingRead pending{queued, file};
    {
        ward::LockGuard lock(m_readMutex);
        // With readers running, the read is queued for them; otherwise it is done right here on
        // the deciding thread.
        if (m_readersRun) {
            m_readQueue.push_back(std::move(pending));
            m_readCondition.notify_one();
            return;
        }
    }
    readAndDecide(pending);
}

void AppProtectionController::readAndDecide(PendingRead& pending)
{
    HashGenerator::Reading reading;
    // Launched several times at once: read once, by whichever came first.
    if (std::optional<std::string> known = m_fingerprints.find(pending.file.id)) {
        reading.status = HashGenerator::Reading::Read;
        reading.hash = *known;
        reading.id = pending.file.id;
    } else {
        // The read is bounded by kFingerprintLimit and checked against the identity seen when the
        // request was deferred.
        reading = HashGenerator::readBounded(pending.file.path, pending.file.id, kFingerprintLimit);
        if (reading.status == HashGenerator::Reading::Read)
            m_fingerprints.put(reading.id, reading.hash);
    }
    CTRL_TRACE(2, L"AppProtectionController::readAndDecide - cookie %d: %s read (%d)\n", pending.queued.request.cookie,
               pending.file.path.c_str(), static_cast<int>(reading.status));
    // Redoes the decision with this reading, so fingerprint() answers the read path from it.
    processQueued(pending.queued, &reading, pending.file.path);
}

std::optional<AppProtectionController::PendingRead> AppProtectionController::popRead()
{
    ward::UniqueLock lock(m_readMutex);
    while (m_readersRun) {
        for (auto it = m_readQueue.begin(); it != m_readQueue.end(); ++it) {
            // Creates a zero count for an owner seen for the first time. With a share of 2, an
            // owner with 2 reads in progress is skipped, and a later owner's request is taken, so
            // one user cannot hold every reader.
            size_t& reading = m_readingByOwner[it->file.owner];
            if (reading >= m_ownerShare)
                continue;
            ++reading;
            PendingRead pending = std::move(*it);
            m_readQueue.erase(it);
            return pending;
        }
        // Rescans after a notify or after the poll interval, whichever comes first.
        m_readCondition.wait_until(lock.native(),
                                   std::chrono::steady_clock::now() + std::chrono::seconds(m_threadPollInterval));
    }
    // Returns nullopt only once m_readersRun is false.
    return std::nullopt;
}

void AppProtectionController::readFingerprints()
{
    while (std::optional<PendingRead> pending = popRead()) {
        const uid_t owner = pending->file.owner;
        readAndDecide(*pending);
        {
            ward::LockGuard lock(m_readMutex);
            auto it = m_readingByOwner.find(owner);
            // Erasing at zero keeps the map to owners with reads in progress.
            if (it != m_readingByOwner.end() && --it->second == 0)
                m_readingByOwner.erase(it);
        }
        // A read of this owner's that waited for its share may go now.
        m_readCondition.notify_all();
    }
}

} // namespace AppProtection
