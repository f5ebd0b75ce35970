// Benchmark of the firewall service's commands (a program, not a test),
// inside tests/ns-run.sh. For each size N (default 10000, 40000 and 60000) it
// writes a rule file and a kernel list of N custom rules that agree (plus
// the default rule 5002), then:
// - starts this program anew to time the service's start (the load and the
//   health check fwservice runs before it registers) and its first read of
//   the rules (10205), and to report that process's peak memory against the
//   rule file's size;
// - runs the service's commands in this process (FirewallService::run, the
//   hub's transport left out): ROUNDS times an addition (10211), a change
//   of that rule (10210), its delete (10208) and a read of the rules
//   (10205), each beside its floor, alternated, and prints the medians.
// - then the same through the hub, as a user meets it: a real hvod and a
//   real fwservice process, this program a client sending the commands
//   over the hub; fwservice's peak memory (VmHWM) is read after its start
//   and after each command.
// The floor of an edit is what no implementation of it can skip: ipfw run
// for it as the service runs it (the stand-in on PATH, against the same
// kernel list) and a plain replace (write, fsync, rename) of a file of the
// rule file's size. The floor of a read is the encoding of the same
// records into a reply. Through the hub, each edit's ratio is printed
// beside its goal (1.6), and the peak beside 8 x the rule file + 20 MiB.
//
//   bench [--rounds R] [--hub-only] [N ...]
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FWServiceRecords.h"
#include "FileIO.h"
#include "HVOCommBroker.h"
#include "HubSocket.h"
#include "IpfwState.h"
#include "LoadAverage.h"
#include "ProcessSupport.h"
#include "RuleState.h"
#include "Spawn.h"

FILE* logFilePtr = nullptr;
int traceInited = 0;

using Clock = std::chrono::steady_clock;

namespace {

using namespace fwstate;

double ms(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

/// The rules a reply to 10205 carries; -1 when it carries none.
long repliedRules(const HVO::CommandResult& reply)
{
    HVO::CommandResult r;
    PayloadAccess::setInput(r, PayloadAccess::outputText(reply));
    CompleteFWData data;
    r.getCustomData(data);
    return static_cast<long>(data.getRules().size());
}

/// Runs ipfw with the store's words; false when it failed.
bool runIpfw(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = args;
    argv[0] = IPFW_PATH;
    return wardtest::waitExit(wardtest::spawn(argv, "/dev/null")) == 0;
}

/// A plain replace of a file of the rule file's size beside it.
bool plainReplace()
{
    std::string bytes;
    if (wardfile::readFile(kRuleFile, bytes, 256u << 20) != 0)
        return false;
    const std::string scratch = std::string(kRuleFile) + ".bench";
    return wardfile::replaceFile(scratch, 0644, bytes.data(), bytes.size()).error == 0;
}

/// A process's peak resident memory (VmHWM: its own, where the rusage
/// figure of a spawned process may be its parent's); -1 when unknown.
long peakKiB(const std::string& status = "/proc/self/status")
{
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

/// The fresh process's side: the start as fwservice makes it, then one
/// read. Prints "START_MS READ_MS RULES PEAK_KIB".
int startChild()
{
    const Clock::time_point t0 = Clock::now();
    fwservice::ServiceState state;
    std::string problem;
    state.load(problem);
    FWCommands* store = FWCommands::getInstance();
    try {
        store->loadRuleTable(false);
        store->ruleHealthCheck();
    } catch (const FirewallException& e) {
        std::fprintf(stderr, "bench: start: %d %s\n", e.code, e.getErrorMsg().c_str());
        return 1;
    }
    const double start = ms(t0);
    fwservice::FirewallService service(state, nullptr);
    HVO::CommandResult reply;
    const Clock::time_point t1 = Clock::now();
    const bool ok = getRules(service, reply);
    const double read = ms(t1);
    std::printf("%.3f %.3f %ld %ld\n", start, read, ok ? repliedRules(reply) : -1L, peakKiB());
    return 0;
}

/// A fresh process's peak after the first edits: the start as fwservice
/// makes it on this thread, then on another (as the broker's runs the
/// commands) five additions, five changes of them and two reads. Prints
/// "PEAK_KIB" (the whole process's).
int editsChild(unsigned n)
{
    fwservice::ServiceState state;
    std::string problem;
    state.load(problem);
    FWCommands* store = FWCommands::getInstance();
    store->loadRuleTable(false);
    store->ruleHealthCheck();
    fwservice::FirewallService service(state, nullptr);
    bool ok = true;
    std::thread commands([&] {
        for (unsigned k = 0; k < 5; ++k) {
            HVO::CommandResult reply;
            ok = send<FW_CMD_ADD_RULE>(service, customRule(n + 1 + k), reply) && ok;
        }
        for (unsigned k = 0; k < 5; ++k) {
            FWDetailedData changed = stored(customRule(n + 10 + k), static_cast<uint16_t>(kFirst + n + k));
            changed.setRuleName("changed");
            HVO::CommandResult reply;
            ok = send<FW_CMD_MODIFY_RULE>(service, changed, reply) && ok;
        }
        for (int k = 0; k < 2; ++k) {
            HVO::CommandResult reply;
            ok = getRules(service, reply) && ok;
        }
    });
    commands.join();
    std::printf("%ld\n", ok ? peakKiB() : -1L);
    return ok ? 0 : 1;
}

/// The peak memory of a fresh process that holds no rules (the libraries,
/// the service, no table).
int idleChild()
{
    FWCommands::getInstance();
    std::printf("%ld\n", peakKiB());
    return 0;
}

struct Figures {
    std::vector<double> ours, floor, ipfw, replace;
};

/// An edit's floor into `f`: `ipfw` (the stand-in run as the service runs
/// it) timed, then a plain replace of a file of the rule file's size. False
/// when either failed.
bool timeFloor(Figures& f, const std::function<bool()>& ipfw)
{
    Clock::time_point t = Clock::now();
    bool ok = ipfw();
    f.ipfw.push_back(ms(t));
    t = Clock::now();
    ok = plainReplace() && ok;
    f.replace.push_back(ms(t));
    f.floor.push_back(f.ipfw.back() + f.replace.back());
    return ok;
}

void print(const char* what, unsigned n, const Figures& f, const char* floorText)
{
    const double ours = median(f.ours), floor = median(f.floor);
    std::printf("%u rules: %s %.2f ms against %.2f ms (%s %.2f ms + replace %.2f ms): %.2f\n", n, what, ours, floor,
                floorText, median(f.ipfw), median(f.replace), ours / floor);
}

int measure(unsigned n, unsigned rounds)
{
    size_t fileBytes = 0;
    if (!writeState(n, fileBytes)) {
        std::fprintf(stderr, "bench: the state of %u rules could not be written\n", n);
        return 1;
    }
    std::string keptList;
    if (wardfile::readFile(ipfw::kRulesFile, keptList, ipfw::kMaxStateFile) != 0)
        return 1;
    std::string answer;
    double start = 0, firstRead = 0;
    long rules = 0, peak = 0, idle = 0;
    if (!wardtest::runReading("/proc/self/exe", {"bench", "--start-once"}, answer) ||
        std::sscanf(answer.c_str(), "%lf %lf %ld %ld", &start, &firstRead, &rules, &peak) != 4 ||
        rules != static_cast<long>(n) + 1) {
        std::fprintf(stderr, "bench: the fresh start with %u rules failed (%s)\n", n, answer.c_str());
        return 1;
    }
    std::string list;
    if (wardfile::readFile(ipfw::kRulesFile, list, ipfw::kMaxStateFile) != 0 || list != keptList) {
        std::fprintf(stderr, "bench: the start changed the kernel list: the rule file and it disagree\n");
        return 1;
    }
    answer.clear();
    if (!wardtest::runReading("/proc/self/exe", {"bench", "--idle-once"}, answer) ||
        std::sscanf(answer.c_str(), "%ld", &idle) != 1)
        return 1;
    answer.clear();
    long edited = 0;
    if (!wardtest::runReading("/proc/self/exe", {"bench", "--edits-once", std::to_string(n)}, answer) ||
        std::sscanf(answer.c_str(), "%ld", &edited) != 1 || edited <= 0) {
        std::fprintf(stderr, "bench: the fresh edits with %u rules failed (%s)\n", n, answer.c_str());
        return 1;
    }
    if (!writeState(n, fileBytes))
        return 1;
    std::printf("%u rules: start %.1f ms (load and health check, fresh process); first read %.2f ms\n", n, start,
                firstRead);
    const double goal = 8.0 * static_cast<double>(fileBytes) / 1024.0 + 20 * 1024.0;
    std::printf("%u rules: peak memory after the first edits %.1f MiB, goal 8 x the rule file + 20 MiB = %.1f MiB: "
                "%.2f of it\n",
                n, edited / 1024.0, goal / 1024.0, static_cast<double>(edited) / goal);
    std::printf("%u rules: peak memory %.1f MiB for a %.1f MiB rule file: %.2f (a process holding no rules %.1f "
                "MiB)\n",
                n, peak / 1024.0, fileBytes / 1048576.0, peak * 1024.0 / static_cast<double>(fileBytes),
                idle / 1024.0);

    fwservice::ServiceState state;
    std::string problem;
    state.load(problem);
    fwservice::FirewallService service(state, nullptr);
    FWCommands* store = FWCommands::getInstance();
    Figures add, modify, del, read;
    // The floor's scratch number: free in both the table and the kernel.
    const uint16_t scratch = 65000;
    for (unsigned k = 0; k < rounds; ++k) {
        const uint16_t number = static_cast<uint16_t>(kFirst + n);
        FWExtDetailedData rule = customRule(n + 1 + k);
        HVO::CommandResult reply;
        Clock::time_point t0 = Clock::now();
        bool ok = send<FW_CMD_ADD_RULE>(service, rule, reply);
        add.ours.push_back(ms(t0));
        if (!ok || !store->isRuleInStore(number)) {
            std::fprintf(stderr, "bench: the addition of rule %u failed\n", number);
            return 1;
        }
        FWExtDetailedData floorRule = stored(rule, scratch);
        ok = timeFloor(add, [&] { return runIpfw(FWWrapper::buildAddArgs(floorRule)); });

        FWDetailedData changed = stored(rule, number);
        changed.setAction(FW_ACTION_DENY);
        changed.setRuleName("changed " + std::to_string(k));
        HVO::CommandResult reply2;
        t0 = Clock::now();
        ok = send<FW_CMD_MODIFY_RULE>(service, changed, reply2) && ok;
        modify.ours.push_back(ms(t0));
        ok = timeFloor(modify, [&] {
                 return runIpfw(FWWrapper::buildDeleteArgs(scratch)) && runIpfw(FWWrapper::buildAddArgs(floorRule));
             }) && ok;

        HVO::CommandResult reply3;
        t0 = Clock::now();
        ok = send<FW_CMD_DELETE_RULES>(service, std::vector<int>{number}, reply3) && ok;
        del.ours.push_back(ms(t0));
        ok = timeFloor(del, [&] { return runIpfw(FWWrapper::buildDeleteArgs(scratch)); }) && ok;
        if (!ok || store->isRuleInStore(number)) {
            std::fprintf(stderr, "bench: round %u failed\n", k);
            return 1;
        }

        HVO::CommandResult reply4;
        t0 = Clock::now();
        ok = getRules(service, reply4);
        read.ours.push_back(ms(t0));
        if (!ok || repliedRules(reply4) != static_cast<long>(n) + 1) {
            std::fprintf(stderr, "bench: the read did not answer %u rules\n", n + 1);
            return 1;
        }
        // The floor: the same records encoded into a reply.
        CompleteFWData data;
        data.getOptions() = state.options();
        std::vector<FWExtDetailedData> records;
        store->getStoredRulesBasedOnCategory(FW_CUSTOM_RULE_CATEGORY, records);
        for (const FWExtDetailedData& r : records)
            data.getRules().push_back(static_cast<const FWBasicData&>(r));
        HVO::CommandResult encoded;
        t0 = Clock::now();
        encoded.setCustomData(data);
        read.floor.push_back(ms(t0));
    }
    const char* both = "ipfw delete and add";
    print("add", n, add, "ipfw add");
    print("modify", n, modify, both);
    print("delete", n, del, "ipfw delete");
    std::printf("%u rules: read %.2f ms against %.2f ms (the same records encoded into a reply): %.2f\n", n,
                median(read.ours), median(read.floor), median(read.ours) / median(read.floor));
    ::unlink((std::string(kRuleFile) + ".bench").c_str());
    FWCommands::releaseInstance();
    return 0;
}


// ---- through the hub -----------------------------------------------------

const double kEditGoal = 1.6;

/// Command `C` with `value` sent to fwservice over the hub, as the pane
/// sends it; its reply's status.
template <FWServiceCommand C> bool sendHub(FWRequest<C> value, HVO::CommandResult& reply)
{
    HVO::CommandData c(C, FIREWALL_SERVICE_HVK_ID, false);
    c.setCustomData(value);
    try {
        HVO::HVOCommBroker::getInstance(kHvoSocketPath)->sendCommand(c, &reply, true, 600);
    } catch (const HVO::HVOException& e) {
        std::fprintf(stderr, "bench: command %d: %s\n", static_cast<int>(C), e.getExceptionMsg().c_str());
        return false;
    }
    return reply.getCommandStatus();
}

bool readRulesHub(HVO::CommandResult& reply)
{
    HVO::CommandData c(FW_CMD_GET_RULES, FIREWALL_SERVICE_HVK_ID, false);
    try {
        HVO::HVOCommBroker::getInstance(kHvoSocketPath)->sendCommand(c, &reply, true, 600);
    } catch (const HVO::HVOException& e) {
        std::fprintf(stderr, "bench: the read: %s\n", e.getExceptionMsg().c_str());
        return false;
    }
    return reply.getCommandStatus();
}

bool registered(int id)
{
    const std::string m = "\n" + proc::run({HVOCTL_PATH, "modules"});
    return m.find("\n" + std::to_string(id) + " ") != std::string::npos;
}

void printHub(const char* what, unsigned n, const Figures& f, const char* floorText)
{
    const double ours = median(f.ours), floor = median(f.floor);
    std::printf("%u rules, through hvod: %s %.2f ms against %.2f ms (%s %.2f ms + replace %.2f ms): %.2f, goal "
                "<= %.1f%s\n",
                n, what, ours, floor, floorText, median(f.ipfw), median(f.replace), ours / floor, kEditGoal,
                ours / floor <= kEditGoal ? "" : " (over)");
}

/// The service's commands through a real hvod and fwservice.
int measureHub(unsigned n, unsigned rounds)
{
    size_t fileBytes = 0;
    if (!writeState(n, fileBytes)) {
        std::fprintf(stderr, "bench: the state of %u rules could not be written\n", n);
        return 1;
    }
    FWCommands::releaseInstance();
    const std::string log = "/usr/local/Vantrel/hvo/var/hvod.jsonl";
    proc::Child hub({HVOD_PATH, "--log", log, "--health-interval", "0"}, "/dev/null", "/dev/null");
    int rc = -1;
    proc::run({HVOCTL_PATH, "ping", "--wait", "30"}, &rc, 40);
    if (rc != 0) {
        std::fprintf(stderr, "bench: hvod did not answer\n");
        return 1;
    }
    const Clock::time_point t0 = Clock::now();
    proc::Child service({FWSERVICE_PATH}, "/dev/null", "/dev/null");
    // The start (load and health check) ends with the registration.
    if (!proc::waitFor([] { return registered(FIREWALL_SERVICE_HVK_ID); }, 600)) {
        std::fprintf(stderr, "bench: fwservice did not register\n");
        return 1;
    }
    const double start = ms(t0);
    const std::string status = "/proc/" + std::to_string(service.pid()) + "/status";
    const long started = peakKiB(status);
    long peak = started;
    const char* peakAfter = "the start";

    fwservice::ServiceState state;
    std::string problem;
    state.load(problem);
    Figures add, modify, del, read;
    const uint16_t scratch = 65000;
    const double goal = 8.0 * static_cast<double>(fileBytes) / 1024.0 + 20 * 1024.0;
    bool ok = true;
    auto peakNow = [&](const char* after) {
        const long now = peakKiB(status);
        if (now > peak) {
            peak = now;
            peakAfter = after;
        }
    };
    for (unsigned k = 0; k < rounds && ok; ++k) {
        const uint16_t number = static_cast<uint16_t>(kFirst + n);
        FWExtDetailedData rule = customRule(n + 1 + k);
        HVO::CommandResult reply;
        Clock::time_point t = Clock::now();
        ok = sendHub<FW_CMD_ADD_RULE>(rule, reply);
        add.ours.push_back(ms(t));
        peakNow("an addition");
        FWExtDetailedData floorRule = stored(rule, scratch);
        ok = timeFloor(add, [&] { return runIpfw(FWWrapper::buildAddArgs(floorRule)); }) && ok;

        FWDetailedData changed = stored(rule, number);
        changed.setAction(FW_ACTION_DENY);
        changed.setRuleName("changed " + std::to_string(k));
        HVO::CommandResult reply2;
        t = Clock::now();
        ok = sendHub<FW_CMD_MODIFY_RULE>(changed, reply2) && ok;
        modify.ours.push_back(ms(t));
        peakNow("a change");
        ok = timeFloor(modify, [&] {
                 return runIpfw(FWWrapper::buildDeleteArgs(scratch)) && runIpfw(FWWrapper::buildAddArgs(floorRule));
             }) && ok;

        HVO::CommandResult reply3;
        t = Clock::now();
        ok = sendHub<FW_CMD_DELETE_RULES>(std::vector<int>{number}, reply3) && ok;
        del.ours.push_back(ms(t));
        peakNow("a delete");
        ok = timeFloor(del, [&] { return runIpfw(FWWrapper::buildDeleteArgs(scratch)); }) && ok;
        if (!ok) {
            std::fprintf(stderr, "bench: round %u through hvod failed\n", k);
            break;
        }

        HVO::CommandResult reply4;
        t = Clock::now();
        ok = readRulesHub(reply4);
        read.ours.push_back(ms(t));
        peakNow("a read");
        CompleteFWData data;
        if (ok)
            reply4.getCustomData(data);
        if (!ok || data.getRules().size() != n + 1) {
            std::fprintf(stderr, "bench: the read through hvod did not answer %u rules\n", n + 1);
            ok = false;
            break;
        }
        // The floor: the same records encoded into a reply.
        HVO::CommandResult encoded;
        t = Clock::now();
        encoded.setCustomData(data);
        read.floor.push_back(ms(t));
    }
    HVO::HVOCommBroker::releaseInstance();
    service.signal(SIGTERM);
    const int serviceExit = service.wait(30);
    hub.signal(SIGTERM);
    hub.wait(30);
    ::unlink((std::string(kRuleFile) + ".bench").c_str());
    if (!ok)
        return 1;
    if (serviceExit != 0) {
        std::fprintf(stderr, "bench: fwservice ended with %d\n", serviceExit);
        return 1;
    }
    std::printf("%u rules, through hvod: start %.1f ms (start to registration); peak memory after it %.1f MiB\n", n,
                start, started / 1024.0);
    printHub("add", n, add, "ipfw add");
    printHub("modify", n, modify, "ipfw delete and add");
    printHub("delete", n, del, "ipfw delete");
    std::printf("%u rules, through hvod: read %.2f ms against %.2f ms (the same records encoded into a reply): "
                "%.2f\n",
                n, median(read.ours), median(read.floor), median(read.ours) / median(read.floor));
    std::printf("%u rules, through hvod: peak memory %.1f MiB (after %s) for a %.1f MiB rule file (%.1f x); goal "
                "<= 8 x the rule file + 20 MiB = %.1f MiB: %.2f of it%s\n",
                n, peak / 1024.0, peakAfter, fileBytes / 1048576.0, peak * 1024.0 / static_cast<double>(fileBytes),
                goal / 1024.0, static_cast<double>(peak) / goal, peak <= goal ? "" : " (over)");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (argc == 2 && std::strcmp(argv[1], "--start-once") == 0)
        return startChild();
    if (argc == 3 && std::strcmp(argv[1], "--edits-once") == 0)
        return editsChild(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
    if (argc == 2 && std::strcmp(argv[1], "--idle-once") == 0)
        return idleChild();
    unsigned rounds = 15;
    bool hubOnly = false;
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
            continue;
        }
        if (std::strcmp(argv[i], "--hub-only") == 0) {
            hubOnly = true;
            continue;
        }
        const unsigned long n = std::strtoul(argv[i], nullptr, 10);
        if (n < 1 || n > 60000) {
            std::fprintf(stderr, "usage: bench [--rounds R] [--hub-only] [N ...] (1 to 60000 rules)\n");
            return 2;
        }
        sizes.push_back(static_cast<unsigned>(n));
    }
    if (sizes.empty())
        sizes = {10000, 40000, 60000};
    if (rounds == 0)
        rounds = 1;
    // The service starts ipfw through PATH: the stand-in first.
    const std::string path = std::filesystem::path(IPFW_PATH).parent_path().string() + ":" +
                             (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);
    std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
    std::printf("Compared: each edit against ipfw run for it plus a plain replace of a file of the rule file's\n"
                "size (no edit can skip either); a read against the encoding of the same records into a reply;\n"
                "the peak memory of a fresh service that started and read against the rule file's size.\n"
                "Medians of %u rounds, alternated.\n",
                rounds);
    for (unsigned n : sizes) {
        if ((!hubOnly && measure(n, rounds) != 0) || measureHub(n, rounds) != 0)
            return 1;
        std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
    }
    return 0;
}
