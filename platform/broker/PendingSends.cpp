/*
 * Tracks the broker client's replies still owed: waiters keyed by seq, sends without a result
 * object kept in send order, and a bounded list of timed-out seqs. answer() gives a reply to its
 * waiter, reports it Late, or passes it to the handler. connectionLost and failAll end waits by
 * marking them done and failed.
 */
#include "PendingSends.h"

#include <algorithm>

namespace HVO {
namespace detail {

void PendingSends::timedOut(uint32_t seq)
{
    m_waiters.erase(seq);
    m_timedOut.push_back(seq);
    // Only the newest kKeptTimedOut are kept, so a reply to an older timed-out seq goes to the
    // handler, not Late.
    if (m_timedOut.size() > kKeptTimedOut)
        m_timedOut.erase(m_timedOut.begin());
}

void PendingSends::sentAsync(uint32_t seq, const BasicCommandData& command, const Connection* c)
{
    m_async[seq] = {command, c};
    m_asyncOrder.push_back(seq);
    // The oldest are evicted first; an order entry for an answered seq erases nothing but is still
    // popped.
    while (m_async.size() > kKeptAsync && !m_asyncOrder.empty()) {
        m_async.erase(m_asyncOrder.front());
        m_asyncOrder.erase(m_asyncOrder.begin());
    }
    // Answered seqs linger in m_asyncOrder; past twice kKeptAsync it is rebuilt from the live
    // ones.
    if (m_asyncOrder.size() > 2 * kKeptAsync) {
        std::vector<uint32_t> live;
        for (uint32_t s : m_asyncOrder)
            if (m_async.count(s))
                live.push_back(s);
        m_asyncOrder.swap(live);
    }
}

PendingSends::Taker PendingSends::answer(Incoming& in, bool failed, const std::string& error)
{
    const uint32_t seq = in.header.sequence;
    auto w = m_waiters.find(seq);
    // A waiter already done, such as one failed by connectionLost, does not take the reply.
    if (w != m_waiters.end() && !w->second->done) {
        Waiter& wt = *w->second;
        wt.done = true;
        wt.failed = failed;
        wt.error = error;
        wt.reply = std::move(in);
        return Taker::Waiter;
    }
    if (std::find(m_timedOut.begin(), m_timedOut.end(), seq) != m_timedOut.end())
        return Taker::Late;
    m_async.erase(seq);
    return Taker::Handler;
}

std::vector<BasicCommandData> PendingSends::connectionLost(const Connection* c)
{
    for (auto& w : m_waiters) {
        if (w.second->conn == c && !w.second->done) {
            w.second->failed = true;
            w.second->error = "connection to hvod lost before the reply";
            w.second->done = true;
        }
    }
    std::vector<BasicCommandData> orphans;
    for (auto it = m_async.begin(); it != m_async.end();) {
        if (it->second.second == c) {
            orphans.push_back(it->second.first);
            it = m_async.erase(it);
        } else {
            ++it;
        }
    }
    return orphans;
}

void PendingSends::failAll(const std::string& error)
{
    for (auto& w : m_waiters) {
        w.second->failed = true;
        w.second->error = error;
        w.second->done = true;
    }
}

} // namespace detail
} // namespace HVO
