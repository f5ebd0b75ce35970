// One connection of the broker client to the hub: its socket, the thread
// that reads it, and the dispatchers that run what its frames ask for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ThreadSafety.h"

namespace HVO {
namespace detail {

constexpr int kDispatchers = 4;
/// How long log records and commands without a result object give up at once
/// after a failed attempt to reach the hub.
constexpr std::chrono::milliseconds kConnectHoldOff{20};
/// Commands of one sender uid waiting for a dispatcher; a further one is
/// answered with a failure at once.
constexpr size_t kCommandsPerCaller = 1024;

/// Where a connection's registration with the hub stands.
enum class HelloState {
    None,       ///< no hello sent
    Sent,       ///< waiting for the hub's answer
    Registered,
    Refused,
};

/// Destroyed only after join().
struct Connection {
    int fd = -1;
    std::thread socketThread;
    std::vector<std::thread> dispatchers;

    std::atomic<bool> dead{false};
    // Guarded by the broker's state mutex.
    HelloState helloState = HelloState::None;
    std::string refusal;

    /// Writes one whole frame. A write that fails, or makes no progress for
    /// 5 s, abandons the connection and throws HVOException.
    void write(const std::vector<uint8_t>& frame);
    /// Marked dead at once, so the next send opens a new connection even
    /// before the socket thread has seen the shutdown.
    void abandon();
    /// Queues a task in the turn of everything that is not a command
    /// (replies, log records, health pokes).
    void post(std::function<void()> task);
    /// Queues a command of a sender of `uid`; false when that uid already
    /// has kCommandsPerCaller waiting.
    bool postCommand(uint32_t uid, std::function<void()> task);
    /// Queues `last` and lets the dispatchers end once the queue is empty.
    void finish(std::vector<std::function<void()>> last);
    /// A dispatcher's loop: runs queued tasks until finish() and empty.
    void dispatch();
    /// Joins the connection's threads, then closes its socket.
    void join();

private:
    /// The turn of what is not a command.
    static constexpr uint64_t kOthersTurn = uint64_t(1) << 32;

    std::mutex m_writeMutex; // one frame at a time on fd
    ward::Mutex m_queueMutex;
    std::condition_variable m_queueCv;
    /// What waits for a dispatcher: the commands of each sender uid, and
    /// under kOthersTurn everything else. Dispatchers serve the turns in
    /// order, one task each, so that one caller's backlog delays another's
    /// commands by at most a task per dispatcher.
    std::map<uint64_t, std::deque<std::function<void()>>> m_queue WARD_GUARDED_BY(m_queueMutex);
    uint64_t m_lastTurn WARD_GUARDED_BY(m_queueMutex) = 0;
    bool m_closing WARD_GUARDED_BY(m_queueMutex) = false;
};

/// `what`: the text of errno.
std::string errnoText(const char* what);

} // namespace detail
} // namespace HVO
