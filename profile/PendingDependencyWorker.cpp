/*
 * Runs one background thread that takes queued application names in order and passes each to the
 * Discover callback. m_mutex guards the queue and the busy flag. m_queued wakes the worker;
 * m_drained wakes drain() callers each time the worker goes idle or stop() is called. The
 * destructor calls stop() and then joins, so it returns only after a discovery in progress has
 * come back.
 */
#include "PendingDependencyWorker.h"

#include <chrono>
#include <exception>

#include "AppProtError.h"
#include "RulebookTrace.h"

namespace AppProtection {

PendingDependencyWorker::PendingDependencyWorker(Discover discover) : m_discover(std::move(discover))
{
    // Started in the body, after every other member has been constructed.
    m_thread = std::thread(&PendingDependencyWorker::run, this);
}

PendingDependencyWorker::~PendingDependencyWorker()
{
    stop();
    m_thread.join();
}

void PendingDependencyWorker::stop()
{
    {
        // Set under the queue mutex so that the worker cannot miss the wake.
        ward::LockGuard lock(m_mutex);
        m_stop = true;
    }
    m_queued.notify_all();
    m_drained.notify_all();
}

void PendingDependencyWorker::queue(const std::string& application)
{
    {
        ward::LockGuard lock(m_mutex);
        m_pending.push_back(application);
    }
    m_queued.notify_one();
}

void PendingDependencyWorker::drain()
{
    ward::UniqueLock lock(m_mutex);
    // Also returns once m_stop is set, whatever is still queued.
    m_drained.wait(lock.native(), [this]() WARD_REQUIRES(m_mutex) { return (m_pending.empty() && !m_busy) || m_stop; });
}

void PendingDependencyWorker::run()
{
    PDC_TRACE(2, L"PendingDependencyWorker::run - Entry\n");
    while (!m_stop) {
        std::string path;
        {
            ward::UniqueLock lock(m_mutex);
            // Cleared at the top of each pass, after the previous discovery has returned, and
            // drain() callers are woken to recheck.
            m_busy = false;
            m_drained.notify_all();
            while (m_pending.empty()) {
                // Also before the first wait: the flag may have been set, and
                // its one wake sent, after the test at the loop's top.
                if (m_stop)
                    return;
                // The bounded wait rechecks m_stop every two seconds even if no wake arrives.
                m_queued.wait_for(lock.native(), std::chrono::seconds(2));
                if (m_stop)
                    return;
            }
            path = std::move(m_pending.front());
            m_pending.pop_front();
            m_busy = true;
        }
        try {
            // Receives m_stop so a long discovery can end early. Every exception is caught, so one
            // failing application never ends the thread.
            m_discover(path, m_stop);
        } catch (const AppProtException& e) {
            PDC_TRACE(2, L"PendingDependencyWorker::run - Caught exception %s for %s. Skipping\n",
                      e.getExceptionMsg().c_str(), path.c_str());
        } catch (const std::exception& e) {
            PDC_TRACE(2, L"PendingDependencyWorker::run - Caught exception %s for %s. Skipping\n", e.what(),
                      path.c_str());
        } catch (...) {
            PDC_TRACE(2, L"PendingDependencyWorker::run - Caught exception for %s. Skipping\n", path.c_str());
        }
    }
    PDC_TRACE(2, L"PendingDependencyWorker::run - Exit\n");
}

} // namespace AppProtection
