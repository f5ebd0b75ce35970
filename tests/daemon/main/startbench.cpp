// startbench [N ...]: how long appwardd takes from its start to its first
// answered launch with a profile of N applications (default 10000 100000),
// as the kernel side sees it: the time from starting the daemon to the
// connection of its kernel link, to its start of hooking and to the answer
// of one launch of a stored program. Each size is started three times and
// the median printed, beside two references: the same start with a profile
// of two applications (the daemon's own start-up, without a profile to
// speak of) and a read of the profile file in 256 KiB blocks into one buffer
// (what reading the bytes costs when they are cached). The profile's share of
// the start is the difference to the first; its ratio to the second is
// printed. That share holds the load and the fingerprint validation of every
// stored application that enabling protection makes before the link is
// connected (the synthetic applications do not exist, so each of theirs is
// one failed open); the end of the load is seen from outside, as the moment
// the daemon gives back the profile's lock, and printed with its own ratio
// (or "n/a", without a ratio, when the lock was never seen held: a load too
// short for the 0.1 ms looks). The daemon is started as a service manager
// starts it, in a session of its own. Every launch must get its rule's
// answer; exit 1 otherwise. Run it in the test namespace:
// tests/ns-run.sh startbench [N ...].
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KernelSide.h"
#include "LoadAverage.h"
#include "Spawn.h"
#include "StartReport.h"
#include "SyntheticProfile.h"

extern char** environ;

namespace {

using namespace kctl;
using Clock = std::chrono::steady_clock;

constexpr int kStallMs = 60000;

/// Outside every special folder ("/usr/local/Vantrel" is one, by byte
/// prefix).
const std::string kApps = "/usr/local/ward-startbench";
const std::string kVar = "/usr/local/Vantrel/AppProtection/var";

/// The two stored programs (Mach-O fixtures) and their launch answers.
struct Stored {
    const char* name;
    bool exec;
    int16_t result;
};
const Stored kStored[] = {{"R", true, 1}, {"D", false, 2}};

/// The stored programs fingerprinted as the daemon stores them, then n - 2
/// synthetic applications; false when a step fails.
bool writeProfile(unsigned n, const std::string& path)
{
    syntheticprofile::BenchProfile p;
    for (const Stored& s : kStored) {
        AppProtection::BasicAppRecord rule;
        rule.setAppPath(kApps + "/" + s.name);
        rule.setAppGroup(kApps + "/" + s.name);
        rule.setExecAllowed(s.exec);
        rule.setEnabled(true);
        rule.setNwAction(AppProtection::BasicAppRecord::NW_ACTION_ALLOW_ALL);
        if (p.addAppToProfile(rule) != AppProtection::SUCCESS)
            return false;
    }
    p.drainPendingDeps();
    if (n > 2 && !syntheticprofile::addApplications(p, n - 2))
        return false;
    p.touch();
    return p.persistProfile(path);
}

/// Sends a launch of `stored` and waits for its answer; false with a message
/// when it does not come or is not the rule's.
bool launch(const Link& link, const Stored& stored, int32_t cookie, std::string& error)
{
    RequestRecord r;
    r.pid = 4242;
    r.requestType = 100;
    r.cookie = cookie;
    r.path = kApps + "/" + stored.name;
    r.networkAction = 7;
    uint8_t bytes[record::kSize];
    r.encode(bytes);
    if (const int e = sendMessage(link.data, bytes, record::kSize, monotonicMs() + kStallMs)) {
        error = std::string("request not sent: ") + std::strerror(e);
        return false;
    }
    RequestRecord got;
    const AnswerStatus status = answerOptionsUntil(link, monotonicMs() + kStallMs, [&](const OptionReader& reader) {
        if (reader.option() != KEXT_OPT_RESPONSE || reader.length() != answer::kSize)
            return false;
        got = RequestRecord::decode(reader.payload() + answer::kRecord);
        return got.cookie == cookie;
    });
    if (status == AnswerStatus::TimedOut) {
        error = "no answer to the launch of " + r.path;
        return false;
    }
    if (status == AnswerStatus::HungUp) {
        error = "appwardd hung up";
        return false;
    }
    if (got.result != stored.result) {
        error = "the launch of " + r.path + " answered " + std::to_string(got.result) + ", not " +
                std::to_string(stored.result);
        return false;
    }
    return true;
}

using startbench::Start;

/// Watches the profile's lock, which the daemon holds while it loads the
/// profile: the moment it is given back after being seen held is the end of
/// the load (to within the 0.1 ms between looks).
class LoadWatch {
public:
    LoadWatch(const std::string& profile, Clock::time_point start)
        : m_fd(::open(profile.c_str(), O_RDONLY | O_CLOEXEC)), m_start(start)
    {
        if (m_fd >= 0)
            m_thread = std::thread([this] { run(); });
    }
    LoadWatch(const LoadWatch&) = delete;
    LoadWatch& operator=(const LoadWatch&) = delete;
    ~LoadWatch()
    {
        loaded();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    /// Once the load is over: seconds from the start; empty when the lock
    /// was not seen held.
    std::optional<double> loaded()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_loaded;
    }

private:
    void run()
    {
        // Real-time, where the benchmark may (as root): it sleeps between
        // looks, and a CPU-bound process beside it would otherwise hold it
        // off for longer than a small profile's lock is held.
        sched_param realTime{};
        realTime.sched_priority = 1;
        (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realTime);
        bool seenHeld = false;
        while (!m_stop) {
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            if (::fcntl(m_fd, F_OFD_GETLK, &fl) != 0)
                return;
            if (fl.l_type != F_UNLCK) {
                seenHeld = true;
            } else if (seenHeld) {
                m_loaded = std::chrono::duration<double>(Clock::now() - m_start).count();
                return;
            }
            ::usleep(100);
        }
    }

    const int m_fd;
    const Clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    std::optional<double> m_loaded; ///< written by the thread, read after the join
    std::thread m_thread;
};

Start startDaemon(KernelListener& listener, std::string& failure)
{
    Start s;
    const auto t0 = Clock::now();
    const auto since = [&t0] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    LoadWatch watch(kVar + "/profile.data", t0);
    const pid_t daemon = wardtest::spawnDaemon({APPWARDD});
    if (daemon < 0) {
        failure = "appwardd could not be started";
        return s;
    }
    Link link;
    if (!acceptLink(listener.fd(), link, kStallMs, failure)) {
        // the failure says why
    } else {
        s.link = since();
        s.loaded = watch.loaded(); // the link comes after the load
        if (awaitHooking(link, kStallMs, failure)) {
            s.hooking = since();
            if (launch(link, kStored[0], 1, failure)) {
                s.answer = since();
                // The other rule answers too (not timed).
                launch(link, kStored[1], 2, failure);
            }
        }
    }
    link.close();
    ::kill(daemon, SIGTERM);
    if (const int code = wardtest::waitExit(daemon); code != 0 && failure.empty())
        failure = "appwardd exited " + std::to_string(code);
    return s;
}

/// The file in 256 KiB blocks into one reused buffer, best of three.
double chunkedRead(const std::string& path)
{
    std::vector<char> block(size_t(1) << 18);
    double best = 1e9;
    for (int k = 0; k < 3; ++k) {
        const auto t0 = Clock::now();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd >= 0 && ::read(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

/// The median of three starts with a profile of n applications (the start
/// with the median answer; the end of its load is the median of the starts
/// that saw it); false with a message when one fails.
bool measure(KernelListener& listener, unsigned n, Start& median, double& fileMiB, double& read)
{
    const std::string profile = kVar + "/profile.data";
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    if (writer == 0)
        ::_exit(writeProfile(n, profile) ? 0 : 1);
    if (writer < 0 || wardtest::waitExit(writer) != 0) {
        std::printf("%u applications: FAILED: the profile could not be written\n", n);
        return false;
    }
    struct stat st;
    fileMiB = ::stat(profile.c_str(), &st) == 0 ? st.st_size / 1048576.0 : 0;
    read = chunkedRead(profile);
    std::vector<Start> starts;
    std::vector<double> loads;
    for (int k = 0; k < 3; ++k) {
        std::string failure;
        Start s = startDaemon(listener, failure);
        if (!failure.empty()) {
            std::printf("%u applications: FAILED: %s\n", n, failure.c_str());
            return false;
        }
        starts.push_back(s);
        if (s.loaded)
            loads.push_back(*s.loaded);
    }
    std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.answer < b.answer; });
    std::sort(loads.begin(), loads.end());
    median = starts[1];
    median.loaded.reset();
    if (!loads.empty())
        median.loaded = loads[loads.size() / 2];
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    wardtest::endDaemonsOnSignal();
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || argv[i][0] == '-' || n < 3 || n > 10000000) {
            std::fprintf(stderr, "usage: startbench [N ...] (N at least 3)\n");
            return 2;
        }
        sizes.push_back(static_cast<unsigned>(n));
    }
    if (sizes.empty())
        sizes = {10000, 100000};

    std::filesystem::create_directories(kVar);
    if (wardtest::waitExit(wardtest::spawnQuiet({"/usr/bin/python3", DAEMON_FIXTURES_PY, kApps})) != 0) {
        std::fprintf(stderr, "startbench: the fixtures could not be made\n");
        return 1;
    }
    // Start-up, not trace lines, is measured: librulebook's profile lines are
    // on by default.
    std::ofstream(kVar + "/traceValues.xml") << "<TraceValues><pdcFlow>0</pdcFlow></TraceValues>\n";
    KernelListener listener;
    std::string error;
    if (!listener.listen(controlSocketPath(kControlDirectory, kAppProtectionControlName), error)) {
        std::fprintf(stderr, "startbench: %s\n", error.c_str());
        return 1;
    }

    std::printf("startbench: appwardd from its start to its first answered launch, median of 3 starts; load "
                "average %s\n"
                "  The reference start has a profile of 2 applications: what it takes is the daemon's own start-up\n"
                "  (process, threads, kernel link), which every start pays; what a larger profile adds beyond it\n"
                "  is the profile's load. That addition is compared with a read of the file in 256 KiB blocks into\n"
                "  one buffer (cached bytes, best of 3): the load reads the file the same way, so the ratio is what\n"
                "  the load costs beyond reading its bytes. The addition also holds the fingerprint validation of\n"
                "  every stored application that enabling protection makes before the link is connected (here one\n"
                "  failed open each: the synthetic applications do not exist); the end of the load is the moment\n"
                "  the daemon gives back the profile's lock, seen from here, and the load's part has its own ratio.\n",
                benchsupport::loadAverage().c_str());
    Start base;
    double baseMiB = 0, baseRead = 0;
    if (!measure(listener, 2, base, baseMiB, baseRead))
        return 1;
    std::fputs(startbench::stepsLine(2, baseMiB, base).c_str(), stdout);
    bool ok = true;
    for (unsigned n : sizes) {
        Start s;
        double mib = 0, read = 0;
        if (!measure(listener, n, s, mib, read)) {
            ok = false;
            continue;
        }
        std::fputs((startbench::stepsLine(n, mib, s) + startbench::additionLine(s, base, read)).c_str(), stdout);
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
