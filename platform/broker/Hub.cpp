#include "Hub.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "Administrators.h"
#include "FileIO.h"
#include "Json.h"
#include "ModuleIds.h"

namespace hvohub {

namespace {

/// Connections taken from the listening socket per pass: no flood of
/// peers keeps the hub from the others.
constexpr int kAcceptsPerPass = 256;
/// How long the hub stops accepting when even its spare descriptor cannot
/// take a connection off the queue (the system's table is full).
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
/// What the epoll set names besides connections (whose keys are their ids).
constexpr uint64_t kListenKey = UINT64_MAX;
constexpr uint64_t kSignalKey = UINT64_MAX - 1;
/// Bytes closed connections held after which the heap is trimmed.
constexpr size_t kTrimAfter = 1u << 20;
/// Bytes by which the queues shrank from their peak after which the heap
/// is trimmed.
constexpr size_t kTrimAfterShrinking = 16u << 20;

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    int saved = errno;
    char b = 1;
    ssize_t r = write(g_signalPipe[1], &b, 1);
    (void)r;
    errno = saved;
}

std::wstring widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

/// The peer's credentials: uid, gid and pid from SO_PEERCRED, the
/// supplementary groups from SO_PEERGROUPS.
bool peerCredentials(int fd, pid_t& pid, hvoframe::Credentials& cred)
{
    ucred uc{};
    socklen_t len = sizeof uc;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len) != 0)
        return false;
    pid = uc.pid;
    cred.uid = uc.uid;
    cred.gid = uc.gid;
    std::vector<gid_t> groups(32);
    for (;;) {
        len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0)
            break;
        // ERANGE: len now says how much room the list needs.
        if (errno != ERANGE || len / sizeof(gid_t) <= groups.size())
            return false;
        groups.resize(len / sizeof(gid_t));
    }
    groups.resize(len / sizeof(gid_t));
    cred.groups.assign(groups.begin(), groups.end());
    return true;
}

} // namespace

void PendingRequests::add(uint32_t uid, const Outstanding& o, std::vector<Outstanding>& evicted)
{
    const Key key(o.senderConn, o.seq);
    (void)take(key.first, key.second);
    if (heldBy(uid) >= kPerUid)
        evictOldest(uid, evicted);
    if (m_entries.size() >= kTotal) {
        // The uid holding the most gives way: never one that holds less
        // than the sender would after this.
        auto most = m_byUid.begin();
        for (auto it = m_byUid.begin(); it != m_byUid.end(); ++it)
            if (it->second.size() > most->second.size())
                most = it;
        evictOldest(most->first, evicted);
    }
    std::list<Key>& order = m_byUid[uid];
    order.push_back(key);
    m_entries.emplace(key, Entry{o, uid, std::prev(order.end())});
}

void PendingRequests::evictOldest(uint32_t uid, std::vector<Outstanding>& evicted)
{
    auto u = m_byUid.find(uid);
    if (u == m_byUid.end() || u->second.empty())
        return;
    auto e = m_entries.find(u->second.front());
    evicted.push_back(e->second.o);
    m_entries.erase(e);
    u->second.pop_front();
    if (u->second.empty())
        m_byUid.erase(u);
}

bool PendingRequests::take(int senderConn, uint32_t seq)
{
    auto e = m_entries.find(Key(senderConn, seq));
    if (e == m_entries.end())
        return false;
    auto u = m_byUid.find(e->second.uid);
    u->second.erase(e->second.pos);
    if (u->second.empty())
        m_byUid.erase(u);
    m_entries.erase(e);
    return true;
}

std::vector<Outstanding> PendingRequests::all() const
{
    std::vector<Outstanding> out;
    out.reserve(m_entries.size());
    for (const auto& u : m_byUid)
        for (const Key& k : u.second)
            out.push_back(m_entries.at(k).o);
    return out;
}

size_t PendingRequests::heldBy(uint32_t uid) const
{
    auto u = m_byUid.find(uid);
    return u == m_byUid.end() ? 0 : u->second.size();
}

Hub::Hub(std::string socketPath, std::string logPath, int healthInterval, Limits limits)
    : m_socketPath(std::move(socketPath)), m_healthInterval(healthInterval), m_limits(limits),
      m_log(std::move(logPath), limits.logLimit), m_epoll(epoll_create1(EPOLL_CLOEXEC)), m_sched(limits, *this, m_epoll)
{
}

Hub::~Hub()
{
    for (auto& e : m_conns)
        close(e.second->fd);
    if (m_listen >= 0)
        close(m_listen);
    if (m_spare >= 0)
        close(m_spare);
    if (m_epoll >= 0)
        close(m_epoll);
}

bool Hub::openLog()
{
    return m_log.open();
}

void Hub::event(const Conn* c, const std::string& message, bool byRoot, uint32_t provoker)
{
    if (provoker == kConnsOwn)
        provoker = c != nullptr ? c->cred.uid : 0;
    const bool rootsOwn = byRoot && (c == nullptr || c->root()) && provoker == 0;
    m_log.event(c ? c->pid : getpid(), c ? c->cred.uid : static_cast<uint32_t>(geteuid()), c ? c->module : -1,
                provoker, message, rootsOwn);
}

bool Hub::listenSocket()
{
    // A folder that cannot be made shows in the bind.
    (void)wardfile::makeDirectories(wardfile::parentPath(m_socketPath));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (m_socketPath.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "hvod: socket path too long\n");
        return false;
    }
    std::memcpy(addr.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    // Another hub answering there: refuse. Nobody answering: a stale socket.
    // Without blocking: a hub whose backlog is full answers EAGAIN, and
    // counts as answering.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe >= 0 &&
        (connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN)) {
        close(probe);
        std::fprintf(stderr, "hvod: another hub answers on %s\n", m_socketPath.c_str());
        return false;
    }
    if (probe >= 0)
        close(probe);
    unlink(m_socketPath.c_str());
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(m_socketPath.c_str(), 0666) != 0 || listen(m_listen, SOMAXCONN) != 0) {
        std::fprintf(stderr, "hvod: cannot listen on %s: %s\n", m_socketPath.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

int Hub::run()
{
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!start())
        return 1;
    for (;;) {
        switch (pass()) {
        case Pass::Served:
            continue;
        case Pass::Stopped:
            return 0;
        case Pass::Failed:
            unlink(m_socketPath.c_str());
            return 1;
        }
    }
}

bool Hub::start()
{
    if (m_epoll < 0) {
        std::fprintf(stderr, "hvod: no epoll set: %s\n", std::strerror(errno));
        return false;
    }
    if (!openLog() || !listenSocket())
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenKey;
    m_accepting = epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listen, &ev) == 0;
    if (!m_accepting) {
        std::fprintf(stderr, "hvod: cannot wait on %s: %s\n", m_socketPath.c_str(), std::strerror(errno));
        return false;
    }
    ev.data.u64 = kSignalKey;
    if (g_signalPipe[0] >= 0 && epoll_ctl(m_epoll, EPOLL_CTL_ADD, g_signalPipe[0], &ev) != 0) {
        std::fprintf(stderr, "hvod: cannot wait for signals: %s\n", std::strerror(errno));
        return false;
    }
    m_spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    event(nullptr, "hvod started on " + m_socketPath);
    // On the steady clock: a wall clock set back must not stop the pokes.
    m_nextHealth = std::chrono::steady_clock::now() + std::chrono::seconds(m_healthInterval);
    return true;
}

Hub::Pass Hub::pass(int longest)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    Clock::time_point now = Clock::now();
    m_sched.setNow(now);
    m_sched.settle();
    const bool accepting = now >= m_acceptAgain;
    if (accepting != m_accepting) {
        epoll_event ev{};
        ev.events = accepting ? static_cast<uint32_t>(EPOLLIN) : 0u;
        ev.data.u64 = kListenKey;
        if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listen, &ev) == 0)
            m_accepting = accepting;
    }
    int timeout = -1;
    if (m_healthInterval > 0)
        timeout = static_cast<int>(std::max<int64_t>(0, duration_cast<milliseconds>(m_nextHealth - now).count())) + 10;
    // Stalled peers are looked for once a second; a paused accept resumes
    // after its pause; frames left wait for no event.
    if (m_sched.timed())
        timeout = timeout < 0 ? 1000 : std::min(timeout, 1000);
    if (m_sched.backlog())
        timeout = 0;
    if (!accepting) {
        int pause = static_cast<int>(duration_cast<milliseconds>(m_acceptAgain - now).count()) + 1;
        timeout = timeout < 0 ? pause : std::min(timeout, pause);
    }
    if (longest >= 0)
        timeout = timeout < 0 ? longest : std::min(timeout, longest);
    // Room for every socket: a pass sees all that are ready, root's among
    // them, as one wait over all of them would.
    if (m_events.size() < m_conns.size() + 2)
        m_events.resize(m_conns.size() + 2);
    const int n = epoll_wait(m_epoll, m_events.data(), static_cast<int>(m_events.size()), timeout);
    const epoll_event* events = m_events.data();
    if (n < 0 && errno != EINTR)
        return Pass::Failed;
    m_ready.clear(); // connection id and its events, as poll names them
    bool stop = false;
    bool incoming = false;
    for (int i = 0; i < n; ++i) {
        const uint64_t key = events[i].data.u64;
        if (key == kSignalKey)
            stop = true;
        else if (key == kListenKey)
            incoming = true;
        else
            m_ready.emplace_back(static_cast<int>(key),
                                 static_cast<short>(events[i].events & (POLLIN | POLLOUT | POLLHUP | POLLERR)));
    }
    if (stop) {
        event(nullptr, "hvod stopping");
        unlink(m_socketPath.c_str());
        return Pass::Stopped;
    }
    now = Clock::now();
    m_sched.setNow(now);
    if (incoming && !acceptSome())
        m_acceptAgain = now + kAcceptPause;
    // Frames a pass left are handled before more is read: their
    // connections are not waited on, and are served every pass.
    for (int id : m_sched.backlogged())
        m_ready.emplace_back(id, 0);
    // In the order of their ids, each once (a backlogged one is not waited
    // on, so it is in the wait's list only when its writes were).
    std::sort(m_ready.begin(), m_ready.end());
    size_t kept = 0;
    for (size_t i = 0; i < m_ready.size(); ++i) {
        if (kept > 0 && m_ready[kept - 1].first == m_ready[i].first)
            m_ready[kept - 1].second = static_cast<short>(m_ready[kept - 1].second | m_ready[i].second);
        else
            m_ready[kept++] = m_ready[i];
    }
    m_ready.resize(kept);
    m_sched.serve(m_ready);
    m_sched.dropStalled(Clock::now());
    if (m_healthInterval > 0 && Clock::now() >= m_nextHealth) {
        for (const auto& m : m_byModule) {
            Conn* c = byId(m.second);
            if (c != nullptr && !c->closing && (c->flags & hvoframe::HAS_HEALTH))
                poke(*c);
        }
        m_nextHealth = Clock::now() + std::chrono::seconds(m_healthInterval);
    }
    reap();
    return Pass::Served;
}

bool Hub::acceptSome()
{
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && m_spare >= 0) {
            // Out of descriptors: the spare one takes the waiting peer off
            // the queue and hangs up on it, so that the listening socket
            // does not stay readable (a busy loop) and the peer learns at
            // once.
            close(m_spare);
            m_spare = -1;
            fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                close(fd);
                event(nullptr, "connection refused: hvod is out of descriptors", false);
            }
            m_spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
            return fd >= 0;
        }
        if (fd < 0)
            return errno != EMFILE && errno != ENFILE && errno != ENOMEM && errno != ENOBUFS;
        pid_t pid = 0;
        hvoframe::Credentials cred;
        if (!peerCredentials(fd, pid, cred)) {
            close(fd);
            event(nullptr, std::string("connection refused: no peer credentials: ") + std::strerror(errno), false);
            continue;
        }
        adopt(fd, pid, std::move(cred));
    }
    return true;
}

int Hub::adopt(int fd, pid_t pid, hvoframe::Credentials cred)
{
    std::string refusal;
    if (!m_sched.caps().openConnection(cred.uid, refusal)) {
        close(fd);
        Conn who;
        who.pid = pid;
        who.cred = cred;
        event(&who, "connection refused: " + refusal);
        return -1;
    }
    auto c = std::make_unique<Conn>();
    c->lastInput = std::chrono::steady_clock::now();
    c->id = m_nextConn++;
    c->fd = fd;
    c->pid = pid;
    c->cred = std::move(cred);
    int id = c->id;
    epoll_event ev{};
    ev.data.u64 = static_cast<uint64_t>(id);
    if (m_epoll < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
        const std::string why = std::strerror(errno);
        m_sched.caps().closeConnection(c->cred.uid);
        close(fd);
        event(c.get(), "connection refused: cannot wait on it: " + why);
        return -1;
    }
    Conn& added = *c;
    m_conns[id] = std::move(c);
    m_sched.touch(added);
    return id;
}

Conn* Hub::byId(int id)
{
    auto it = m_conns.find(id);
    return it == m_conns.end() ? nullptr : it->second.get();
}

Conn* Hub::byModule(int module)
{
    auto it = m_byModule.find(module);
    if (it == m_byModule.end())
        return nullptr;
    ++m_examined;
    Conn* c = byId(it->second);
    return c != nullptr && !c->closing ? c : nullptr;
}

void Hub::drop(Conn& c, const std::string& why)
{
    if (c.closing)
        return;
    event(&c, why);
    c.closing = true;
    m_doomed.push_back(c.id);
}

void Hub::hungUp(Conn& c)
{
    c.closing = true;
    m_doomed.push_back(c.id);
}

void Hub::serve(const std::vector<std::pair<int, short>>& ready)
{
    m_sched.setNow(std::chrono::steady_clock::now());
    m_sched.serve(ready);
}

void Hub::reap()
{
    std::vector<int> doomed;
    doomed.swap(m_doomed);
    for (int id : doomed)
        closeConn(id);
    // What closing told the others goes out now.
    m_sched.flushQueued();
    // The heap keeps what dropped connections held (queues of unread
    // replies, frames begun) and what drained queues held unless asked to
    // give it back.
    if (m_freed >= kTrimAfter || m_sched.shrunk() >= kTrimAfterShrinking) {
        malloc_trim(0);
        m_freed = 0;
        m_sched.trimmed();
    }
}

void Hub::closeConn(int id)
{
    auto it = m_conns.find(id);
    if (it == m_conns.end())
        return;
    std::unique_ptr<Conn> c = std::move(it->second);
    m_conns.erase(it);
    // Closing the socket takes it out of the epoll set.
    close(c->fd);
    m_freed += c->queued() + c->in.pending();
    auto m = m_byModule.find(c->module);
    if (m != m_byModule.end() && m->second == id)
        m_byModule.erase(m);
    m_sched.forget(*c);
    if (c->module >= 0)
        event(c.get(), "unregistered module " + std::to_string(c->module));
    // Requests this receiver never answered: their senders learn it now.
    for (const auto& o : c->outstanding.all()) {
        Conn* s = byId(o.senderConn);
        if (s != nullptr && !s->closing)
            send(*s, writer(hvoframe::NO_ROUTE).header(o.header).u8(hvoframe::RECEIVER_GONE).frame());
    }
    for (const Conn::Poke* p : {&c->rootsPoke, &c->usersPoke})
        for (int r : p->requesters)
            if (Conn* q = byId(r))
                send(*q, writer(hvoframe::CONTROL)
                             .u8(hvoframe::HEALTH_RESULT)
                             .i32(c->module)
                             .u8(hvoframe::HEALTH_NO_SUCH_MODULE)
                             .frame());
}

hvoframe::Writer Hub::writer(hvoframe::Kind kind)
{
    return hvoframe::Writer(kind, m_frame);
}

bool Hub::send(Conn& c, hvoframe::Span frame, hvoframe::Span tail, Overflow overflow, hvoframe::Assembler* from)
{
    if (c.closing)
        return false;
    const size_t n = frame.size + tail.size;
    const size_t queued = c.queued();
    if (!m_sched.caps().mayQueue(c.cred.uid, queued, n)) {
        if (overflow == Overflow::Drop)
            drop(c, "connection dropped: peer does not read");
        return false;
    }
    if (queued == 0)
        c.lastProgress = m_sched.now();
    size_t offset = 0;
    hvoframe::Bytes taken;
    if (from != nullptr && tail.size >= hvoframe::kKeptCapacity)
        taken = from->takeFrame(tail, offset);
    if (taken.size() == 0) {
        c.out.push(frame, tail);
    } else {
        c.out.push(frame);
        c.out.push(std::move(taken), offset, tail.size);
    }
    m_sched.queued(c, n);
    return true;
}

void Hub::handleFrame(int id, const hvoframe::Span& body)
{
    m_sched.setNow(std::chrono::steady_clock::now());
    Conn* c = byId(id);
    if (c != nullptr && !c->closing)
        handle(*c, body);
    m_sched.flushQueued();
}

Conn::Poke& Hub::pokeFor(Conn& c, uint32_t forUid)
{
    return forUid == 0 ? c.rootsPoke : c.usersPoke;
}

void Hub::poke(Conn& c, uint32_t forUid)
{
    Conn::Poke& p = pokeFor(c, forUid);
    if (p.pending)
        return;
    p.pending = true;
    p.forUid = forUid;
    p.seq = ++m_nextPoke;
    send(c, writer(hvoframe::HEALTH_POKE).u32(p.seq).frame());
}

void Hub::handle(Conn& c, const hvoframe::Span& body)
{
    hvoframe::Reader r(body.data, body.size);
    const uint8_t kind = r.u8();
    switch (kind) {
    case hvoframe::HELLO:
        return onHello(c, r);
    case hvoframe::COMMAND:
        return onCommand(c, r);
    case hvoframe::REPLY:
        return onReply(c, r);
    case hvoframe::LOG:
        return onLog(c, r);
    case hvoframe::HEALTH_ANSWER:
        return onHealthAnswer(c, r);
    case hvoframe::CONTROL:
        return onControl(c, r);
    default:
        return badFrame(c, "unknown kind " + std::to_string(kind));
    }
}

bool Hub::administrator(Conn& c)
{
    // Looked up once per connection: a user's repeated hellos do not
    // read the preference file again.
    if (!c.administrator)
        c.administrator = HVO::isAdministrator(c.cred.uid, c.cred.gid, c.cred.groups);
    return *c.administrator;
}

void Hub::badFrame(Conn& c, const std::string& what)
{
    drop(c, "bad frame: " + what);
}

void Hub::onHello(Conn& c, hvoframe::Reader& r)
{
    int module = r.i32();
    uint8_t flags = r.u8();
    if (!r.ok() || !r.atEnd())
        return badFrame(c, "hello");
    std::string refusal;
    const std::string uid = std::to_string(c.cred.uid);
    if (c.module >= 0)
        refusal = "connection already registered as module " + std::to_string(c.module);
    else if (module < 0)
        refusal = "module id " + std::to_string(module) + " is not valid";
    else if ((module == APP_PROTECTION_HVK_ID || module == FIREWALL_SERVICE_HVK_ID) && !c.root())
        refusal = "module " + std::to_string(module) + " refused for uid " + uid;
    else if (module == REPORTER_HVK_ID && !administrator(c))
        // The reporter answers the daemon's alerts: an administrator's.
        refusal =
            "module " + std::to_string(REPORTER_HVK_ID) + " refused for uid " + uid + ", not an administrator";
    else if (byModule(module) != nullptr)
        refusal = "module " + std::to_string(module) + " already registered";
    if (!refusal.empty()) {
        event(&c, "registration refused: " + refusal);
        send(c, writer(hvoframe::CONTROL).u8(hvoframe::HELLO_REFUSED).text(widen(refusal)).frame());
        return;
    }
    c.module = module;
    c.flags = flags;
    m_byModule[module] = c.id;
    event(&c, "registered module " + std::to_string(module) + " (pid " + std::to_string(c.pid) + ", uid " +
                  uid + ")");
    send(c, writer(hvoframe::CONTROL).u8(hvoframe::HELLO_OK).frame());
}

void Hub::onCommand(Conn& c, hvoframe::Reader& r)
{
    hvoframe::Header h = r.header();
    uint8_t wait = r.u8();
    uint8_t hasData = r.u8();
    const hvoframe::Span text = r.rawText(); // passed on as it came
    if (!r.ok() || !r.atEnd())
        return badFrame(c, "command");
    h.senderModule = c.module;
    h.senderConnection = c.id;
    Conn* to = byModule(h.destinationId);
    if (to == nullptr) {
        uint64_t dropped = 0;
        if (c.noRouteLines.admit(m_sched.now(), dropped)) {
            if (dropped != 0)
                event(&c, std::to_string(dropped) + " more no-route lines of this connection not logged");
            event(&c, "no route: command " + std::to_string(h.commandId) + " to module " +
                          std::to_string(h.destinationId));
        }
        send(c, writer(hvoframe::NO_ROUTE).header(h).u8(hvoframe::NO_SUCH_MODULE).frame());
        return;
    }
    const hvoframe::Span frame = writer(hvoframe::DELIVERY)
                                     .header(h)
                                     .u8(wait)
                                     .u8(hasData)
                                     .credentials(c.cred)
                                     .u32(static_cast<uint32_t>(text.size / 4))
                                     .frame(text.size);
    if (frame.size < 4 || frame.size - 4 + text.size > hvoframe::kMaxFrame) {
        event(&c, "command " + std::to_string(h.commandId) + " refused: too large with its credentials");
        send(c, writer(hvoframe::NO_ROUTE).header(h).u8(hvoframe::TOO_LARGE).frame());
        return;
    }
    // A receiver that does not keep up gets no more: the sender hears
    // so, and the receiver keeps its connection. Nor does another user's
    // sender at its share of the receiver's requests while the receiver
    // leaves its socket full: pushing its own oldest request out would not
    // take that delivery out of the queue, which would grow with every
    // command (and outlive the sender).
    const bool atShare =
        !c.root() && to->behind && to->outstanding.heldBy(c.cred.uid) >= PendingRequests::kPerUid;
    if (atShare || !send(*to, frame, text, Overflow::Refuse, &c.in)) {
        event(&c, "command " + std::to_string(h.commandId) + " to module " + std::to_string(h.destinationId) +
                      " refused: receiver busy");
        send(c, writer(hvoframe::NO_ROUTE).header(h).u8(hvoframe::RECEIVER_BUSY).frame());
        return;
    }
    std::vector<Outstanding> evicted;
    to->outstanding.add(c.cred.uid, {c.id, h.sequence, h}, evicted);
    // The sender of a request pushed out learns it now; its receiver's
    // late answer is then dropped as unmatched.
    for (const Outstanding& old : evicted) {
        Conn* s = byId(old.senderConn);
        event(s != nullptr ? s : &c, "outstanding request dropped: command " +
                                         std::to_string(old.header.commandId) + " seq " +
                                         std::to_string(old.seq) + " to module " +
                                         std::to_string(to->module));
        if (s != nullptr && !s->closing)
            send(*s, writer(hvoframe::NO_ROUTE).header(old.header).u8(hvoframe::RECEIVER_BUSY).frame());
    }
}

void Hub::onReply(Conn& c, hvoframe::Reader& r)
{
    hvoframe::Header h = r.header();
    uint8_t status = r.u8();
    uint8_t completed = r.u8();
    uint8_t hasData = r.u8();
    const hvoframe::Span text = r.rawText();
    if (!r.ok() || !r.atEnd())
        return badFrame(c, "reply");
    // Only a reply to a request this receiver holds goes on, once.
    // (Both events below are provoked by the request's sender, who may
    // be any user: they are not root's own.)
    if (!c.outstanding.take(h.senderConnection, h.sequence)) {
        event(&c, "unmatched reply dropped: command " + std::to_string(h.commandId) + " seq " +
                      std::to_string(h.sequence) + " connection " + std::to_string(h.senderConnection), false);
        return;
    }
    Conn* to = byId(h.senderConnection);
    if (to == nullptr || to->closing) {
        event(&c, "reply dropped: sender of command " + std::to_string(h.commandId) + " is gone", false);
        return;
    }
    // A sender that leaves its replies unread is the slow reader.
    send(*to,
         writer(hvoframe::REPLY)
             .header(h)
             .u8(status)
             .u8(completed)
             .u8(hasData)
             .u32(static_cast<uint32_t>(text.size / 4))
             .frame(text.size),
         text, Overflow::Drop, &c.in);
}

void Hub::onLog(Conn& c, hvoframe::Reader& r)
{
    // The texts stay in the frame: the line is escaped from there.
    hvoframe::Reader fields = r;
    const uint8_t kind = r.u8();
    int32_t sender = r.i32();
    const int32_t type = r.i32();
    const int32_t level = r.i32();
    const hvoframe::Span component = r.rawText();
    const hvoframe::Span message = r.rawText();
    const hvoframe::Span detail = r.rawText();
    std::optional<uint32_t> provoker;
    if (r.ok() && !r.atEnd())
        provoker = r.u32();
    if (!r.ok() || !r.atEnd() || kind > hvoframe::LOG_MSG)
        return badFrame(c, "log");
    // The sender a record names stands when root sent it or the
    // connection is that module; otherwise it is the connection's own
    // module (-1 unregistered): no user writes in a module's name.
    if (!c.root() && sender != c.module)
        sender = c.module;
    // Root's record that another user provoked is root's own only within
    // that user's share: past it, the shared log alone has it.
    const bool rootsOwn = c.root() && (!provoker || *provoker == 0 || m_log.rootsShare(*provoker));
    m_log.line(kind == hvoframe::LOG_MSG ? "msg" : "log", c.pid, c.cred.uid, sender, component, type, level, message,
            detail, rootsOwn);
    // The reporter gets root's records only: it acts on none of a user's
    // (the log keeps them), and a user's flood would fill its queue and
    // push root's records out. A reporter that does not keep up misses
    // records, and stays.
    if (!c.root())
        return;
    Conn* reporter = byModule(REPORTER_HVK_ID);
    if (reporter != nullptr && (reporter->flags & hvoframe::HAS_LOG)) {
        hvoframe::LogFields passed = fields.log();
        passed.provoker.reset(); // the hub's business alone
        send(*reporter, writer(hvoframe::LOG).log(passed).frame(), {}, Overflow::Refuse);
    }
}

void Hub::onHealthAnswer(Conn& c, hvoframe::Reader& r)
{
    uint32_t seq = r.u32();
    uint8_t result = r.u8();
    if (!r.ok() || !r.atEnd())
        return badFrame(c, "health answer");
    Conn::Poke* p = nullptr;
    for (Conn::Poke* mine : {&c.rootsPoke, &c.usersPoke})
        if (mine->pending && seq == mine->seq)
            p = mine;
    if (p == nullptr) {
        event(&c, "unexpected health answer dropped");
        return;
    }
    p->pending = false;
    // Asked for by another user: that user's event, not root's.
    event(&c, std::string("health answer ") + (result ? "true" : "false") + " from module " +
                  std::to_string(c.module), true, p->forUid);
    std::vector<int> requesters;
    requesters.swap(p->requesters);
    for (int q : requesters)
        if (Conn* to = byId(q))
            send(*to, writer(hvoframe::CONTROL)
                          .u8(hvoframe::HEALTH_RESULT)
                          .i32(c.module)
                          .u8(result ? hvoframe::HEALTH_TRUE : hvoframe::HEALTH_FALSE)
                          .frame());
}

void Hub::onControl(Conn& c, hvoframe::Reader& r)
{
    uint8_t op = r.u8();
    if (op == hvoframe::PING && r.ok() && r.atEnd()) {
        send(c, writer(hvoframe::CONTROL).u8(hvoframe::PONG).frame());
    } else if (op == hvoframe::MODULES && r.ok() && r.atEnd()) {
        std::vector<const Conn*> modules; // in the order they connected
        for (const auto& m : m_byModule)
            if (const Conn* e = byId(m.second); e != nullptr && !e->closing)
                modules.push_back(e);
        std::sort(modules.begin(), modules.end(), [](const Conn* a, const Conn* b) { return a->id < b->id; });
        std::string list;
        for (const Conn* e : modules)
            list += std::to_string(e->module) + " " + std::to_string(e->pid) + " " + std::to_string(e->cred.uid) + "\n";
        send(c, writer(hvoframe::CONTROL).u8(hvoframe::MODULES_ANSWER).text(widen(list)).frame());
    } else if (op == hvoframe::HEALTH_REQUEST) {
        int module = r.i32();
        if (!r.ok() || !r.atEnd())
            return badFrame(c, "health request");
        Conn* to = byModule(module);
        if (to == nullptr || !(to->flags & hvoframe::HAS_HEALTH)) {
            send(c, writer(hvoframe::CONTROL)
                        .u8(hvoframe::HEALTH_RESULT)
                        .i32(module)
                        .u8(hvoframe::HEALTH_NO_SUCH_MODULE)
                        .frame());
            return;
        }
        // One waiting place per connection: asking again adds nothing.
        Conn::Poke& p = pokeFor(*to, c.cred.uid);
        if (std::find(p.requesters.begin(), p.requesters.end(), c.id) == p.requesters.end())
            p.requesters.push_back(c.id);
        poke(*to, c.cred.uid);
    } else if (op == hvoframe::LOG_PATH && r.ok() && r.atEnd()) {
        send(c, writer(hvoframe::CONTROL).u8(hvoframe::LOG_PATH_ANSWER).text(widen(m_log.path())).frame());
    } else {
        badFrame(c, "control");
    }
}

} // namespace hvohub
