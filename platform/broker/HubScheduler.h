// The hub's connection scheduler: which connections a pass reads and how
// much (root's first, then the others in a turn that moves on each pass,
// within per-connection and per-uid budgets and the caps of UidCaps),
// what the epoll set waits for on each, and which peers stall. It reads
// and writes the sockets; what a frame means is its host's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "HubConn.h"
#include "UidCaps.h"

namespace hvohub {

class Scheduler {
public:
    /// What the scheduler asks of the hub that owns the connections.
    class Host {
    public:
        virtual Conn* byId(int id) = 0;
        /// One whole frame body `c` sent.
        virtual void handle(Conn& c, const hvoframe::Span& body) = 0;
        /// Drops `c` for `why` (an event, then closed at the pass's end).
        virtual void drop(Conn& c, const std::string& why) = 0;
        /// `c`'s peer hung up between frames: closed at the pass's end.
        virtual void hungUp(Conn& c) = 0;

    protected:
        ~Host() = default;
    };

    static constexpr int kFramesPerConnection = 64;
    static constexpr int kFramesPerUid = 256;

    Scheduler(const Limits& limits, Host& host, int epoll) : m_limits(limits), m_host(host), m_epoll(epoll), m_caps(limits)
    {
    }
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    /// What the connections of each uid but root hold.
    UidCaps& caps() { return m_caps; }

    /// One pass over the connections found ready (id and revents, as poll
    /// names them): root's first, then the others in a turn. Each handles
    /// at most kFramesPerConnection frames and the connections of one
    /// other uid kFramesPerUid together; the rest wait, unread.
    void serve(const std::vector<std::pair<int, short>>& ready);
    /// Sends what `c` has queued while its socket takes it.
    void flush(Conn& c);
    /// Counts `n` more bytes queued on `c`. They go out with whatever else
    /// the pass queues for `c`, in one write at flushQueued(), unless the
    /// queue already holds kFlushAt bytes.
    void queued(Conn& c, size_t n);
    /// Sends what the connections were queued since the last call: root's
    /// first, one write each while the socket takes all.
    void flushQueued();
    /// Bytes queued on a connection after which it is written at once.
    static constexpr size_t kFlushAt = 64 * 1024;
    /// The time a pass started, for its timers: one clock read a pass.
    void setNow(std::chrono::steady_clock::time_point now) { m_now = now; }
    std::chrono::steady_clock::time_point now() const { return m_now; }
    /// `c`'s state changed: settle() brings its lists and wait up to date.
    void touch(Conn& c);
    /// The lists (backlog, held back, sending, inside a frame) and the
    /// events waited for of every connection touched, and of those the caps
    /// held back, whose turn may have come with what others freed.
    void settle();
    /// Drops peers that read nothing of their queue for `stall` and those
    /// inside a frame that sent nothing for `frameStall`.
    void dropStalled(std::chrono::steady_clock::time_point now);
    /// `c` closes: out of every list, its bytes out of the caps.
    void forget(Conn& c);

    /// Whether some connection holds whole frames a pass left.
    bool backlog() const { return !m_backlogged.empty(); }
    const std::set<int>& backlogged() const { return m_backlogged; }
    /// Whether some connection waits on a timer: bytes to send or a frame
    /// begun (looked at once a second).
    bool timed() const { return !m_sending.empty() || !m_inFrame.empty(); }
    /// Connections looked at one by one since the start.
    uint64_t examined() const { return m_examined; }
    /// Bytes by which the queues of every connection shrank since their
    /// peak after the last trimmed().
    size_t shrunk() const { return m_queuedPeak - m_queuedAll; }
    void trimmed() { m_queuedPeak = m_queuedAll; }
    /// Writes to sockets (sendmsg calls) since the start.
    uint64_t writes() const { return m_writes; }

private:
    /// Handles what `c` holds and reads more, up to `budget` frames; the
    /// number handled.
    int readFrom(Conn& c, bool hangUp, int budget);
    /// Handles whole frames `c` holds while `budget` lasts: false when it
    /// ran out (frames may be left) or `c` closes.
    bool drain(Conn& c, int& budget);
    bool mayRead(const Conn& c) const;
    void recount(Conn& c);
    void settle(Conn& c);
    /// Counts `sent` bytes of c's queue as gone out.
    void taken(Conn& c, size_t sent);

    const Limits m_limits;
    Host& m_host;
    const int m_epoll;
    UidCaps m_caps;
    std::vector<int> m_touched; // connections to settle
    std::vector<int> m_toFlush; // connections with bytes queued since the last flushQueued()
    std::set<int> m_backlogged; // connections holding frames a pass left
    std::set<int> m_heldBack;   // not read: the caps hold them back
    std::set<int> m_sending;    // with bytes queued
    std::set<int> m_inFrame;    // holding bytes of a frame
    size_t m_turn = 0;          // where the others' turn starts in the next pass
    uint64_t m_examined = 0;
    uint64_t m_writes = 0;
    size_t m_queuedAll = 0;  // bytes queued on every connection, root's too
    size_t m_queuedPeak = 0; // the most m_queuedAll held since the last trim
    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
    // A pass's order of connections and each other uid's frames, their
    // capacity kept from pass to pass.
    std::vector<std::pair<Conn*, short>> m_order;
    std::vector<std::pair<Conn*, short>> m_others;
    std::unordered_map<uint32_t, int> m_used;
};

} // namespace hvohub
