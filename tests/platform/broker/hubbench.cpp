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

int usage()
{
    std::fprintf(stderr, "usage: hubbench [ROUNDS] [--idle N[,M...]] [--repeat R] [--hvod PATH]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 20000;
    int repeat = 3;
    std::vector<int> sizes{0, 2000};
    std::string hvod = HVOD;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
