// The command broker's hub: registers modules by id, routes commands to them
// with their sender's credentials and replies back to their senders, hands
// every log record to its log (HubLog.h), and pokes health checks. One
// thread: run() waits on one epoll set that holds every socket; which
// connections a pass reads, and how much, is the scheduler's (HubScheduler.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <sys/epoll.h>
#include <sys/types.h>
#include <vector>

#include "Frame.h"
#include "HubConn.h"
#include "HubLog.h"
#include "HubScheduler.h"
#include "UidCaps.h"

namespace hvohub {

class Hub final : private Scheduler::Host {
public:
    Hub(std::string socketPath, std::string logPath, int healthInterval, Limits limits = Limits());
    /// Closes every connection, the listening socket and the log.
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    /// Listens and serves until SIGTERM or SIGINT: 0 then, 1 when it cannot
    /// start or the wait fails.
    int run();

    /// Opens the log and listens: false with the reason on stderr.
    bool start();
    enum class Pass { Served, Stopped, Failed };
    /// Waits for events (at most `longest` ms; -1: as the timers say) and
    /// serves them: Stopped when a stop was asked for.
    Pass pass(int longest = -1);

    /// Opens the log (append); false with the reason on stderr.
    bool openLog();
    /// Takes a connected, non-blocking socket from a peer with these
    /// credentials: its connection id, or -1 when the caps refuse it (the
    /// socket is then closed).
    int adopt(int fd, pid_t pid, hvoframe::Credentials cred);
    /// One frame body that connection `id` sent, as run() hands it over.
    void handleFrame(int id, const hvoframe::Span& body);
    /// One pass over the connections poll found ready (id and revents):
    /// root's first, then the others in a turn that moves on each pass.
    /// Each connection handles at most kFramesPerConnection frames and
    /// the connections of one other uid kFramesPerUid together; the rest
    /// wait in the connection, unread, for the next pass.
    void serve(const std::vector<std::pair<int, short>>& ready);
    /// Whether some connection holds whole frames a pass left.
    bool backlog() const { return m_sched.backlog(); }
    static constexpr int kFramesPerConnection = Scheduler::kFramesPerConnection;
    static constexpr int kFramesPerUid = Scheduler::kFramesPerUid;
    static constexpr int kEventsPerWindow = HubLog::kEventsPerWindow;
    static constexpr int kNoRouteBurst = Conn::kNoRouteBurst; // a connection's no-route lines a minute
    static constexpr size_t kMaxLine = HubLog::kMaxLine;
    static constexpr int kRootsSharePerUid = HubLog::kRootsSharePerUid;
    /// Closes the connections dropped since the last call.
    void reap();
    /// Connections the hub has looked at, one by one, since it started: a
    /// pass must not look at the idle ones.
    uint64_t examined() const { return m_examined + m_sched.examined(); }
    /// Writes to connections' sockets since it started: one a connection a
    /// pass, whatever the number of frames queued on it.
    uint64_t writes() const { return m_sched.writes(); }

private:
    enum class Overflow { Drop, Refuse };

    bool listenSocket();
    /// Takes waiting peers off the listening socket; false when the
    /// descriptors ran out (accepting then pauses a little).
    bool acceptSome();
    // What the scheduler asks.
    Conn* byId(int id) override;
    void handle(Conn& c, const hvoframe::Span& body) override;
    void drop(Conn& c, const std::string& why) override;
    void hungUp(Conn& c) override;
    /// One per kind of frame a client sends; `r` stands after the kind.
    void onHello(Conn& c, hvoframe::Reader& r);
    void onCommand(Conn& c, hvoframe::Reader& r);
    void onReply(Conn& c, hvoframe::Reader& r);
    void onLog(Conn& c, hvoframe::Reader& r);
    void onHealthAnswer(Conn& c, hvoframe::Reader& r);
    void onControl(Conn& c, hvoframe::Reader& r);
    void badFrame(Conn& c, const std::string& what);
    /// Whether `c`'s peer is an administrator, as first looked up.
    bool administrator(Conn& c);
    /// Queues `frame` and, right after it, the `tail` its length counts.
    /// A frame over the queue caps drops the connection (Drop) or is left
    /// unsent (Refuse); false when not queued. A tail of a megabyte or more
    /// that lies in a frame `from` assembled goes over with that frame's
    /// buffer instead of being copied.
    bool send(Conn& c, hvoframe::Span frame, hvoframe::Span tail = {}, Overflow overflow = Overflow::Drop,
              hvoframe::Assembler* from = nullptr);
    /// A writer of the frame send() takes next, in the hub's one buffer:
    /// the frame is valid until the next writer().
    hvoframe::Writer writer(hvoframe::Kind kind);
    void closeConn(int id);
    Conn* byModule(int module);
    /// Pokes `c`'s health check, for a request of `forUid` (0: root's or
    /// the hub's own); nothing when a poke of the same side is pending.
    /// Root's and the other users' pokes are apart: a user's requests
    /// never take the place of root's periodic check.
    void poke(Conn& c, uint32_t forUid = 0);
    Conn::Poke& pokeFor(Conn& c, uint32_t forUid);
    /// Who provoked an event: `c`'s own uid unless said otherwise.
    static constexpr uint32_t kConnsOwn = UINT32_MAX - 1;
    /// A hub event about `c` (the hub itself when null). Root's own when
    /// `c` is root's (or the hub), `byRoot`, and `provoker` (when not the
    /// connection's own) is root: events another user can provoke about a
    /// root connection pass false or that user. Those of another uid count
    /// in its share of kEventsPerWindow.
    void event(const Conn* c, const std::string& message, bool byRoot = true, uint32_t provoker = kConnsOwn);

    const std::string m_socketPath;
    const int m_healthInterval;
    const Limits m_limits;
    int m_listen = -1;
    int m_spare = -1; // given up to accept and close one peer when descriptors run out
    HubLog m_log;
    int m_nextConn = 1;
    std::unordered_map<int, std::unique_ptr<Conn>> m_conns; // looked up by id for every frame
    int m_epoll = -1; // every connection's socket, the listening one and the signal pipe
    Scheduler m_sched;
    std::unordered_map<int, int> m_byModule; // module -> connection id
    std::vector<epoll_event> m_events; // what a wait found ready
    std::vector<std::pair<int, short>> m_ready; // a pass's connections to serve, by id
    uint64_t m_examined = 0;
    std::chrono::steady_clock::time_point m_nextHealth{};
    std::chrono::steady_clock::time_point m_acceptAgain{};
    bool m_accepting = false; // the epoll set waits for peers on the listening socket
    std::vector<int> m_doomed;
    std::vector<uint8_t> m_frame; // the frame being built, its capacity kept
    size_t m_freed = 0; // bytes closed connections held since the heap was last trimmed
    uint32_t m_nextPoke = 0;
};

} // namespace hvohub
