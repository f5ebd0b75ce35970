// hubbench [ROUNDS] [--idle N[,M...]] [--repeat R] [--hvod PATH]: hvod's CPU
// time per round trip of one client's command through it to a module and
// the module's reply back, with no other connection open and with N idle
// ones (default 2,000: connected, each answered one ping, then silent). The
// floor is the same round trips with no idle connection: the same routing,
// with nothing else to look at, so an idle peer's cost is what the ratio
// shows above 1. Sizes are measured in turn, R times (default 3), and the
// figures printed are the medians. hvod is started as a service manager
// starts it, in a session of its own; its CPU time comes from /proc. Every
// reply must come back to its command; exit 1 otherwise. Run it in the test
// namespace: tests/ns-run.sh hubbench.
//
// hubbench --clients N[,M...] [--trips T] [--repeat R] [--hvod PATH]
// [--relay PATH]: hvod's throughput against minrelay's (a relay in C that
// takes the same frames on the same hops and writes each connection once a
// pass) with N clients, each keeping one command in flight to module 50,
// T round trips in all (default 50,000) a size and server, the servers in
// turn R times; it prints the medians of round trips a second and of the
// server's CPU a round trip, and each ratio beside its goal.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <atomic>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FileIO.h"
#include "Frame.h"
#include "HubSocket.h"
#include "LoadAverage.h"
#include "Number.h"
#include "Spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

int connectHub()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kHvoSocketPath);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes)
{
    return wardfile::writeAll(fd, bytes.data(), bytes.size()) == 0;
}

/// One whole frame's body from `fd` (blocking); false on a hang-up or a
/// length over the limit.
bool readFrame(int fd, std::vector<uint8_t>& body)
{
    uint8_t head[4];
    if (recv(fd, head, 4, MSG_WAITALL) != 4)
        return false;
    const uint32_t n = wardframe::getU32(head);
    if (n == 0 || n > hvoframe::kMaxFrame)
        return false;
    body.resize(n);
    return recv(fd, body.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n);
}

/// A control request and its answer's op.
bool control(int fd, uint8_t op, uint8_t want)
{
    std::vector<uint8_t> body;
    return writeAll(fd, hvoframe::Writer(hvoframe::CONTROL).u8(op).finish()) && readFrame(fd, body) &&
           body.size() >= 2 && body[0] == hvoframe::CONTROL && body[1] == want;
}

/// utime + stime of `pid`, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 to 13, then 14 (utime) and 15 (stime).
    for (int i = 3; i <= 13; ++i)
        fields >> f;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Figures {
    double cpuUs = 0;  // hvod's CPU a round trip
    double wallUs = 0; // a round trip as the client sees it
};

/// `rounds` round trips from `client` to `module` (module 50); false when a
/// reply is missing or is not its command's.
bool roundTrips(int client, int module, int rounds, uint32_t& seq)
{
    std::vector<uint8_t> body;
    for (int i = 0; i < rounds; ++i) {
        hvoframe::Header h;
        h.commandId = 20004;
        h.sequence = ++seq;
        h.destinationId = 50;
        if (!writeAll(client, hvoframe::Writer(hvoframe::COMMAND).header(h).u8(1).u8(0).text(L"").finish()) ||
            !readFrame(module, body))
            return false;
        hvoframe::Reader r(body.data(), body.size());
        if (r.u8() != hvoframe::DELIVERY)
            return false;
        const hvoframe::Header got = r.header();
        if (!r.ok() || got.sequence != seq ||
            !writeAll(module, hvoframe::Writer(hvoframe::REPLY).header(got).u8(1).u8(1).u8(0).text(L"").finish()) ||
            !readFrame(client, body))
            return false;
        hvoframe::Reader reply(body.data(), body.size());
        if (reply.u8() != hvoframe::REPLY || reply.header().sequence != seq)
            return false;
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

/// One registered module 50 that answers every delivery with a reply, all
/// the replies of one read in one write; until `stop`.
void answerDeliveries(int module, const std::atomic<bool>& stop, std::atomic<int>& failures)
{
    hvoframe::Assembler in;
    std::vector<uint8_t> out, frame;
    uint8_t buf[65536];
    while (!stop) {
        const ssize_t n = recv(module, buf, sizeof buf, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (!stop)
                ++failures;
            return;
        }
        in.append(buf, static_cast<size_t>(n));
        hvoframe::Span body;
        out.clear();
        while (in.next(body) == hvoframe::Assembler::FRAME) {
            hvoframe::Reader r(body.data, body.size);
            if (r.u8() != hvoframe::DELIVERY) {
                ++failures;
                continue;
            }
            const hvoframe::Header h = r.header();
            const hvoframe::Span f =
                hvoframe::Writer(hvoframe::REPLY, frame).header(h).u8(1).u8(1).u8(0).text(L"").frame();
            out.insert(out.end(), f.data, f.data + f.size);
        }
        if (!out.empty() && !writeAll(module, out))
            ++failures;
    }
}

/// One client with a command in flight.
struct Flight {
    int fd = -1;
    uint32_t seq = 0;
    bool busy = false;
    hvoframe::Assembler in;
};

/// Drives `clients`: each sends a command, waits for its reply and sends
/// the next while `left` lasts. A reply that is not the one awaited counts
/// as a failure.
void driveClients(std::vector<Flight*> clients, std::atomic<long>& left, std::atomic<int>& failures)
{
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<uint8_t> frame;
    int busy = 0;
    auto sendNext = [&](Flight& f) {
        if (left.fetch_sub(1) <= 0)
            return;
        hvoframe::Header h;
        h.commandId = 20004;
        h.sequence = ++f.seq;
        h.destinationId = 50;
        const hvoframe::Span out = hvoframe::Writer(hvoframe::COMMAND, frame).header(h).u8(1).u8(0).text(L"").frame();
        if (wardfile::writeAll(f.fd, out.data, out.size) != 0) {
            ++failures;
            return;
        }
        f.busy = true;
        ++busy;
    };
    for (size_t i = 0; i < clients.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i]->fd, &ev);
        sendNext(*clients[i]);
    }
    std::vector<epoll_event> events(clients.size());
    uint8_t buf[4096];
    while (busy > 0 && failures == 0) {
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 10000);
        if (n <= 0) {
            if (n == 0 || errno != EINTR)
                ++failures; // ten seconds without a reply
            continue;
        }
        for (int i = 0; i < n; ++i) {
            Flight& f = *clients[events[i].data.u64];
            const ssize_t got = recv(f.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR))
                    ++failures;
                continue;
            }
            f.in.append(buf, static_cast<size_t>(got));
            hvoframe::Span body;
            while (f.in.next(body) == hvoframe::Assembler::FRAME) {
                hvoframe::Reader r(body.data, body.size);
                if (!f.busy || r.u8() != hvoframe::REPLY || r.header().sequence != f.seq) {
                    ++failures;
                    continue;
                }
                f.busy = false;
                --busy;
                sendNext(f);
            }
        }
    }
    close(ep);
}

struct Throughput {
    double tripsPerSecond = 0;
    double cpuUs = 0; // the server's CPU a round trip
};

/// Starts `server` (its argument vector), connects module 50 and `clients`
/// clients, and runs `trips` round trips; false when the server did not
/// start or a reply went wrong.
bool measure(const std::vector<std::string>& server, int clients, long trips, Throughput& out)
{
    std::error_code ignored;
    std::filesystem::remove(kHvoSocketPath, ignored);
    const pid_t pid = wardtest::spawnDaemon(server);
    int probe = -1;
    for (int i = 0; i < 3000 && pid > 0 && (probe = connectHub()) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool ok = probe >= 0;
    if (probe >= 0)
        close(probe);
    const int module = ok ? connectHub() : -1;
    std::vector<uint8_t> body;
    ok = ok && module >= 0 &&
         writeAll(module, hvoframe::Writer(hvoframe::HELLO).i32(50).u8(hvoframe::HAS_COMMAND).finish()) &&
         readFrame(module, body) && body.size() >= 2 && body[1] == hvoframe::HELLO_OK;
    std::vector<std::unique_ptr<Flight>> flights;
    for (int i = 0; ok && i < clients; ++i) {
        flights.push_back(std::make_unique<Flight>());
        flights.back()->fd = connectHub();
        // Answered: the server holds the connection before the clock starts.
        ok = flights.back()->fd >= 0 && control(flights.back()->fd, hvoframe::PING, hvoframe::PONG);
    }
    std::atomic<int> failures{ok ? 0 : 1};
    if (ok) {
        std::atomic<bool> stop{false};
        std::thread answering(answerDeliveries, module, std::cref(stop), std::ref(failures));
        // Four threads drive the clients, so that the server, not the
        // load, is what runs out first.
        const int drivers = std::min(clients, 4);
        std::vector<std::vector<Flight*>> shares(static_cast<size_t>(drivers));
        for (size_t i = 0; i < flights.size(); ++i)
            shares[i % shares.size()].push_back(flights[i].get());
        std::atomic<long> left{trips};
        const double cpu0 = cpuSeconds(pid);
        const auto t0 = Clock::now();
        std::vector<std::thread> driving;
        for (auto& share : shares)
            driving.emplace_back(driveClients, share, std::ref(left), std::ref(failures));
        for (std::thread& t : driving)
            t.join();
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        out.tripsPerSecond = static_cast<double>(trips) / secs;
        out.cpuUs = (cpuSeconds(pid) - cpu0) * 1e6 / static_cast<double>(trips);
        stop = true;
        shutdown(module, SHUT_RDWR);
        answering.join();
    }
    for (auto& f : flights)
        if (f->fd >= 0)
            close(f->fd);
    if (module >= 0)
        close(module);
    if (pid > 0) {
        kill(pid, SIGTERM);
        wardtest::waitExit(pid);
    }
    return failures == 0;
}

/// The --clients mode: hvod against minrelay at each size.
int compareWithRelay(const std::vector<int>& sizes, long trips, int repeat, const std::string& hvod,
                     const std::string& relay)
{
    const std::string load = benchsupport::loadAverage();
    const std::string var = std::filesystem::path(kHvoSocketPath).parent_path();
    const std::vector<std::string> servers[2] = {
        {hvod, "--log", var + "/hubbench.jsonl", "--health-interval", "0"}, {relay, kHvoSocketPath}};
    std::vector<std::vector<double>> rate[2], cpu[2];
    for (auto k : {0, 1}) {
        rate[k].resize(sizes.size());
        cpu[k].resize(sizes.size());
    }
    for (int r = 0; r < repeat; ++r) {
        for (size_t s = 0; s < sizes.size(); ++s) {
            for (int k : {0, 1}) {
                Throughput t;
                if (!measure(servers[k], sizes[s], trips, t)) {
                    std::fprintf(stderr, "hubbench: %s with %d clients: a reply did not come back\n",
                                 k == 0 ? "hvod" : "minrelay", sizes[s]);
                    return 1;
                }
                rate[k][s].push_back(t.tripsPerSecond);
                cpu[k][s].push_back(t.cpuUs);
            }
        }
    }
    std::printf("hvod against minrelay (the same hops in C, one write a connection a pass): %ld round trips a "
                "size, each client one command in flight, medians of %d, servers in turn\n",
                trips, repeat);
    for (size_t s = 0; s < sizes.size(); ++s) {
        const double ratio = median(rate[0][s]) / median(rate[1][s]);
        std::printf("%d clients: hvod %.0f trips/s (CPU %.2f us a trip), minrelay %.0f trips/s (CPU %.2f us a "
                    "trip): throughput ratio %.2f (goal at least 0.8%s), CPU ratio %.2f\n",
                    sizes[s], median(rate[0][s]), median(cpu[0][s]), median(rate[1][s]), median(cpu[1][s]), ratio,
                    sizes[s] < 10 ? ", from 10 clients on" : "", median(cpu[0][s]) / median(cpu[1][s]));
    }
    std::printf("load average: %s\n", load.c_str());
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: hubbench [ROUNDS] [--idle N[,M...]] [--repeat R] [--hvod PATH]\n"
                         "       hubbench --clients N[,M...] [--trips T] [--repeat R] [--hvod PATH] [--relay PATH]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 20000;
    int repeat = 3;
    std::vector<int> sizes{0, 2000};
    std::string hvod = HVOD;
    std::string relay = RELAY;
    std::vector<int> clients;
    int trips = 50000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--clients" && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                int n = 0;
                if (!wardnum::parseInt(item.c_str(), 1, 10000, n))
                    return usage();
                clients.push_back(n);
            }
            continue;
        }
        if (a == "--trips" && i + 1 < argc) {
            if (!wardnum::parseInt(argv[++i], 1, 100000000, trips))
                return usage();
            continue;
        }
        if (a == "--relay" && i + 1 < argc) {
            relay = argv[++i];
            continue;
        }
        if (a == "--idle" && i + 1 < argc) {
            sizes = {0};
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                int n = 0;
                if (!wardnum::parseInt(item.c_str(), 1, 100000, n))
                    return usage();
                sizes.push_back(n);
            }
        } else if (a == "--repeat" && i + 1 < argc) {
            if (!wardnum::parseInt(argv[++i], 1, 100, repeat))
                return usage();
        } else if (a == "--hvod" && i + 1 < argc) {
            hvod = argv[++i];
        } else if (!wardnum::parseInt(a.c_str(), 1, 100000000, rounds)) {
            return usage();
        }
    }
    // The idle connections' ends here, and the hub's there.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    signal(SIGPIPE, SIG_IGN);
    wardtest::endDaemonsOnSignal();
    if (!clients.empty())
        return compareWithRelay(clients, trips, repeat, hvod, relay);
    const std::string load = benchsupport::loadAverage();
    const std::string var = std::filesystem::path(kHvoSocketPath).parent_path();
    std::error_code ignored;
    std::filesystem::remove(kHvoSocketPath, ignored);
    const pid_t hub = wardtest::spawnDaemon({hvod, "--log", var + "/hubbench.jsonl", "--health-interval", "0"});
    int probe = -1;
    for (int i = 0; i < 3000 && hub > 0 && (probe = connectHub()) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (probe >= 0)
        close(probe);
    int failures = 0;
    const int module = probe >= 0 ? connectHub() : -1;
    const int client = probe >= 0 ? connectHub() : -1;
    std::vector<uint8_t> body;
    if (module < 0 || client < 0 ||
        !writeAll(module, hvoframe::Writer(hvoframe::HELLO).i32(50).u8(hvoframe::HAS_COMMAND).finish()) ||
        !readFrame(module, body) || body.size() < 2 || body[1] != hvoframe::HELLO_OK) {
        std::fprintf(stderr, "hubbench: hvod did not start or refused module 50\n");
        ++failures;
    }
    uint32_t seq = 0;
    // Warm: the hub's and this program's buffers and code.
    if (failures == 0 && !roundTrips(client, module, std::min(rounds, 1000), seq)) {
        std::fprintf(stderr, "hubbench: a reply did not come back\n");
        ++failures;
    }
    std::vector<std::vector<double>> cpu(sizes.size()), wall(sizes.size());
    for (int r = 0; r < repeat && failures == 0; ++r) {
        for (size_t s = 0; s < sizes.size() && failures == 0; ++s) {
            std::vector<int> idle;
            for (int i = 0; i < sizes[s]; ++i) {
                const int fd = connectHub();
                // Answered: the hub holds the connection.
                if (fd < 0 || !control(fd, hvoframe::PING, hvoframe::PONG)) {
                    std::fprintf(stderr, "hubbench: idle connection %d was not answered\n", i);
                    ++failures;
                    if (fd >= 0)
                        close(fd);
                    break;
                }
                idle.push_back(fd);
            }
            const double cpu0 = cpuSeconds(hub);
            const auto t0 = Clock::now();
            if (failures == 0 && !roundTrips(client, module, rounds, seq)) {
                std::fprintf(stderr, "hubbench: a reply did not come back\n");
                ++failures;
            }
            const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
            cpu[s].push_back((cpuSeconds(hub) - cpu0) * 1e6 / rounds);
            wall[s].push_back(secs * 1e6 / rounds);
            for (int fd : idle)
                close(fd);
            // The hub has closed them once it answers a ping after.
            if (!control(client, hvoframe::PING, hvoframe::PONG))
                ++failures;
        }
    }
    if (module >= 0)
        close(module);
    if (client >= 0)
        close(client);
    if (hub > 0) {
        kill(hub, SIGTERM);
        wardtest::waitExit(hub);
    }
    if (failures != 0)
        return 1;
    std::printf("hvod, one client's round trips through it to module 50 and back: %d a size, medians of %d, "
                "sizes in turn\n", rounds, repeat);
    for (size_t s = 0; s < sizes.size(); ++s)
        std::printf("%d idle connections: hvod CPU %.2f us a round trip, wall %.2f us a round trip\n", sizes[s],
                    median(cpu[s]), median(wall[s]));
    for (size_t s = 1; s < sizes.size(); ++s)
        std::printf("ratio %d idle / none: CPU %.2f, wall %.2f\n", sizes[s], median(cpu[s]) / median(cpu[0]),
                    median(wall[s]) / median(wall[0]));
    std::printf("load average: %s\n", load.c_str());
    return 0;
}
