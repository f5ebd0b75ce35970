// One connection to the hub as both the router and the scheduler see it,
// and the requests a receiver has not answered yet.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "Frame.h"
#include "RateWindow.h"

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
    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            return std::hash<uint64_t>()(static_cast<uint64_t>(static_cast<uint32_t>(k.first)) << 32 | k.second);
        }
    };
    std::unordered_map<Key, Entry, KeyHash> m_entries; // looked up for every request and reply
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
    /// A health check asked of the module and not answered yet.
    struct Poke {
        bool pending = false;
        uint32_t seq = 0;
        uint32_t forUid = 0;         // the uid whose request sent it (0: root or the hub)
        std::vector<int> requesters; // connections waiting for its answer
    };
    Poke rootsPoke; // the hub's periodic check and root's requests
    Poke usersPoke; // other users' requests: never merged with root's
    bool closing = false;
    uint32_t watched = 0; // the events the epoll set waits for on fd
    bool dirty = false;   // in the hub's list of connections to settle
    bool unflushed = false; // in the scheduler's list of connections to write
    bool behind = false;    // the last write left bytes queued: the peer's socket is full
    /// Its "no route" lines: a burst, then counted. Root's daemon sends on
    /// behalf of any user (a denial's notification to an absent module), so
    /// those lines would otherwise fill root's own log at a user's pace.
    HVO::detail::RateWindow noRouteLines{kNoRouteBurst, std::chrono::minutes(1)};
    static constexpr int kNoRouteBurst = 10;
    size_t queued() const { return out.size(); }
    bool root() const { return cred.uid == 0; }
};

} // namespace hvohub
