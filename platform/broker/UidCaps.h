// What the hub holds for each local user other than root, against the caps
// of Limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace hvohub {

/// What one local user can make the hub hold. Root's connections count in
/// none of them: root runs the modules, and must reach the hub whatever
/// other users do. One connection's unfinished frame is bounded by the
/// frame limit (kMaxFrame) whoever sent it.
struct Limits {
    size_t connectionsPerUid = 64;          ///< open connections of one other uid
    size_t connections = 1024;              ///< open connections of all other uids
    /// Bytes of unfinished frames of one other uid: one frame at the limit
    /// and half another, well under half the total, so that two users
    /// never fill the total between them.
    size_t partialPerUid = 96u << 20;
    size_t partialTotal = 256u << 20;       ///< the same for all other uids
    size_t queuedPerConnection = 128u << 20; ///< bytes waiting to be sent to one connection
    size_t queuedPerUid = 128u << 20;       ///< the same for the connections of one other uid
    size_t queuedTotal = 512u << 20;        ///< the same for the connections of all other uids
    /// A connection with bytes waiting that takes none for this long is dropped.
    std::chrono::seconds stall{30};
    /// A connection inside a frame that sends none of it for this long is
    /// dropped (while it is read: what the total holds back is not its own).
    std::chrono::seconds frameStall{5};
    /// hvod.jsonl is moved to "<log>.1" once it reaches this size; so is
    /// root's own file "<log>.root", to "<log>.root.1".
    uint64_t logLimit = 64u << 20;
};

/// The open connections, unfinished frame bytes and queued bytes of each
/// uid other than root, and their sums, checked against the caps. Every
/// call about uid 0 counts nothing and is refused nothing (beyond the
/// per-connection queue cap, which holds for everyone).
class UidCaps {
public:
    explicit UidCaps(const Limits& limits) : m_limits(limits) {}

    /// Counts a new connection of `uid`; false, counting nothing, with the
    /// reason in `refusal` when its uid's cap or the total is reached.
    bool openConnection(uint32_t uid, std::string& refusal);
    void closeConnection(uint32_t uid);

    /// Whether a connection of `uid` may read more: its uid's unfinished
    /// frames are under their cap, and everyone's under the total or the
    /// connection is `between` frames (one read of a new frame is room kept
    /// for every user, whatever the others hold).
    bool mayRead(uint32_t uid, bool between = false) const;
    /// Whether `uid` holds its own cap of unfinished frames.
    bool atOwnCap(uint32_t uid) const { return uid != 0 && heldBy(uid) >= m_limits.partialPerUid; }
    /// A connection of `uid` that held `before` bytes of unfinished frames
    /// now holds `now`.
    void held(uint32_t uid, size_t before, size_t now);

    /// Whether `n` more bytes may be queued to a connection of `uid` that
    /// has `queued` waiting. One of another user's connections with nothing
    /// queued takes one small frame whatever the others hold; beyond that,
    /// its uid's share and the shared total bound what the hub keeps.
    bool mayQueue(uint32_t uid, size_t queued, size_t n) const;
    /// `n` bytes more queued to (or, with `gone`, sent or dropped from) a
    /// connection of `uid`.
    void queued(uint32_t uid, size_t n, bool gone);

    size_t connectionsOf(uint32_t uid) const { return valueOf(m_connsByUid, uid); }
    size_t heldBy(uint32_t uid) const { return valueOf(m_heldByUid, uid); }
    size_t queuedFor(uint32_t uid) const { return valueOf(m_queuedByUid, uid); }

private:
    static size_t valueOf(const std::map<uint32_t, size_t>& m, uint32_t uid);

    const Limits m_limits;
    std::map<uint32_t, size_t> m_connsByUid;  // other uids' connections
    size_t m_otherConns = 0;                  // sum of m_connsByUid
    std::map<uint32_t, size_t> m_heldByUid;   // other uids' unfinished frames
    size_t m_heldTotal = 0;                   // sum of m_heldByUid
    std::map<uint32_t, size_t> m_queuedByUid; // bytes queued to other uids' connections
    size_t m_queuedTotal = 0;                 // sum of m_queuedByUid
};

} // namespace hvohub
