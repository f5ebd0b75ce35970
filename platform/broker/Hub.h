// The command broker's hub: registers modules by id, routes commands to them
// with their sender's credentials and replies back to their senders, appends
// every log record as one JSON line, and pokes health checks. One thread:
// run() waits on one epoll set that holds every socket; a pass costs what
// its ready connections do, however many others stay idle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <sys/epoll.h>
#include <sys/types.h>
#include <vector>

#include "Frame.h"
#include "UidCaps.h"

namespace hvohub {

/// A request routed to a receiver and not yet answered.
struct Outstanding {
    int senderConn;
    uint32_t seq;
    hvoframe::Header header; // as forwarded
};

/// The requests one receiver has not answered yet. Each sender uid has a
/// share of its own: a sender over its share loses its own oldest entry,
/// and only when all senders together fill the receiver's total does the
/// uid holding the most lose its oldest, so that one sender's flood never
/// pushes out another's requests.
class PendingRequests {
public:
    static constexpr size_t kPerUid = 4096;
    static constexpr size_t kTotal = 65536;
    /// Adds `o` from a sender of `uid`; the entries pushed out, in order,
    /// go to `evicted`. A request with the key of one held replaces it.
    void add(uint32_t uid, const Outstanding& o, std::vector<Outstanding>& evicted);
    /// Takes out the entry of (senderConn, seq): false when none is held.
    bool take(int senderConn, uint32_t seq);
    /// Every entry held, oldest of each uid first.
    std::vector<Outstanding> all() const;
    size_t size() const { return m_entries.size(); }
    size_t heldBy(uint32_t uid) const;

private:
    using Key = std::pair<int, uint32_t>;
    struct Entry {
        Outstanding o;
        uint32_t uid;
        std::list<Key>::iterator pos; // in m_byUid[uid]
    };
    void evictOldest(uint32_t uid, std::vector<Outstanding>& evicted);
    std::map<Key, Entry> m_entries;
    std::map<uint32_t, std::list<Key>> m_byUid; // oldest first
};

struct Conn {
    int id = 0;
    int fd = -1;
    pid_t pid = 0;
    hvoframe::Credentials cred; // from the socket, when it connected
    int module = -1;
    uint8_t flags = 0;
    hvoframe::Assembler in;
    size_t held = 0; // in.pending() as last counted in the hub's totals
    bool backlog = false; // whole frames may wait in `in`: a pass's budget ran out
    std::chrono::steady_clock::time_point lastInput; // a byte read or a frame handled
    std::optional<bool> administrator; // looked up once, at its first hello of 102
    hvoframe::OutQueue out;
    std::chrono::steady_clock::time_point lastProgress; // of out, while it holds bytes
    PendingRequests outstanding;
    bool pokePending = false;
    uint32_t pokeSeq = 0;
    uint32_t pokedFor = 0; // the uid whose health request sent the poke (0: root or the hub)
    std::vector<int> healthRequesters; // connections waiting for the poke's answer
    bool closing = false;
    uint32_t watched = 0; // the events the epoll set waits for on fd
    bool dirty = false;   // in the hub's list of connections to settle
    size_t queued() const { return out.size(); }
    bool root() const { return cred.uid == 0; }
};

class Hub {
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
    bool backlog() const;
    static constexpr int kFramesPerConnection = 64;
    static constexpr int kFramesPerUid = 256;
    /// Events about (or provoked by) one other uid written per window; the
    /// rest are counted and their number written with its next one.
    static constexpr int kEventsPerWindow = 100;
    static constexpr std::chrono::seconds kEventWindow{10};
    /// The longest line a record or event takes in the log; the texts of a
    /// longer one are cut (and the line says how many characters it lost).
    static constexpr size_t kMaxLine = 1u << 20;
    /// Records of root's modules that one other uid provoked (refusals of
    /// its commands) written to root's own file while the hub runs; the
    /// rest go to the shared log alone.
    static constexpr int kRootsSharePerUid = 10;
    /// Closes the connections dropped since the last call.
    void reap();
    /// Connections the hub has looked at, one by one, since it started: a
    /// pass must not look at the idle ones.
    uint64_t examined() const { return m_examined; }

private:
    enum class Overflow { Drop, Refuse };

    bool listenSocket();
    /// Takes waiting peers off the listening socket; false when the
    /// descriptors ran out (accepting then pauses a little).
    bool acceptSome();
    /// Handles what `c` holds and reads more, up to `budget` frames; the
    /// number handled.
    int readFrom(Conn& c, bool hangUp, int budget);
    /// Handles whole frames `c` holds while `budget` lasts: false when it
    /// ran out (frames may be left) or `c` closes.
    bool drain(Conn& c, int& budget);
    bool mayRead(const Conn& c) const;
    /// Drops connections inside a frame that sent nothing for frameStall.
    void dropStalledFrames(std::chrono::steady_clock::time_point now);
    void recount(Conn& c);
    /// `c`'s state changed: settle() brings its lists and wait up to date.
    void touch(Conn& c);
    /// The lists (backlog, held back, sending, inside a frame) and the
    /// events waited for of every connection touched, and of those the caps
    /// held back, whose turn may have come with what others freed.
    void settle();
    void settle(Conn& c);
    void handle(Conn& c, const hvoframe::Span& body);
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
    bool send(Conn& c, const std::vector<uint8_t>& frame, hvoframe::Span tail = {},
              Overflow overflow = Overflow::Drop, hvoframe::Assembler* from = nullptr);
    void flush(Conn& c);
    /// Counts `sent` bytes of c's queue as gone out.
    void taken(Conn& c, size_t sent);
    void drop(Conn& c, const std::string& why);
    void closeConn(int id);
    Conn* byId(int id);
    Conn* byModule(int module);
    /// Pokes `c`'s health check, for a request of `forUid` (0: root's or
    /// the hub's own); nothing when a poke is pending.
    void poke(Conn& c, uint32_t forUid = 0);
    /// A log file and its size; fd -1 when it is not written.
    struct LogFile {
        std::string path;
        int fd = -1;
        uint64_t size = 0;
    };
    /// Appends one line to hvod.jsonl and, with `rootsOwn`, to root's own
    /// file, whose budget no other user's lines use up. The texts are
    /// 4-byte characters as frames carry them; the line is cut at kMaxLine
    /// (and at the log limit).
    void logLine(const char* kind, int pid, uint32_t uid, int sender, hvoframe::Span component, int type,
                 int level, hvoframe::Span message, hvoframe::Span detail, bool rootsOwn);
    /// Writes `line`, moving the log aside first when the line would take
    /// it past the limit.
    void append(LogFile& log, const std::string& line);
    void rotate(LogFile& log);
    /// Who provoked an event: `c`'s own uid unless said otherwise.
    static constexpr uint32_t kConnsOwn = UINT32_MAX - 1;
    /// A hub event about `c` (the hub itself when null). Root's own when
    /// `c` is root's (or the hub), `byRoot`, and `provoker` (when not the
    /// connection's own) is root: events another user can provoke about a
    /// root connection pass false or that user. Those of another uid count
    /// in its share of kEventsPerWindow.
    void event(const Conn* c, const std::string& message, bool byRoot = true, uint32_t provoker = kConnsOwn);
    /// Whether an event of `uid` is written now; the events of it left out
    /// before, when a new window opens, go into `skipped`.
    bool eventAllowed(uint32_t uid, uint64_t& skipped);
    /// Whether one more record `uid` provoked fits its share of root's own
    /// file (counting it).
    bool rootsShare(uint32_t uid);
    /// Uids whose shares are counted; records of others past these go to
    /// the shared log alone.
    static constexpr size_t kShareUids = 4096;

    const std::string m_socketPath;
    const std::string m_logPath;
    const int m_healthInterval;
    const Limits m_limits;
    int m_listen = -1;
    int m_spare = -1; // given up to accept and close one peer when descriptors run out
    LogFile m_log;     // every line
    LogFile m_rootLog; // root's records and the events of root's connections
    int m_nextConn = 1;
    std::map<int, std::unique_ptr<Conn>> m_conns;
    int m_epoll = -1; // every connection's socket, the listening one and the signal pipe
    std::unordered_map<int, int> m_byModule; // module -> connection id
    std::vector<int> m_touched;              // connections to settle
    std::set<int> m_backlogged;              // connections holding frames a pass left
    std::set<int> m_heldBack;                // not read: the caps hold them back
    std::set<int> m_sending;                 // with bytes queued
    std::set<int> m_inFrame;                 // holding bytes of a frame
    std::vector<epoll_event> m_events; // what a wait found ready
    uint64_t m_examined = 0;
    std::chrono::steady_clock::time_point m_nextHealth{};
    std::chrono::steady_clock::time_point m_acceptAgain{};
    bool m_accepting = false; // the epoll set waits for peers on the listening socket
    std::vector<int> m_doomed;
    uint32_t m_nextPoke = 0;
    UidCaps m_caps; // what the connections of each uid but root hold
    size_t m_turn = 0; // where the others' turn starts in the next pass
    struct EventWindow {
        std::chrono::steady_clock::time_point start;
        int written = 0;
        uint64_t skipped = 0;
    };
    std::map<uint32_t, EventWindow> m_eventWindows; // of uids other than root
    std::map<uint32_t, int> m_rootsShares;          // records each uid provoked in root's own file
};

} // namespace hvohub
