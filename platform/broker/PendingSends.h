// The broker client's sends still owed a reply: senders waiting on their
// stack, sends whose reply goes to the command handler, and the waits that
// timed out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CommandData.h"
#include "Frame.h"

namespace HVO {
namespace detail {

struct Connection;

/// A command, a reply or a failure reply as it came off the socket.
struct Incoming {
    hvoframe::Header header;
    SenderCredentials sender; // a command's
    bool status = false;
    bool completed = false;
    bool hasData = false;
    std::wstring text;
};

/// A waiting send; lives on the sender's stack.
struct Waiter {
    const Connection* conn = nullptr;
    bool done = false;
    bool failed = false;
    std::string error;
    Incoming reply; // once done and not failed
};

/// Not locked itself: the broker's state mutex guards it, and the broker's
/// condition variable tells waiters that `done` changed.
class PendingSends {
public:
    static constexpr size_t kKeptAsync = 4096;
    static constexpr size_t kKeptTimedOut = 4096;

    /// `w` waits for the reply to `seq` until stopWaiting or timedOut.
    void wait(uint32_t seq, Waiter* w) { m_waiters[seq] = w; }
    void stopWaiting(uint32_t seq) { m_waiters.erase(seq); }
    /// The wait for `seq` gave up: a reply that comes later is dropped.
    void timedOut(uint32_t seq);

    /// `command` was sent as `seq` on `c` without a result object; the
    /// oldest beyond kKeptAsync are forgotten.
    void sentAsync(uint32_t seq, const BasicCommandData& command, const Connection* c);
    void forgetAsync(uint32_t seq) { m_async.erase(seq); }

    enum class Taker {
        Waiter,  ///< a waiting sender took it
        Late,    ///< its wait timed out: drop it
        Handler, ///< for the command handler
    };
    /// A reply, or the hub's failure (`failed`, with `error`), to
    /// `in.header.sequence`; moves `in` into its waiter when one takes it.
    Taker answer(Incoming& in, bool failed, const std::string& error);

    /// `c` is lost: its waiters fail; the commands of its sends without a
    /// result object are forgotten and returned, for failure replies.
    std::vector<BasicCommandData> connectionLost(const Connection* c);
    /// Every waiter fails with `error`.
    void failAll(const std::string& error);

private:
    std::map<uint32_t, Waiter*> m_waiters;
    std::map<uint32_t, std::pair<BasicCommandData, const Connection*>> m_async;
    std::vector<uint32_t> m_asyncOrder; // oldest first, may hold answered seqs
    std::vector<uint32_t> m_timedOut;   // newest last, bounded
};

} // namespace detail
} // namespace HVO
