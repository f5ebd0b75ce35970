// The pending-dependency worker: a queue of applications whose libraries are
// not known yet, and the thread that has each one's libraries found.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include "ThreadSafety.h"

namespace AppProtection {

class PendingDependencyWorker {
public:
    /// Finds and stores one application's libraries; may give up early once
    /// `stopping` is set. Called on the worker's thread with no lock of the
    /// worker held; what it throws is traced and the application skipped.
    using Discover = std::function<void(const std::string& application, const std::atomic<bool>& stopping)>;

    /// Starts the thread.
    explicit PendingDependencyWorker(Discover discover);
    PendingDependencyWorker(const PendingDependencyWorker&) = delete;
    PendingDependencyWorker& operator=(const PendingDependencyWorker&) = delete;
    /// Stops and joins the thread; returns once a discovery in progress ends.
    ~PendingDependencyWorker();

    void queue(const std::string& application);
    /// Returns once the queue is empty and the worker holds no application,
    /// or the worker is stopping.
    void drain();
    /// Asks the thread to end: what is still queued is dropped, drain()
    /// returns. Does not wait.
    void stop();

private:
    void run();

    const Discover m_discover;
    ward::Mutex m_mutex;
    std::list<std::string> m_pending WARD_GUARDED_BY(m_mutex);
    bool m_busy WARD_GUARDED_BY(m_mutex) = false;
    std::condition_variable m_queued;  ///< work queued, or stop
    std::condition_variable m_drained; ///< the worker went idle
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace AppProtection
