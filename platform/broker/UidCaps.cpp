/*
 * Keeps the per-uid counters behind the hub's admission checks. mayRead, mayQueue and atOwnCap
 * only test a cap. openConnection, closeConnection, held and queued move a uid's entry and the
 * matching total together, so each total stays the sum of its map. Entries that fall to zero are
 * erased.
 */
#include "UidCaps.h"

#include "Frame.h"

namespace hvohub {

size_t UidCaps::valueOf(const std::map<uint32_t, size_t>& m, uint32_t uid)
{
    auto it = m.find(uid);
    // A uid with no entry counts as zero.
    return it == m.end() ? 0 : it->second;
}

bool UidCaps::openConnection(uint32_t uid, std::string& refusal)
{
    if (uid == 0)
        return true;
    const size_t mine = connectionsOf(uid);
    if (mine >= m_limits.connectionsPerUid) {
        refusal = "uid " + std::to_string(uid) + " has " + std::to_string(mine) + " connections";
        return false;
    }
    if (m_otherConns >= m_limits.connections) {
        refusal = std::to_string(m_otherConns) + " connections of users other than root are open";
        return false;
    }
    ++m_connsByUid[uid];
    ++m_otherConns;
    return true;
}

void UidCaps::closeConnection(uint32_t uid)
{
    if (uid == 0)
        return;
    auto u = m_connsByUid.find(uid);
    if (u == m_connsByUid.end())
        return;
    if (--u->second == 0)
        m_connsByUid.erase(u);
    --m_otherConns;
}

bool UidCaps::mayRead(uint32_t uid, bool between) const
{
    return uid == 0 || (!atOwnCap(uid) && (between || m_heldTotal < m_limits.partialTotal));
}

void UidCaps::held(uint32_t uid, size_t before, size_t now)
{
    if (uid == 0 || before == now)
        return;
    size_t& mine = m_heldByUid[uid];
    // Adds the difference through unsigned wraparound: before 10 and now 4 give mine + 4 - 10,
    // which is mine - 6.
    mine = mine + now - before;
    m_heldTotal = m_heldTotal + now - before;
    if (mine == 0)
        m_heldByUid.erase(uid);
}

bool UidCaps::mayQueue(uint32_t uid, size_t queued, size_t n) const
{
    if (queued + n > m_limits.queuedPerConnection)
        return false;
    // What other users leave unread never holds back root's modules.
    if (uid == 0)
        return true;
    const size_t mine = queuedFor(uid);
    // A connection with nothing queued can always take one frame of up to kKeptCapacity bytes,
    // even when its uid's share or the total is full.
    return (queued == 0 && n <= hvoframe::kKeptCapacity) ||
           (mine + n <= m_limits.queuedPerUid && m_queuedTotal + n <= m_limits.queuedTotal);
}

void UidCaps::queued(uint32_t uid, size_t n, bool gone)
{
    if (uid == 0 || n == 0)
        return;
    size_t& mine = m_queuedByUid[uid];
    if (gone) {
        mine -= n;
        m_queuedTotal -= n;
    } else {
        mine += n;
        m_queuedTotal += n;
    }
    if (mine == 0)
        m_queuedByUid.erase(uid);
}

} // namespace hvohub
