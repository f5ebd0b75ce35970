#include "HubScheduler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace hvohub {

namespace {

/// Reads from one connection per pass: no peer keeps the hub from the
/// others.
constexpr int kReadsPerPass = 16;

} // namespace

void Scheduler::flush(Conn& c)
{
    touch(c);
    c.unflushed = false;
    size_t before = c.queued();
    while (c.out.size() != 0) {
        iovec pieces[16];
        msghdr m{};
        m.msg_iov = pieces;
        m.msg_iovlen = c.out.pieces(pieces, 16);
        ++m_writes;
        ssize_t n = ::sendmsg(c.fd, &m, MSG_NOSIGNAL);
        if (n > 0) {
            c.out.consumed(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        taken(c, before - c.queued());
        m_host.drop(c, "connection dropped: write failed");
        return;
    }
    c.behind = c.out.size() != 0;
    taken(c, before - c.queued());
}

void Scheduler::touch(Conn& c)
{
    if (!c.dirty) {
        c.dirty = true;
        m_touched.push_back(c.id);
    }
}

void Scheduler::flushQueued()
{
    if (m_toFlush.empty())
        return;
    std::vector<int> ids;
    ids.swap(m_toFlush);
    for (bool rootsTurn : {true, false}) {
        for (int id : ids) {
            Conn* c = m_host.byId(id);
            if (c != nullptr && c->unflushed && c->root() == rootsTurn) {
                if (c->closing)
                    c->unflushed = false;
                else
                    flush(*c);
            }
        }
    }
    // Kept for the next pass: its capacity, not its ids.
    ids.clear();
    if (m_toFlush.empty())
        m_toFlush.swap(ids);
}

void Scheduler::settle()
{
    flushQueued();
    std::vector<int> ids;
    ids.swap(m_touched);
    // Another connection's frame ending, or its closing, frees room in the
    // caps: those held back are looked at again.
    ids.insert(ids.end(), m_heldBack.begin(), m_heldBack.end());
    for (int id : ids)
        if (Conn* c = m_host.byId(id))
            settle(*c);
}

void Scheduler::settle(Conn& c)
{
    ++m_examined;
    c.dirty = false;
    auto mark = [&c](std::set<int>& list, bool in) {
        if (in)
            list.insert(c.id);
        else
            list.erase(c.id);
    };
    const bool open = !c.closing;
    const bool readable = open && !c.backlog && mayRead(c);
    mark(m_backlogged, open && c.backlog);
    mark(m_heldBack, open && !c.backlog && !readable);
    mark(m_sending, open && c.queued() != 0);
    mark(m_inFrame, open && c.in.pending() != 0);
    const uint32_t want = (readable ? static_cast<uint32_t>(EPOLLIN) : 0u) |
                          (open && c.queued() != 0 ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    if (want == c.watched)
        return;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = static_cast<uint64_t>(c.id);
    if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev) == 0)
        c.watched = want;
    else
        m_host.drop(c, std::string("connection dropped: cannot wait on it: ") + std::strerror(errno));
}

void Scheduler::taken(Conn& c, size_t sent)
{
    if (sent == 0)
        return;
    m_queuedAll -= sent;
    m_caps.queued(c.cred.uid, sent, true);
    c.lastProgress = m_now;
}

bool Scheduler::mayRead(const Conn& c) const
{
    if (c.closing)
        return false;
    return m_caps.mayRead(c.cred.uid, c.in.pending() == 0);
}

void Scheduler::dropStalled(std::chrono::steady_clock::time_point now)
{
    for (int id : std::vector<int>(m_sending.begin(), m_sending.end())) {
        ++m_examined;
        Conn* c = m_host.byId(id);
        if (c != nullptr && !c->closing && c->queued() != 0 && now - c->lastProgress > m_limits.stall)
            m_host.drop(*c, "connection dropped: peer does not read");
    }
    // Only a connection holding part of a frame can stall in it; the
    // others have their lastInput set when their next frame starts.
    for (int id : std::vector<int>(m_inFrame.begin(), m_inFrame.end())) {
        ++m_examined;
        Conn* found = m_host.byId(id);
        if (found == nullptr)
            continue;
        Conn& c = *found;
        if (c.closing || c.backlog || c.in.pending() == 0) {
            c.lastInput = now;
            continue;
        }
        // Held back by what other users hold: not this connection's doing.
        if (!mayRead(c) && !m_caps.atOwnCap(c.cred.uid)) {
            c.lastInput = now;
            continue;
        }
        if (now - c.lastInput > m_limits.frameStall)
            m_host.drop(c, "bad frame: nothing of it came for " + std::to_string(m_limits.frameStall.count()) + " s (" +
                        std::to_string(c.in.pending()) + " bytes held)");
    }
}

void Scheduler::serve(const std::vector<std::pair<int, short>>& ready)
{
    // Root's connections first; the others' turn starts one further each
    // pass, so that a uid's budget is not always spent by its first ones.
    m_order.clear();
    m_others.clear();
    for (const auto& r : ready) {
        ++m_examined;
        Conn* c = m_host.byId(r.first);
        if (c == nullptr)
            continue;
        (c->root() ? m_order : m_others).emplace_back(c, r.second);
    }
    if (!m_others.empty()) {
        const size_t first = m_turn++ % m_others.size();
        std::rotate(m_others.begin(), m_others.begin() + static_cast<std::ptrdiff_t>(first), m_others.end());
        m_order.insert(m_order.end(), m_others.begin(), m_others.end());
    }
    m_used.clear(); // frames of each other uid this pass
    // No connection is closed before the pass ends (reap): the pointers hold.
    for (const auto& r : m_order) {
        Conn* c = r.first;
        if (c->closing)
            continue;
        const short re = r.second;
        if (re & POLLOUT)
            flush(*c);
        if (c->closing || (!c->backlog && !(re & (POLLIN | POLLHUP | POLLERR))))
            continue;
        int budget = kFramesPerConnection;
        if (!c->root())
            budget = std::min(budget, kFramesPerUid - m_used[c->cred.uid]);
        if (budget <= 0) {
            // The uid's budget is spent: the rest waits for the next pass.
            c->backlog = true;
            touch(*c);
            continue;
        }
        const int handled = readFrom(*c, (re & (POLLHUP | POLLERR)) != 0, budget);
        if (!c->root())
            m_used[c->cred.uid] += handled;
    }
    settle();
}

bool Scheduler::drain(Conn& c, int& budget)
{
    hvoframe::Span body;
    bool more = true;
    while (!c.closing) {
        if (budget <= 0) {
            c.backlog = true;
            more = false;
            break;
        }
        const hvoframe::Assembler::Result r = c.in.next(body);
        if (r == hvoframe::Assembler::NEED_MORE) {
            c.backlog = false;
            break;
        }
        if (r == hvoframe::Assembler::BAD_LENGTH) {
            m_host.drop(c, "bad frame: length " + std::to_string(c.in.badLength()));
            break;
        }
        --budget;
        c.lastInput = m_now;
        m_host.handle(c, body);
    }
    recount(c);
    return more && !c.closing;
}

void Scheduler::recount(Conn& c)
{
    const size_t now = c.in.pending();
    m_caps.held(c.cred.uid, c.held, now);
    c.held = now;
    touch(c);
}

int Scheduler::readFrom(Conn& c, bool hangUp, int budget)
{
    const int given = budget;
    uint8_t buf[65536];
    // Frames a pass left go first; while any is left nothing more is read.
    if (!drain(c, budget))
        return given - budget;
    // A peer that hung up is read to its end whatever the caps say: what it
    // sent is in the socket already, and nothing more comes.
    for (int reads = 0; hangUp || reads < kReadsPerPass; ++reads) {
        if (!hangUp && !mayRead(c))
            break;
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            if (c.in.pending() != 0)
                m_host.drop(c, "bad frame: connection closed inside a frame of " + std::to_string(c.in.pending()) +
                            " bytes");
            else
                m_host.hungUp(c);
            return given - budget;
        }
        c.lastInput = m_now;
        c.in.append(buf, static_cast<size_t>(n));
        if (!drain(c, budget))
            return given - budget;
        if (static_cast<size_t>(n) < sizeof buf && !hangUp)
            break;
    }
    return given - budget;
}

void Scheduler::queued(Conn& c, size_t n)
{
    m_caps.queued(c.cred.uid, n, false);
    m_queuedAll += n;
    m_queuedPeak = std::max(m_queuedPeak, m_queuedAll);
    if (c.queued() >= kFlushAt) {
        flush(c);
    } else if (!c.unflushed) {
        c.unflushed = true;
        m_toFlush.push_back(c.id);
    }
}

void Scheduler::forget(Conn& c)
{
    for (std::set<int>* list : {&m_backlogged, &m_heldBack, &m_sending, &m_inFrame})
        list->erase(c.id);
    m_caps.queued(c.cred.uid, c.queued(), true);
    m_queuedAll -= c.queued();
    c.in = hvoframe::Assembler();
    recount(c);
    m_caps.closeConnection(c.cred.uid);
}

} // namespace hvohub
