// The memory a load cuts its stores' nodes and texts from, and stores loaded
// into it: what does not fit, and what is allocated after the load, lives on
// the heap, and every block goes back where it came from.
#include <cstdint>
#include <list>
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

TEST(BlockMemory, BlocksAreAlignedApartAndWritableToTheirEnd)
{
    struct Case {
        size_t count, bytes;
    };
    // Below 1 MiB in small pages; a reader's ring (33 blocks of 256 KiB and
    // 4 bytes of room) and a writer's (4 of 256 KiB) in huge ones.
    const Case cases[] = {{1, 0}, {3, 100}, {33, 4 + 256 * 1024}, {4, 256 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.bytes));
        BlockMemory memory(c.count, c.bytes);
        for (size_t i = 0; i < c.count; ++i) {
            char* b = memory.block(i);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
            if (i > 0) {
                EXPECT_GE(b - memory.block(i - 1), static_cast<ptrdiff_t>(c.bytes));
            }
            if (c.bytes > 0) {
                b[0] = 1;
                b[c.bytes - 1] = static_cast<char>(i);
            }
        }
        for (size_t i = 0; c.bytes > 0 && i < c.count; ++i)
            EXPECT_EQ(memory.block(i)[c.bytes - 1], static_cast<char>(i));
    }
}

/// An application with `count` empty library texts and a library with as
/// many empty application texts (12 bytes of file each), and `count` / 8
/// applications of a short path and nothing else: about 100 bytes of file
/// each for a node of about 400, so the load outgrows the region sized from
/// the file and goes on on the heap.
void fillEmptyTexts(ApplicationStore& apps, DependentStore& deps, size_t count)
{
    for (size_t i = 0; i < count / 8; ++i) {
        DetailedAppRecord m;
        m.setAppPath("/m/" + std::to_string(i));
        ASSERT_TRUE(apps.addApp(m));
    }
    DetailedAppRecord a;
    a.setAppPath("/bin/a");
    a.setAppGroup("/bin");
    a.setApplicationHash("d41d8cd98f00b204e9800998ecf8427e");
    a.setDependencies(std::vector<std::string>(count));
    ASSERT_TRUE(apps.addApp(a));
    DetailedAppRecord b;
    b.setAppPath("/bin/b");
    b.setAppGroup("/bin");
    b.setApplicationHash("d41d8cd98f00b204e9800998ecf8427e");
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
    ASSERT_LT(bytes.size(), count / 8 * 350); // smaller than the nodes' memory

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

/// Copies taken from a loaded store, by construction and by assignment,
/// keep their texts, rules and libraries (which the loaded records share)
/// on the heap: a clear unmaps the load's memory and they read on unchanged
/// (a copy left pointing into it would fault).
TEST(LoadedStores, CopiesOutliveTheLoadsMemory)
{
    NetworkRule rule;
    rule.setOrder(2);
    ASSERT_TRUE(rule.setIpRange("192.168.100.0/24"));
    ASSERT_TRUE(rule.setPortRange("1024-65535"));
    NetworkRule first = rule;
    first.setOrder(1);
    const std::vector<std::string> libraries{"/usr/lib/libSystem.B.dylib",
                                             "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit"};
    ApplicationStore heapApps;
    DependentStore heapDeps;
    for (const char* path : {"/Applications/A Long Application Name.app/Contents/MacOS/a", "/b"}) {
        DetailedAppRecord r;
        r.setAppPath(path);
        r.setDependencies(libraries);
        r.setAppGroup(std::string(path) + " group");
        r.setApplicationHash("0cc175b9c0f1b6a831c399e269772661");
        r.setNwRules({rule, first}); // kept in order: first, rule
        r.setNwAction(BasicAppRecord::NW_ACTION_CUSTOM);
        ASSERT_TRUE(heapApps.addApp(r));
    }
    const std::string bytes = written(heapApps, heapDeps);

    ApplicationStore apps;
    DependentStore deps;
    std::istringstream in(bytes);
    readProfile(in, apps, deps);
    DetailedAppRecord found;
    ASSERT_TRUE(apps.findAppByName("/Applications/A Long Application Name.app/Contents/MacOS/a", found));
    DetailedAppRecord assigned;
    assigned.setAppPath("/x");
    assigned = found;
    const BasicAppRecord sliced = found;
    std::list<BasicAppRecord> all = apps.getAllProfileRules();
    std::vector<DetailedAppRecord> byHash;
    ASSERT_TRUE(apps.findAppByHash("0cc175b9c0f1b6a831c399e269772661", byHash));
    DetailedAppRecord moved(std::move(byHash.back()));
    apps.clear();
    deps.clear();

    const std::list<NetworkRule> rules{first, rule};
    const std::vector<const BasicAppRecord*> copies{&found, &assigned, &sliced, &all.front()};
    for (const BasicAppRecord* r : copies) {
        EXPECT_EQ(r->getAppPath(), "/Applications/A Long Application Name.app/Contents/MacOS/a");
        EXPECT_EQ(r->getAppGroup(), "/Applications/A Long Application Name.app/Contents/MacOS/a group");
        EXPECT_EQ(r->getApplicationHash(), "0cc175b9c0f1b6a831c399e269772661");
        EXPECT_EQ(r->getNwRules(), rules);
    }
    for (const DetailedAppRecord* r : {&found, &assigned, &moved})
        EXPECT_EQ(r->getDependencies(), libraries);
    EXPECT_EQ(moved.getAppGroup(), "/b group");
    EXPECT_EQ(moved.getNwRules(), rules);
    // The copies still index and write as the originals did.
    ApplicationStore again;
    ASSERT_TRUE(again.addApp(assigned));
    ASSERT_TRUE(again.addApp(moved));
    EXPECT_EQ(written(again, deps), bytes);
}

} // namespace
