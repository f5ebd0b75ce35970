// kextbench [COUNT]: plays the kernel side of the application-protection
// link and times request/answer round trips, with the same number of
// requests outstanding and the same kernel side in each part:
//   (a) the daemon's messages answered by a raw loop in a process of its
//       own: one 1,072-byte request per datagram, one option 4 of 8 + 1,076
//       bytes and its 8-byte reply per answer, with plain blocking socket
//       calls: the floor the daemon is measured against. The same loop on
//       a thread of this process (no switch of address space between the
//       two sides, which no daemon has) is printed beside it;
//   (p) appwardd's pipeline deciding nothing, in a process of its own: a
//       request thread, 6 workers and a response thread handing each
//       request over as appwardd's do, on the CPU appwardd's default puts
//       its link on: the floor of that design;
//   (b) launches through appwardd with its default 6 workers, every other
//       one of a Mach-O program stored in the profile and the others of
//       copies of an ELF program the profile does not know (looked up by
//       their fingerprint);
//   (c) the same with launches of the stored programs only.
// With --hub appwardd runs with the broker's hub stand-in (hvod), where its
// reports go; without it they find no hub. With --link-cpus N[,M...] parts
// (b) and (c) run once per value of the preference "KextLinkCPUs" (the CPUs
// the link's threads and the workers share; 0: anywhere), alternated;
// without it appwardd runs with its default. With --rounds R every part runs
// R times, the parts in turn in each round, and the figures printed are the
// rounds' medians (the ratios the medians of each round's ratios).
// Every cookie must come back exactly once with the right answer and the
// rest of its record unchanged; exit 1 otherwise. It prints the rates, each
// daemon part's ratio to (a) and (p) and its median and 99th percentile, the
// CPU time and context switches per answer of each side (/proc for the
// daemon processes, getrusage for this process's threads) and, for the
// request thread, workers and response thread of (p), (b) and (c) apart,
// their CPU time, run-queue wait and context switches per decision
// (/proc/PID/task/*/schedstat), appwardd's cost while it hooks with nothing
// to do, and the load average. Run it in the test namespace:
// tests/ns-run.sh kextbench [COUNT] [--rounds R] [--hub]. (kextbench --serve
// raw|pipeline is the child of parts (a) and (p).) Every daemon of a part,
// appwardd, its hub and the children of (a) and (p), is started as a service
// manager starts one, in a session of its own.
#include <algorithm>
#include <array>
#include <atomic>
#include <dirent.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "HubSocket.h"
#include "Spawn.h"
#include "KernelSide.h"
#include "LoadAverage.h"

extern char** environ;

namespace {

using namespace kctl;
using Clock = std::chrono::steady_clock;

/// Requests in flight in each part.
constexpr size_t kOutstanding = 16;
/// A part that gets no answer (or no connection, or no start) for this long
/// has failed: each is a wait for something that comes, which a sound run,
/// however busy the machine, never waits out.
constexpr int kStallMs = 30000;

/// One request and the answer it must get.
struct Request {
    uint8_t bytes[record::kSize];
    int16_t result;
    int32_t networkAction;
};

/// CPU time and context switches (voluntary and forced) of a thread or a
/// process over a stretch of time.
struct Cost {
    double cpu = 0; // seconds, user + system
    double switches = 0;
    Cost operator-(const Cost& o) const { return {cpu - o.cpu, switches - o.switches}; }
};

/// The calling thread's (RUSAGE_THREAD) or this process's (RUSAGE_SELF).
Cost costOf(int who)
{
    struct rusage u;
    ::getrusage(who, &u);
    return {static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
            static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

/// A thread's context switches, voluntary and forced, from its /proc
/// folder's status.
double switchesOf(const std::string& taskDir)
{
    std::ifstream status(taskDir + "/status");
    std::string line;
    double switches = 0;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            switches += std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    }
    return switches;
}

/// Another process's, from /proc: its CPU from /proc/PID/stat (every
/// thread's, ended ones included, in clock ticks), its context switches
/// summed over /proc/PID/task/*/status (the threads alive now).
Cost costOfProcess(pid_t pid)
{
    Cost c;
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command's closing parenthesis; utime and stime
    // are the 12th and 13th of them.
    const size_t close = line.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(line.substr(close + 1));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i == 12)
                utime = std::strtod(field.c_str(), nullptr);
            if (i == 13)
                stime = std::strtod(field.c_str(), nullptr);
        }
        c.cpu = (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    if (DIR* tasks = ::opendir((dir + "/task").c_str())) {
        while (const dirent* e = ::readdir(tasks)) {
            if (e->d_name[0] == '.')
                continue;
            c.switches += switchesOf(dir + "/task/" + e->d_name);
        }
        ::closedir(tasks);
    }
    return c;
}

/// What one role of appwardd's link threads spent over a stretch of time,
/// from each thread's /proc/PID/task/TID/schedstat (time on a CPU and time
/// waiting on a run queue, in nanoseconds) and status (context switches).
struct RoleCost {
    double cpu = 0;  // seconds
    double wait = 0; // seconds runnable but not running
    double switches = 0;
    bool measured = false; // its threads' schedstat was read
};
/// The link's roles by thread name: the request thread, the workers, the
/// response thread.
constexpr const char* kRoles[] = {"kext-request", "decision-worker", "kext-response"};
constexpr size_t kRoleCount = sizeof kRoles / sizeof kRoles[0];
using RoleCosts = std::array<RoleCost, kRoleCount>;

/// One thread's totals so far, with its name.
struct ThreadCost {
    std::string name;
    RoleCost cost;
};
/// By thread id.
using ThreadCosts = std::map<std::string, ThreadCost>;

ThreadCosts threadCostsOf(pid_t pid)
{
    ThreadCosts threads;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = ::opendir(dir.c_str());
    if (tasks == nullptr)
        return threads;
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = dir + "/" + e->d_name;
        ThreadCost& t = threads[e->d_name];
        std::getline(std::ifstream(task + "/comm"), t.name);
        double run = 0, wait = 0;
        if (std::ifstream(task + "/schedstat") >> run >> wait)
            t.cost = {run / 1e9, wait / 1e9, 0, true};
        t.cost.switches = switchesOf(task);
    }
    ::closedir(tasks);
    return threads;
}

/// What each role's threads spent between two readings. A thread is told
/// by its id and its role by its name at the end: a thread that took its
/// name after the first reading still has its earlier time taken off, one
/// that started since counts whole.
RoleCosts rolesBetween(const ThreadCosts& start, const ThreadCosts& end)
{
    RoleCosts roles{};
    std::array<bool, kRoleCount> seen{};
    for (const auto& [tid, t] : end) {
        size_t role = 0;
        while (role < kRoleCount && t.name != kRoles[role])
            ++role;
        if (role == kRoleCount)
            continue;
        RoleCost spent = t.cost;
        if (const auto before = start.find(tid); before != start.end()) {
            spent.cpu -= before->second.cost.cpu;
            spent.wait -= before->second.cost.wait;
            spent.switches -= before->second.cost.switches;
            spent.measured &= before->second.cost.measured;
        }
        RoleCost& sum = roles[role];
        sum.cpu += spent.cpu;
        sum.wait += spent.wait;
        sum.switches += spent.switches;
        // Measured when every thread of the role was.
        sum.measured = (seen[role] ? sum.measured : true) && spent.measured;
        seen[role] = true;
    }
    return roles;
}

struct Run {
    size_t answered = 0;
    size_t wrong = 0;      // wrong answer, wrong length, unknown or repeated cookie
    double seconds = 0;
    std::vector<double> latencies; // per request, seconds from send to answer
    std::string failure;
    Cost kernel;  // the kernel side's thread while it drove the part
    Cost daemon;  // the daemon's side: the raw loop's thread, or appwardd
    Cost idle;    // appwardd hooking with nothing to do, over kIdleSeconds
    RoleCosts roles{}; // appwardd's link threads while it drove the part
};

/// How long appwardd is watched hooking with no requests.
constexpr double kIdleSeconds = 2.0;

/// The kernel side of one part: keeps `window` requests outstanding on
/// `link`, one per datagram, checks and acknowledges every answer, and
/// acknowledges any other option. Cookie i + 1 is request i.
Run driveKernel(const Link& link, const std::vector<Request>& requests, size_t window)
{
    Run run;
    run.latencies.assign(requests.size(), -1);
    std::vector<Clock::time_point> sentAt(requests.size());
    OptionReader reader;
    // Answers are awaited in the read itself: one call per answer.
    const timeval stall{kStallMs / 1000, 0};
    const int flags = ::fcntl(link.control, F_GETFL);
    if (flags < 0 || ::fcntl(link.control, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::setsockopt(link.control, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall) != 0) {
        run.failure = std::string("the control connection cannot wait: ") + std::strerror(errno);
        return run;
    }
    size_t sent = 0;
    const Cost kernel0 = costOf(RUSAGE_THREAD);
    const auto t0 = Clock::now();
    while (run.answered < requests.size()) {
        while (sent < requests.size() && sent - run.answered < window) {
            sentAt[sent] = Clock::now();
            if (const int e = sendMessage(link.data, requests[sent].bytes, record::kSize, monotonicMs() + kStallMs)) {
                run.failure = std::string("request not sent: ") + std::strerror(e);
                return run;
            }
            ++sent;
        }
        // One answer per turn, so that the window is refilled as soon as
        // it has room.
        const ReadStatus s = reader.read(link.control, true);
        if (s == ReadStatus::Again) {
            run.failure = "no answer for " + std::to_string(kStallMs / 1000) + " s";
            return run;
        }
        if (s == ReadStatus::HangUp) {
            run.failure = "the daemon hung up";
            return run;
        }
        if (s == ReadStatus::Malformed || reader.option() != KEXT_OPT_RESPONSE) {
            replyOption(link.control, 0, 0);
            continue;
        }
        const auto now = Clock::now();
        int32_t word, cookie;
        std::memcpy(&word, reader.payload(), 4);
        const uint8_t* rec = reader.payload() + answer::kRecord;
        std::memcpy(&cookie, rec + record::kCookie, 4);
        const size_t i = static_cast<size_t>(cookie) - 1;
        if (reader.length() != answer::kSize || word != answer::kWord || cookie < 1 || i >= sent ||
            run.latencies[i] >= 0) {
            ++run.wrong;
        } else {
            uint8_t want[record::kSize];
            std::memcpy(want, requests[i].bytes, record::kSize);
            std::memcpy(want + record::kResult, &requests[i].result, 2);
            std::memcpy(want + record::kNetworkAction, &requests[i].networkAction, 4);
            if (std::memcmp(want, rec, record::kSize) != 0)
                ++run.wrong;
            run.latencies[i] = std::chrono::duration<double>(now - sentAt[i]).count();
            ++run.answered;
        }
        replyOption(link.control, 0, 0);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.kernel = costOf(RUSAGE_THREAD) - kernel0;
    return run;
}

/// The answer of the raw parts: a result and network action from the
/// cookie, written into the record.
void rawAnswer(uint8_t* rec)
{
    int32_t cookie;
    std::memcpy(&cookie, rec + record::kCookie, 4);
    const int16_t result = static_cast<int16_t>(1 + (cookie & 1));
    const int32_t networkAction = 1 + cookie % 4;
    std::memcpy(rec + record::kResult, &result, 2);
    std::memcpy(rec + record::kNetworkAction, &networkAction, 4);
}

/// An option 4 message around one record.
struct AnswerMessage {
    uint8_t bytes[kOptionHeaderSize + answer::kSize];
    AnswerMessage()
    {
        const int32_t option = KEXT_OPT_RESPONSE;
        const uint32_t length = answer::kSize;
        std::memcpy(bytes, &option, 4);
        std::memcpy(bytes + 4, &length, 4);
        std::memcpy(bytes + kOptionHeaderSize, &answer::kWord, 4);
    }
    uint8_t* record() { return bytes + kOptionHeaderSize + answer::kRecord; }
    /// Sends it and waits for its reply; false when the link is gone.
    bool send(int control)
    {
        uint8_t reply[kOptionReplySize];
        return ::send(control, bytes, sizeof bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof bytes) &&
               ::recv(control, reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply);
    }
};

/// The raw loop: takes up to ten records per receive, as the daemon's
/// request thread does, and answers each with its own option 4 and waits
/// for its reply, as its response thread does; plain blocking calls on the
/// two connections. Ends when the kernel side hangs up; its CPU time and
/// context switches from its first receive on go to `cost`.
void rawDaemon(Cost& cost)
{
    const std::string path = controlSocketPath(kControlDirectory, kAppProtectionControlName);
    const int data = connectChannel(path, kDataChannel, kStallMs);
    const int control = data < 0 ? -1 : connectChannel(path, kControlChannel, kStallMs);
    std::vector<uint8_t> buf(10 * record::kSize);
    AnswerMessage message;
    ssize_t n;
    const Cost start = costOf(RUSAGE_THREAD);
    while (control >= 0 && (n = ::recv(data, buf.data(), buf.size(), 0)) > 0) {
        for (size_t off = 0; off + record::kSize <= static_cast<size_t>(n); off += record::kSize) {
            std::memcpy(message.record(), buf.data() + off, record::kSize);
            rawAnswer(message.record());
            if (!message.send(control))
                n = 0;
        }
    }
    cost = costOf(RUSAGE_THREAD) - start;
    if (data >= 0)
        ::close(data);
    if (control >= 0)
        ::close(control);
}

/// Names the calling thread and puts it on the CPU appwardd's default puts
/// its link on: the highest-numbered one this process may run on, none when
/// it may run on one CPU only.
void enterLinkCpu(const char* name)
{
    ::pthread_setname_np(::pthread_self(), name);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) <= 1)
        return;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
            return;
        }
    }
}

/// Part (p)'s daemon: appwardd's pipeline with nothing decided. The request
/// thread waits for the data connection at most 1 ms at a time, takes up to
/// ten records a receive and queues them, waking a sleeping worker per
/// record; each of 6 workers takes one request, writes the raw loop's answer
/// into it and queues it for the response thread, waking it when it sleeps;
/// the response thread takes every queued answer and sends each as an
/// option 4, waiting for its reply. Their names are appwardd's. Ends when
/// the kernel side hangs up; exit status 0.
int pipelineDaemon()
{
    const std::string path = controlSocketPath(kControlDirectory, kAppProtectionControlName);
    const int data = connectChannel(path, kDataChannel, kStallMs);
    const int control = data < 0 ? -1 : connectChannel(path, kControlChannel, kStallMs);
    if (control < 0)
        return 1;
    using Record = std::array<uint8_t, record::kSize>;
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Record> records;
        size_t sleepers = 0;
    } requests, answers;
    std::atomic<bool> done{false};
    const auto finish = [&] {
        done = true;
        for (Queue* q : {&requests, &answers}) {
            std::lock_guard<std::mutex> lock(q->mutex);
            q->ready.notify_all();
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        enterLinkCpu("kext-request");
        std::vector<Record> buf(10);
        while (!done) {
            pollfd p{data, POLLIN | POLLRDHUP, 0};
            const timespec pass{0, 1000000};
            if (::ppoll(&p, 1, &pass, nullptr) <= 0)
                continue;
            const ssize_t n = ::recv(data, buf.data(), buf.size() * sizeof(Record), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                finish();
                break;
            }
            const size_t count = n < 0 ? 0 : static_cast<size_t>(n) / sizeof(Record);
            size_t wake = 0;
            {
                std::lock_guard<std::mutex> lock(requests.mutex);
                requests.records.insert(requests.records.end(), buf.begin(), buf.begin() + count);
                wake = std::min(count, requests.sleepers);
            }
            for (size_t i = 0; i < wake; ++i)
                requests.ready.notify_one();
        }
    });
    for (int w = 0; w < 6; ++w) {
        threads.emplace_back([&] {
            enterLinkCpu("decision-worker");
            for (;;) {
                Record r;
                {
                    std::unique_lock<std::mutex> lock(requests.mutex);
                    while (requests.records.empty() && !done) {
                        ++requests.sleepers;
                        requests.ready.wait_until(lock, Clock::now() + std::chrono::seconds(1));
                        --requests.sleepers;
                    }
                    if (requests.records.empty())
                        return;
                    r = requests.records.front();
                    requests.records.pop_front();
                }
                rawAnswer(r.data());
                bool wake = false;
                {
                    std::lock_guard<std::mutex> lock(answers.mutex);
                    answers.records.push_back(r);
                    wake = answers.sleepers > 0;
                }
                if (wake)
                    answers.ready.notify_one();
            }
        });
    }
    threads.emplace_back([&] {
        enterLinkCpu("kext-response");
        AnswerMessage message;
        while (!done) {
            std::deque<Record> batch;
            {
                std::unique_lock<std::mutex> lock(answers.mutex);
                ++answers.sleepers;
                answers.ready.wait_until(lock, Clock::now() + std::chrono::seconds(1),
                                         [&] { return !answers.records.empty() || done; });
                --answers.sleepers;
                batch.swap(answers.records);
            }
            for (const Record& r : batch) {
                std::memcpy(message.record(), r.data(), r.size());
                if (!message.send(control)) {
                    finish();
                    break;
                }
            }
        }
    });
    for (std::thread& t : threads)
        t.join();
    ::close(data);
    ::close(control);
    return 0;
}

/// Launch request i (cookie i + 1) of `path`.
RequestRecord launchRecord(size_t i, const std::string& path)
{
    RequestRecord r;
    r.pid = 1000 + static_cast<int32_t>(i % 30000);
    r.requestType = 100;
    r.cookie = static_cast<int32_t>(i + 1);
    r.path = path;
    r.networkAction = 7;
    return r;
}

std::vector<Request> rawRequests(size_t count)
{
    std::vector<Request> out(count);
    for (size_t i = 0; i < count; ++i) {
        const RequestRecord r = launchRecord(i, "/Applications/Bench.app/Contents/MacOS/bench" + std::to_string(i % 97));
        r.encode(out[i].bytes);
        out[i].result = static_cast<int16_t>(1 + (r.cookie & 1));
        out[i].networkAction = 1 + r.cookie % 4;
    }
    return out;
}

/// Runs `daemon`, which opens the link and serves it, on a thread of its own
/// and drives the link from this one.
template <class Daemon> Run runPart(KernelListener& listener, const std::vector<Request>& requests, Daemon daemon)
{
    Run run;
    Cost daemonCost;
    std::thread daemonThread([&] { daemon(daemonCost); });
    Link link;
    std::string error;
    if (!acceptLink(listener.fd(), link, kStallMs, error))
        run.failure = error;
    else
        run = driveKernel(link, requests, kOutstanding);
    link.close(); // the daemon's end: a hang-up
    daemonThread.join();
    run.daemon = daemonCost;
    return run;
}

/// Outside every special folder ("/usr/local/Vantrel" is one, by byte
/// prefix).
const std::string kApps = "/usr/local/ward-bench";
const std::string kVar = "/usr/local/Vantrel/AppProtection/var";
const std::string kHubSocket = kHvoSocketPath;
const std::string kDomain = "com.vantrel.zrm.appprotection";
constexpr int kElfCopies = 8;

/// A stored program and the answer its launch gets.
struct Stored {
    const char* name;
    const char* rule; // mkprofile's EXEC:NWACTION
    int16_t result;
    int32_t networkAction;
};
const Stored kStored[] = {{"R", "1:1", 1, 1}, {"D", "0:2", 2, 7}, {"U", "1:3", 1, 3}, {"M", "1:2", 1, 2}};

/// The programs, the profile and silent trace levels for appwardd. False
/// with a message when a step fails.
bool prepareDaemon(std::string& error)
{
    std::filesystem::create_directories(kVar);
    if (wardtest::waitExit(wardtest::spawnQuiet({"/usr/bin/python3", DAEMON_FIXTURES_PY, kApps})) != 0) {
        error = "the fixtures could not be made";
        return false;
    }
    for (int i = 0; i < kElfCopies; ++i)
        std::filesystem::copy_file("/bin/true", kApps + "/elf" + std::to_string(i),
                                   std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> argv = {MKPROFILE, kVar + "/profile.data"};
    for (const Stored& s : kStored)
        argv.push_back(kApps + "/" + s.name + ":" + s.rule);
    if (wardtest::waitExit(wardtest::spawnQuiet(argv)) != 0) {
        error = "mkprofile failed";
        return false;
    }
    // Decisions, not trace lines, are measured: librulebook's profile lines
    // are on by default.
    std::ofstream(kVar + "/traceValues.xml") << "<TraceValues><pdcFlow>0</pdcFlow></TraceValues>\n";
    return true;
}

/// Launches: with `unknown`, every other one of an ELF copy the profile does
/// not know (its fingerprint is looked up); the others of stored programs.
std::vector<Request> launchRequests(size_t count, bool unknown)
{
    std::vector<Request> out(count);
    for (size_t i = 0; i < count; ++i) {
        RequestRecord r;
        if (i % 2 == 0 || !unknown) {
            const Stored& s = kStored[(unknown ? i / 2 : i) % 4];
            r = launchRecord(i, kApps + "/" + s.name);
            out[i].result = s.result;
            out[i].networkAction = s.networkAction;
        } else {
            r = launchRecord(i, kApps + "/elf" + std::to_string((i / 2) % kElfCopies));
            out[i].result = 1;
            out[i].networkAction = 1;
        }
        r.encode(out[i].bytes);
    }
    return out;
}

/// Answers appwardd's options (pings) for `seconds` while it has no
/// requests; its cost meanwhile.
Cost watchIdle(const Link& link, pid_t daemon, double seconds)
{
    const Cost start = costOfProcess(daemon);
    const long long deadline = monotonicMs() + static_cast<long long>(seconds * 1000);
    answerOptionsUntil(link, deadline, [](const OptionReader&) { return false; });
    return costOfProcess(daemon) - start;
}

/// Drives the link `child` opens with `requests`: its CPU time and context
/// switches (and its link threads' by role) over the part; for appwardd
/// (`hooks`) after it has started hooking, then its cost with nothing to
/// do, and it is stopped; another child ends when the link closes.
Run driveChild(KernelListener& listener, const std::vector<Request>& requests, pid_t child, const char* name,
               bool hooks)
{
    Run run;
    Link link;
    std::string error;
    if (!acceptLink(listener.fd(), link, kStallMs, error))
        run.failure = error;
    else if (hooks && !awaitHooking(link, kStallMs, error))
        run.failure = error;
    else {
        const Cost start = costOfProcess(child);
        const ThreadCosts threadsStart = threadCostsOf(child);
        run = driveKernel(link, requests, kOutstanding);
        run.daemon = costOfProcess(child) - start;
        run.roles = rolesBetween(threadsStart, threadCostsOf(child));
        if (hooks && run.failure.empty())
            run.idle = watchIdle(link, child, kIdleSeconds);
    }
    link.close();
    if (hooks || !run.failure.empty())
        ::kill(child, SIGTERM);
    if (const int code = wardtest::waitExit(child); code != 0 && run.failure.empty())
        run.failure = std::string(name) + " exited " + std::to_string(code);
    return run;
}

/// Parts (b) and (c): appwardd as a child, its link driven like part (a)'s.
/// `linkCpus` < 0: the preference is left unset (the daemon's default).
Run runDaemonPart(KernelListener& listener, const std::vector<Request>& requests, bool withHub, int linkCpus)
{
    Run run;
    if (!prepareDaemon(run.failure))
        return run;
    const std::vector<std::string> setting =
        linkCpus < 0 ? std::vector<std::string>{PREFSCTL, "delete", kDomain, "KextLinkCPUs"}
                     : std::vector<std::string>{PREFSCTL, "set", kDomain, "KextLinkCPUs", "-int", std::to_string(linkCpus)};
    if (wardtest::waitExit(wardtest::spawnQuiet(setting)) != 0 && linkCpus >= 0) {
        run.failure = "KextLinkCPUs could not be set";
        return run;
    }
    // With --hub, the broker's hub stand-in, as appwardd has a broker where
    // it runs: its reports then go there instead of failing to connect, and
    // the hub's speed counts too.
    std::error_code ignored;
    std::filesystem::remove(kHubSocket, ignored);
    const pid_t hub = withHub ? wardtest::spawnDaemon({HVOD, "--log", kVar + "/hub.log", "--health-interval", "0"}) : 0;
    const long long hubDeadline = monotonicMs() + kStallMs;
    while (withHub && hub >= 0 && !std::filesystem::exists(kHubSocket) && monotonicMs() < hubDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (withHub && (hub < 0 || !std::filesystem::exists(kHubSocket))) {
        run.failure = "hvod did not start";
        if (hub >= 0) {
            ::kill(hub, SIGTERM);
            wardtest::waitExit(hub);
        }
        return run;
    }
    const pid_t daemon = wardtest::spawnDaemon({APPWARDD});
    if (daemon < 0)
        run.failure = "appwardd could not be started";
    else
        run = driveChild(listener, requests, daemon, "appwardd", true);
    if (withHub) {
        ::kill(hub, SIGTERM);
        wardtest::waitExit(hub);
    }
    return run;
}

/// Parts (a) and (p): this program as the daemon (`--serve MODE`), a
/// process of its own as appwardd is.
Run runServedPart(KernelListener& listener, const std::vector<Request>& requests, const char* mode)
{
    const pid_t child = wardtest::spawnDaemon({"/proc/self/exe", "--serve", mode});
    if (child < 0) {
        Run run;
        run.failure = std::string("kextbench --serve ") + mode + " could not be started";
        return run;
    }
    return driveChild(listener, requests, child, "the daemon", false);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
    return values[i];
}

double perAnswer(double seconds, size_t count)
{
    return seconds * 1e6 / static_cast<double>(count);
}

/// The part's line: its answers, time and rate (the rounds' medians), or
/// how it failed.
bool report(const std::string& name, const Run& run, size_t count, size_t rounds)
{
    if (!run.failure.empty() || run.wrong != 0 || run.answered != count) {
        std::printf("%s: FAILED: %zu of %zu answered, %zu wrong%s%s\n", name.c_str(), run.answered, count, run.wrong,
                    run.failure.empty() ? "" : ": ", run.failure.c_str());
        return false;
    }
    const std::string median = rounds > 1 ? ", median of " + std::to_string(rounds) + " rounds" : "";
    std::printf("%s%s: %zu answers in %.3f s: %.0f/s\n", name.c_str(), median.c_str(), count, run.seconds,
                count / run.seconds);
    return true;
}

/// The median over `runs` of what `of` gives for each.
template <class Of> double medianOf(const std::vector<Run>& runs, Of of)
{
    std::vector<double> values;
    for (const Run& r : runs)
        values.push_back(of(r));
    return percentile(values, 0.5);
}

/// One part's rounds as one run: the first that failed, or each figure's
/// median over the rounds and every round's latencies.
Run combine(const std::vector<Run>& runs)
{
    for (const Run& r : runs)
        if (!r.failure.empty() || r.wrong != 0 || r.answered != runs.front().answered)
            return r;
    Run c = runs.front();
    c.seconds = medianOf(runs, [](const Run& r) { return r.seconds; });
    c.kernel = {medianOf(runs, [](const Run& r) { return r.kernel.cpu; }),
                medianOf(runs, [](const Run& r) { return r.kernel.switches; })};
    c.daemon = {medianOf(runs, [](const Run& r) { return r.daemon.cpu; }),
                medianOf(runs, [](const Run& r) { return r.daemon.switches; })};
    c.idle = {medianOf(runs, [](const Run& r) { return r.idle.cpu; }),
              medianOf(runs, [](const Run& r) { return r.idle.switches; })};
    for (size_t i = 0; i < kRoleCount; ++i) {
        c.roles[i].cpu = medianOf(runs, [i](const Run& r) { return r.roles[i].cpu; });
        c.roles[i].wait = medianOf(runs, [i](const Run& r) { return r.roles[i].wait; });
        c.roles[i].switches = medianOf(runs, [i](const Run& r) { return r.roles[i].switches; });
        for (const Run& r : runs)
            c.roles[i].measured = c.roles[i].measured && r.roles[i].measured;
    }
    c.latencies.clear();
    for (const Run& r : runs)
        c.latencies.insert(c.latencies.end(), r.latencies.begin(), r.latencies.end());
    return c;
}

/// Each round's rate, when there was more than one.
void printRounds(const std::vector<Run>& runs, size_t count)
{
    if (runs.size() < 2)
        return;
    std::printf("    each round:");
    for (size_t r = 0; r < runs.size(); ++r)
        std::printf("%s %.0f/s", r == 0 ? "" : ",", count / runs[r].seconds);
    std::printf("\n");
}

/// The link threads' CPU time, run-queue wait and context switches per
/// decision, by role.
void printRoles(const Run& run, size_t count)
{
    std::printf("    by thread, per decision (CPU, run-queue wait, context switches):");
    for (size_t i = 0; i < kRoleCount; ++i) {
        std::printf("%s %s ", i == 0 ? "" : ";", kRoles[i]);
        // Without schedstat (a kernel without scheduler statistics) the
        // times are not measured: never printed as numbers.
        if (run.roles[i].measured)
            std::printf("%.1f / %.1f us", perAnswer(run.roles[i].cpu, count), perAnswer(run.roles[i].wait, count));
        else
            std::printf("n/a");
        std::printf(", %.2f", run.roles[i].switches / count);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
        if (std::strcmp(argv[2], "raw") == 0) {
            Cost ignored;
            rawDaemon(ignored);
            return 0;
        }
        if (std::strcmp(argv[2], "pipeline") == 0)
            return pipelineDaemon();
        return 2;
    }
    wardtest::endDaemonsOnSignal();
    size_t count = 100000;
    size_t rounds = 1;
    bool withHub = false;
    bool usage = false;
    bool counted = false;
    std::vector<int> linkCpus;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--hub") == 0) {
            withHub = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::strtoul(argv[++i], &end, 10);
            usage |= *end != '\0' || rounds == 0 || rounds > 99;
        } else if (std::strcmp(argv[i], "--link-cpus") == 0 && i + 1 < argc && linkCpus.empty()) {
            std::stringstream values(argv[++i]);
            for (std::string v; std::getline(values, v, ',');) {
                const long n = std::strtol(v.c_str(), &end, 10);
                usage |= v.empty() || *end != '\0' || n < 0 || n > 1024;
                linkCpus.push_back(static_cast<int>(n));
            }
        } else if (!counted && argv[i][0] != '-') {
            count = std::strtoul(argv[i], &end, 10);
            usage |= *end != '\0' || count == 0 || count > INT32_MAX;
            counted = true;
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(stderr, "usage: kextbench [COUNT] [--rounds R] [--hub] [--link-cpus N[,M...]]\n");
        return 2;
    }
    if (linkCpus.empty())
        linkCpus.push_back(-1);
    KernelListener listener;
    std::string error;
    if (!listener.listen(controlSocketPath(kControlDirectory, kAppProtectionControlName), error)) {
        std::fprintf(stderr, "kextbench: %s\n", error.c_str());
        return 1;
    }
    std::printf("kextbench: %zu requests per part, %zu outstanding, %s, %zu round%s of every part in turn; load "
                "average %s\n",
                count, kOutstanding, withHub ? "appwardd with hvod" : "appwardd without a hub", rounds,
                rounds == 1 ? "" : "s", benchsupport::loadAverage().c_str());
    std::printf("Compared: appwardd deciding launches, (b) half of them of programs the profile does not know\n"
                "(each fingerprinted to look it up) and (c) all of stored ones, against (a) a raw loop in a process\n"
                "of its own that answers the same messages with the same system calls per answer (a receive of up\n"
                "to ten records, an option 4 and its reply) and decides nothing: the floor of any daemon on this\n"
                "link; and against (p) appwardd's pipeline deciding nothing (its request thread, 6 workers and\n"
                "response thread, their hand-overs, on the CPU appwardd's default gives its link): the floor of\n"
                "that design. The kernel side is the same code in each part; CPU time and context switches are\n"
                "counted per answer, which a busy machine changes less than the rates.\n");

    const struct {
        const char* name;
        bool unknown;
        double goal; // CPU per decision, times the raw round trip's
    } parts[] = {{"(b) launches through appwardd, 6 workers, half unknown", true, 4},
                 {"(c) launches through appwardd, 6 workers, all stored", false, 2}};
    // Every part once per round, in turn, so that each round's parts meet
    // the same machine; figures are the rounds' medians, ratios the medians
    // of each round's.
    std::vector<Run> aRuns, inRuns, pRuns;
    std::vector<std::vector<Run>> daemonRuns(std::size(parts) * linkCpus.size());
    for (size_t r = 0; r < rounds; ++r) {
        aRuns.push_back(runServedPart(listener, rawRequests(count), "raw"));
        // Without a switch of address space between the sides: cheaper than
        // any daemon can be, printed as the reference of earlier runs.
        inRuns.push_back(runPart(listener, rawRequests(count), rawDaemon));
        pRuns.push_back(runServedPart(listener, rawRequests(count), "pipeline"));
        for (size_t k = 0; k < daemonRuns.size(); ++k) {
            const int cpus = linkCpus[k % linkCpus.size()];
            daemonRuns[k].push_back(
                runDaemonPart(listener, launchRequests(count, parts[k / linkCpus.size()].unknown), withHub, cpus));
        }
    }
    const auto roundTrip = [count](const Run& raw) { return perAnswer(raw.daemon.cpu + raw.kernel.cpu, count); };
    // What `of` gives for each round's run of `part` and of (a), the median.
    const auto paired = [&](const std::vector<Run>& part, auto of) {
        std::vector<double> values;
        for (size_t r = 0; r < rounds; ++r)
            values.push_back(of(part[r], aRuns[r]));
        return percentile(values, 0.5);
    };

    const Run a = combine(aRuns);
    const bool ok = report("(a) raw SEQPACKET loop, a process of its own", a, count, rounds);
    if (ok) {
        std::printf("    CPU per answer: daemon side %.1f us, kernel side %.1f us, round trip %.1f us; context "
                    "switches per answer: daemon side %.2f, kernel side %.2f\n",
                    perAnswer(a.daemon.cpu, count), perAnswer(a.kernel.cpu, count), roundTrip(a),
                    a.daemon.switches / count, a.kernel.switches / count);
        printRounds(aRuns, count);
    }
    const Run inProcess = combine(inRuns);
    const bool okIn = report("    the same loop on a thread of kextbench", inProcess, count, rounds);
    if (okIn) {
        std::printf("    CPU per answer: daemon side %.1f us, round trip %.1f us\n", perAnswer(inProcess.daemon.cpu, count),
                    roundTrip(inProcess));
        printRounds(inRuns, count);
    }

    const Run p = combine(pRuns);
    const bool okP = report("(p) appwardd's pipeline deciding nothing, a process of its own", p, count, rounds);
    if (okP && ok) {
        std::printf("    daemon per decision: CPU %.1f us (%.2f x the raw round trip's), context switches %.2f; kernel "
                    "side %.1f us; ratio to (a): %.2f\n",
                    perAnswer(p.daemon.cpu, count),
                    paired(pRuns, [&](const Run& b, const Run& raw) { return perAnswer(b.daemon.cpu, count) / roundTrip(raw); }),
                    p.daemon.switches / count, perAnswer(p.kernel.cpu, count),
                    paired(pRuns, [](const Run& b, const Run& raw) { return raw.seconds / b.seconds; }));
        printRounds(pRuns, count);
        printRoles(p, count);
    }

    bool okB = true;
    for (size_t k = 0; k < daemonRuns.size(); ++k) {
        const auto& part = parts[k / linkCpus.size()];
        const int cpus = linkCpus[k % linkCpus.size()];
        const std::string name = std::string(part.name) + ", KextLinkCPUs " +
                                 (cpus < 0 ? std::string("default (1)") : std::to_string(cpus));
        const std::vector<Run>& runs = daemonRuns[k];
        const Run b = combine(runs);
        if (!report(name, b, count, rounds)) {
            okB = false;
            continue;
        }
        if (!ok)
            continue;
        const double decision = perAnswer(b.daemon.cpu, count);
        std::vector<double> toPipeline;
        for (size_t r = 0; okP && r < rounds; ++r)
            toPipeline.push_back(pRuns[r].daemon.cpu > 0 ? runs[r].daemon.cpu / pRuns[r].daemon.cpu : 0);
        std::printf("    appwardd per decision: CPU %.1f us (%.2f x the raw round trip's, goal <= %.0f; %.2f x the "
                    "raw daemon side's; %.2f x (p)'s), context switches %.2f (raw daemon side %.2f); kernel side "
                    "%.1f us\n",
                    decision,
                    paired(runs, [&](const Run& d, const Run& raw) { return perAnswer(d.daemon.cpu, count) / roundTrip(raw); }),
                    part.goal,
                    paired(runs, [](const Run& d, const Run& raw) { return raw.daemon.cpu > 0 ? d.daemon.cpu / raw.daemon.cpu : 0; }),
                    percentile(toPipeline, 0.5), b.daemon.switches / count, a.daemon.switches / count,
                    perAnswer(b.kernel.cpu, count));
        std::printf("    appwardd idle, hooking, over %.0f s: %.1f %% of a core, %.0f context switches/s\n",
                    kIdleSeconds, 100 * b.idle.cpu / kIdleSeconds, b.idle.switches / kIdleSeconds);
        std::vector<double> ratioToPipeline;
        for (size_t r = 0; okP && r < rounds; ++r)
            ratioToPipeline.push_back(pRuns[r].seconds / runs[r].seconds);
        std::printf("    ratio to (a): %.2f (goal >= 0.5 for stored launches), to (p): %.2f; latency p50 %.0f us, "
                    "p99 %.0f us; load average %s\n",
                    paired(runs, [](const Run& d, const Run& raw) { return raw.seconds / d.seconds; }),
                    percentile(ratioToPipeline, 0.5), percentile(b.latencies, 0.50) * 1e6,
                    percentile(b.latencies, 0.99) * 1e6, benchsupport::loadAverage().c_str());
        printRounds(runs, count);
        printRoles(b, count);
    }
    std::printf("load average at the end: %s\n", benchsupport::loadAverage().c_str());
    return ok && okIn && okP && okB ? 0 : 1;
}
