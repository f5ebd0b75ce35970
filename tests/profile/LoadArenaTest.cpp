// The memory a load cuts its stores' nodes and texts from, and stores loaded
// into it: what does not fit, and what is allocated after the load, lives on
// the heap, and every block goes back where it came from.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ApplicationStore.h"
#include "DependentStore.h"
#include "LoadArena.h"
#include "ProfileFile.h"

using namespace AppProtection;

namespace {

constexpr size_t kMiB = size_t(1) << 20;

TEST(LoadArena, RegionFirstThenTheHeapAndEveryBlockFreed)
{
    struct Case {
        const char* name;
        size_t capacity;
        size_t inRegion; ///< how many 256 KiB blocks the region gives
    };
    // The region is reserved in whole pages: 2 MiB ones from 64 MiB on.
    const Case cases[] = {{"no region", 0, 0}, {"a small region", 512 * 1024, 2}, {"a large region", 64 * kMiB, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadArena arena(c.capacity);
        std::vector<void*> blocks;
        for (size_t i = 0; i < 20; ++i) {
            void* p = arena.allocate(256 * 1024, 64);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
            static_cast<char*>(p)[256 * 1024 - 1] = 1; // writable to its end
            blocks.push_back(p);
            EXPECT_EQ(arena.used(), std::min(i + 1, c.inRegion) * 256 * 1024);
        }
        // Odd sizes and alignments keep to their alignment; a block of no
        // bytes is a block of its own.
        void* odd = arena.allocate(3, 1);
        void* aligned = arena.allocate(40, 16);
        void* none = arena.allocate(0, 8);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 16, 0u);
        EXPECT_NE(none, aligned);
        arena.close();
        const size_t used = arena.used();
        void* after = arena.allocate(128, 8);
        EXPECT_EQ(arena.used(), used); // after close: the heap
        // A heap block handed to the region's deallocation would abort.
        for (void* p : blocks)
            arena.deallocate(p, 256 * 1024, 64);
        arena.deallocate(odd, 3, 1);
        arena.deallocate(aligned, 40, 16);
        arena.deallocate(none, 0, 8);
        arena.deallocate(after, 128, 8);
    }
}

/// An application with `count` empty library texts and a library with as
/// many empty application texts: 12 bytes of file each and a 40-byte string
/// object in memory, so the load outgrows the region sized from the file
/// and goes on on the heap.
void fillEmptyTexts(ApplicationStore& apps, DependentStore& deps, size_t count)
{
    DetailedAppRecord a;
    a.setAppPath("/bin/a");
    a.setAppGroup("/bin");
    a.setApplicationHash("h1");
    a.setDependencies(std::vector<std::string>(count));
    ASSERT_TRUE(apps.addApp(a));
    DetailedAppRecord b;
    b.setAppPath("/bin/b");
    b.setAppGroup("/bin");
    b.setApplicationHash("h1");
    b.setDependencies({"/usr/lib/libx.dylib"});
    ASSERT_TRUE(apps.addApp(b));
    DependentRecord l;
    l.setFileName("/usr/lib/libx.dylib");
    l.setFileHash("0cc175b9c0f1b6a831c399e269772661");
    l.setAppList(std::vector<std::string>(count));
    deps.addDependent(l);
}

std::string written(const ApplicationStore& apps, const DependentStore& deps)
{
    std::ostringstream out;
    writeProfile(out, apps, deps);
    return out.str();
}

TEST(LoadedStores, OutgrowTheirRegionAndTakeEditsAfterTheLoad)
{
    const size_t count = 200000;
    ApplicationStore heapApps;
    DependentStore heapDeps;
    fillEmptyTexts(heapApps, heapDeps, count);
    const std::string bytes = written(heapApps, heapDeps);
    ASSERT_LT(bytes.size(), 40 * count); // smaller than the texts' memory

    ApplicationStore apps;
    DependentStore deps;
    std::istringstream in(bytes);
    readProfile(in, apps, deps);
    DetailedAppRecord a;
    ASSERT_TRUE(apps.findAppByName("/bin/a", a));
    EXPECT_EQ(a.getDependencies(), std::vector<std::string>(count));
    DependentRecord l;
    ASSERT_TRUE(deps.findByName("/usr/lib/libx.dylib", l));
    EXPECT_EQ(l.getAppList().size(), count);
    EXPECT_EQ(written(apps, deps), bytes);

    // Edits of loaded records, made the same way to the heap stores: the
    // keys follow and both write the same file.
    for (ApplicationStore* store : {&heapApps, &apps}) {
        ASSERT_TRUE(store->modifyApp("/bin/a", [](DetailedAppRecord& r) {
            r.setApplicationHash("a new fingerprint longer than a short string");
            r.setAppGroup("/a group of more than fifteen bytes");
            r.setDependencies({"/usr/lib/liby.dylib"});
        }));
        DetailedAppRecord b;
        ASSERT_TRUE(store->findAppByName("/bin/b", b));
        b.setExecAllowed(true);
        store->updateApp(b);
        DetailedAppRecord c;
        c.setAppPath("/bin/c");
        c.setAppGroup("/bin");
        ASSERT_TRUE(store->addApp(c));
        store->deleteApp(b);
    }
    for (DependentStore* store : {&heapDeps, &deps})
        store->addAppToDependent("/usr/lib/libx.dylib", "/bin/c");
    EXPECT_EQ(written(apps, deps), written(heapApps, heapDeps));
    std::vector<DetailedAppRecord> found;
    ASSERT_TRUE(apps.findAppByHash("a new fingerprint longer than a short string", found));
    ASSERT_TRUE(apps.findAppByGroup("/a group of more than fifteen bytes", found));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].getAppPath(), "/bin/a");
    EXPECT_EQ(found[1].getDependencies(), std::vector<std::string>{"/usr/lib/liby.dylib"});
    EXPECT_FALSE(apps.findAppByName("/bin/b", a));

    // A clear lets the load's memory go; the stores work on.
    apps.clear();
    deps.clear();
    EXPECT_TRUE(apps.addApp(a));
    EXPECT_TRUE(apps.findAppByName("/bin/a", a));
}

} // namespace
