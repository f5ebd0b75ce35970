// The kernel link's CPU set: which CPUs are chosen from those allowed, a
// real thread put on them, and a set the system refuses or a process
// restricted to fewer CPUs leaving the threads where they may run.
#include "LinkCpuSet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <initializer_list>
#include <thread>
#include <vector>

namespace {

using AppProtection::LinkCpuSet;

cpu_set_t cpus(std::initializer_list<int> list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : list)
        CPU_SET(cpu, &set);
    return set;
}

cpu_set_t threadAffinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    return set;
}

std::vector<int> listOf(const cpu_set_t& set)
{
    std::vector<int> out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            out.push_back(cpu);
    return out;
}

/// Runs `body` on a new thread, first put on `allowed` (the process's
/// allowed set as that thread sees it), and joins it.
template <class Body> void onThreadAllowed(const cpu_set_t& allowed, Body body)
{
    std::thread([&] {
        ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
        body();
    }).join();
}

TEST(LinkCpuSet, ChoosesTheHighestAllowedCpus)
{
    struct Case {
        int count;
        cpu_set_t allowed;
        const char* want;
    };
    const Case cases[] = {
        {1, cpus({0, 1, 2, 3, 4, 5, 6, 7}), "7"},
        {2, cpus({0, 1, 2, 3, 4, 5, 6, 7}), "6-7"},
        {3, cpus({0, 2, 4, 5}), "2,4-5"},
        {1, cpus({1, 5, 200}), "200"},
        {0, cpus({0, 1, 2, 3}), ""},   // switched off
        {-4, cpus({0, 1, 2, 3}), ""},
        {4, cpus({0, 1, 2, 3}), ""},   // all of them: nothing to keep apart
        {2, cpus({3}), ""},            // a cpuset of one CPU
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " -> " + c.want);
        const LinkCpuSet set = LinkCpuSet::choose(c.count, c.allowed);
        EXPECT_EQ(set.text(), c.want);
        EXPECT_EQ(set.empty(), std::string(c.want).empty());
    }
}

TEST(LinkCpuSet, PutsARealThreadOnItsCpus)
{
    const cpu_set_t all = threadAffinity();
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one CPU allowed";
    const LinkCpuSet set = LinkCpuSet::forProcess(1);
    ASSERT_EQ(set.text(), std::to_string(listOf(all).back()));
    std::thread([&] {
        EXPECT_TRUE(set.pinCallingThread());
        EXPECT_EQ(listOf(threadAffinity()), std::vector<int>{listOf(all).back()});
    }).join();
    // The calling thread itself is left alone.
    const cpu_set_t mine = threadAffinity();
    EXPECT_TRUE(CPU_EQUAL(&all, &mine));
}

TEST(LinkCpuSet, ARestrictedProcessChoosesInsideItsCpuset)
{
    const cpu_set_t all = threadAffinity();
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one CPU allowed";
    const int first = listOf(all)[0], second = listOf(all)[1];
    onThreadAllowed(cpus({first, second}), [&] {
        EXPECT_EQ(LinkCpuSet::forProcess(1).text(), std::to_string(second));
        EXPECT_EQ(LinkCpuSet::forProcess(2).text(), "");
    });
    onThreadAllowed(cpus({first}), [&] { EXPECT_TRUE(LinkCpuSet::forProcess(1).empty()); });
}

TEST(LinkCpuSet, ARefusedSetLeavesTheThreadWhereItMayRun)
{
    // The highest CPU number the mask holds exists on no machine this runs
    // on: the kernel refuses it, as it refuses a set outside a cpuset that
    // shrank after the set was chosen.
    const LinkCpuSet gone = LinkCpuSet::choose(1, cpus({CPU_SETSIZE - 2, CPU_SETSIZE - 1}));
    ASSERT_EQ(gone.text(), std::to_string(CPU_SETSIZE - 1));
    std::thread([&] {
        const cpu_set_t before = threadAffinity();
        errno = 0;
        EXPECT_FALSE(gone.pinCallingThread());
        EXPECT_EQ(errno, EINVAL);
        const cpu_set_t after = threadAffinity();
        EXPECT_TRUE(CPU_EQUAL(&before, &after));
        // The thread's start goes on all the same.
        AppProtection::enterThreadCpus(gone, "decision-worker");
        const cpu_set_t still = threadAffinity();
        EXPECT_TRUE(CPU_EQUAL(&before, &still));
    }).join();
    // No set: nothing to refuse.
    EXPECT_TRUE(LinkCpuSet().pinCallingThread());
}

} // namespace
