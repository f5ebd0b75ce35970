/*
 * Stands in for the hub inside the test process. As hub connector it hands the broker one end of a
 * socket pair and runs a serving thread on the other. That thread decodes frames, records
 * commands, replies, logs and health answers under one mutex, and answers waiting commands through
 * the test's Answer. Test calls write frames to the same socket and wait on the condition variable
 * for what the thread records. sync() pairs a counter with a wake-up pipe, so that the recorded
 * lists include every frame already written.
 */
#include "HVOTestPeer.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "EnvelopeHeader.h"
#include "Frame.h"
#include "HVOCommBroker.h"

namespace HVO {

namespace {

// The installed peer: compare_exchange in the constructor lets only one exist at a time.
std::atomic<TestPeer*> s_peer{nullptr};

void writeAll(int fd, const std::vector<uint8_t>& frame)
{
    size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        // An interrupted send is retried, and a short one goes on from where it stopped.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the broker hung up: nothing to tell it
        done += static_cast<size_t>(n);
    }
}

} // namespace

TestPeer::TestPeer()
{
    TestPeer* expected = nullptr;
    if (!s_peer.compare_exchange_strong(expected, this))
        throw HVOException("a test peer is already installed");
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Frees the slot so that a later peer can still install after this failure.
        s_peer.store(nullptr);
        throw HVOException(std::string("test peer: pipe: ") + std::strerror(errno));
    }
    setHubConnector(this);
}

TestPeer::~TestPeer()
{
    setHubConnector(nullptr);
    hangUp();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    s_peer.store(nullptr);
}

void TestPeer::setHubReachable(bool reachable)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reachable = reachable;
}

void TestPeer::setAnswer(Answer answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(answer);
}

int TestPeer::connect(const std::string& socketPath)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_reachable)
            throw HVOException("cannot reach hvod at " + socketPath + ": " + std::strerror(ECONNREFUSED));
    }
    hangUp(); // the broker opens a new connection only when it lost the last one
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw HVOException(std::string("cannot create hvod socket: ") + std::strerror(errno));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_serverEnded is reset under the lock before the thread starts, so hangUp waits for this
        // connection's thread, not for the previous one's.
        m_fd = pair[0];
        m_serverEnded = false;
    }
    m_server = std::thread([this, fd = pair[0]] { serve(fd); });
    // The broker gets pair[1]; the peer keeps pair[0] in m_fd until hangUp closes it.
    return pair[1];
}

void TestPeer::hangUp()
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_fd;
    }
    if (fd < 0)
        return;
    // The broker reads the end and closes its side; waiting for that means
    // its next send opens a new connection rather than failing on this one.
    ::shutdown(fd, SHUT_WR);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Bounded, so a broker that never closes its side still lets the hang-up go on after five
        // seconds.
        m_cv.wait_for(lock, std::chrono::seconds(5), [this] { return m_serverEnded; });
    }
    ::shutdown(fd, SHUT_RDWR);
    // The full shutdown just above makes the serving thread see end of stream even if the wait
    // timed out, so this join returns.
    if (m_server.joinable())
        m_server.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    ::close(m_fd);
    m_fd = -1;
}

void TestPeer::serve(int fd)
{
    hvoframe::Assembler frames;
    hvoframe::Span body;
    uint8_t buf[65536];
    bool open = true;
    while (open) {
        // Polls the connection and the wake pipe with no timeout, so a sync request wakes a thread
        // that has nothing to read.
        pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        uint64_t asked = 0;
        if (p[1].revents & POLLIN) {
            char drain[64];
            // The pipe is non-blocking, so draining stops once it is empty; several sync writes
            // collapse into one wake.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
            // Taken before reading: a sync asked later may have data that
            // arrives after the read below ends.
            std::lock_guard<std::mutex> lock(m_mutex);
            asked = m_syncAsked;
        }
        for (;;) {
            // Reads until the socket would block, so every byte written before the sync was asked
            // is handled in this pass.
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // Zero is the broker's end of stream; any other error also ends serving.
            if (n <= 0) {
                open = false;
                break;
            }
            frames.append(buf, static_cast<size_t>(n));
            hvoframe::Assembler::Result r;
            while ((r = frames.next(body)) == hvoframe::Assembler::FRAME)
                handleFrame(fd, body);
            // A length the assembler rejects leaves the stream unparseable, so the connection is
            // dropped.
            if (r == hvoframe::Assembler::BAD_LENGTH) {
                open = false;
                break;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // On the way out, every sync asked so far is marked done, so no sync caller is left
        // waiting on an ended thread.
        if (!open)
            asked = m_syncAsked;
        if (asked > m_syncDone)
            m_syncDone = asked;
        // Wakes sync, deliverCommand and deliverHealthCheck waiters; each one rechecks its own
        // condition.
        m_cv.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // hangUp waits for this flag before closing the descriptor.
    m_serverEnded = true;
    m_cv.notify_all();
}

void TestPeer::handleFrame(int fd, const hvoframe::Span& body)
{
    hvoframe::Reader r(body.data, body.size);
    // The first byte picks the frame kind; kinds not listed are ignored.
    switch (r.u8()) {
    case hvoframe::HELLO:
        writeAll(fd, hvoframe::Writer(hvoframe::CONTROL).u8(hvoframe::HELLO_OK).finish());
        return;
    case hvoframe::COMMAND: {
        hvoframe::Header h = r.header();
        bool wait = r.u8() != 0;
        bool hasData = r.u8() != 0;
        std::wstring text = r.text();
        // A truncated frame is dropped; ok() tells whether every field was present.
        if (!r.ok())
            return;
        BasicCommandData header;
        detail::fromFrame(header, h);
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back({header, wait, hasData, text});
            // Copied under the lock and called outside it, so a concurrent setAnswer does not race
            // with the call.
            answer = m_answer;
        }
        if (!wait)
            return;
        CommandData request(h.commandId, h.destinationId, h.flag);
        detail::fromFrame(request, h);
        CommandResult reply;
        bool answered = false;
        try {
            if (hasData)
                PayloadAccess::setInput(request, std::move(text));
            reply.setBasicCommandData(request);
            // An empty Answer, a false return or a throw all produce NO_ROUTE with NO_SUCH_MODULE.
            answered = answer && answer(request, reply);
        } catch (...) {
            answered = false;
        }
        if (answered)
            writeAll(fd, hvoframe::Writer(hvoframe::REPLY)
                             .header(h)
                             .u8(reply.getCommandStatus() ? 1 : 0)
                             .u8(reply.getCommandCompleted() ? 1 : 0)
                             .u8(PayloadAccess::hasData(reply) ? 1 : 0)
                             .text(PayloadAccess::outputText(reply))
                             .finish());
        else
            writeAll(fd, hvoframe::Writer(hvoframe::NO_ROUTE).header(h).u8(hvoframe::NO_SUCH_MODULE).finish());
        return;
    }
    case hvoframe::REPLY: {
        hvoframe::Header h = r.header();
        bool status = r.u8() != 0;
        bool completed = r.u8() != 0;
        bool hasData = r.u8() != 0;
        std::wstring text = r.text();
        if (!r.ok())
            return;
        BasicCommandData header;
        detail::fromFrame(header, h);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_responses.push_back({header, status, completed, hasData, std::move(text)});
        m_cv.notify_all();
        return;
    }
    case hvoframe::LOG: {
        hvoframe::LogFields log = r.log();
        if (!r.ok())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_logs.push_back({log.sender, log.component, log.type, log.level, log.message, log.detail,
                          log.kind == hvoframe::LOG_MSG, log.provoker});
        return;
    }
    case hvoframe::HEALTH_ANSWER: {
        uint32_t seq = r.u32();
        uint8_t result = r.u8();
        if (!r.ok())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second answer to the same poke overwrites the first.
        m_health[seq] = result;
        m_cv.notify_all();
        return;
    }
    default:
        return;
    }
}

void TestPeer::send(const std::vector<uint8_t>& frame)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_fd;
    }
    // Sending before connect has run is reported to the test rather than silently dropped.
    if (fd < 0)
        throw HVOException("test peer: the broker has not reached the hub");
    writeAll(fd, frame);
}

void TestPeer::sync()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return;
    // Targets strictly increase. The serving thread marks done the value it read before its read
    // pass, so this wait ends only after a pass that began after the request.
    uint64_t target = ++m_syncAsked;
    char b = 1;
    ssize_t w = ::write(m_wake[1], &b, 1);
    (void)w; // a full pipe wakes the server all the same
    m_cv.wait(lock, [&] { return m_syncDone >= target; });
}

std::vector<TestPeer::Sent> TestPeer::commands()
{
    sync();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<TestPeer::Reply> TestPeer::responses()
{
    sync();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_responses;
}

std::vector<TestPeer::Log> TestPeer::logs()
{
    sync();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logs;
}

std::optional<TestPeer::Reply> TestPeer::deliverCommand(CommandData& command, Timeout timeout)
{
    hvoframe::Header h = detail::toFrame(command);
    {
        // For example, m_nextSeq 4 becomes 5 and gives sequence 0x80000005.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Numbers of the peer's own, apart from the broker's sequence.
        h.sequence = 0x80000000u | ++m_nextSeq;
    }
    // The sender the command names, or else root: this process's tests
    // run as root.
    hvoframe::Credentials from;
    from.uid = 0;
    from.gid = 0;
    if (command.getSender().known) {
        from.uid = command.getSender().uid;
        from.gid = command.getSender().gid;
        from.groups = command.getSender().groups;
    }
    send(hvoframe::Writer(hvoframe::DELIVERY)
             .header(h)
             .u8(0)
             .u8(PayloadAccess::hasData(command) ? 1 : 0)
             .credentials(from)
             .text(PayloadAccess::outputText(command))
             .finish());
    std::unique_lock<std::mutex> lock(m_mutex);
    std::optional<Reply> got;
    // A reply counts when getBrokerWord1 carries the sequence sent; one recorded before the wait
    // began also matches.
    m_cv.wait_for(lock, timeout, [&] {
        for (const Reply& r : m_responses)
            if (r.header.getBrokerWord1() == h.sequence) {
                got = r;
                return true;
            }
        return false;
    });
    return got;
}

void TestPeer::deliverResponse(CommandResult& reply)
{
    send(hvoframe::Writer(hvoframe::REPLY)
             .header(detail::toFrame(reply.getBasicCommandData()))
             .u8(reply.getCommandStatus() ? 1 : 0)
             .u8(reply.getCommandCompleted() ? 1 : 0)
             .u8(PayloadAccess::hasData(reply) ? 1 : 0)
             .text(PayloadAccess::outputText(reply))
             .finish());
}

bool TestPeer::deliverHealthCheck(Timeout timeout)
{
    uint32_t seq;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        seq = ++m_nextSeq;
    }
    send(hvoframe::Writer(hvoframe::HEALTH_POKE).u32(seq).finish());
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [&] { return m_health.count(seq) != 0; }))
        return false;
    // An answer byte other than 1 counts as unhealthy.
    return m_health[seq] == 1;
}

} // namespace HVO
