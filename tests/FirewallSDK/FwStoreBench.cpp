// Benchmark of the rule store (a program, not a test). From an empty state,
// inside tests/ns-run.sh with the ipfw stand-in first on PATH, it times
// COUNT (default 1000) additions of distinct custom rules, one kernel read
// (COUNT + 1 records) and COUNT spawns of /bin/true (posix_spawn and waitpid,
// as the driver starts ipfw), and prints the times, the per-call averages,
// the add/spawn ratio and the size of the rule file. The kernel read is
// timed as the first call in the process (which pays first touches of its
// code and memory) and warm (the median of five more), each beside the
// fetch of the same list's bytes alone (the getsockopt stand-in into a
// buffer of the list's size, no decoding), first and warm as well. Each addition is
// followed by one spawn, so that both see the same load on the machine.
// Every addition rewrites the whole file. CPU times (user + system) are
// printed beside the wall times: the store process's own per addition, and
// its children's (ipfw, /bin/true), which a loaded machine changes less.
//
// bench --renumber N [N ...] times one addition that renumbers a table of N
// custom rules whose last holds 65531, beside its floor: one run of the
// ipfw stand-in over a command file of N adds and N deletes on an empty
// kernel list (the kernel work a renumbering needs, in one run) plus a plain
// replace of a file of the rule file's size.
//
// bench --fresh-read N [N ...] times the kernel read as a program that
// reads once pays it: for each N it writes a kernel list of N rules (the
// protocol, a source address and a destination port each, then the default
// rule) and starts this program anew seven times to read it and seven times
// to fetch its bytes alone, alternated; it prints the medians of the read
// (the call) and of the whole process (start to exit) beside the fetch.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CustomRules.h"
#include "FWRuleFileText.h"
#include "FWWrapper.h"
#include "FileIO.h"
#include "FWCommands.h"
#include "IpfwLayout.h"
#include "IpfwState.h"
#include "LoadAverage.h"
#include "RuleListSource.h"
#include "Spawn.h"

extern char** environ;

FILE* logFilePtr = nullptr;
int traceInited = 0;

using namespace FirewallSDK;
using fwstate::customRule;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

/// CPU time (user plus system) and page faults of this process or of its
/// reaped children. Page faults are dear on some virtual machines.
struct Usage {
    double cpu = 0;
    double faults = 0;

    static Usage of(int who)
    {
        struct rusage u;
        ::getrusage(who, &u);
        Usage r;
        r.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        r.faults = static_cast<double>(u.ru_minflt + u.ru_majflt);
        return r;
    }
    Usage& operator+=(const Usage& o)
    {
        cpu += o.cpu;
        faults += o.faults;
        return *this;
    }
    Usage operator-(const Usage& o) const
    {
        Usage r = *this;
        r.cpu -= o.cpu;
        r.faults -= o.faults;
        return r;
    }
};

/// The list's bytes as the reader fetches them, into a buffer of their
/// size: the floor of any reading of the kernel's list. Its byte count.
size_t fetchList(std::vector<unsigned char>& buffer)
{
    socklen_t len = static_cast<socklen_t>(buffer.size());
    if (ipfw::getRuleList(-1, buffer.data(), &len) != 0)
        return 0;
    return len;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- a read in a fresh process --------------------------------------------

/// One instruction: opcode, length in words, arg1, then its payload.
void addInsn(std::vector<uint8_t>& out, uint8_t op, uint16_t arg1, const std::vector<uint8_t>& payload = {})
{
    const size_t words = 1 + payload.size() / 4;
    out.push_back(op);
    out.push_back(static_cast<uint8_t>(words));
    out.push_back(static_cast<uint8_t>(arg1 & 0xff));
    out.push_back(static_cast<uint8_t>(arg1 >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
}

/// A kernel list of n rules (numbers 1 to n, at most 65,534): tcp, udp or
/// icmp from a distinct address to a port, allowed or denied; then the
/// default rule.
std::vector<uint8_t> benchList(unsigned n)
{
    static const uint8_t protocols[] = {6, 17, 1};
    std::vector<uint8_t> list;
    for (unsigned i = 1; i <= n; ++i) {
        std::vector<uint8_t> insns;
        addInsn(insns, 11 /* O_PROTO */, protocols[i % 3]);
        addInsn(insns, 1 /* O_IP_SRC */, 0, {10, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)});
        const uint16_t port = static_cast<uint16_t>(1024 + i % 60000);
        addInsn(insns, 10 /* O_IP_DSTPORT */, 0,
                {uint8_t(port), uint8_t(port >> 8), uint8_t(port), uint8_t(port >> 8)});
        const uint16_t matchWords = static_cast<uint16_t>(insns.size() / 4);
        addInsn(insns, i % 2 ? 44 /* O_ACCEPT */ : 45 /* O_DENY */, 0);
        const std::vector<uint8_t> record = ipfw::makeRecord(static_cast<uint16_t>(i), 0, matchWords, insns);
        list.insert(list.end(), record.begin(), record.end());
    }
    const std::vector<uint8_t> last = ipfw::defaultRuleRecord();
    list.insert(list.end(), last.begin(), last.end());
    return list;
}

/// The child's side: one read (or one fetch) of the kernel list, printed as
/// "SECONDS RECORDS".
int freshChild(bool read)
{
    if (read) {
        FWCommands* store = FWCommands::getInstance();
        std::vector<FWExtDetailedData> kernel;
        const Usage use0 = Usage::of(RUSAGE_SELF);
        const Clock::time_point t0 = Clock::now();
        try {
            store->getIpfwRule(kernel);
        } catch (const FirewallException& e) {
            std::fprintf(stderr, "bench: error %d %s\n", e.code, e.getErrorMsg().c_str());
            return 1;
        }
        const double wall = seconds(t0);
        const Usage use = Usage::of(RUSAGE_SELF) - use0;
        std::printf("%.9f %zu %.9f %.0f\n", wall, kernel.size(), use.cpu, use.faults);
        return 0;
    }
    struct stat list;
    if (::stat(ipfw::kRulesFile, &list) != 0)
        return 1;
    std::vector<unsigned char> buffer(static_cast<size_t>(list.st_size) + 1);
    const Clock::time_point t0 = Clock::now();
    const Usage use0 = Usage::of(RUSAGE_SELF);
    const size_t bytes = fetchList(buffer);
    const double wall = seconds(t0);
    const Usage use = Usage::of(RUSAGE_SELF) - use0;
    std::printf("%.9f %zu %.9f %.0f\n", wall, bytes, use.cpu, use.faults);
    return bytes == 0 ? 1 : 0;
}

/// One fresh process's call: its seconds, CPU seconds and page faults, what
/// it counted, and the seconds from the process's start to its exit.
struct Fresh {
    double call = 0, cpu = 0, faults = 0, process = 0;
    size_t count = 0;
};

/// This program started anew in `mode`; false when it failed.
bool runFresh(const char* mode, Fresh& fresh)
{
    std::string answer;
    const Clock::time_point t0 = Clock::now();
    const bool ran = wardtest::runReading("/proc/self/exe", {"bench", mode}, answer);
    fresh.process = seconds(t0);
    return ran && std::sscanf(answer.c_str(), "%lf %zu %lf %lf", &fresh.call, &fresh.count, &fresh.cpu, &fresh.faults) == 4;
}

int freshReads(const std::vector<unsigned>& sizes)
{
    std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
    std::printf("Compared: the kernel read in a fresh process (what a program that reads the list once pays:\n"
                "first touches of its code and memory, the protocol names) against the fetch of the same bytes\n"
                "alone in a fresh process, the floor of any reader; 7 of each, alternated, medians.\n");
    std::filesystem::create_directories(std::filesystem::path(ipfw::kRulesFile).parent_path());
    for (unsigned n : sizes) {
        const std::vector<uint8_t> list = benchList(n);
        std::ofstream(ipfw::kRulesFile, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(list.data()), static_cast<std::streamsize>(list.size()));
        std::vector<double> reads, readCpus, readFaults, readProcesses, fetches, fetchProcesses;
        for (int k = 0; k < 7; ++k) {
            Fresh r, f;
            if (!runFresh("--read-once", r) || r.count != n + 1) {
                std::fprintf(stderr, "bench: the fresh read of %u rules failed (%zu records)\n", n, r.count);
                return 1;
            }
            if (!runFresh("--fetch-once", f) || f.count != list.size()) {
                std::fprintf(stderr, "bench: the fresh fetch of %u rules failed\n", n);
                return 1;
            }
            reads.push_back(r.call);
            readCpus.push_back(r.cpu);
            readFaults.push_back(r.faults);
            readProcesses.push_back(r.process);
            fetches.push_back(f.call);
            fetchProcesses.push_back(f.process);
        }
        const double read = median(reads), fetch = median(fetches);
        std::printf("fresh read:  %u rules + the default (%zu bytes): read %.3f ms (%.2f us a record; CPU %.3f ms, "
                    "%.0f page faults), process %.3f ms; fetch alone %.3f ms, process %.3f ms; read/fetch %.1f; "
                    "load average %s\n",
                    n, list.size(), read * 1000, read * 1e6 / (n + 1), median(readCpus) * 1000, median(readFaults),
                    median(readProcesses) * 1000, fetch * 1000, median(fetchProcesses) * 1000, read / fetch,
                    benchsupport::loadAverage().c_str());
    }
    return 0;
}

} // namespace

/// "ipfw -q FILE" through PATH, waited for; its exit status, -1 when it
/// could not be started.
int runIpfwFile(const std::string& file)
{
    std::vector<std::string> argv{"ipfw", "-q", file};
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "ipfw", nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string commandLine(const std::vector<std::string>& args)
{
    std::string line;
    for (size_t k = 1; k < args.size(); ++k)
        line += args[k] + (k + 1 < args.size() ? " " : "\n");
    return line;
}

int renumbering(const std::vector<unsigned>& sizes)
{
    std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
    std::printf("Compared: one addition that renumbers the table from 5001 against its floor, one ipfw run over\n"
                "N adds and N deletes plus a plain replace of a file of the rule file's size. Goal: answered\n"
                "within hvoctl's 45 s time-out at every size.\n");
    const std::string commands = "/usr/local/Vantrel/bench-commands";
    for (unsigned n : sizes) {
        ::unlink(FirewallSDK::kRuleFilePath);
        ::unlink(ipfw::kRulesFile);
        FWCommands* store = FWCommands::getInstance();
        RuleTable table;
        std::string adds;
        std::string deletes;
        for (unsigned i = 0; i < n; ++i) {
            const uint16_t number = static_cast<uint16_t>(i + 1 == n ? 65531 : 5122 + i);
            FWExtDetailedData r = customRule(i);
            store->validateIPAddresses(r, FW_TARGET_SOURCE);
            store->validateIPAddresses(r, FW_TARGET_DESTINATION);
            r.setRuleNo(number);
            adds += commandLine(FWWrapper::buildAddArgs(r));
            deletes += "delete " + std::to_string(number) + "\n";
            table.emplace(number, r);
        }
        FWCommands::releaseInstance();
        const std::string text = archiveRuleFileText(table);
        std::filesystem::create_directories(std::filesystem::path(FirewallSDK::kRuleFilePath).parent_path());
        std::filesystem::create_directories(ipfw::kStateDir);
        if (wardfile::replaceFile(FirewallSDK::kRuleFilePath, 0644, text.data(), text.size()).error != 0 ||
            wardfile::replaceFile(commands, 0644, adds.data(), adds.size()).error != 0 || runIpfwFile(commands) != 0) {
            std::fprintf(stderr, "bench: the table of %u rules could not be set up\n", n);
            return 1;
        }
        store = FWCommands::getInstance();
        store->loadRuleTable(false); // the table read before, as a running service has it
        std::vector<FWExtDetailedData> results;
        const Clock::time_point t0 = Clock::now();
        const int status = store->addRule(customRule(n), results, 0x10000000u);
        const double addition = seconds(t0);
        bool renumbered = false;
        store->withStoredRules([&](const RuleTable& t) {
            renumbered = !t.empty() && t.begin()->first == 5001 && t.size() == n + 1;
        });
        FWCommands::releaseInstance();
        if (status != 0 || !renumbered) {
            std::fprintf(stderr, "bench: the addition at %u rules was not a renumbering (status %d)\n", n, status);
            return 1;
        }
        // The floor on an empty kernel list, then the file replace.
        ::unlink(ipfw::kRulesFile);
        const std::string both = adds + deletes;
        if (wardfile::replaceFile(commands, 0644, both.data(), both.size()).error != 0)
            return 1;
        const Clock::time_point f0 = Clock::now();
        const int floorStatus = runIpfwFile(commands);
        const std::string scratch = std::string(FirewallSDK::kRuleFilePath) + ".bench";
        const int replaced = wardfile::replaceFile(scratch, 0644, text.data(), text.size()).error;
        const double floor = seconds(f0);
        ::unlink(scratch.c_str());
        ::unlink(commands.c_str());
        if (floorStatus != 0 || replaced != 0)
            return 1;
        std::printf("renumbering %u: addition %.3f s, floor %.3f s, ratio %.2f (goal: answered < 45 s)\n", n,
                    addition, floor, addition / floor);
    }
    return 0;
}

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (argc == 2 && (std::strcmp(argv[1], "--read-once") == 0 || std::strcmp(argv[1], "--fetch-once") == 0))
        return freshChild(std::strcmp(argv[1], "--read-once") == 0);
    if (argc > 1 && std::strcmp(argv[1], "--renumber") == 0) {
        std::vector<unsigned> sizes;
        for (int i = 2; i < argc; ++i) {
            const unsigned long n = std::strtoul(argv[i], nullptr, 10);
            if (n < 2 || n > 60000) {
                std::fprintf(stderr, "usage: bench --renumber N ... (2 to 60000 rules)\n");
                return 2;
            }
            sizes.push_back(static_cast<unsigned>(n));
        }
        if (sizes.empty())
            sizes = {2000, 8000, 60000};
        return renumbering(sizes);
    }
    if (argc > 1 && std::strcmp(argv[1], "--fresh-read") == 0) {
        std::vector<unsigned> sizes;
        for (int i = 2; i < argc; ++i) {
            const unsigned long n = std::strtoul(argv[i], nullptr, 10);
            if (n < 1 || n > 65534) {
                std::fprintf(stderr, "usage: bench --fresh-read N ... (1 to 65534 rules)\n");
                return 2;
            }
            sizes.push_back(static_cast<unsigned>(n));
        }
        if (sizes.empty())
            sizes = {1000, 10000, 65534};
        return freshReads(sizes);
    }
    const unsigned count = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1000;
    std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
    std::printf("Compared: an addition against a spawn of /bin/true, since every addition starts ipfw once and\n"
                "the spawn is that start with no work in it; the kernel read (fetch and decoding into records)\n"
                "against the fetch of the same bytes alone, the floor of any reader of the list, both first in\n"
                "the process and warm, since a program reads once and a service many times.\n");
    struct stat st;
    if (::stat(FirewallSDK::kRuleFilePath, &st) == 0) {
        std::fprintf(stderr, "bench: not an empty state (a rule file exists)\n");
        return 2;
    }
    FWCommands* store = FWCommands::getInstance();
    try {
        double addTime = 0;
        double spawnTime = 0;
        Usage storeUse;  // the store process during additions
        Usage ipfwUse;   // the ipfw children
        Usage trueUse;   // the /bin/true children
        for (unsigned i = 0; i < count; ++i) {
            std::vector<FWExtDetailedData> results;
            const Usage self0 = Usage::of(RUSAGE_SELF);
            const Usage children0 = Usage::of(RUSAGE_CHILDREN);
            Clock::time_point t0 = Clock::now();
            if (store->addRule(customRule(i), results, FW_CUSTOM_RULE_CATEGORY) != 0) {
                std::fprintf(stderr, "bench: addition %u failed\n", i);
                return 1;
            }
            addTime += seconds(t0);
            storeUse += Usage::of(RUSAGE_SELF) - self0;
            const Usage children1 = Usage::of(RUSAGE_CHILDREN);
            ipfwUse += children1 - children0;
            t0 = Clock::now();
            char* args[] = {const_cast<char*>("true"), nullptr};
            pid_t pid = -1;
            if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, args, environ) != 0) {
                std::fprintf(stderr, "bench: /bin/true could not be started\n");
                return 1;
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            spawnTime += seconds(t0);
            trueUse += Usage::of(RUSAGE_CHILDREN) - children1;
        }
        // The first read in this process, then warm ones; each read is
        // checked.
        std::vector<double> reads;
        for (int i = 0; i < 6; ++i) {
            Clock::time_point t0 = Clock::now();
            std::vector<FWExtDetailedData> kernel;
            store->getIpfwRule(kernel);
            reads.push_back(seconds(t0));
            if (kernel.size() != count + 1) {
                std::fprintf(stderr, "bench: %zu kernel records, expected %u\n", kernel.size(), count + 1);
                return 1;
            }
        }
        // The reference: the same bytes fetched alone, first and warm.
        struct stat list;
        if (::stat(ipfw::kRulesFile, &list) != 0) {
            std::fprintf(stderr, "bench: no kernel list at %s\n", ipfw::kRulesFile);
            return 1;
        }
        std::vector<unsigned char> buffer(static_cast<size_t>(list.st_size) + 1);
        std::vector<double> fetches;
        size_t listBytes = 0;
        for (int i = 0; i < 6; ++i) {
            Clock::time_point t0 = Clock::now();
            listBytes = fetchList(buffer);
            fetches.push_back(seconds(t0));
            if (listBytes == 0) {
                std::fprintf(stderr, "bench: the rule list could not be fetched\n");
                return 1;
            }
        }
        const double firstRead = reads[0], warmRead = median({reads.begin() + 1, reads.end()});
        const double firstFetch = fetches[0], warmFetch = median({fetches.begin() + 1, fetches.end()});

        ::stat(FirewallSDK::kRuleFilePath, &st);
        std::printf("additions:   %u in %.3f s, %.3f ms each\n", count, addTime, addTime * 1000 / count);
        std::printf("kernel read: %u records (%zu bytes): first call %.3f ms, warm %.3f ms (median of 5)\n",
                    count + 1, listBytes, firstRead * 1000, warmRead * 1000);
        std::printf("list fetch:  the same bytes alone: first %.3f ms, warm %.3f ms\n", firstFetch * 1000,
                    warmFetch * 1000);
        std::printf("read/fetch:  warm %.2f, first call %.2f\n", warmRead / warmFetch, firstRead / firstFetch);
        std::printf("spawns:      %u of /bin/true in %.3f s, %.3f ms each\n", count, spawnTime,
                    spawnTime * 1000 / count);
        std::printf("add/spawn:   %.2f\n", addTime / spawnTime);
        std::printf("cpu:         store %.3f ms + ipfw %.3f ms per addition, /bin/true %.3f ms per spawn\n",
                    storeUse.cpu * 1000 / count, ipfwUse.cpu * 1000 / count, trueUse.cpu * 1000 / count);
        std::printf("page faults: store %.0f + ipfw %.0f per addition, /bin/true %.0f per spawn\n",
                    storeUse.faults / count, ipfwUse.faults / count, trueUse.faults / count);
        std::printf("rule file:   %lld bytes\n", static_cast<long long>(st.st_size));
    } catch (const FirewallException& e) {
        std::fprintf(stderr, "bench: error %d %s\n", e.code, e.getErrorMsg().c_str());
        return 1;
    }
    FWCommands::releaseInstance();
    return 0;
}
