// The command broker's hub: registers modules by id, routes commands to them
// with their sender's credentials and replies back to their senders, appends
// every log record as one JSON line, and pokes health checks. One thread:
// run() polls every socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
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
    hvoframe::OutQueue out;
    std::chrono::steady_clock::time_point lastProgress; // of out, while it holds bytes
    PendingRequests outstanding;
    bool pokePending = false;
    uint32_t pokeSeq = 0;
    std::vector<int> healthRequesters; // connections waiting for the poke's answer
    bool closing = false;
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
    /// start or poll fails.
    int run();

    /// Opens the log (append); false with the reason on stderr.
    bool openLog();
    /// Takes a connected, non-blocking socket from a peer with these
    /// credentials: its connection id, or -1 when the caps refuse it (the
    /// socket is then closed).
    int adopt(int fd, pid_t pid, hvoframe::Credentials cred);
    /// One frame body that connection `id` sent, as run() hands it over.
    void handleFrame(int id, const hvoframe::Span& body);
    /// Closes the connections dropped since the last call.
    void reap();

private:
    enum class Overflow { Drop, Refuse };

    bool listenSocket();
    /// Takes waiting peers off the listening socket; false when the
    /// descriptors ran out (accepting then pauses a little).
    bool acceptSome();
    void readFrom(Conn& c, bool hangUp);
    bool mayRead(const Conn& c) const;
    void recount(Conn& c);
    void handle(Conn& c, const hvoframe::Span& body);
    /// One per kind of frame a client sends; `r` stands after the kind.
    void onHello(Conn& c, hvoframe::Reader& r);
    void onCommand(Conn& c, hvoframe::Reader& r);
    void onReply(Conn& c, hvoframe::Reader& r);
    void onLog(Conn& c, hvoframe::Reader& r);
    void onHealthAnswer(Conn& c, hvoframe::Reader& r);
    void onControl(Conn& c, hvoframe::Reader& r);
    void badFrame(Conn& c, const std::string& what);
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
    void poke(Conn& c);
    /// A log file and its size; fd -1 when it is not written.
    struct LogFile {
        std::string path;
        int fd = -1;
        uint64_t size = 0;
    };
    /// Appends one line to hvod.jsonl and, with `rootsOwn`, to root's own
    /// file, whose budget no other user's lines use up.
    void logLine(const char* kind, int pid, uint32_t uid, int sender, const std::wstring& component, int type,
                 int level, const std::wstring& message, const std::wstring& detail, bool rootsOwn);
    void append(LogFile& log, const std::string& line);
    void rotate(LogFile& log);
    /// A hub event about `c` (the hub itself when null). Root's own when
    /// `c` is root's (or the hub) and `byRoot`: events another user can
    /// provoke about a root connection pass false.
    void event(const Conn* c, const std::string& message, bool byRoot = true);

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
    std::vector<int> m_doomed;
    uint32_t m_nextPoke = 0;
    UidCaps m_caps; // what the connections of each uid but root hold
};

} // namespace hvohub
