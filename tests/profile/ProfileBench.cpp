// Benchmark of the profile (a program, not a test). For each size N (default
// 1000 10000 100000) a child process writes a profile of N realistic
// applications with the project's writer; then this process times, best of
// three, a load under the profile lock, a persist after one change, a read of
// the file in 256 KiB blocks into one buffer and a replace of it written in
// 256 KiB blocks (and the old whole-file references), and fresh runs of this
// program time their first load (`bench --cold-load PATH N`) turn about with
// the floor of any reader, a minimal decode of the same file (`bench --floor
// PATH N`), wall time and user and kernel CPU time apart. It prints
// the ratios, the peak memory after the load and three persists over the file
// size, and the median and 99th percentile of stored and unstored decisions.
// It checks the answers: every decision against the generated rule, and a
// persist of the loaded profile against the written file, byte for byte. Exit
// status 1 when an answer disagrees.
//
//   bench [--dir FOLDER] [N ...]
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProfileArchive.h"
#include "Spawn.h"
#include "ProfileDataController.h"
#include "LoadAverage.h"
#include "RulebookTrace.h"
#include "SyntheticProfile.h"

FILE* logFilePtr = nullptr;
int traceInited = 0;

using namespace AppProtection;
using namespace syntheticprofile;
using Clock = std::chrono::steady_clock;

namespace {

int g_failures = 0;

void disagree(const std::string& what)
{
    std::fprintf(stderr, "bench: DISAGREE: %s\n", what.c_str());
    ++g_failures;
}

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// ---------------------------------------------------------------- helpers

long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

/// Resets the peak resident size to the current one.
bool resetPeak()
{
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
}

int openOrExit(const std::string& path, int flags)
{
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    return fd;
}

/// The whole file in one string (for the checks, and the old reference).
std::string plainRead(const std::string& path)
{
    int fd = openOrExit(path, O_RDONLY);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::read(fd, &bytes[done], bytes.size() - done);
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

/// The load's block size.
constexpr size_t kBlock = size_t(1) << 18;
/// Fresh processes of each kind that time a first pass over the file.
constexpr int kColdRounds = 7;

/// The reference read: the file in 256 KiB blocks into one reused buffer,
/// as the load reads it; the bytes read.
size_t chunkedRead(const std::string& path, std::vector<char>& block)
{
    int fd = openOrExit(path, O_RDONLY);
    size_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, block.data(), block.size())) > 0)
        total += static_cast<size_t>(got);
    ::close(fd);
    return total;
}

void syncFolder(const std::string& dir)
{
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dfd);
    ::close(dfd);
}

/// The reference replace: temporary file, write in blocks of `block` bytes
/// (all at once when 0), fsync, rename, fsync of the folder. Like a persist,
/// it replaces a file of the same size, whose freeing is part of the cost
/// (the caller puts one there before the first timing).
void replaceWith(const std::string& dir, const std::string& bytes, size_t block)
{
    std::string tmp = dir + "/reference.XXXXXX";
    int fd = ::mkostemp(&tmp[0], O_CLOEXEC);
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        size_t n = bytes.size() - done;
        if (block != 0)
            n = std::min(n, block);
        ssize_t put = ::write(fd, bytes.data() + done, n);
        if (put <= 0)
            break;
        done += static_cast<size_t>(put);
    }
    if (fd < 0 || done != bytes.size() || ::fsync(fd) != 0 || ::close(fd) != 0
        || ::rename(tmp.c_str(), (dir + "/reference.data").c_str()) != 0) {
        std::perror("reference write");
        std::exit(2);
    }
    syncFolder(dir);
}

/// The floor of any reader of the layout: one thread reads the file in
/// 256 KiB blocks into one buffer, splits it into tokens by the layout and
/// narrows every text into one scratch buffer. Nothing is allocated and
/// nothing is kept; a sum over the texts' bytes keeps the work from being
/// optimised away. No record, string or index is made.
class FloorDecoder {
public:
    explicit FloorDecoder(int fd) : m_fd(fd) {}

    /// False when the file does not follow the layout.
    bool decodeProfile(unsigned long& applications)
    {
        if (!text() || !number() || !preamble(kStores) || !preamble(kAppVector))
            return false;
        uint64_t apps = 0;
        if (!number(&apps))
            return false;
        for (uint64_t i = 0; i < apps; ++i) {
            if (!preamble(kApp) || !text() || !text() || !text() || !number() || !texts() || !texts()
                || !number() || !preamble(kRuleList))
                return false;
            uint64_t rules = 0;
            if (!number(&rules))
                return false;
            for (uint64_t r = 0; r < rules; ++r) {
                if (!preamble(kRule) || !number() || !number() || !text())
                    return false;
                for (int k = 0; k < 6; ++k)
                    if (!number())
                        return false;
                if (!text())
                    return false;
            }
            if (!number() || !number())
                return false;
        }
        if (!preamble(kDepStore) || !preamble(kDepVector))
            return false;
        uint64_t deps = 0;
        if (!number(&deps))
            return false;
        for (uint64_t i = 0; i < deps; ++i)
            if (!preamble(kDep) || !text() || !text() || !number() || !texts())
                return false;
        applications = static_cast<unsigned long>(apps);
        return true;
    }
    uint64_t sum() const { return m_sum; }

private:
    enum Class { kStores, kAppVector, kApp, kTexts, kRuleList, kRule, kDepStore, kDepVector, kDep, kClasses };

    /// At least one whole character at m_cur, unless the file ended.
    bool more()
    {
        if (m_end - m_cur >= 4)
            return true;
        const size_t left = static_cast<size_t>(m_end - m_cur);
        std::memmove(m_block, m_cur, left);
        ssize_t got;
        do
            got = ::read(m_fd, m_block + left, sizeof m_block - left);
        while (got < 0 && errno == EINTR);
        m_cur = m_block;
        m_end = m_block + left + (got > 0 ? got : 0);
        return m_end - m_cur >= 4;
    }
    static uint32_t decode(const unsigned char* p)
    {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    bool number(uint64_t* out = nullptr)
    {
        uint32_t ch = 0;
        while (more() && ((ch = decode(m_cur)) == ' ' || ch == '\n'))
            m_cur += 4;
        if (!more())
            return false;
        if (ch == '-')
            m_cur += 4;
        uint64_t value = 0;
        int digits = 0;
        while (more() && (ch = decode(m_cur)) >= '0' && ch <= '9') {
            value = value * 10 + (ch - '0');
            m_cur += 4;
            ++digits;
        }
        if (out)
            *out = value;
        return digits > 0;
    }
    bool text()
    {
        uint64_t length = 0;
        if (!number(&length) || !more())
            return false;
        m_cur += 4; // the blank after the length
        while (length > 0) {
            if (!more())
                return false;
            size_t n = std::min<uint64_t>({length, static_cast<uint64_t>(m_end - m_cur) / 4, sizeof m_scratch});
            // The reader's own narrowing: the floor is not slower at it.
            if (!narrowCharacters(reinterpret_cast<const char*>(m_cur), reinterpret_cast<char*>(m_scratch), n))
                return false;
            m_sum += m_scratch[0] + m_scratch[n - 1];
            m_cur += 4 * n;
            length -= n;
        }
        return true;
    }
    bool texts()
    {
        uint64_t count = 0;
        if (!preamble(kTexts) || !number(&count))
            return false;
        for (uint64_t i = 0; i < count; ++i)
            if (!text())
                return false;
        return true;
    }
    bool preamble(Class c)
    {
        if (m_seen[c])
            return true;
        m_seen[c] = true;
        return number() && number();
    }

    const int m_fd;
    unsigned char m_block[kBlock];
    unsigned char* m_cur = m_block;
    unsigned char* m_end = m_block;
    unsigned char m_scratch[4096];
    bool m_seen[kClasses] = {};
    uint64_t m_sum = 0;
};

/// A fresh process's first pass over the profile (see coldMain): a load, or
/// the floor's decode. Its seconds, CPU seconds in user and kernel mode, and
/// minor page faults.
struct ColdRun {
    double seconds = 0, user = 0, kernel = 0;
    long faults = 0;
    double cpu() const { return user + kernel; }
};

ColdRun coldRun(const char* mode, const std::string& path, unsigned n)
{
    const std::string count = std::to_string(n);
    std::string answer;
    const bool ran = wardtest::runReading("/proc/self/exe", {"bench", mode, path, count}, answer);
    ColdRun c;
    if (!ran || std::sscanf(answer.c_str(), "%lf %lf %lf %ld", &c.seconds, &c.user, &c.kernel, &c.faults) != 4) {
        disagree(std::string("the fresh process's ") + mode + " of " + count + " applications failed: " + answer);
        c = ColdRun();
    }
    return c;
}

/// The median of each figure on its own.
ColdRun medianOf(std::vector<ColdRun> runs)
{
    auto median = [&](auto field) {
        std::vector<double> v;
        for (const ColdRun& r : runs)
            v.push_back(static_cast<double>(field(r)));
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    ColdRun m;
    m.seconds = median([](const ColdRun& r) { return r.seconds; });
    m.user = median([](const ColdRun& r) { return r.user; });
    m.kernel = median([](const ColdRun& r) { return r.kernel; });
    m.faults = static_cast<long>(median([](const ColdRun& r) { return r.faults; }));
    return m;
}

double cpuMedian(const std::vector<ColdRun>& runs)
{
    std::vector<double> v;
    for (const ColdRun& r : runs)
        v.push_back(r.cpu());
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Spread {
    double median = 0, p99 = 0;
};

Spread spreadOf(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    Spread s;
    if (!us.empty()) {
        s.median = us[us.size() / 2];
        s.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    return s;
}

ProfileDataController::SearchReturnValue launchAnswer(const Plan& p)
{
    if (!p.enabled)
        return ProfileDataController::DISABLED_RULE;
    if (p.modified)
        return ProfileDataController::APP_MODIFIED;
    return p.exec ? ProfileDataController::APP_ALLOWED : ProfileDataController::APP_DENIED;
}

ProfileDataController::SearchReturnValue networkAnswer(const Plan& p)
{
    if (!p.enabled)
        return ProfileDataController::DISABLED_RULE;
    if (p.modified)
        return ProfileDataController::APP_MODIFIED;
    switch (p.nw) {
    case BasicAppRecord::NW_ACTION_ALLOW_ALL:
        return ProfileDataController::APP_ALLOWED;
    case BasicAppRecord::NW_ACTION_BLOCK_ALL:
        return ProfileDataController::APP_DENIED;
    case BasicAppRecord::NW_ACTION_CUSTOM:
        break;
    }
    // No rule matches without the allowing one; the profile falls back to 2.
    return p.customAllows ? ProfileDataController::APP_ALLOWED : ProfileDataController::APP_DENIED;
}

/// Times `samples` launch and network decisions of stored paths in a random
/// order, checking each answer.
void storedDecisions(ProfileDataController& p, unsigned n, unsigned samples, Spread& launch, Spread& network)
{
    Rng rng(n);
    std::vector<unsigned> order(samples);
    for (unsigned& i : order)
        i = rng.below(n);
    std::vector<std::string> paths;
    paths.reserve(samples);
    for (unsigned i : order)
        paths.push_back(pathOf(i));
    sockaddr_in peer = benchPeer();
    std::vector<double> lt, nt;
    lt.reserve(samples);
    nt.reserve(samples);
    for (unsigned k = 0; k < samples; ++k) {
        BasicAppRecord out;
        Clock::time_point t0 = Clock::now();
        ProfileDataController::SearchReturnValue got = p.allowApplicationLaunch(paths[k], out);
        lt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        Plan plan = planOf(order[k]);
        if (got != launchAnswer(plan) || out.getAppPath() != paths[k])
            disagree("launch of " + paths[k] + " answered " + std::to_string(got));
    }
    for (unsigned k = 0; k < samples; ++k) {
        BasicAppRecord out;
        Clock::time_point t0 = Clock::now();
        ProfileDataController::SearchReturnValue got =
            p.allowNetworkAccess(paths[k], peer, OUTGOING_CONNECTION, NW_TCP, out);
        nt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (got != networkAnswer(planOf(order[k])))
            disagree("connection of " + paths[k] + " answered " + std::to_string(got));
    }
    launch = spreadOf(lt);
    network = spreadOf(nt);
}

Spread unstoredDecisions(ProfileDataController& p, const std::string& program, unsigned samples)
{
    std::vector<double> t;
    for (unsigned k = 0; k < samples; ++k) {
        BasicAppRecord out;
        Clock::time_point t0 = Clock::now();
        ProfileDataController::SearchReturnValue got = p.allowApplicationLaunch(program, out);
        t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (got != ProfileDataController::UNKNOWN_APP)
            disagree("unstored program answered " + std::to_string(got));
    }
    return spreadOf(t);
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

void runSize(unsigned n, const std::string& dir)
{
    const std::string path = dir + "/profile.data";
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        // In a child, so that the measuring process starts with a clean heap.
        bool written = writeProfileOf(n, path);
        std::fflush(nullptr);
        ::_exit(written ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    struct stat st;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ::stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "bench: writing the profile of %u applications failed\n", n);
        std::exit(2);
    }
    const double fileBytes = static_cast<double>(st.st_size);

    double load = 1e9, persist = 1e9, read = 1e9, write = 1e9, wholeRead = 1e9, wholeWrite = 1e9;
    long peak = -1;
    std::vector<char> block(kBlock);
    replaceWith(dir, plainRead(path), kBlock);
    const bool peakReset = resetPeak();
    for (int round = 0; round < 3; ++round) {
        {
            BenchProfile p;
            Clock::time_point t0 = Clock::now();
            p.lockProfile(path);
            p.loadProfile(path);
            p.unlockProfile(path);
            load = std::min(load, seconds(t0));
            if (p.apps().getAllProfileRules().size() != n)
                disagree("loaded " + std::to_string(p.apps().getAllProfileRules().size()) + " applications");
            for (int k = 0; k < 3; ++k) {
                p.change(static_cast<unsigned>(round * 3 + k) % n);
                t0 = Clock::now();
                p.lockProfile(path);
                p.persistProfile(path);
                p.unlockProfile(path);
                persist = std::min(persist, seconds(t0));
            }
            if (round == 0)
                peak = peakKiB();
        }
        Clock::time_point t0 = Clock::now();
        size_t got = chunkedRead(path, block);
        read = std::min(read, seconds(t0));
        if (::stat(path.c_str(), &st) != 0 || got != static_cast<size_t>(st.st_size))
            disagree("the chunked read got " + std::to_string(got) + " bytes");
        t0 = Clock::now();
        const std::string bytes = plainRead(path);
        wholeRead = std::min(wholeRead, seconds(t0));
        t0 = Clock::now();
        replaceWith(dir, bytes, kBlock);
        write = std::min(write, seconds(t0));
        t0 = Clock::now();
        replaceWith(dir, bytes, 0);
        wholeWrite = std::min(wholeWrite, seconds(t0));
    }
    // The first load of a fresh process, as the daemon pays it at start,
    // and the floor's decode of the same file in a fresh process, turn about
    // (whatever else the machine does falls on both alike); medians.
    std::vector<ColdRun> colds, floors;
    for (int k = 0; k < kColdRounds; ++k) {
        colds.push_back(coldRun("--cold-load", path, n));
        floors.push_back(coldRun("--floor", path, n));
    }
    const ColdRun cold = medianOf(colds), floor = medianOf(floors);
    const double coldCpu = cpuMedian(colds), floorCpu = cpuMedian(floors);
    std::sort(colds.begin(), colds.end(), [](const ColdRun& x, const ColdRun& y) { return x.seconds < y.seconds; });

    // The loaded profile writes back the very bytes it was read from.
    const std::string original = plainRead(path);
    Spread launchDefault, networkDefault, launchQuiet, networkQuiet, unstored;
    {
        BenchProfile p;
        p.loadProfile(path);
        p.touch();
        p.persistProfile(dir + "/again.data");
        if (plainRead(dir + "/again.data") != original)
            disagree("the loaded profile does not write back the same bytes");

        const unsigned samples = std::max(2000u, std::min(200000u, 2 * n));
        const int defaultLevel = wardtrace::level(pdcFlowvalue);
        storedDecisions(p, n, samples, launchDefault, networkDefault);
        wardtrace::setLevel(pdcFlowvalue, 0);
        storedDecisions(p, n, samples, launchQuiet, networkQuiet);
        wardtrace::setLevel(pdcFlowvalue, defaultLevel);

        // An 8 KiB program the profile does not hold.
        std::string program = dir + "/unstored";
        std::string content(8192, '\0');
        Rng rng(n + 99);
        for (char& c : content)
            c = static_cast<char>(rng.next());
        std::ofstream(program, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        unstored = unstoredDecisions(p, program, 2000);
        ::unlink(program.c_str());
    }
    ::unlink((dir + "/again.data").c_str());
    ::unlink((dir + "/reference.data").c_str());
    ::unlink(path.c_str());

    std::printf("applications %u, file %.1f MiB (%.2f KiB per application)\n", n, mib(fileBytes),
                fileBytes / 1024.0 / n);
    std::printf("  cold first load     %9.1f ms  decode floor   %8.1f ms  cold/floor      %6.2f  (medians of %d fresh "
                "processes each, alternated; loads %.1f to %.1f ms; %ld page faults)\n",
                cold.seconds * 1e3, floor.seconds * 1e3, cold.seconds / floor.seconds, kColdRounds,
                colds.front().seconds * 1e3, colds.back().seconds * 1e3, cold.faults);
    std::printf("    CPU               %9.1f ms                 %8.1f ms  cold/floor      %6.2f  (user %.1f / %.1f ms, "
                "kernel %.1f / %.1f ms)\n",
                coldCpu * 1e3, floorCpu * 1e3, coldCpu / floorCpu, cold.user * 1e3, floor.user * 1e3,
                cold.kernel * 1e3, floor.kernel * 1e3);
    std::printf("    chunked read of the file %.1f ms: cold/read %.2f, floor/read %.2f\n", read * 1e3,
                cold.seconds / read, floor.seconds / read);
    std::printf("  warm load           %9.1f ms  chunked read   %8.1f ms  load/read       %6.2f  (%.2f us per application)\n",
                load * 1e3, read * 1e3, load / read, load * 1e6 / n);
    std::printf("  persist after 1 change %6.1f ms  chunked replace %7.1f ms  persist/replace %6.2f\n",
                persist * 1e3, write * 1e3, persist / write);
    std::printf("  old references (unfair): whole-file read into a fresh buffer %.1f ms (load/it %.2f), one write() of "
                "the file + fsync + rename %.1f ms (persist/it %.2f)\n",
                wholeRead * 1e3, load / wholeRead, wholeWrite * 1e3, persist / wholeWrite);
    if (peakReset && peak > 0)
        std::printf("  peak memory after load and 3 persists %.1f MiB = %.2f x the file (limit 1.5 x + 16 MiB = %.1f MiB)\n",
                    peak / 1024.0, peak * 1024.0 / fileBytes, mib(1.5 * fileBytes) + 16);
    else
        std::printf("  peak memory: not measured (cannot reset /proc/self/clear_refs)\n");
    std::printf("  stored launch       median %6.2f us  p99 %6.2f us   (trace level 0: %6.2f / %6.2f us)\n",
                launchDefault.median, launchDefault.p99, launchQuiet.median, launchQuiet.p99);
    std::printf("  stored connection   median %6.2f us  p99 %6.2f us   (trace level 0: %6.2f / %6.2f us)\n",
                networkDefault.median, networkDefault.p99, networkQuiet.median, networkQuiet.p99);
    std::printf("  unstored launch     median %6.2f us  p99 %6.2f us   (8 KiB program)\n", unstored.median,
                unstored.p99);
    std::fflush(stdout);
}

double cpuSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

/// `bench --cold-load PATH N`: one load of PATH under the profile lock in
/// this fresh process; `bench --floor PATH N`: the floor's decode of it.
/// Prints the seconds, the user and kernel CPU seconds of the process
/// (every thread) and its minor page faults over that work alone. Exit 1
/// when it did not find N applications.
int coldMain(bool floor, const std::string& path, unsigned long n)
{
    // Freed only after the time and faults are taken.
    auto p = floor ? nullptr : std::make_unique<BenchProfile>();
    // The decoder's buffers are not faulted in before the clock starts, as
    // the load's are not.
    std::unique_ptr<FloorDecoder> decoder;
    int fd = -1;
    if (floor) {
        fd = openOrExit(path, O_RDONLY);
        decoder = std::make_unique<FloorDecoder>(fd);
    }
    unsigned long found = 0;
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    Clock::time_point t0 = Clock::now();
    if (floor) {
        if (!decoder->decodeProfile(found))
            found = ~0ul;
    } else {
        p->lockProfile(path);
        p->loadProfile(path);
        p->unlockProfile(path);
    }
    double took = seconds(t0);
    ::getrusage(RUSAGE_SELF, &after);
    if (floor)
        ::close(fd);
    else
        p->apps().readAllApps([&](const DetailedAppRecord&) { ++found; });
    std::printf("%.6f %.6f %.6f %ld\n", took, cpuSeconds(after.ru_utime) - cpuSeconds(before.ru_utime),
                cpuSeconds(after.ru_stime) - cpuSeconds(before.ru_stime), after.ru_minflt - before.ru_minflt);
    return found == n ? 0 : 1;
}

void printWhatIsCompared()
{
    std::printf(
        "What is compared, and why it is fair:\n"
        "  load against a chunked read: the load reads the file in 256 KiB blocks; the reference reads the same\n"
        "    cached bytes in 256 KiB blocks into one reused buffer, so both pay the same reads and neither pays page\n"
        "    faults for a buffer; what the load costs beyond it is parsing and building the records.\n"
        "  cold first load against the decode floor: the daemon loads once, at start, in a fresh process whose\n"
        "    heap is still to be faulted in; it is timed in fresh runs of this program, each followed by a fresh\n"
        "    run of the floor: one thread that reads the same file in 256 KiB blocks, splits it into tokens by the\n"
        "    layout and narrows every text into one scratch buffer, allocating and keeping nothing. No reader of\n"
        "    the layout can do less; what the load costs beyond it is making the records and their indexes. Wall\n"
        "    time and user and kernel CPU time are medians of the runs; the chunked read is printed beside them\n"
        "    (a copy, not a decode). The warm load is the best of 3 reloads\n"
        "    in this process: its code and heap are warm, but the records' memory (regions of a load's own, given\n"
        "    back when the profile before is freed) is mapped and faulted in again, as at the first load.\n"
        "  persist against a chunked replace: the persist writes 256 KiB blocks to a temporary file, fsyncs it and\n"
        "    renames it over a file of the same size; the reference writes the same bytes from memory in 256 KiB\n"
        "    blocks, fsyncs, renames over a file of the same size and fsyncs the folder, as the persist does.\n"
        "  The old references (a whole-file read into a fresh buffer, one write() of the whole file) are printed\n"
        "    for comparison only: the first mostly measures page faults of its buffer, the second one large write.\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (argc == 4 && (std::string(argv[1]) == "--cold-load" || std::string(argv[1]) == "--floor"))
        return coldMain(std::string(argv[1]) == "--floor", argv[2], std::strtoul(argv[3], nullptr, 10));
    std::string dir;
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            char* end = nullptr;
            unsigned long n = std::strtoul(arg.c_str(), &end, 10);
            if (end == arg.c_str() || *end != '\0' || n == 0 || n > 10000000) {
                std::fprintf(stderr, "usage: bench [--dir FOLDER] [N ...]\n");
                return 2;
            }
            sizes.push_back(static_cast<unsigned>(n));
        }
    }
    if (sizes.empty())
        sizes = {1000, 10000, 100000};
    bool ownDir = dir.empty();
    if (ownDir) {
        char tmpl[] = "/var/tmp/ward-profile-bench.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            std::perror("mkdtemp");
            return 2;
        }
        dir = tmpl;
    }
    printWhatIsCompared();
    std::printf("trace level pdcFlowvalue %d, no trace file open; best of 3 unless said; load average %s\n",
                wardtrace::level(pdcFlowvalue), benchsupport::loadAverage().c_str());
    for (unsigned n : sizes)
        runSize(n, dir);
    if (ownDir)
        ::rmdir(dir.c_str());
    if (g_failures > 0) {
        std::fprintf(stderr, "bench: %d answers disagree\n", g_failures);
        return 1;
    }
    return 0;
}
