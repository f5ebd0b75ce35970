// The firewall service's work per command at two table sizes, counted, not
// timed: the bytes this process and the children it reaped read (the
// kernel's count, rchar of /proc/self/io) and the heap bytes it allocates
// and holds (operator new is replaced below). A command reads the rule file
// a fixed number of times and copies no rule it does not answer with,
// whatever the table's size; the loaded table holds a few hundred bytes a
// rule.
// The commands run in this process (FirewallService::run) with the ipfw
// stand-in on PATH.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "RuleState.h"

namespace {

std::atomic<unsigned long long> g_allocated{0}; // bytes
std::atomic<long long> g_held{0};               // bytes allocated and not yet freed, as malloc counts them
std::atomic<long long> g_peak{0};               // the most g_held was since the last resetPeak()

void resetPeak()
{
    g_peak.store(g_held.load());
}

} // namespace

void* operator new(std::size_t size)
{
    g_allocated.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        const long long held = g_held.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                               static_cast<long long>(malloc_usable_size(p));
        long long peak = g_peak.load(std::memory_order_relaxed);
        while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
        }
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    if (p != nullptr)
        g_held.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}

namespace {

using namespace fwstate;

/// The bytes this process has read so far, by the kernel's count.
unsigned long long bytesRead()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (in >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

off_t sizeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct Work {
    unsigned long long bytes = 0;
    unsigned long long allocated = 0; // heap bytes
    long long peak = 0;                // the most heap held above what was held before
    bool status = false;
};

Work counted(const std::function<bool()>& command)
{
    Work w;
    const unsigned long long bytes0 = bytesRead();
    const unsigned long long allocated0 = g_allocated.load();
    const long long held0 = g_held.load();
    resetPeak();
    w.status = command();
    w.allocated = g_allocated.load() - allocated0;
    w.peak = g_peak.load() - held0;
    w.bytes = bytesRead() - bytes0;
    return w;
}

/// The service starts ipfw through PATH: the stand-in first.
void putIpfwOnPath()
{
    const std::string path = std::filesystem::path(IPFW_PATH).parent_path().string() + ":/usr/bin:/bin";
    ::setenv("PATH", path.c_str(), 1);
}

class ServiceWork : public ::testing::TestWithParam<unsigned> {
protected:
    static void SetUpTestSuite() { putIpfwOnPath(); }
};

TEST_P(ServiceWork, ACommandsWorkDoesNotGrowWithTheTable)
{
    const unsigned n = GetParam();
    size_t fileBytes = 0;
    ASSERT_TRUE(writeState(n, fileBytes));
    fwservice::ServiceState state;
    std::string problem;
    state.load(problem);
    fwservice::FirewallService service(state, nullptr);
    const int added = kFirst + static_cast<int>(n);
    // The first edit after the file was read writes the table whole, once.
    HVO::CommandResult warm;
    ASSERT_TRUE(send<FW_CMD_ADD_RULE>(service, customRule(n), warm));
    ASSERT_TRUE(send<FW_CMD_DELETE_RULES>(service, std::vector<int>{added}, warm));

    FWDetailedData changed = stored(customRule(n + 1), static_cast<uint16_t>(added));
    changed.setRuleName("changed");
    struct Case {
        const char* name;
        std::function<bool()> run;
        int ipfwRuns;         // each reads the kernel list, and is counted here once reaped
        double files;         // heap bytes it may take, in rule files
        double peakFiles;     // heap it may hold at once above the table's, in rule files
    };
    const std::vector<Case> cases = {
        // The kept text takes the new record itself: no copy of it.
        {"an addition", [&] { HVO::CommandResult r; return send<FW_CMD_ADD_RULE>(service, customRule(n + 1), r); },
         1, 0.5, 0.5},
        {"a change of it", [&] { HVO::CommandResult r; return send<FW_CMD_MODIFY_RULE>(service, changed, r); }, 2, 2,
         1.5},
        {"its detailed read", [&] { HVO::CommandResult r; return send<FW_CMD_GET_DETAILED_RULE>(service, added, r); },
         0, 0.5, 0.1},
        {"a delete of eight rules",
         [&] {
             HVO::CommandResult r;
             std::vector<int> eight;
             for (int k = 1; k <= 8; ++k)
                 eight.push_back(kFirst + k);
             return send<FW_CMD_DELETE_RULES>(service, eight, r);
         },
         8, 2, 1.5},
        {"a delete of one rule",
         [&] { HVO::CommandResult r; return send<FW_CMD_DELETE_RULES>(service, std::vector<int>{kFirst + 9}, r); },
         1, 1.5, 1.2},
        {"the rules' read", [&] { HVO::CommandResult r; return getRules(service, r); }, 0, 2.5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Work w = counted(c.run);
        ASSERT_TRUE(w.status);
        // The rule file and the kernel list read a few times, and the list
        // once by each ipfw run, are the most a command needs: a reading
        // per rule deleted, or per check, grows with the table times the
        // numbers given.
        const unsigned long long file = static_cast<unsigned long long>(sizeOf(kRuleFile));
        const unsigned long long list = static_cast<unsigned long long>(sizeOf(ipfw::kRulesFile));
        EXPECT_LE(w.bytes, 4 * file + (2 + static_cast<unsigned long long>(c.ipfwRuns)) * list) << n << " rules";
        // A check of the file holds no copy of it (it is compared a chunk
        // at a time); the texts an edit makes to write are a file's worth
        // or a few, a read's records and reply text about three, held once.
        // A copy of every rule's record in memory is some six files' worth.
        EXPECT_LE(static_cast<double>(w.allocated), c.files * static_cast<double>(file)) << n << " rules";
        // Held at once: a copy of the file's text with the edit (for a
        // change or a delete), a reply's records. With the
        // table (some 3.3 files) that keeps the process within 8 files and
        // the program's own memory.
        EXPECT_LE(static_cast<double>(w.peak), c.peakFiles * static_cast<double>(file)) << n << " rules";
        std::printf("%u rules, %s: %llu bytes read (rule file %llu, kernel list %llu), %llu bytes allocated, "
                    "peak %lld above the held\n",
                    n, c.name, w.bytes, file, list, w.allocated, w.peak);
    }
    FWCommands::releaseInstance();
}

TEST_P(ServiceWork, TheStartHoldsAFewHundredBytesARule)
{
    const unsigned n = GetParam();
    size_t fileBytes = 0;
    ASSERT_TRUE(writeState(n, fileBytes));
    FWCommands* store = FWCommands::getInstance();
    const long long before = g_held.load();
    resetPeak();
    // The start as fwservice makes it: the load and the health check.
    store->loadRuleTable(false);
    store->ruleHealthCheck();
    const double held = static_cast<double>(g_held.load() - before) / n;
    const double peak = static_cast<double>(g_peak.load() - before) / n;
    const double file = static_cast<double>(fileBytes) / n;
    std::printf("%u rules: the loaded table holds %.0f bytes a rule, the start's peak %.0f (the file %.0f)\n", n,
                held, peak, file);
    // The rule file's text kept, and the table's records: a record of every
    // string field of the kernel's options, or the kernel's list decoded
    // whole beside the table, takes some 1.5 KB a rule more.
    EXPECT_LE(held, 900) << n << " rules";
    EXPECT_LE(peak, 950) << n << " rules";
    FWCommands::releaseInstance();
}

INSTANTIATE_TEST_SUITE_P(TwoSizes, ServiceWork, ::testing::Values(4000u, 16000u));

class ServiceReply : public ::testing::Test {
protected:
    static void SetUpTestSuite() { putIpfwOnPath(); }
};

TEST_F(ServiceReply, TheRulesReadIsTheGroupsRecordsEncoded)
{
    size_t fileBytes = 0;
    ASSERT_TRUE(writeState(40, fileBytes));
    fwservice::ServiceState state;
    std::string problem;
    state.load(problem);
    fwservice::FirewallService service(state, nullptr);
    FWCommands* store = FWCommands::getInstance();
    // A rule of another group between the pane's: not the pane's to read.
    FWExtDetailedData other = customRule(100);
    other.setRuleCategory(0x20000001u);
    ASSERT_EQ(0, store->addRule(other, true));
    HVO::CommandResult added;
    ASSERT_TRUE(send<FW_CMD_ADD_RULE>(service, customRule(101), added));

    HVO::CommandResult reply;
    ASSERT_TRUE(getRules(service, reply));
    // The reply as it was made from a list of the records' headers.
    CompleteFWData expected;
    expected.getOptions() = state.options();
    size_t others = 0;
    store->withStoredRules([&](const FWCommands::RuleTable& table) {
        for (const auto& entry : table) {
            if ((entry.second.getRuleCategory() & 0xFFFF0000u) == FW_CUSTOM_RULE_CATEGORY)
                expected.getRules().push_back(static_cast<const FWBasicData&>(entry.second));
            else
                ++others;
        }
    });
    EXPECT_EQ(1u, others);
    EXPECT_EQ(42u, expected.getRules().size());
    HVO::CommandResult encoded;
    encoded.setCustomData(expected);
    EXPECT_EQ(PayloadAccess::outputText(encoded), PayloadAccess::outputText(reply));
    FWCommands::releaseInstance();
}

} // namespace
