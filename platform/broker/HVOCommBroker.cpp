/*
 * Runs a single process-wide broker that connects to a hub over a socket path, registers this
 * module with a hello frame, and carries commands, replies, health checks and log records between
 * the hub and the handlers set on it. Each connection has a socket thread that reassembles frames
 * and passes them to handleFrame. handleFrame either wakes a waiting sendCommand through the
 * pending-send table or posts work to that connection's dispatcher threads. m_stateMutex guards
 * hello states, pending sends and in-flight commands, and every wait on them uses m_stateCv.
 * m_connMutex guards the current and dead connections. releaseInstance stops the broker, fails
 * pending sends, closes and joins every connection, waits out calls in progress, and then deletes
 * the instance.
 */
#include "HVOCommBroker.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BrokerConnection.h"
#include "BrokerTrace.h"
#include "EnvelopeHeader.h"
#include "Frame.h"
#include "HubConnector.h"
#include "PendingSends.h"

// stop() stores an atomic flag and calls write(), so it can be called from a signal handler only
// while that store takes no lock.
static_assert(std::atomic<bool>::is_always_lock_free, "stop() must stay async-signal-safe");

namespace HVO {

using detail::Connection;
using detail::fromFrame;
using detail::toFrame;
using detail::Incoming;
using detail::PendingSends;
using detail::Waiter;

namespace {

// Read without a lock on getInstance's fast path; written only while s_instanceMutex is held.
std::atomic<HVOCommBroker*> s_instance{nullptr};
std::mutex s_instanceMutex;
// The first non-empty path ever requested. It is not cleared by releaseInstance, so after a
// release, a request for a different path still returns null.
std::string s_firstPath; // guarded by s_instanceMutex

/// Fills `r` as the broker hands replies over; an unreadable payload leaves
/// it without an input archive.
bool fillResult(CommandResult& r, const hvoframe::Header& h, bool status, bool completed, bool hasData,
                std::wstring text)
{
    // The reply's identity is copied in before the payload is parsed, so a result whose payload
    // fails still names its command. Only a throwing setInput makes this return false.
    BasicCommandData header;
    fromFrame(header, h);
    r.setBasicCommandData(header);
    r.setCommandStatus(status);
    r.setCommandCompleted(completed);
    if (!hasData)
        return true;
    try {
        PayloadAccess::setInput(r, std::move(text));
        return true;
    } catch (const std::exception& e) {
        BROKER_FAILURE(L"HVOCommBroker - unreadable reply payload for command %d: %s\n", h.commandId, e.what());
        return false;
    }
}

} // namespace

/// Counts the public calls in progress, so that release frees nothing a
/// caller still uses, and refuses calls once release began.
struct CallGuard {
    // If enterCall throws, the object was never constructed and its destructor does not run, so a
    // refused call never decrements m_activeCalls.
    explicit CallGuard(HVOCommBroker* b) : b(b) { b->enterCall(); }
    ~CallGuard() { b->leaveCall(); }
    HVOCommBroker* b;
};

void HVOCommBroker::enterCall()
{
    ward::LockGuard<ward::Mutex> lock(m_stateMutex);
    if (m_releasing)
        throw HVOException("command broker is being released");
    ++m_activeCalls;
}

void HVOCommBroker::leaveCall()
{
    ward::LockGuard<ward::Mutex> lock(m_stateMutex);
    --m_activeCalls;
    // m_stateCv is shared with other waiters, so notify_all is needed to reach releaseInstance,
    // which waits for the count to reach zero.
    m_stateCv.notify_all();
}

HVOCommBroker::HVOCommBroker(std::string socketPath)
    : m_socketPath(std::move(socketPath)), m_pending(std::make_unique<PendingSends>())
{
    // Non-blocking, so stop's write never blocks on a full pipe and keepRegistered's drain loop
    // ends once the pipe is empty. If pipe2 fails, both ends are -1: stop skips the write, and
    // poll ignores a negative fd, so the loop simply sleeps for its one-second timeout.
    if (pipe2(m_selfPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_selfPipe[0] = m_selfPipe[1] = -1;
}

HVOCommBroker::~HVOCommBroker()
{
    if (m_selfPipe[0] >= 0)
        close(m_selfPipe[0]);
    if (m_selfPipe[1] >= 0)
        close(m_selfPipe[1]);
}

// Returns null for an empty path or for any path other than the first one requested. For example,
// after "/a" creates the broker, a later call with "/b" returns null.
HVOCommBroker* HVOCommBroker::getInstance(std::string socketPath)
{
    if (socketPath.empty())
        return nullptr;
    HVOCommBroker* b = s_instance.load(std::memory_order_acquire);
    if (b != nullptr)
        return b->m_socketPath == socketPath ? b : nullptr;
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_firstPath.empty())
        s_firstPath = socketPath;
    if (socketPath != s_firstPath)
        return nullptr;
    // Checked again under the lock, because another thread may have created the broker between the
    // first load and taking the lock.
    b = s_instance.load(std::memory_order_acquire);
    if (b == nullptr) {
        b = new HVOCommBroker(socketPath);
        s_instance.store(b, std::memory_order_release);
    }
    return b;
}

HVOCommBroker* HVOCommBroker::existing()
{
    return s_instance.load(std::memory_order_acquire);
}

void HVOCommBroker::releaseInstance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    HVOCommBroker* b = s_instance.load(std::memory_order_acquire);
    if (b == nullptr)
        return;
    // A broker thread that got this far would end up joining itself below.
    if (b->onDispatcherThread())
        throw HVOException("releaseInstance called on a broker thread");
    // The keeper loop sees the stop flag once the self-pipe write wakes it.
    b->stop();
    {
        ward::LockGuard<ward::Mutex> state(b->m_stateMutex);
        // m_releasing is set under the same lock as failAll. From this point enterCall refuses new
        // calls, and connectionLost drops orphaned async sends instead of delivering them.
        b->m_releasing = true;
        b->m_pending->failAll("command broker released");
        b->m_stateCv.notify_all();
    }
    std::vector<std::shared_ptr<Connection>> conns;
    std::thread keeper;
    {
        ward::LockGuard<ward::Mutex> conn(b->m_connMutex);
        // A call already in progress or the keeper would otherwise open a
        // connection nobody joins.
        b->m_closed = true;
        conns = b->m_dead;
        b->m_dead.clear();
        if (b->m_current)
            conns.push_back(b->m_current);
        b->m_current.reset();
        keeper = std::move(b->m_keeper);
    }
    // Shutting the sockets down unblocks recv in each socket thread, so each one runs
    // connectionLost and can be joined.
    for (auto& c : conns)
        shutdown(c->fd, SHUT_RDWR);
    if (keeper.joinable())
        keeper.join();
    for (auto& c : conns)
        c->join();
    {
        ward::UniqueLock state(b->m_stateMutex);
        // Calls still in progress fail at connection(), because m_closed is set; this waits for
        // their guards to leave.
        b->m_stateCv.wait(state.native(), [b]() WARD_REQUIRES(b->m_stateMutex) { return b->m_activeCalls == 0; });
    }
    // The instance is cleared only after every thread is joined and every call has left, so
    // existing() never hands out a broker that is about to be deleted mid-use.
    s_instance.store(nullptr, std::memory_order_release);
    delete b;
}

void HVOCommBroker::setHVKId(int id)
{
    m_hvkId = id;
}

void HVOCommBroker::setCommandInterface(CommandInterface* handler)
{
    m_commandHandler = handler;
}

void HVOCommBroker::setHealthCheckInterface(HealthCheckInterface* handler)
{
    m_healthHandler = handler;
}

void HVOCommBroker::setLogInterface(LogInterface* handler)
{
    m_logHandler = handler;
}

void HVOCommBroker::stop()
{
    // write() may change errno, so it is saved and restored for the interrupted code when stop
    // runs in a signal handler.
    int saved = errno;
    m_stopRequested.store(true);
    if (m_selfPipe[1] >= 0) {
        char b = 1;
        ssize_t r = write(m_selfPipe[1], &b, 1);
        (void)r;
    }
    errno = saved;
}

// Only a definite true starts a keeper thread and returns at once. False or indeterminate run
// keepRegistered(true) on the caller, which returns only after stop or throws on a refused
// registration. A second start throws.
void HVOCommBroker::start(boost::logic::tribool wait)
{
    CallGuard guard(this);
    {
        ward::LockGuard<ward::Mutex> lock(m_connMutex);
        if (m_started)
            throw HVOException("command broker already started");
        m_started = true;
        if (wait == true) {
            m_keeper = std::thread([this] {
                try {
                    // A refusal here is logged and retried. An exception that keepRegistered does
                    // not catch ends the keeper thread after this log line.
                    keepRegistered(false);
                } catch (const std::exception& e) {
                    BROKER_FAILURE(L"HVOCommBroker::start - %s\n", e.what());
                }
            });
            return;
        }
    }
    keepRegistered(true);
}

namespace {
// A separate type lets keepRegistered rethrow a refusal in blocking mode while it retries every
// other HVOException.
struct Refused : HVOException {
    using HVOException::HVOException;
};
} // namespace

// Each pass joins dead connections, gets or reopens the connection, and sends a hello only on a
// connection still in state None. It then sleeps up to one second, or less if stop wakes it, so a
// lost connection is reopened on the next pass.
void HVOCommBroker::keepRegistered(bool blocking)
{
    while (!m_stopRequested.load()) {
        reapDeadConnections();
        try {
            std::shared_ptr<Connection> c = connection();
            detail::HelloState state;
            {
                ward::LockGuard<ward::Mutex> lock(m_stateMutex);
                state = c->helloState;
            }
            if (state == detail::HelloState::None)
                registerOn(c, blocking);
        } catch (const Refused&) {
            if (blocking)
                throw;
        } catch (const HVOException& e) {
            BROKER_FAILURE(L"HVOCommBroker::start - %s; retrying\n", e.what());
        }
        pollfd p{m_selfPipe[0], POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            char buf[64];
            // The pipe is drained so the next poll does not return at once for the same wake-up.
            while (read(m_selfPipe[0], buf, sizeof buf) > 0) {
            }
        }
    }
}

bool HVOCommBroker::registerOn(const std::shared_ptr<Connection>& c, bool blocking)
{
    // The flags reflect the handlers set at this moment; a handler set later is not announced
    // until a new connection registers.
    uint8_t flags = 0;
    if (m_commandHandler.load())
        flags |= hvoframe::HAS_COMMAND;
    if (m_healthHandler.load())
        flags |= hvoframe::HAS_HEALTH;
    if (m_logHandler.load())
        flags |= hvoframe::HAS_LOG;
    {
        ward::LockGuard<ward::Mutex> lock(m_stateMutex);
        // The state is set to Sent before writing, so a HELLO_OK that arrives quickly from the
        // socket thread is not overwritten afterward.
        c->helloState = detail::HelloState::Sent;
    }
    c->write(hvoframe::Writer(hvoframe::HELLO).i32(m_hvkId.load()).u8(flags).finish());
    ward::UniqueLock lock(m_stateMutex);
    // The wait is capped at two seconds. On timeout this returns false with the state still Sent,
    // and keepRegistered does not send another hello on this connection.
    m_stateCv.wait_for(lock.native(), std::chrono::seconds(2),
                       [&] { return c->helloState != detail::HelloState::Sent || c->dead.load(); });
    if (c->helloState == detail::HelloState::Refused) {
        std::string why = c->refusal;
        lock.unlock();
        if (blocking)
            throw Refused("registration refused: " + why);
        BROKER_FAILURE(L"HVOCommBroker::start - registration refused: %s\n", why.c_str());
        return false;
    }
    return c->helloState == detail::HelloState::Registered;
}

void HVOCommBroker::reapDeadConnections()
{
    std::vector<std::shared_ptr<Connection>> dead;
    {
        ward::LockGuard<ward::Mutex> lock(m_connMutex);
        // The threads are joined outside m_connMutex. A dispatcher running a handler may call into
        // the broker, and connection() takes that lock.
        dead.swap(m_dead);
    }
    for (auto& c : dead)
        c->join();
}

// Only socket and dispatcher threads of the current and dead connections count; the keeper thread
// does not.
bool HVOCommBroker::onDispatcherThread()
{
    ward::LockGuard<ward::Mutex> lock(m_connMutex);
    auto self = std::this_thread::get_id();
    auto mine = [&](const std::shared_ptr<Connection>& c) {
        if (!c)
            return false;
        if (c->socketThread.get_id() == self)
            return true;
        for (auto& t : c->dispatchers)
            if (t.get_id() == self)
                return true;
        return false;
    };
    if (mine(m_current))
        return true;
    for (auto& c : m_dead)
        if (mine(c))
            return true;
    return false;
}

// Returns the live connection, or moves a dead one to m_dead and opens a new one. When unanswered
// is true and the last open failed within kConnectHoldOff, the saved error is rethrown without a
// new attempt. The open runs under m_connMutex, so concurrent callers wait for a single attempt.
std::shared_ptr<Connection> HVOCommBroker::connection(bool unanswered)
{
    ward::LockGuard<ward::Mutex> lock(m_connMutex);
    if (m_closed)
        throw HVOException("command broker released");
    if (m_current && !m_current->dead.load())
        return m_current;
    if (m_current) {
        // Joined later by start's loop or by release, never here: a
        // dispatcher of that connection may be the caller.
        m_dead.push_back(m_current);
        m_current.reset();
    }
    const auto now = std::chrono::steady_clock::now();
    if (unanswered && !m_connectFailure.empty() && now < m_connectHeldUntil)
        throw HVOException(m_connectFailure);
    try {
        m_current = openConnection();
    } catch (const HVOException& e) {
        m_connectFailure = e.what();
        m_connectHeldUntil = now + detail::kConnectHoldOff;
        throw;
    }
    // A successful open ends any hold-off.
    m_connectFailure.clear();
    return m_current;
}

std::shared_ptr<Connection> HVOCommBroker::openConnection()
{
    int fd = connectToHub(m_socketPath);
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    Connection* raw = c.get();
    // The threads hold a raw pointer; the shared_ptr in m_current, and later in m_dead, keeps the
    // Connection alive until they are joined.
    c->socketThread = std::thread([this, raw] { socketLoop(raw); });
    for (int i = 0; i < detail::kDispatchers; ++i)
        c->dispatchers.emplace_back([raw] { raw->dispatch(); });
    return c;
}

void HVOCommBroker::socketLoop(Connection* c)
{
    hvoframe::Assembler frames;
    hvoframe::Span body;
    uint8_t buf[65536];
    for (;;) {
        // A frame may span several reads; the Assembler keeps partial bytes between them.
        ssize_t n = recv(c->fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed. Any error other than EINTR also ends the loop.
        if (n <= 0)
            break;
        frames.append(buf, static_cast<size_t>(n));
        hvoframe::Assembler::Result r;
        while ((r = frames.next(body)) == hvoframe::Assembler::FRAME)
            handleFrame(*c, body);
        // After a bad length the stream can no longer be split into frames, so the connection is
        // dropped.
        if (r == hvoframe::Assembler::BAD_LENGTH)
            break;
    }
    connectionLost(*c);
}

void HVOCommBroker::connectionLost(Connection& c)
{
    // The dead flag makes connection() stop returning this connection. The shutdown covers the
    // case where the loop ended on a bad length while the socket was still open.
    c.dead = true;
    shutdown(c.fd, SHUT_RDWR);
    std::vector<BasicCommandData> orphans;
    {
        ward::LockGuard<ward::Mutex> lock(m_stateMutex);
        // The pending table returns the async sends that were made on this connection.
        orphans = m_pending->connectionLost(&c);
        if (m_releasing)
            orphans.clear();
        // A hello still waiting for an answer is turned into a refusal, so registerOn wakes now
        // instead of after its timeout.
        if (c.helloState == detail::HelloState::Sent) {
            c.helloState = detail::HelloState::Refused;
            c.refusal = "connection lost";
        }
        m_stateCv.notify_all();
    }
    // Sends without a result object hear of the loss as a failure reply.
    std::vector<std::function<void()>> last;
    for (auto& h : orphans) {
        Incoming in;
        in.header = toFrame(h);
        // Each orphan becomes a reply carrying only its header. It is passed to finish rather than
        // posted like other replies.
        last.push_back([this, in]() mutable { deliverReply(in); });
    }
    c.finish(std::move(last));
}

void HVOCommBroker::handleFrame(Connection& c, const hvoframe::Span& body)
{
    // Fields are read first and r.ok() is checked afterward; a frame that turns out short is
    // dropped without an answer.
    hvoframe::Reader r(body.data, body.size);
    uint8_t kind = r.u8();
    auto post = [&c](std::function<void()> task) { c.post(std::move(task)); };
    switch (kind) {
    case hvoframe::REPLY:
    case hvoframe::NO_ROUTE: {
        Incoming in;
        in.header = r.header();
        std::string error;
        if (kind == hvoframe::REPLY) {
            in.status = r.u8() != 0;
            in.completed = r.u8() != 0;
            in.hasData = r.u8() != 0;
            in.text = r.text();
        } else {
            const std::string module = "module " + std::to_string(in.header.destinationId);
            // An unknown reason code is reported as no module registered.
            switch (r.u8()) {
            case hvoframe::RECEIVER_GONE:
                error = module + " went away before answering";
                break;
            case hvoframe::RECEIVER_BUSY:
                error = module + " is busy: hvod did not pass the command on";
                break;
            case hvoframe::TOO_LARGE:
                error = "command too large for hvod to pass on";
                break;
            default:
                error = "no " + module + " registered with hvod";
                break;
            }
        }
        if (!r.ok())
            return;
        {
            // A reply to a waiting send goes straight to the waiter.
            ward::LockGuard<ward::Mutex> lock(m_stateMutex);
            // The pending table decides who takes the reply: a blocked sendCommand, nobody (the
            // reply came after a timeout), or the command handler on a dispatcher.
            switch (m_pending->answer(in, kind == hvoframe::NO_ROUTE, error)) {
            case PendingSends::Taker::Waiter:
                m_stateCv.notify_all();
                return;
            case PendingSends::Taker::Late:
                BROKER_TRACE(L"HVOCommBroker - late reply to command %d dropped\n", in.header.commandId);
                return;
            case PendingSends::Taker::Handler:
                break;
            }
        }
        // Replies to async sends reach the handler through deliverReply on a dispatcher thread.
        post([this, in = std::move(in)]() mutable { deliverReply(in); });
        return;
    }
    case hvoframe::DELIVERY: {
        Incoming in;
        in.header = r.header();
        r.u8(); // the sender's wait flag: nothing to do with it here
        in.hasData = r.u8() != 0;
        hvoframe::Credentials from = r.credentials();
        in.text = r.text();
        if (!r.ok())
            return;
        in.sender.known = true;
        in.sender.uid = from.uid;
        in.sender.gid = from.gid;
        in.sender.groups = std::move(from.groups);
        const hvoframe::Header h = in.header;
        const uint32_t uid = in.sender.uid;
        // postCommand limits queued commands per sender uid. When that sender's share is full it
        // returns false, and the command is answered below instead.
        if (c.postCommand(uid, [this, &c, in = std::move(in)]() mutable { runCommand(c, in); }))
            return;
        // The caller's share is full: its command fails at once, from this
        // thread, whatever the dispatchers are busy with.
        BROKER_FAILURE(L"HVOCommBroker - command %d refused: its sender has %zu commands waiting\n", h.commandId,
                       detail::kCommandsPerCaller);
        try {
            // This failure reply has the same layout runCommand uses: status 0, not completed, no
            // data, empty text.
            c.write(hvoframe::Writer(hvoframe::REPLY).header(h).u8(0).u8(0).u8(0).text(L"").finish());
        } catch (const HVOException&) {
        }
        return;
    }
    case hvoframe::HEALTH_POKE: {
        uint32_t seq = r.u32();
        if (!r.ok())
            return;
        // The answer echoes the poke's sequence number. It reports false when no handler is set or
        // the handler throws.
        post([this, &c, seq] {
            bool result = false;
            if (HealthCheckInterface* h = m_healthHandler.load()) {
                try {
                    result = h->handleHealthCheck();
                } catch (const std::exception& e) {
                    BROKER_FAILURE(L"HVOCommBroker - health check threw: %s\n", e.what());
                } catch (...) {
                    BROKER_FAILURE(L"HVOCommBroker - health check threw\n");
                }
            }
            try {
                c.write(hvoframe::Writer(hvoframe::HEALTH_ANSWER).u32(seq).u8(result ? 1 : 0).finish());
            } catch (const HVOException&) {
            }
        });
        return;
    }
    case hvoframe::LOG: {
        hvoframe::LogFields log = r.log();
        if (!r.ok())
            return;
        // Log frames are dropped when no log handler is set.
        post([this, log = std::move(log)] {
            LogInterface* h = m_logHandler.load();
            if (h == nullptr)
                return;
            LogRequest rec(log.sender, static_cast<typeOfLog_enum>(log.type),
                           static_cast<hvk_logLevel_enum>(log.level));
            rec.setMessage(log.message);
            rec.setDetailMessage(log.detail);
            try {
                h->handleLog(rec);
            } catch (...) {
                BROKER_FAILURE(L"HVOCommBroker - log handler threw\n");
            }
        });
        return;
    }
    case hvoframe::CONTROL: {
        // Any op other than the two hello answers only wakes the waiters.
        uint8_t op = r.u8();
        ward::LockGuard<ward::Mutex> lock(m_stateMutex);
        if (op == hvoframe::HELLO_OK) {
            c.helloState = detail::HelloState::Registered;
        } else if (op == hvoframe::HELLO_REFUSED) {
            std::wstring why = r.text();
            c.refusal.assign(why.begin(), why.end());
            c.helloState = detail::HelloState::Refused;
        }
        m_stateCv.notify_all();
        return;
    }
    default:
        return;
    }
}

// The command's key is recorded in m_inflight as unanswered, and sendCommandResponse marks it
// answered. If the handler neither returns true nor sends a response, a failure reply is written
// here. For example, a handler that returns false after calling sendCommandResponse gets no extra
// reply. An unreadable payload still lets the command run, without input.
void HVOCommBroker::runCommand(Connection& c, Incoming& in)
{
    const auto& h = in.header;
    CommandData command(h.commandId, h.destinationId, h.flag);
    fromFrame(command, h);
    PayloadAccess::setSender(command, std::move(in.sender));
    if (in.hasData) {
        try {
            PayloadAccess::setInput(command, std::move(in.text));
        } catch (const std::exception& e) {
            BROKER_FAILURE(L"HVOCommBroker - unreadable payload of command %d: %s\n", h.commandId, e.what());
        }
    }
    // sendCommandResponse finds this entry by the result's three broker words.
    auto key = std::make_tuple(h.sequence, h.senderModule, h.senderConnection);
    {
        ward::LockGuard<ward::Mutex> lock(m_stateMutex);
        m_inflight[key] = false;
    }
    bool handled = false;
    if (CommandInterface* handler = m_commandHandler.load()) {
        try {
            handled = handler->handleCommand(command);
        } catch (const std::exception& e) {
            BROKER_FAILURE(L"HVOCommBroker - handler of command %d threw: %s\n", h.commandId, e.what());
        } catch (...) {
            BROKER_FAILURE(L"HVOCommBroker - handler of command %d threw\n", h.commandId);
        }
    }
    bool answered;
    {
        ward::LockGuard<ward::Mutex> lock(m_stateMutex);
        answered = m_inflight[key];
        m_inflight.erase(key);
    }
    if (handled || answered)
        return;
    // Failed without an answer: the sender gets a failure reply now.
    try {
        c.write(hvoframe::Writer(hvoframe::REPLY).header(h).u8(0).u8(0).u8(0).text(L"").finish());
    } catch (const HVOException& e) {
        BROKER_FAILURE(L"HVOCommBroker - failure reply not sent: %s\n", e.what());
    }
}

void HVOCommBroker::deliverReply(Incoming& in)
{
    // Without a command handler, replies to async sends are dropped.
    CommandInterface* handler = m_commandHandler.load();
    if (handler == nullptr)
        return;
    CommandResult result;
    // The return value is ignored, so a reply with an unreadable payload is still delivered,
    // without input.
    fillResult(result, in.header, in.status, in.completed, in.hasData, std::move(in.text));
    try {
        handler->handleCommandResponse(result);
    } catch (const std::exception& e) {
        BROKER_FAILURE(L"HVOCommBroker - reply handler threw: %s\n", e.what());
    } catch (...) {
        BROKER_FAILURE(L"HVOCommBroker - reply handler threw\n");
    }
}

// A null result sends asynchronously, with hold-off applied in connection(); any reply arrives
// later through deliverReply. A non-null result blocks until the reply arrives, the timeout
// expires, or the send fails.
void HVOCommBroker::sendCommand(CommandData& command, CommandResult* result, bool, int timeout)
{
    CallGuard guard(this);
    std::shared_ptr<Connection> c = connection(result == nullptr);
    uint32_t seq = ++m_nextSeq;
    // Sequence 0 is skipped when the counter wraps.
    if (seq == 0)
        seq = ++m_nextSeq;
    // Broker word 1 carries the sequence; words 2 and 3 are kept as they were.
    PayloadAccess::setBrokerWords(command, seq, command.getBrokerWord2(), command.getBrokerWord3());
    auto frame = hvoframe::Writer(hvoframe::COMMAND)
                     .header(toFrame(command))
                     .u8(result != nullptr ? 1 : 0)
                     .u8(PayloadAccess::hasData(command) ? 1 : 0)
                     .text(PayloadAccess::outputText(command))
                     .finish();
    if (result == nullptr) {
        {
            ward::LockGuard<ward::Mutex> lock(m_stateMutex);
            // Recorded before the write, so a reply racing back finds the entry, and a lost
            // connection reports the send as failed.
            m_pending->sentAsync(seq, command, c.get());
        }
        try {
            c->write(frame);
        } catch (...) {
            ward::LockGuard<ward::Mutex> lock(m_stateMutex);
            m_pending->forgetAsync(seq);
            throw;
        }
        return;
    }

    Waiter w;
    w.conn = c.get();
    {
        ward::LockGuard<ward::Mutex> lock(m_stateMutex);
        m_pending->wait(seq, &w);
    }
    try {
        c->write(frame);
    } catch (...) {
        ward::LockGuard<ward::Mutex> lock(m_stateMutex);
        m_pending->stopWaiting(seq);
        throw;
    }
    // A timeout of zero or less means 45 seconds.
    int seconds = timeout > 0 ? timeout : 45;
    ward::UniqueLock lock(m_stateMutex);
    // m_stateCv is notified for unrelated events too, so w.done decides whether this reply has
    // arrived.
    bool got = m_stateCv.wait_for(lock.native(), std::chrono::seconds(seconds), [&] { return w.done; });
    if (!got) {
        // Marked under the lock, so a reply arriving later is classed Late and dropped.
        m_pending->timedOut(seq);
        throw HVOException("no reply to command " + std::to_string(command.getCommandId()) + " from module " +
                           std::to_string(command.getDestinationId()) + " within " + std::to_string(seconds) +
                           " s");
    }
    m_pending->stopWaiting(seq);
    lock.unlock();
    // A failure comes from a no-route answer or a lost connection and carries the error text.
    if (w.failed)
        throw HVOException(w.error);
    Incoming& reply = w.reply;
    if (!fillResult(*result, reply.header, reply.status, reply.completed, reply.hasData, std::move(reply.text)))
        throw HVOException("reply to command " + std::to_string(command.getCommandId()) + " has an unreadable payload");
}

void HVOCommBroker::sendCommandResponse(CommandResult& result)
{
    CallGuard guard(this);
    // In-flight is marked before writing, so runCommand does not add a failure reply when the
    // handler returns false. A response with no matching entry marks nothing.
    BasicCommandData h = result.getBasicCommandData();
    {
        ward::LockGuard<ward::Mutex> lock(m_stateMutex);
        auto it = m_inflight.find(std::make_tuple(h.getBrokerWord1(), h.getBrokerWord2(), h.getBrokerWord3()));
        if (it != m_inflight.end())
            it->second = true;
    }
    // If the command's connection has died, the response goes out on a newly opened one.
    std::shared_ptr<Connection> c = connection();
    c->write(hvoframe::Writer(hvoframe::REPLY)
             .header(toFrame(h))
             .u8(result.getCommandStatus() ? 1 : 0)
             .u8(result.getCommandCompleted() ? 1 : 0)
             .u8(PayloadAccess::hasData(result) ? 1 : 0)
             .text(PayloadAccess::outputText(result))
             .finish());
}

void HVOCommBroker::sendLog(LogRequest& record)
{
    sendLog(record, std::nullopt);
}

// Each overload forwards to the optional form; a provoker is attached only when given.
void HVOCommBroker::sendLog(LogRequest& record, uint32_t provoker)
{
    sendLog(record, std::optional<uint32_t>(provoker));
}

void HVOCommBroker::sendLog(LogRequest& record, std::optional<uint32_t> provoker)
{
    CallGuard guard(this);
    // Log sends are unanswered, so the connect hold-off applies.
    std::shared_ptr<Connection> c = connection(true);
    hvoframe::LogFields log;
    log.kind = hvoframe::LOG_RECORD;
    log.sender = record.getSender();
    log.type = record.getLogType();
    log.level = record.getLogLevel();
    log.message = record.getMessage();
    log.detail = record.getDetailMessage();
    log.provoker = provoker;
    c->write(hvoframe::Writer(hvoframe::LOG).log(log).finish());
}

void HVOCommBroker::sendLogMessage(int sender, const std::wstring& component, int type, int level,
                                   const std::wstring& text)
{
    sendLogMessage(sender, component, type, level, text, std::nullopt);
}

void HVOCommBroker::sendLogMessage(int sender, const std::wstring& component, int type, int level,
                                   const std::wstring& text, uint32_t provoker)
{
    sendLogMessage(sender, component, type, level, text, std::optional<uint32_t>(provoker));
}

void HVOCommBroker::sendLogMessage(int sender, const std::wstring& component, int type, int level,
                                   const std::wstring& text, std::optional<uint32_t> provoker)
{
    CallGuard guard(this);
    std::shared_ptr<Connection> c = connection(true);
    hvoframe::LogFields log;
    // Unlike a LOG_RECORD built from a LogRequest, this kind also carries a component name.
    log.kind = hvoframe::LOG_MSG;
    log.sender = sender;
    log.type = type;
    log.level = level;
    log.component = component;
    log.message = text;
    log.provoker = provoker;
    c->write(hvoframe::Writer(hvoframe::LOG).log(log).finish());
}

// Accepts a path and does nothing with it.
void loadTraceValues(const char*) {}

} // namespace HVO
