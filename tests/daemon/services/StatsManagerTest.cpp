// The block-notification record: once per group and kind, also when many
// threads report the same groups at once.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppProtError.h"
#include "StatsManager.h"

namespace {

using AppProtection::StatsManager;

// Each test gets its own StatsManager, so no group has a record at the start.
class StatsManagerTest : public ::testing::Test {
protected:
    StatsManager* stats() { return &m_stats; }
    StatsManager m_stats;
};

// A send call returns true only the first time for a given group and kind; the exec and network
// flags are kept apart.
TEST_F(StatsManagerTest, FirstBlockOfEachKindOnly)
{
    EXPECT_TRUE(stats()->sendExecBlockNotification("/g"));
    EXPECT_FALSE(stats()->sendExecBlockNotification("/g"));
    EXPECT_TRUE(stats()->sendNetworkBlockNotification("/g"));
    EXPECT_FALSE(stats()->sendNetworkBlockNotification("/g"));

    // First seen through the network: the execution flag stays false.
    EXPECT_TRUE(stats()->sendNetworkBlockNotification("/n"));
    // findRecord returns the record by value, so the checks below read a copy.
    const StatsManager::StatsRecord record = stats()->findRecord("/n");
    EXPECT_EQ("/n", record.m_appPath);
    EXPECT_FALSE(record.m_execBlockNotified);
    EXPECT_TRUE(record.m_networkBlockNotified);
    EXPECT_TRUE(stats()->sendExecBlockNotification("/n"));

    // Byte-wise keys: a prefix is another group.
    EXPECT_TRUE(stats()->sendExecBlockNotification("/g/"));
    EXPECT_TRUE(stats()->sendExecBlockNotification(""));
    EXPECT_FALSE(stats()->sendExecBlockNotification(""));
}

TEST_F(StatsManagerTest, AddRecordReplacesAndFindRecordThrows)
{
    // Looking up a group that has never been recorded throws ENTRY_NOT_FOUND instead of returning
    // an empty record.
    try {
        stats()->findRecord("/nope");
        ADD_FAILURE() << "no exception";
    } catch (const AppProtection::AppProtException& e) {
        EXPECT_EQ(AppProtection::ENTRY_NOT_FOUND, e.getExceptionId());
        EXPECT_EQ("Could not find entry in cache", e.getExceptionMsg());
    }
    stats()->sendExecBlockNotification("/a");
    // addRecord overwrites the existing flags. Exec is reset to false, so the next exec send
    // returns true; network is now true, so the next network send returns false.
    stats()->addRecord(StatsManager::StatsRecord{"/a", false, true});
    StatsManager::StatsRecord got = stats()->findRecord("/a");
    EXPECT_FALSE(got.m_execBlockNotified);
    EXPECT_TRUE(got.m_networkBlockNotified);
    EXPECT_TRUE(stats()->sendExecBlockNotification("/a"));
    EXPECT_FALSE(stats()->sendNetworkBlockNotification("/a"));
}

TEST_F(StatsManagerTest, EightThreadsGetOneTruePerGroupAndKind)
{
    constexpr int kThreads = 8;
    constexpr int kGroups = 1000;
    std::mutex mutex;
    std::condition_variable cv;
    int waiting = 0;
    // Atomic counters, one per group and kind, because all threads add to them at once; each bool
    // adds 0 or 1.
    std::vector<std::atomic<int>> exec(kGroups), network(kGroups);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                // Behind one barrier: every thread starts at once.
                std::unique_lock<std::mutex> lock(mutex);
                // The last thread to arrive wakes the others; the rest wait until all eight are
                // counted.
                if (++waiting == kThreads)
                    cv.notify_all();
                else
                    cv.wait(lock, [&] { return waiting == kThreads; });
            }
            for (int i = 0; i < kGroups; ++i) {
                // Half the threads go the other way round, and mix kinds.
                const int g = t % 2 == 0 ? i : kGroups - 1 - i;
                const std::string group = "/apps/" + std::to_string(g);
                // Threads 0, 1, 4 and 5 send exec first; threads 2, 3, 6 and 7 send network first.
                // Each combination of direction and order runs on two threads.
                if ((t / 2) % 2 == 0) {
                    exec[g] += stats()->sendExecBlockNotification(group);
                    network[g] += stats()->sendNetworkBlockNotification(group);
                } else {
                    network[g] += stats()->sendNetworkBlockNotification(group);
                    exec[g] += stats()->sendExecBlockNotification(group);
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    int wrong = 0;
    for (int g = 0; g < kGroups; ++g)
        wrong += exec[g] != 1 || network[g] != 1;
    EXPECT_EQ(0, wrong);
}

} // namespace
