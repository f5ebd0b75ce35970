/*
 * Carries one broker connection's outgoing frames and its work queue, and opens sockets to the
 * hub. A mutex serializes frames on the socket, and send never blocks: five seconds without
 * progress marks the connection dead and shuts the socket down, so the socket thread sees it
 * closed. Received work waits in one queue per sender uid plus a shared turn. Dispatcher threads
 * take tasks from these turns in round order until finish() is called and the queue is empty.
 * Connecting goes through an installed HubConnector when one is set, else through a plain
 * Unix-domain socket.
 */
#include "BrokerConnection.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "HVOCommBroker.h"
#include "HubConnector.h"

namespace HVO {

namespace detail {

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

void Connection::abandon()
{
    // Set before the shutdown, so a concurrent write() that checks it throws instead of sending on
    // a socket being torn down.
    dead = true;
    shutdown(fd, SHUT_RDWR);
}

void Connection::write(const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (dead.load())
        throw HVOException("connection to hvod lost");
    size_t off = 0;
    while (off < frame.size()) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE; MSG_DONTWAIT makes a
        // full buffer return EAGAIN so the wait below can time out.
        ssize_t n = ::send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Five seconds without progress: the hub is stuck.
            pollfd p{fd, POLLOUT, 0};
            int r;
            do
                r = poll(&p, 1, 5000);
            while (r < 0 && errno == EINTR);
            // A ready socket, or one with POLLERR/POLLHUP, retries the send, which then reports
            // any error; 0 means the timeout ran out.
            if (r > 0)
                continue;
            abandon();
            throw HVOException("write to hvod stalled for 5 s; connection closed");
        }
        // The text is built before abandon(), whose shutdown() may change errno.
        std::string msg = errnoText("write to hvod failed");
        abandon();
        throw HVOException(msg);
    }
}

void Connection::post(std::function<void()> task)
{
    ward::LockGuard<ward::Mutex> lock(m_queueMutex);
    m_queue[kOthersTurn].push_back(std::move(task));
    m_queueCv.notify_one();
}

bool Connection::postCommand(uint32_t uid, std::function<void()> task)
{
    ward::LockGuard<ward::Mutex> lock(m_queueMutex);
    // A uid is below 2^32, so its key never equals kOthersTurn; operator[] creates the deque on
    // first use.
    std::deque<std::function<void()>>& mine = m_queue[uid];
    if (mine.size() >= kCommandsPerCaller)
        return false;
    mine.push_back(std::move(task));
    m_queueCv.notify_one();
    return true;
}

void Connection::finish(std::vector<std::function<void()>> last)
{
    ward::LockGuard<ward::Mutex> lock(m_queueMutex);
    for (auto& task : last)
        m_queue[kOthersTurn].push_back(std::move(task));
    m_closing = true;
    m_queueCv.notify_all();
}

void Connection::dispatch()
{
    for (;;) {
        std::function<void()> task;
        {
            ward::UniqueLock lock(m_queueMutex);
            m_queueCv.wait(lock.native(),
                           [this]() WARD_REQUIRES(m_queueMutex) { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                return;
            // The next turn after the last one served, round the turns.
            auto turn = m_queue.upper_bound(m_lastTurn);
            if (turn == m_queue.end())
                turn = m_queue.begin();
            task = std::move(turn->second.front());
            turn->second.pop_front();
            m_lastTurn = turn->first;
            if (turn->second.empty())
                m_queue.erase(turn);
        }
        // Run outside the lock so the other dispatchers keep taking tasks and a task may post
        // more.
        task();
    }
}

void Connection::join()
{
    if (socketThread.joinable())
        socketThread.join();
    for (auto& t : dispatchers)
        t.join();
    // Closed only after every thread that uses fd has ended.
    close(fd);
}

} // namespace detail

namespace {
std::atomic<HubConnector*> s_connector{nullptr}; // null: connectUnixSocket
} // namespace

HubConnector* setHubConnector(HubConnector* connector)
{
    // The previous connector is returned so the caller can put it back.
    return s_connector.exchange(connector, std::memory_order_acq_rel);
}

int connectToHub(const std::string& socketPath)
{
    HubConnector* connector = s_connector.load(std::memory_order_acquire);
    return connector != nullptr ? connector->connect(socketPath) : connectUnixSocket(socketPath);
}

int connectUnixSocket(const std::string& socketPath)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw HVOException(detail::errnoText("cannot create hvod socket"));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Room is left for the terminating NUL copied below: with Linux's 108-byte sun_path, a
    // 107-character path fits.
    if (socketPath.size() >= sizeof addr.sun_path) {
        close(fd);
        throw HVOException("hvod socket path too long");
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Built before close() so errno still holds the connect failure.
        std::string msg = detail::errnoText(("cannot reach hvod at " + socketPath).c_str());
        close(fd);
        throw HVOException(msg);
    }
    return fd;
}

} // namespace HVO
