// The agent stand-in: it records what the product registered, runs every
// service and log call on one thread of its own in arrival order, and serves
// a root-only control socket through which agentctl plays the console.
#include "HvoAgent.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "AgentFramework.h"
#include "AgentWire.h"
#include "ThreadSafety.h"

namespace HVOEnterprise {

using agentwire::Outcome;
using agentwire::ServiceState;

namespace {

/// Connections served at once; more are closed at once.
constexpr size_t kMaxConnections = 32;
/// A peer that does not read its answers cannot hold a thread longer.
constexpr int kSendTimeoutSeconds = 5;

/// The stand-in's framework: every request admitted, the console at the
/// system's socket path.
class StandInFramework : public AgentFramework {
public:
    // Every admit answers true, so with this framework only HvoAgent's own checks refuse an
    // instance or a service.
    bool admitInstance() override { return true; }
    bool admitPropertyCollectionService() override { return true; }
    bool admitPolicyEnforcementService() override { return true; }
    std::string consoleSocketPath() override { return agentwire::kSocketPath; }
    void instanceStarted(const std::shared_ptr<AgentConsole>&) override {}
};
// Used whenever g_framework is null; it lives as long as the program, so an instance made with it
// never outlives its framework.
StandInFramework g_standIn;

// Serialises createInstance, getInstance, releaseInstance and setAgentFramework, so at most one
// instance exists and the framework cannot change while one is being made.
std::mutex g_instanceMutex;
HvoAgent* g_instance = nullptr;        ///< guarded by g_instanceMutex
AgentFramework* g_framework = nullptr; ///< guarded by g_instanceMutex; null: g_standIn

/// The agent's threads take no asynchronous signal: the product handles its
/// signals on a thread of its own, and a thread that left one unblocked
/// would take its default action.
void blockAsyncSignals()
{
    sigset_t set;
    sigfillset(&set);
    // The fault signals stay unblocked: under POSIX, blocking them while a fault raises one leaves
    // the outcome undefined.
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool accessStringWellFormed(const std::string& s)
{
    // The string must have 64 characters: six lowercase ASCII letters, then 58 decimal digits. An
    // uppercase letter among the first six, or a letter after them, fails.
    if (s.size() != 64)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i < 6 ? !(c >= 'a' && c <= 'z') : !(c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

/// One call into the product, shared by its caller and the agent's thread.
struct Call {
    // run is set before the Call is queued and is read only by the worker. result is written in
    // finish under mutex and read by the caller only after done is seen under the same mutex, so
    // the lock orders the two.
    std::function<AgentConsole::Result()> run;
    ward::Mutex mutex;
    std::condition_variable cv;
    bool done WARD_GUARDED_BY(mutex) = false;
    AgentConsole::Result result;

    // Called exactly once per Call: by the worker for a call it ran, or by shutdown for one it
    // never ran. Notifying under the lock means a caller cannot miss the wake-up between testing
    // done and sleeping.
    void finish(AgentConsole::Result r)
    {
        ward::LockGuard<ward::Mutex> lock(mutex);
        result = std::move(r);
        done = true;
        cv.notify_all();
    }
};

} // namespace

class HvoAgent::Impl : public AgentConsole {
public:
    // framework is held by reference, so whoever installed it with setAgentFramework must keep it
    // alive until this instance is released.
    Impl(const std::string& software, const std::string& agent, const std::string& pid, const std::string& access,
         const std::wstring& logDir, AgentLogCallback callback, AgentFramework& framework)
        : softwareId(software), agentId(agent), processId(pid), accessString(access), logDirectory(logDir),
          logCallback(callback), framework(framework)
    {
    }

    /// Starts the agent's thread and, with a path, the control socket. False
    /// when another live agent holds the socket or it cannot be made.
    bool start(const std::string& socketPath);
    void shutdown();

    /// Queues `fn` for the agent's thread and waits for its result.
    AgentConsole::Result call(std::function<AgentConsole::Result()> fn);
    /// Queues `fn` without waiting.
    void post(std::function<AgentConsole::Result()> fn);

    Status status() override;
    Result enforcePolicy(const std::wstring& name, const SectionsHandle& sections) override;
    Result collectProperties(bool all, SectionsHandle& sections) override;
    Result log(AgentLogCategory category, const std::wstring& text) override;
    Counts counts() override;

    // Recorded at creation; read-only after.
    const std::string softwareId;
    const std::string agentId;
    const std::string processId;
    const std::string accessString;
    const std::wstring logDirectory;
    const AgentLogCallback logCallback;
    AgentFramework& framework;

    // Guards the service pointers, their states, the counts, the queue and m_closed. It is never
    // held while product code runs, because the calls copy the service pointer out first.
    ward::Mutex mutex;
    IHvoAgentPropertyCollection* property WARD_GUARDED_BY(mutex) = nullptr;
    IHvoAgentPolicyEnforcement* policy WARD_GUARDED_BY(mutex) = nullptr;
    ServiceState propertyState WARD_GUARDED_BY(mutex) = agentwire::NEVER_OFFERED;
    ServiceState policyState WARD_GUARDED_BY(mutex) = agentwire::NEVER_OFFERED;
    AgentConsole::Counts pluginCounts WARD_GUARDED_BY(mutex);

private:
    bool enqueue(const std::shared_ptr<Call>& c);
    void runWorker();
    bool listenOn(const std::string& path);
    void runAcceptor();
    void serve(int fd);
    /// False when the request was not understood: the connection closes.
    bool answer(int fd, const std::vector<uint8_t>& body);
    void reapConnectionsLocked() WARD_REQUIRES(m_connMutex);

    // Calls wait here in arrival order. The single worker thread runs them one at a time, so
    // product calls never overlap.
    std::deque<std::shared_ptr<Call>> m_queue WARD_GUARDED_BY(mutex);
    // Set once by shutdown in the same locked step that empties the queue; after that, enqueue
    // refuses, so nothing is queued once the queue has been drained.
    bool m_closed WARD_GUARDED_BY(mutex) = false;
    std::condition_variable m_queueCv;
    std::thread m_worker;

    std::string m_socketPath;
    // Identity of the socket file as bound, so shutdown unlinks only the file it made and not one
    // that a later agent bound at the same path.
    ino_t m_socketIno = 0;
    dev_t m_socketDev = 0;
    int m_listenFd = -1;
    // Self-pipe: one byte on the write end makes the acceptor's poll return so the acceptor thread
    // can be joined.
    int m_wake[2] = {-1, -1};
    std::thread m_acceptor;

    struct Connection {
        int fd;
        std::thread thread;
        // Shared with the connection thread, which sets it after closing fd under m_connMutex.
        // True means the descriptor is already closed and the thread is ending.
        std::shared_ptr<std::atomic<bool>> done;
    };
    ward::Mutex m_connMutex;
    std::vector<Connection> m_connections WARD_GUARDED_BY(m_connMutex);
};

// ---------------------------------------------------------------------------
// Calls on the agent's thread

bool HvoAgent::Impl::enqueue(const std::shared_ptr<Call>& c)
{
    ward::LockGuard<ward::Mutex> lock(mutex);
    if (m_closed)
        return false;
    m_queue.push_back(c);
    m_queueCv.notify_one();
    return true;
}

// Blocks until the worker runs the call or shutdown fails it. The lambdas capture name, sections
// and text by reference, and only this wait keeps those references valid while the worker uses
// them.
AgentConsole::Result HvoAgent::Impl::call(std::function<AgentConsole::Result()> fn)
{
    auto c = std::make_shared<Call>();
    c->run = std::move(fn);
    // After shutdown the call is answered at once and never reaches the product.
    if (!enqueue(c))
        return {agentwire::OUT_NO_SERVICE, "agent released"};
    ward::UniqueLock lock(c->mutex);
    // The predicate covers a finish that came before the wait and any spurious wake-up.
    c->cv.wait(lock.native(), [&]() WARD_REQUIRES(c->mutex) { return c->done; });
    return c->result;
}

void HvoAgent::Impl::post(std::function<AgentConsole::Result()> fn)
{
    auto c = std::make_shared<Call>();
    c->run = std::move(fn);
    // The result is dropped, and so is the call itself when the agent is already closed.
    enqueue(c);
}

void HvoAgent::Impl::runWorker()
{
    blockAsyncSignals();
    for (;;) {
        std::shared_ptr<Call> c;
        {
            ward::UniqueLock lock(mutex);
            m_queueCv.wait(lock.native(), [&]() WARD_REQUIRES(mutex) { return m_closed || !m_queue.empty(); });
            // An empty queue here can only mean closed, since shutdown empties the queue in the
            // same locked step that sets m_closed.
            if (m_queue.empty())
                return;
            c = m_queue.front();
            m_queue.pop_front();
        }
        AgentConsole::Result r;
        // A throwing product call still finishes its Call as OUT_THREW with the exception's text,
        // so the waiting caller is released; non-std exceptions get a fixed text.
        try {
            r = c->run();
        } catch (const std::exception& e) {
            r = {agentwire::OUT_THREW, e.what()};
        } catch (...) {
            r = {agentwire::OUT_THREW, "unknown exception"};
        }
        // Finished outside the queue lock, so the woken caller never waits on the worker's mutex.
        c->finish(std::move(r));
    }
}

AgentConsole::Status HvoAgent::Impl::status()
{
    AgentConsole::Status s;
    s.softwareId = softwareId;
    s.agentId = agentId;
    s.processId = processId;
    s.accessString = accessString;
    s.logDirectory = logDirectory;
    // The identity fields are const after construction; only the two service states need the lock.
    ward::LockGuard<ward::Mutex> lock(mutex);
    s.property = propertyState;
    s.policy = policyState;
    return s;
}

AgentConsole::Result HvoAgent::Impl::enforcePolicy(const std::wstring& name, const SectionsHandle& sections)
{
    // The pointer is read under the lock but the service is called without it, so product code
    // that registers or queries services from inside the call does not deadlock on mutex.
    return call([this, &name, &sections]() -> AgentConsole::Result {
        IHvoAgentPolicyEnforcement* service;
        {
            ward::LockGuard<ward::Mutex> lock(mutex);
            service = policy;
        }
        // Tested when the worker runs the call, not when it was queued, so a service registered in
        // between is still used.
        if (service == nullptr)
            return {agentwire::OUT_NO_SERVICE, "no policy-enforcement service"};
        return {service->enforcePolicy(name, sections) ? agentwire::OUT_TRUE : agentwire::OUT_FALSE, ""};
    });
}

AgentConsole::Result HvoAgent::Impl::collectProperties(bool all, SectionsHandle& sections)
{
    return call([this, all, &sections]() -> AgentConsole::Result {
        IHvoAgentPropertyCollection* service;
        {
            ward::LockGuard<ward::Mutex> lock(mutex);
            service = property;
        }
        if (service == nullptr)
            return {agentwire::OUT_NO_SERVICE, "no property-collection service"};
        return {service->collectProperties(all, sections) ? agentwire::OUT_TRUE : agentwire::OUT_FALSE, ""};
    });
}

AgentConsole::Result HvoAgent::Impl::log(AgentLogCategory category, const std::wstring& text)
{
    return call([this, category, &text]() -> AgentConsole::Result {
        // A null callback still answers OUT_TRUE.
        if (logCallback != nullptr)
            logCallback(category, text.c_str());
        return {agentwire::OUT_TRUE, ""};
    });
}

AgentConsole::Counts HvoAgent::Impl::counts()
{
    // Answered under mutex alone, not through the worker, so counts come back even while a long
    // product call is running.
    ward::LockGuard<ward::Mutex> lock(mutex);
    return pluginCounts;
}

// ---------------------------------------------------------------------------
// Start and shutdown

bool HvoAgent::Impl::start(const std::string& socketPath)
{
    // The worker starts first so that shutdown in the failure paths below has a thread to join; an
    // empty path means no control socket at all.
    m_worker = std::thread([this] { runWorker(); });
    if (socketPath.empty())
        return true;
    // Without shutdown, the joinable worker thread would be destroyed with Impl, and std::thread's
    // destructor would call std::terminate.
    if (!listenOn(socketPath)) {
        shutdown();
        return false;
    }
    // On failure, shutdown also unlinks and closes the socket that listenOn already bound.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        shutdown();
        return false;
    }
    m_acceptor = std::thread([this] { runAcceptor(); });
    return true;
}

bool HvoAgent::Impl::listenOn(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path exactly as long as sun_path is
    // refused.
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The folder as the framework lays it out.
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        std::string dir;
        size_t from = 1;
        // Makes each ancestor directory in turn: for /a/b/c/sock it makes /a, /a/b and /a/b/c.
        // mkdir errors such as EEXIST are ignored; a real problem shows up as a failed bind.
        for (;;) {
            const size_t next = path.find('/', from);
            if (next == std::string::npos || next > slash)
                break;
            dir = path.substr(0, next);
            ::mkdir(dir.c_str(), 0755);
            from = next + 1;
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A live agent answers; a stale socket is replaced.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::close(fd);
        return false;
    }
    struct stat st;
    // lstat does not follow links, so only a socket file is removed; a regular file or a symlink
    // at the path makes start fail instead of being deleted.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            ::close(fd);
            return false;
        }
        ::unlink(path.c_str());
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    // Before listen: nobody connects in between.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(fd, 16) != 0) {
        ::unlink(path.c_str());
        ::close(fd);
        return false;
    }
    m_socketPath = path;
    // st comes from the lstat after chmod, so the recorded identity is that of the file as it is
    // served.
    m_socketIno = st.st_ino;
    m_socketDev = st.st_dev;
    m_listenFd = fd;
    return true;
}

// Order matters here. The acceptor stops first so no connection is added. Then the queue closes
// and the worker is joined, so every pending call is answered. Only then are connection threads,
// which may be waiting in call, stopped and joined.
void HvoAgent::Impl::shutdown()
{
    // No new connection; the socket goes when it is still ours.
    if (m_acceptor.joinable()) {
        // joinable() is false when start never got as far as the acceptor, and then the pipe may
        // not exist.
        const char one = 1;
        (void)!::write(m_wake[1], &one, 1);
        m_acceptor.join();
    }
    if (m_listenFd >= 0) {
        struct stat st;
        // Unlinks only when the path still names the inode bound in listenOn.
        if (::lstat(m_socketPath.c_str(), &st) == 0 && st.st_ino == m_socketIno && st.st_dev == m_socketDev)
            ::unlink(m_socketPath.c_str());
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    for (int& fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
        // -1 marks the pipe closed, so a second shutdown skips it.
        fd = -1;
    }
    // Calls still queued fail; the one in hand finishes.
    std::deque<std::shared_ptr<Call>> queued;
    {
        ward::LockGuard<ward::Mutex> lock(mutex);
        m_closed = true;
        queued.swap(m_queue);
        m_queueCv.notify_all();
    }
    // Waiting callers get OUT_NO_SERVICE; posted reload and unload messages are dropped without
    // being logged.
    for (auto& c : queued)
        c->finish({agentwire::OUT_NO_SERVICE, "agent released"});
    // Waits for the call in hand, so a product call that never returns holds shutdown here.
    if (m_worker.joinable())
        m_worker.join();
    // Every call is answered now; connections end at their next read.
    std::vector<Connection> connections;
    {
        ward::LockGuard<ward::Mutex> lock(m_connMutex);
        // SHUT_RD makes a blocked read see end of stream, so serve returns. done is tested under
        // m_connMutex because each thread closes its fd under that lock, so a closed and reused
        // descriptor is never shut down.
        for (Connection& c : m_connections)
            if (!c.done->load())
                ::shutdown(c.fd, SHUT_RD);
        connections.swap(m_connections);
    }
    // Joined without the lock: each closes its descriptor under it.
    for (Connection& c : connections)
        c.thread.join();
}

// ---------------------------------------------------------------------------
// Control socket

void HvoAgent::Impl::reapConnectionsLocked()
{
    // A thread marked done under the lock needs it no more.
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->done->load()) {
            // Joining is brief: done is set as the thread's last step.
            it->thread.join();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

void HvoAgent::Impl::runAcceptor()
{
    blockAsyncSignals();
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake pipe takes precedence over pending connections, so nothing more is accepted
        // once shutdown has written.
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents == 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, such as a peer that already went away, is skipped and polling resumes.
        if (fd < 0)
            continue;
        // Root only: a policy changes the protection of the machine.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
            ::close(fd);
            continue;
        }
        // If the peer stops reading, sendAll's write fails after five seconds and the connection
        // thread ends.
        timeval tv{kSendTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ward::LockGuard<ward::Mutex> lock(m_connMutex);
        // Finished connections are reaped before counting, so they hold no slot; with 32 live
        // ones, the next is closed.
        reapConnectionsLocked();
        if (m_connections.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The thread is created while m_connMutex is held. Its final lock waits until this
        // push_back has finished, so done is never set before the entry exists.
        m_connections.push_back(Connection{fd, std::thread([this, fd, done] {
                                               blockAsyncSignals();
                                               serve(fd);
                                               // Closed under the lock: shutdown()
                                               // never touches a reused descriptor.
                                               ward::LockGuard<ward::Mutex> l(m_connMutex);
                                               ::close(fd);
                                               done->store(true);
                                           }),
                                           done});
    }
}

void HvoAgent::Impl::serve(int fd)
{
    std::vector<uint8_t> body;
    // The body buffer is reused. The loop ends on Closed, on BadFrame, or when answer refuses the
    // request.
    while (agentwire::readFrame(fd, body) == agentwire::ReadResult::Frame) {
        if (!answer(fd, body))
            return;
    }
}

namespace {

void putServiceStates(agentwire::Writer& w, const AgentConsole::Status& s)
{
    w.text(s.softwareId).text(s.agentId).text(s.processId).text(s.accessString).wtext(s.logDirectory);
    w.u8(s.property).u8(s.policy);
}

} // namespace

bool HvoAgent::Impl::answer(int fd, const std::vector<uint8_t>& body)
{
    agentwire::Reader in(body.data(), body.size());
    // An empty body reads as kind 0, which no case takes, so the connection closes. The answer
    // frame carries the request's kind.
    const uint8_t kind = in.u8();
    agentwire::Writer out(kind);
    switch (kind) {
    case agentwire::STATUS: {
        if (!in.atEnd())
            return false;
        putServiceStates(out, status());
        break;
    }
    case agentwire::POLICY: {
        const std::wstring name = in.wtext();
        const uint32_t n = in.u32();
        SectionsHandle sections;
        // Each entry takes at least its three counts.
        if (!in.ok() || n > body.size() / 12)
            return false;
        // With a 1200-byte body, n may be at most 100, so a forged count cannot drive a long loop.
        for (uint32_t i = 0; i < n; ++i) {
            const std::wstring section = in.wtext();
            const std::wstring key = in.wtext();
            const std::wstring value = in.wtext();
            if (!in.ok())
                return false;
            // A repeated section and key overwrites the earlier value; an entry with an empty
            // section or key is skipped without failing the request.
            sections.insert(section, key, value);
        }
        if (!in.atEnd())
            return false;
        // This connection's thread waits for the worker. Other connections are still read, but
        // their calls queue behind this one.
        const AgentConsole::Result r = enforcePolicy(name, sections);
        out.u8(r.outcome).text(r.message);
        break;
    }
    case agentwire::COLLECT: {
        // Any nonzero byte asks for all sections.
        const bool all = in.u8() != 0;
        if (!in.ok() || !in.atEnd())
            return false;
        SectionsHandle sections;
        const AgentConsole::Result r = collectProperties(all, sections);
        // Entries the service inserted before throwing are sent too. If they push the body past
        // kMaxFrame, finish() gives an empty frame, sendAll refuses it and the connection closes
        // without an answer.
        out.u8(r.outcome).text(r.message).u32(static_cast<uint32_t>(sections.entries().size()));
        for (const SectionsHandle::Entry& e : sections.entries())
            out.wtext(e.section).wtext(e.key).wtext(e.value);
        break;
    }
    case agentwire::LOG: {
        // The u32 is reinterpreted as two's complement, so 0xFFFFFFFF arrives as category -1.
        const AgentLogCategory category = static_cast<AgentLogCategory>(static_cast<int32_t>(in.u32()));
        const std::wstring text = in.wtext();
        if (!in.ok() || !in.atEnd())
            return false;
        const AgentConsole::Result r = log(category, text);
        out.u8(r.outcome).text(r.message);
        break;
    }
    case agentwire::COUNTS: {
        if (!in.atEnd())
            return false;
        const AgentConsole::Counts c = counts();
        out.u32(c.reloads).u32(c.unloads);
        break;
    }
    default:
        return false;
    }
    // A failed send returns false, which ends serve for this connection.
    return agentwire::sendAll(fd, out.finish());
}

// ---------------------------------------------------------------------------
// The product's side

std::string HvoAgentUtils::wstringToString(const std::wstring& text)
{
    return agentwire::toUtf8(text, '?');
}

bool SectionsHandle::getPropValue(const std::wstring& section, const std::wstring& key, std::wstring& value) const
{
    // m_index maps a section and key to the entry's position in m_entries, so lookups are indexed
    // while m_entries keeps insertion order.
    const auto it = m_index.find({section, key});
    if (it == m_index.end())
        return false;
    value = m_entries[it->second].value;
    return true;
}

bool SectionsHandle::insert(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    // For example, insert(L"", L"k", v) returns false and stores nothing.
    if (section.empty() || key.empty())
        return false;
    const auto it = m_index.find({section, key});
    if (it != m_index.end()) {
        // A duplicate overwrites the value in place and keeps its first position in the order.
        m_entries[it->second].value = value;
        return true;
    }
    m_index.emplace(std::make_pair(section, key), m_entries.size());
    m_entries.push_back(Entry{section, key, value});
    return true;
}

HvoAgent::HvoAgent(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

HvoAgent::~HvoAgent() = default;

HvoAgent* HvoAgent::createInstance(const std::string& softwareId, const std::string& agentId,
                                   const std::string& processId, const std::string& accessString,
                                   const std::wstring& logDirectory, AgentLogCallback logCallback)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // A second createInstance while one instance lives returns null without asking the framework.
    if (g_instance != nullptr)
        return nullptr;
    AgentFramework& framework = g_framework != nullptr ? *g_framework : g_standIn;
    // The framework admits first. A malformed access string still makes createInstance return null
    // after admission.
    if (!framework.admitInstance() || !accessStringWellFormed(accessString))
        return nullptr;
    auto impl = std::make_shared<Impl>(softwareId, agentId, processId, accessString, logDirectory, logCallback,
                                       framework);
    // On failure, start has already joined its threads, so the Impl can be destroyed here.
    if (!impl->start(framework.consoleSocketPath()))
        return nullptr;
    g_instance = new HvoAgent(impl);
    // Called while g_instanceMutex is held. If the framework keeps this shared_ptr, the Impl
    // outlives the HvoAgent, and its calls answer "agent released" after shutdown.
    framework.instanceStarted(impl);
    return g_instance;
}

HvoAgent* HvoAgent::getInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    return g_instance;
}

void HvoAgent::releaseInstance()
{
    HvoAgent* agent;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        // Cleared under the lock while shutdown runs outside it, so getInstance already gives null
        // during shutdown.
        agent = g_instance;
        g_instance = nullptr;
    }
    if (agent == nullptr)
        return;
    // Shutdown joins every agent thread before the object goes away.
    agent->m_impl->shutdown();
    delete agent;
}

bool HvoAgent::registerPropertyCollectionService(IHvoAgentPropertyCollection* service)
{
    // Asked outside the lock: the framework may throw.
    const bool admitted = m_impl->framework.admitPropertyCollectionService();
    ward::LockGuard<ward::Mutex> lock(m_impl->mutex);
    // A refused registration sets REFUSED but leaves any pointer registered earlier in place.
    if (service == nullptr || !admitted) {
        m_impl->propertyState = agentwire::REFUSED;
        return false;
    }
    // A later accepted registration replaces the earlier pointer.
    m_impl->property = service;
    m_impl->propertyState = agentwire::REGISTERED;
    return true;
}

bool HvoAgent::registerPolicyEnforcementService(IHvoAgentPolicyEnforcement* service)
{
    const bool admitted = m_impl->framework.admitPolicyEnforcementService();
    ward::LockGuard<ward::Mutex> lock(m_impl->mutex);
    if (service == nullptr || !admitted) {
        m_impl->policyState = agentwire::REFUSED;
        return false;
    }
    m_impl->policy = service;
    m_impl->policyState = agentwire::REGISTERED;
    return true;
}

IHvoAgentPropertyCollection* HvoAgent::getPropertyCollectionInterface()
{
    ward::LockGuard<ward::Mutex> lock(m_impl->mutex);
    return m_impl->property;
}

IHvoAgentPolicyEnforcement* HvoAgent::getPolicyEnforcementInterface()
{
    ward::LockGuard<ward::Mutex> lock(m_impl->mutex);
    return m_impl->policy;
}

void HvoAgent::performPluginReload()
{
    {
        ward::LockGuard<ward::Mutex> lock(m_impl->mutex);
        // The count rises at once, while the log line waits in the worker queue, so counts can
        // show a reload whose message is not yet written.
        ++m_impl->pluginCounts.reloads;
    }
    // A raw pointer is enough: only the worker runs the posted call, and shutdown joins the worker
    // before the HvoAgent deletes its Impl.
    Impl* impl = m_impl.get();
    impl->post([impl]() -> AgentConsole::Result {
        if (impl->logCallback != nullptr)
            impl->logCallback(2, L"HvoAgent::performPluginReload - plug-ins reloaded");
        return {agentwire::OUT_TRUE, ""};
    });
}

void HvoAgent::performPluginUnload()
{
    {
        ward::LockGuard<ward::Mutex> lock(m_impl->mutex);
        ++m_impl->pluginCounts.unloads;
    }
    Impl* impl = m_impl.get();
    impl->post([impl]() -> AgentConsole::Result {
        if (impl->logCallback != nullptr)
            impl->logCallback(2, L"HvoAgent::performPluginUnload - plug-ins unloaded");
        return {agentwire::OUT_TRUE, ""};
    });
}

AgentFramework& defaultAgentFramework() { return g_standIn; }

// Only the next createInstance reads it; a live instance keeps the framework it was made with in
// Impl::framework.
AgentFramework* setAgentFramework(AgentFramework* framework)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    AgentFramework* replaced = g_framework;
    g_framework = framework;
    return replaced;
}

} // namespace HVOEnterprise
