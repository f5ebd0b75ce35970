// kextsim serve: listens where the daemon's kernel control connects, logs
// every option and every event of the link as one JSON line before it
// replies, and serves the commands of the tool channel.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "KernelSide.h"
#include "Kextsim.h"
#include "Number.h"

namespace kextsim {

using namespace kctl;

namespace {

// A --fail rule. `left` counts failures still to give; 0 means it is used up and skipped. `err` is
// the errno returned with rc -1.
struct FailRule {
    int32_t option;
    long long left; // -1: every time
    int err;
};

struct DelayRule {
    int32_t option;
    double seconds;
};

// A root peer accepted but not yet past its hello; `deadline` is on the monotonicMs clock.
struct Pending {
    Peer peer;
    long long deadline;
};

struct Reply {
    long long due;
    int32_t rc;
    int32_t err;
};

/// One daemon's two connections, paired by the peer's pid.
struct DaemonLink {
    pid_t pid = 0;
    int data = -1;
    int control = -1;
    // Makes the "link" line appear only once, when the second channel joins.
    bool announced = false;
    std::deque<Reply> delayed; // replies held back by --delay, in order
    bool complete() const { return data >= 0 && control >= 0; }
};

struct Tool {
    // Answers whose cookie is here are forwarded to this tool. Cookies are never removed, so every
    // later answer with the same cookie is forwarded as long as the tool stays connected.
    std::multiset<int32_t> cookies; // answers forwarded for these
    int32_t waitOption = 0;
    // With `waitOption`, the tally of that option at which this tool is answered and closed.
    uint64_t waitCount = 0; // 0: not waiting for an option
};

class Server {
public:
    Server(int logFd, std::vector<FailRule> fails, std::vector<DelayRule> delays)
        : m_logFd(logFd), m_fails(std::move(fails)), m_delays(std::move(delays))
    {
    }
    int run();

private:
    void line(const std::string& event, pid_t pid, const std::string& rest = "");
    void acceptOne();
    void helloFrom(size_t index);
    void readControl(DaemonLink& link, bool closing);
    void option(DaemonLink& link, int32_t option, const uint8_t* payload, uint32_t length);
    void flushDelayed(DaemonLink& link, long long now);
    void hangUp(size_t index, const char* event);
    void readTool(int fd);
    void closeTool(int fd);
    DaemonLink* newestLink();

    int m_logFd;
    std::vector<FailRule> m_fails;
    std::vector<DelayRule> m_delays;
    KernelListener m_listener;
    OptionReader m_reader;
    std::vector<Pending> m_pending;
    std::vector<DaemonLink> m_links; // oldest first
    std::map<int, Tool> m_tools;
    // Counts every option read, including refused ones, and is never reset.
    std::map<int32_t, uint64_t> m_seen; // options logged, by number
};

// `event` and `rest` go in as raw text, so `rest` must be a JSON fragment that starts with a
// comma. Example: `{"time":12.000034,"event":"link","pid":42}`.
void Server::line(const std::string& event, pid_t pid, const std::string& rest)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    char head[96];
    std::snprintf(head, sizeof head, "{\"time\":%ld.%06ld,\"event\":\"", static_cast<long>(tv.tv_sec),
                  static_cast<long>(tv.tv_usec));
    std::string text = head + event + "\",\"pid\":" + std::to_string(pid) + rest + "}\n";
    // One write per line, so that a reader never sees half of one.
    (void)!::write(m_logFd, text.data(), text.size());
}

// The last complete link in m_links, which keeps creation order; links still missing a channel are
// passed over.
DaemonLink* Server::newestLink()
{
    for (auto it = m_links.rbegin(); it != m_links.rend(); ++it)
        if (it->complete())
            return &*it;
    return nullptr;
}

// Non-root peers are logged and closed here. Root peers get kHelloTimeoutMs to send their hello.
void Server::acceptOne()
{
    const Peer peer = acceptPeer(m_listener.fd());
    if (peer.fd < 0)
        return;
    if (peer.uid != 0) {
        line("refused", peer.pid, ",\"uid\":" + std::to_string(peer.uid) + ",\"why\":\"not root\"");
        ::close(peer.fd);
        return;
    }
    m_pending.push_back({peer, monotonicMs() + kHelloTimeoutMs});
}

// Runs on any poll event of a pending peer, a hang-up included. Because readHello fails when
// nothing came or the peer closed, such a peer is refused at once rather than at its deadline. The
// peer leaves m_pending first, so every path below drops it. Any accepted channel other than
// kDataChannel and kToolChannel is treated as control.
void Server::helloFrom(size_t index)
{
    const Peer peer = m_pending[index].peer;
    m_pending.erase(m_pending.begin() + static_cast<long>(index));
    uint32_t channel = 0;
    if (!readHello(peer.fd, channel) || channel > kToolChannel || !sendHello(peer.fd, channel)) {
        line("refused", peer.pid, ",\"uid\":0,\"why\":\"no hello\"");
        ::close(peer.fd);
        return;
    }
    if (channel == kToolChannel) {
        m_tools[peer.fd] = Tool{};
        return;
    }
    // open() connects data, then control; each joins the newest link of its
    // pid that lacks it.
    DaemonLink* link = nullptr;
    // Example: pid 42 opens data, then control, and gets one link. If it opens data again, no link
    // of 42 lacks data, so a second link starts, and its next control joins that second link.
    for (auto it = m_links.rbegin(); it != m_links.rend() && link == nullptr; ++it)
        if (it->pid == peer.pid && (channel == kDataChannel ? it->data : it->control) < 0)
            link = &*it;
    if (link == nullptr) {
        m_links.emplace_back();
        link = &m_links.back();
        link->pid = peer.pid;
    }
    (channel == kDataChannel ? link->data : link->control) = peer.fd;
    if (link->complete() && !link->announced) {
        link->announced = true;
        line("link", link->pid);
    }
}

// The reply is decided in a fixed order. First the first fail rule for this option with failures
// left applies and uses one of them. Only when none applies is the payload checked. The line is
// logged before any reply is sent or held.
void Server::option(DaemonLink& link, int32_t option, const uint8_t* payload, uint32_t length)
{
    int32_t rc = 0;
    int32_t err = 0;
    for (FailRule& f : m_fails) {
        if (f.option == option && f.left != 0) {
            rc = -1;
            err = f.err;
            if (f.left > 0)
                --f.left;
            break;
        }
    }
    std::string decoded;
    // Each payload is checked by size. A RESPONSE must be exactly answer::kSize and a
    // PROMPT_TIMEOUT exactly 4 bytes; either one otherwise leaves `decoded` empty and gets EINVAL
    // below. An ADD_EXCLUSION of zero bytes still decodes, to an empty path, and is accepted.
    const bool isAnswer = option == KEXT_OPT_RESPONSE && length == answer::kSize;
    if (isAnswer) {
        int32_t word;
        std::memcpy(&word, payload, 4);
        decoded = ",\"word\":" + std::to_string(word) + ",\"record\":" + recordJson(payload + answer::kRecord);
    } else if (option == KEXT_OPT_PROMPT_TIMEOUT && length == 4) {
        int32_t seconds;
        std::memcpy(&seconds, payload, 4);
        decoded = ",\"timeout\":" + std::to_string(seconds);
    } else if (option == KEXT_OPT_ADD_EXCLUSION && length <= kMaxExclusionLength) {
        decoded = ",\"path\":" + jsonBytes(std::string(reinterpret_cast<const char*>(payload), length));
    }
    if (rc == 0) {
        switch (option) {
        case KEXT_OPT_START_HOOKING:
        case KEXT_OPT_STOP_HOOKING:
        case KEXT_OPT_PING:
        case KEXT_OPT_FLUSH_EXCLUSIONS:
        case KEXT_OPT_PURGE_CACHE:
            break;
        case KEXT_OPT_RESPONSE:
        case KEXT_OPT_PROMPT_TIMEOUT:
        case KEXT_OPT_ADD_EXCLUSION:
            if (decoded.empty()) {
                rc = -1;
                err = EINVAL;
            }
            break;
        // Unknown numbers, 3 among them, get ENOPROTOOPT.
        default:
            rc = -1;
            err = ENOPROTOOPT;
        }
    }
    line("option", link.pid,
         ",\"option\":" + std::to_string(option) + ",\"length\":" + std::to_string(length) +
             ",\"rc\":" + std::to_string(rc) + ",\"errno\":" + std::to_string(err) + decoded + ",\"bytes\":\"" +
             hex(payload, length) + "\"");

    // Satisfied waiters are closed only after both loops, because closeTool erases from m_tools,
    // which is being iterated.
    const uint64_t seen = ++m_seen[option];
    std::vector<int> done;
    for (auto& t : m_tools) {
        if (t.second.waitCount != 0 && t.second.waitOption == option && seen >= t.second.waitCount) {
            const uint32_t reply[2] = {kOk, static_cast<uint32_t>(seen)};
            sendMessage(t.first, reply, sizeof reply, monotonicMs() + 1000);
            done.push_back(t.first);
        }
    }
    // An answer the kernel refused was never taken, so nobody hears of it.
    if (isAnswer && rc == 0) {
        int32_t cookie;
        std::memcpy(&cookie, payload + answer::kRecord + record::kCookie, 4);
        for (auto& t : m_tools)
            if (t.second.cookies.count(cookie) != 0)
                sendMessage(t.first, payload, length, monotonicMs() + 1000);
    }
    for (int fd : done)
        closeTool(fd);

    // Only the first matching delay rule counts. A held reply keeps the rc and errno decided
    // above, a failure included.
    for (const DelayRule& d : m_delays) {
        if (d.option == option) {
            link.delayed.push_back({monotonicMs() + static_cast<long long>(d.seconds * 1000), rc, err});
            return;
        }
    }
    replyOption(link.control, rc, err);
}

// Replies go out in queue order and stop at the first one not yet due. A reply due sooner waits
// behind an earlier one held longer.
void Server::flushDelayed(DaemonLink& link, long long now)
{
    while (!link.delayed.empty() && link.delayed.front().due <= now) {
        replyOption(link.control, link.delayed.front().rc, link.delayed.front().err);
        link.delayed.pop_front();
    }
}

// m_reader's single buffer serves every link; each message is handled before the next read
// overwrites it. With `closing`, options after a held reply are still read and logged, and their
// replies are queued behind it.
void Server::readControl(DaemonLink& link, bool closing)
{
    // Options after a held-back reply wait for it, so that replies keep
    // their order; a daemon that hung up is read to the end.
    while (closing || link.delayed.empty()) {
        switch (m_reader.read(link.control)) {
        case ReadStatus::Message:
            option(link, m_reader.option(), m_reader.payload(), m_reader.length());
            break;
        case ReadStatus::Malformed:
            line("malformed", link.pid);
            replyOption(link.control, -1, EINVAL);
            break;
        case ReadStatus::HangUp:
        case ReadStatus::Again:
            return;
        }
    }
}

// Copied before the erase so that its descriptors and pid stay usable; its held replies are
// dropped with it.
void Server::hangUp(size_t index, const char* event)
{
    DaemonLink link = m_links[index];
    m_links.erase(m_links.begin() + static_cast<long>(index));
    if (link.data >= 0)
        ::close(link.data);
    if (link.control >= 0)
        ::close(link.control);
    line(event, link.pid);
}

void Server::closeTool(int fd)
{
    m_tools.erase(fd);
    ::close(fd);
}

void Server::readTool(int fd)
{
    // One byte more than the largest command (4 + kMaxDatagram), so MSG_TRUNC marks an oversized
    // one. Fewer than 4 bytes, a close included, also ends the tool.
    std::vector<uint8_t> buf(4 + kMaxDatagram + 1);
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n < 4 || (msg.msg_flags & MSG_TRUNC)) {
        closeTool(fd);
        return;
    }
    Tool& tool = m_tools[fd];
    uint32_t command;
    std::memcpy(&command, buf.data(), 4);
    const size_t size = static_cast<size_t>(n) - 4;
    const uint8_t* body = buf.data() + 4;
    // The records go to the newest complete link's data connection as one message. Bytes short of
    // a whole record are sent but counted in neither records nor cookies. After a successful send
    // the tool stays open, so that forwarded answers reach it.
    if (command == kSend) {
        DaemonLink* link = newestLink();
        if (link == nullptr) {
            const uint32_t reply[2] = {kNoDaemon, 0};
            sendMessage(fd, reply, sizeof reply, monotonicMs() + 1000);
            closeTool(fd);
            return;
        }
        std::string cookies;
        for (size_t off = 0; off + record::kSize <= size; off += record::kSize) {
            int32_t cookie;
            std::memcpy(&cookie, body + off + record::kCookie, 4);
            tool.cookies.insert(cookie);
            cookies += (cookies.empty() ? "" : ",") + std::to_string(cookie);
        }
        const int e = sendMessage(link->data, body, size, monotonicMs() + 2000);
        line("request", link->pid,
             ",\"length\":" + std::to_string(size) + ",\"records\":" + std::to_string(size / record::kSize) +
                 ",\"cookies\":[" + cookies + "],\"errno\":" + std::to_string(e));
        const uint32_t reply[2] = {e == 0 ? kOk : kSendFailed, static_cast<uint32_t>(e)};
        sendMessage(fd, reply, sizeof reply, monotonicMs() + 1000);
        if (e != 0)
            closeTool(fd);
    } else if (command == kDrop && size == 0) {
        // Drops every link, the newest first, and counts only complete ones. When only half-open
        // links existed they are closed and the tool still hears kNoDaemon.
        uint32_t dropped = 0;
        while (!m_links.empty()) {
            dropped += m_links.back().complete() ? 1 : 0;
            hangUp(m_links.size() - 1, "drop");
        }
        const uint32_t reply[2] = {dropped != 0 ? kOk : kNoDaemon, dropped};
        sendMessage(fd, reply, sizeof reply, monotonicMs() + 1000);
        closeTool(fd);
    } else if (command == kWaitOption && size == 8) {
        int32_t option;
        uint32_t count;
        std::memcpy(&option, body, 4);
        std::memcpy(&count, body + 4, 4);
        // Already reached: answered at once. Otherwise option() answers once the tally reaches the
        // count; the time limit is the client's own.
        const uint64_t seen = m_seen.count(option) ? m_seen[option] : 0;
        if (seen >= count) {
            const uint32_t reply[2] = {kOk, static_cast<uint32_t>(seen)};
            sendMessage(fd, reply, sizeof reply, monotonicMs() + 1000);
            closeTool(fd);
            return;
        }
        tool.waitOption = option;
        tool.waitCount = count;
    } else {
        closeTool(fd);
    }
}

int Server::run()
{
    // SIGTERM and SIGINT are read from a descriptor polled with the sockets.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // With the signals blocked and read through signalfd, a stop is seen only at poll and never in
    // the middle of a handler. SIGPIPE is ignored so that writes to a closed peer fail with an
    // error instead of ending the process.
    const int signals = sigprocmask(SIG_BLOCK, &stop, nullptr) == 0 ? ::signalfd(-1, &stop, SFD_CLOEXEC) : -1;
    if (signals < 0)
        return 1;
    signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!m_listener.listen(socketPath(), error)) {
        std::fprintf(stderr, "kextsim: %s\n", error.c_str());
        return 1;
    }
    line("listening", getpid(), ",\"path\":" + jsonBytes(socketPath()));

    enum What { kSignal, kListener, kPending, kData, kControl, kTool };
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::pair<What, int>> what; // kind and index or fd
        fds.push_back({signals, POLLIN, 0});
        what.push_back({kSignal, 0});
        fds.push_back({m_listener.fd(), POLLIN, 0});
        what.push_back({kListener, 0});
        // The poll set is rebuilt on each pass. `wake` is the earliest hello deadline or held
        // reply, and -1 waits without limit. Example: a hello due in 30,000 ms and a reply due in
        // 1,500 ms give a timeout of 1,500.
        long long wake = -1;
        for (size_t i = 0; i < m_pending.size(); ++i) {
            fds.push_back({m_pending[i].peer.fd, POLLIN, 0});
            what.push_back({kPending, m_pending[i].peer.fd});
            wake = wake < 0 ? m_pending[i].deadline : std::min(wake, m_pending[i].deadline);
        }
        for (auto& l : m_links) {
            if (l.data >= 0) {
                fds.push_back({l.data, POLLRDHUP, 0});
                what.push_back({kData, l.data});
            }
            if (l.control >= 0) {
                // While a reply is held, control is polled only for hang-up, so later options stay
                // in the socket and their replies keep their order.
                fds.push_back({l.control, static_cast<short>(l.delayed.empty() ? POLLIN : POLLRDHUP), 0});
                what.push_back({kControl, l.control});
            }
            if (!l.delayed.empty())
                wake = wake < 0 ? l.delayed.front().due : std::min(wake, l.delayed.front().due);
        }
        for (auto& t : m_tools) {
            fds.push_back({t.first, POLLIN, 0});
            what.push_back({kTool, t.first});
        }
        const int timeout = wake < 0 ? -1 : static_cast<int>(std::max(0LL, wake - monotonicMs()));
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            std::fprintf(stderr, "kextsim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        // Closing the listener removes the socket; links and tools are not closed here.
        if (fds[0].revents & POLLIN) {
            line("stop", getpid());
            m_listener.close();
            return 0;
        }
        const long long now = monotonicMs();
        // Due replies go out before events are read; a queue emptied here has its control read for
        // POLLIN from the next pass on.
        for (auto& l : m_links)
            flushDelayed(l, now);
        // Sockets are found again by descriptor: the lists change as events
        // are handled.
        for (size_t i = 1; i < fds.size(); ++i) {
            const short re = fds[i].revents;
            const int key = what[i].second;
            switch (what[i].first) {
            case kSignal:
                break;
            case kListener:
                if (re & POLLIN)
                    acceptOne();
                break;
            case kPending:
                for (size_t p = 0; p < m_pending.size(); ++p) {
                    if (m_pending[p].peer.fd == key) {
                        // Any event means the hello should be there. With no event and the
                        // deadline passed, the peer is refused.
                        if (re)
                            helloFrom(p);
                        else if (m_pending[p].deadline <= now) {
                            line("refused", m_pending[p].peer.pid, ",\"uid\":0,\"why\":\"no hello\"");
                            ::close(key);
                            m_pending.erase(m_pending.begin() + static_cast<long>(p));
                        }
                        break;
                    }
                }
                break;
            case kData:
            case kControl:
                for (size_t l = 0; l < m_links.size(); ++l) {
                    DaemonLink& link = m_links[l];
                    if (link.data != key && link.control != key)
                        continue;
                    // A hang-up on either connection first reads what is left on control, then
                    // closes both connections of the link.
                    if (key == link.control && (re & POLLIN))
                        readControl(link, false);
                    // Requests only go the other way: anything on the data
                    // connection is its close.
                    if (re & (POLLHUP | POLLRDHUP | POLLERR)) {
                        if (link.control >= 0)
                            readControl(link, true);
                        hangUp(l, "hangup");
                    }
                    break;
                }
                break;
            case kTool:
                // The tool may already have been closed earlier in this pass, for example by a
                // satisfied wait, so it is looked up again.
                if (m_tools.count(key) != 0 && re != 0)
                    readTool(key);
                break;
            }
        }
    }
}

} // namespace

int serve(int argc, char** argv)
{
    std::string logPath;
    std::vector<FailRule> fails;
    std::vector<DelayRule> delays;
    // Every flag takes a value; a flag without one is a usage error.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string v = argv[++i];
        if (a == "--log") {
            logPath = v;
        } else if (a == "--fail") {
            // OPT[:COUNT[:ERRNO]]: COUNT times (every time when absent), with ERRNO (EINVAL).
            std::vector<std::string> parts;
            size_t start = 0;
            for (size_t colon; (colon = v.find(':', start)) != std::string::npos; start = colon + 1)
                parts.push_back(v.substr(start, colon - start));
            parts.push_back(v.substr(start));
            long long opt, count = -1, err = EINVAL;
            if (parts.size() > 3 || !wardnum::parseInt(parts[0].c_str(), INT32_MIN, INT32_MAX, opt) ||
                (parts.size() > 1 && !wardnum::parseInt(parts[1].c_str(), 1, INT32_MAX, count)) ||
                (parts.size() > 2 && !wardnum::parseInt(parts[2].c_str(), 1, 4095, err)))
                return usage();
            fails.push_back({static_cast<int32_t>(opt), count, static_cast<int>(err)});
        } else if (a == "--delay") {
            // OPT:SECONDS, with SECONDS up to one day.
            const size_t colon = v.find(':');
            long long opt;
            double seconds;
            if (colon == std::string::npos ||
                !wardnum::parseInt(v.substr(0, colon).c_str(), INT32_MIN, INT32_MAX, opt) ||
                !wardnum::parseSeconds(v.substr(colon + 1).c_str(), 86400, seconds))
                return usage();
            delays.push_back({static_cast<int32_t>(opt), seconds});
        } else {
            return usage();
        }
    }
    int logFd = STDOUT_FILENO;
    if (!logPath.empty()) {
        // The log file is appended to; without --log, lines go to standard output.
        logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (logFd < 0) {
            std::fprintf(stderr, "kextsim: cannot open %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return Server(logFd, std::move(fails), std::move(delays)).run();
}

} // namespace kextsim
