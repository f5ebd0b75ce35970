// The work of allowing every group, counted in heap allocations: a test of
// its own, since the sanitizers' builds cannot count and skip it.
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "AllocationCount.h"
#include "BasicAppRecord.h"
#include "ProfileGenerator.h"

using AppProtection::BasicAppRecord;
using AppProtection::ProfileGenerator;

namespace {

// "allow" over every group (getAppList(true), then one update of them all)
// does work in proportion to the list: allocations a record stay the same
// at n and 4n groups. One update a group, each scanning the whole list
// (every scan copies each record's group name), grew with n.
TEST(GeneratorList, AllowingEveryGroupIsLinear)
{
    if (!wardtest::allocation_counting_available())
        GTEST_SKIP() << "the sanitizers' runtime owns malloc";
    for (const size_t n : {1000u, 4000u}) {
        SCOPED_TRACE(n);
        ProfileGenerator g;
        for (size_t i = 0; i < n; ++i) {
            // Two records a group; names longer than a short string's room.
            const std::string group = "/Applications/Bundle number " + std::to_string(i) + ".app";
            for (const char* path : {"/x", "/y"}) {
                BasicAppRecord r;
                r.setAppGroup(group);
                r.setAppPath(group + path);
                g.addAppToList(r);
            }
        }
        wardtest::start_counting_allocations();
        std::list<BasicAppRecord> groups = g.getAppList(true);
        for (BasicAppRecord& r : groups)
            r.setExecAllowed(true);
        EXPECT_TRUE(g.updateAppsInList(groups));
        const unsigned long allocations = wardtest::stop_counting_allocations();
        const std::list<BasicAppRecord> after = g.getAppList(false);
        ASSERT_EQ(after.size(), n);
        EXPECT_TRUE(after.front().getExecAllowed());
        // A record copies a few strings on each of a few passes.
        EXPECT_LE(allocations, 64 * n);
    }
}

} // namespace
