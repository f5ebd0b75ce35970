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
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "FWCommands.h"
#include "IpfwState.h"
#include "LoadAverage.h"
#include "RuleListSource.h"

extern char** environ;

FILE* logFilePtr = nullptr;
int traceInited = 0;

using namespace FirewallSDK;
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

FWExtDetailedData customRule(unsigned i)
{
    FWExtDetailedData r;
    r.setRuleCategory(FW_CUSTOM_RULE_CATEGORY);
    r.setAction(FW_ACTION_ALLOW);
    r.setTrafficDirection(FW_DIRECTION_BOTH);
    r.isLogging(false);
    r.setRuleName("bench " + std::to_string(i));
    r.setSrcIp("10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
               std::to_string(i % 250 + 1));
    r.setDestIp("any");
    return r;
}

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

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const unsigned count = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1000;
    std::printf("load average: %s\n", benchsupport::loadAverage().c_str());
    std::printf("Compared: an addition against a spawn of /bin/true, since every addition starts ipfw once and\n"
                "the spawn is that start with no work in it; the kernel read (fetch and decoding into records)\n"
                "against the fetch of the same bytes alone, the floor of any reader of the list, both first in\n"
                "the process and warm, since a program reads once and a service many times.\n");
    struct stat st;
    if (::stat("/usr/local/Vantrel/Firewall/var/QyvRules", &st) == 0) {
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

        ::stat("/usr/local/Vantrel/Firewall/var/QyvRules", &st);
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
