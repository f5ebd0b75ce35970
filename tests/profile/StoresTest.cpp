// The application store and the dependent-library store.
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ApplicationStore.h"
#include "DependentStore.h"
#include "HashGenerator.h"
#include "TestFiles.h"

using namespace AppProtection;
using testfiles::TempDir;
using Paths = std::vector<std::string>;

namespace {

DetailedAppRecord app(const std::string& path, const std::string& group, const std::string& hash = "")
{
    DetailedAppRecord r;
    r.setAppPath(path);
    r.setAppGroup(group);
    r.setApplicationHash(hash);
    return r;
}

Paths pathsOf(const std::vector<DetailedAppRecord>& v)
{
    Paths p;
    for (const auto& r : v)
        p.push_back(r.getAppPath());
    return p;
}

// Adding a second record with a path that is already stored returns false and changes nothing: the
// first record keeps its group, hash and exec flag, and the refused record's group "/other" never
// reaches the group index.
TEST(ApplicationStore, AddRefusesAStoredPath)
{
    ApplicationStore store;
    DetailedAppRecord first = app("/bin/a", "/bin", "h1");
    first.setExecAllowed(true);
    DetailedAppRecord second = app("/bin/a", "/other", "h2");
    EXPECT_TRUE(store.addApp(first));
    EXPECT_FALSE(store.addApp(second));
    DetailedAppRecord got;
    ASSERT_TRUE(store.findAppByName("/bin/a", got));
    EXPECT_EQ(got.getAppGroup(), "/bin");
    EXPECT_EQ(got.getApplicationHash(), "h1");
    EXPECT_TRUE(got.getExecAllowed());
    std::vector<DetailedAppRecord> byGroup;
    EXPECT_FALSE(store.findAppByGroup("/other", byGroup));
}

// The group and hash finders return matches in order of entry and append them to the caller's
// vector rather than replacing its contents, while getAllProfileRules lists records sorted by
// path.
TEST(ApplicationStore, FindersAppendInIndexOrder)
{
    ApplicationStore store;
    // The entry order is "/z", "/a", "/m", "/b". Group "/g" holds "/z", "/a" and "/b", and hash
    // "h1" holds "/z", "/m" and "/b".
    for (auto r : {app("/z", "/g", "h1"), app("/a", "/g", "h2"), app("/m", "/g2", "h1"), app("/b", "/g", "h1")})
        ASSERT_TRUE(store.addApp(r));

    std::vector<DetailedAppRecord> out;
    EXPECT_TRUE(store.findAppByGroup("/g", out));
    EXPECT_EQ(pathsOf(out), (Paths{"/z", "/a", "/b"})); // order of entry

    // The vector starts with one record, so the later expectation shows that matches are added
    // after it and nothing is cleared.
    std::vector<DetailedAppRecord> byHash{app("/kept", "/k")};
    // A miss returns false and leaves the vector at its single element.
    EXPECT_FALSE(store.findAppByHash("nothing", byHash));
    EXPECT_EQ(byHash.size(), 1u);
    EXPECT_TRUE(store.findAppByHash("h1", byHash));
    EXPECT_EQ(pathsOf(byHash), (Paths{"/kept", "/z", "/m", "/b"}));

    // A failed name lookup must leave the output record exactly as the caller passed it.
    DetailedAppRecord untouched = app("/u", "/u");
    EXPECT_FALSE(store.findAppByName("/none", untouched));
    EXPECT_EQ(untouched.getAppPath(), "/u");

    std::list<BasicAppRecord> all = store.getAllProfileRules();
    Paths allPaths;
    for (const auto& r : all)
        allPaths.push_back(r.getAppPath());
    // This is path order, unlike entry order: "/m" comes before "/z" here but after it in the
    // finders.
    EXPECT_EQ(allPaths, (Paths{"/a", "/b", "/m", "/z"}));
}

TEST(ApplicationStore, FindersKeepOrderOfEntryAsTheStoreGrows)
{
    // Paths entered against their order, so that neither index follows the
    // path index; the tables grow (and are rebuilt) many times on the way.
    ApplicationStore store;
    // These hold the expected answers: byGroup[g] collects, in entry order, the paths with i % 5
    // == g, and byHash[h] those with i % 7 == h.
    Paths byGroup[5], byHash[7];
    for (int i = 0; i < 3000; ++i) {
        // `*` and `%` bind before `-`, so the number is 100000 - ((7 * i) % 3001). For example, i
        // = 0 gives 100000, i = 1 gives 99993, and i = 429 gives 100000 - 2 = 99998. The paths
        // therefore jump about instead of rising or falling. Because 7 and 3001 share no factor
        // and i < 3000, every path is distinct and every add succeeds.
        const std::string path = "/app" + std::to_string(100000 - 7 * i % 3001);
        DetailedAppRecord r = app(path, "/group" + std::to_string(i % 5), "h" + std::to_string(i % 7));
        ASSERT_TRUE(store.addApp(r));
        byGroup[i % 5].push_back(path);
        byHash[i % 7].push_back(path);
    }
    for (int g = 0; g < 5; ++g) {
        std::vector<DetailedAppRecord> out;
        EXPECT_TRUE(store.findAppByGroup("/group" + std::to_string(g), out));
        EXPECT_EQ(pathsOf(out), byGroup[g]) << g;
    }
    for (int h = 0; h < 7; ++h) {
        std::vector<DetailedAppRecord> out;
        EXPECT_TRUE(store.findAppByHash("h" + std::to_string(h), out));
        EXPECT_EQ(pathsOf(out), byHash[h]) << h;
    }
}

// updateApp and deleteApp find a record by path. An update re-keys the record under its new group
// and hash.
TEST(ApplicationStore, UpdateMovesKeysDeleteByPath)
{
    ApplicationStore store;
    DetailedAppRecord a = app("/a", "/g1", "h");
    ASSERT_TRUE(store.addApp(a));
    DetailedAppRecord b = app("/b", "/g1", "h");
    ASSERT_TRUE(store.addApp(b));

    // "/nope" is not stored. Updating or deleting it touches neither "/a" nor "/b", even though it
    // names the same group and hash.
    DetailedAppRecord stranger = app("/nope", "/g1", "h");
    store.updateApp(stranger);
    store.deleteApp(stranger);
    std::vector<DetailedAppRecord> out;
    EXPECT_TRUE(store.findAppByGroup("/g1", out));
    EXPECT_EQ(out.size(), 2u);

    // The same path with a new group and hash takes "/a" out of "/g1" and files it under "/g2" and
    // "h9".
    DetailedAppRecord moved = app("/a", "/g2", "h9");
    store.updateApp(moved);
    out.clear();
    EXPECT_TRUE(store.findAppByGroup("/g1", out));
    EXPECT_EQ(pathsOf(out), Paths{"/b"});
    out.clear();
    EXPECT_TRUE(store.findAppByGroup("/g2", out));
    EXPECT_EQ(pathsOf(out), Paths{"/a"});
    out.clear();
    EXPECT_TRUE(store.findAppByHash("h9", out));

    // The record is deleted by path, and its "h9" hash entry goes with it.
    store.deleteApp(moved);
    DetailedAppRecord got;
    EXPECT_FALSE(store.findAppByName("/a", got));
    out.clear();
    EXPECT_FALSE(store.findAppByHash("h9", out));
    store.clear();
    EXPECT_TRUE(store.getAllProfileRules().empty());
}

// validateHashes rehashes each stored file and returns the paths whose content changed; for those
// it stores the new hash and sets the modified flag. A file that can no longer be read is not
// reported and keeps its old hash and an unset flag. Once the new hash is stored, a second run
// reports nothing.
TEST(ApplicationStore, ValidateHashesReportsARewriteOnce)
{
    TempDir dir;
    // Each file holds its own path as its content, so the three contents differ. Each record also
    // uses its path as its group.
    std::string kept = dir / "kept", changed = dir / "changed", gone = dir / "gone";
    for (const std::string& p : {kept, changed, gone})
        testfiles::writeFile(p, p);
    ApplicationStore store;
    for (const std::string& p : {kept, changed, gone}) {
        DetailedAppRecord r = app(p, p, HashGenerator::generateHash(p));
        ASSERT_TRUE(store.addApp(r));
    }
    // The hash is taken now, because once the file is unlinked it cannot be hashed again.
    std::string goneHash = HashGenerator::generateHash(gone);
    testfiles::writeFile(changed, "new content");
    unlink(gone.c_str());

    EXPECT_EQ(store.validateHashes(), Paths{changed});
    DetailedAppRecord got;
    ASSERT_TRUE(store.findAppByName(changed, got));
    EXPECT_TRUE(got.getAppModified());
    EXPECT_EQ(got.getApplicationHash(), HashGenerator::generateHash(changed));
    std::vector<DetailedAppRecord> byHash;
    // The hash index is re-keyed as well, so the new fingerprint finds the record.
    EXPECT_TRUE(store.findAppByHash(HashGenerator::generateHash(changed), byHash));

    ASSERT_TRUE(store.findAppByName(gone, got));
    EXPECT_FALSE(got.getAppModified());
    EXPECT_EQ(got.getApplicationHash(), goneHash);
    ASSERT_TRUE(store.findAppByName(kept, got));
    EXPECT_FALSE(got.getAppModified());

    EXPECT_TRUE(store.validateHashes().empty());
}

// Four threads each add 200 paths of their own and look each one up straight away; that lookup
// must succeed while the other threads are writing.
TEST(ApplicationStore, ConcurrentCallersSeeWholeRecords)
{
    ApplicationStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i) {
                std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                DetailedAppRecord r = app(path, "/g", "h");
                store.addApp(r);
                DetailedAppRecord got;
                EXPECT_TRUE(store.findAppByName(path, got));
                // Odd i are deleted, so each thread keeps its 100 even-numbered paths, and 4 × 100
                // = 400 remain in "/g".
                if (i % 2)
                    store.deleteApp(r);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::vector<DetailedAppRecord> out;
    store.findAppByGroup("/g", out);
    EXPECT_EQ(out.size(), 400u);
}

// ---------------------------------------------------------------- libraries

class Libraries : public ::testing::Test {
protected:
    // Writes `content` to a file in the temporary directory and returns its full path, which the
    // tests use as the library's name.
    std::string lib(const std::string& name, const std::string& content)
    {
        std::string p = dir / name;
        testfiles::writeFile(p, content);
        return p;
    }
    // A missing record is reported as a non-fatal failure naming the library, and a
    // default-constructed record is returned so the test can continue.
    DependentRecord stored(const std::string& name)
    {
        DependentRecord r;
        EXPECT_TRUE(store.findByName(name, r)) << name;
        return r;
    }
    TempDir dir;
    DependentStore store;
};

// addAppToDependent does not remove duplicates. AppCountKey counts every entry, duplicates
// included, and the stored fingerprint is the hash of the library file.
TEST_F(Libraries, AddingAnApplicationTwiceListsItTwice)
{
    std::string l = lib("l", "L");
    store.addAppToDependent(l, "/A");
    store.addAppToDependent(l, "/A");
    DependentRecord r = stored(l);
    EXPECT_EQ(r.getAppList(), (Paths{"/A", "/A"}));
    EXPECT_EQ(DependentRecord::AppCountKey()(r), 2u);
    EXPECT_EQ(r.getFileHash(), HashGenerator::generateHash(l));
}

// A new library is stored only if its file can be hashed, so a missing file leaves no record. Once
// a library is stored, adding an application no longer needs the file.
TEST_F(Libraries, UnreadableNewLibraryChangesNothingStoredOneNeedsNoFile)
{
    store.addAppToDependent(dir / "missing", "/A");
    DependentRecord r;
    EXPECT_FALSE(store.findByName(dir / "missing", r));

    std::string l = lib("l", "L");
    store.addAppToDependent(l, "/A");
    unlink(l.c_str());
    store.addAppToDependent(l, "/B");
    EXPECT_EQ(stored(l).getAppList(), (Paths{"/A", "/B"}));
}

// "l2" has the same content as "l1" and so the same hash. Its application is therefore added to
// the record already stored under "l1", and no record exists under l2's name.
TEST_F(Libraries, SameContentIsFoldedIntoTheStoredRecord)
{
    std::string l1 = lib("l1", "same"), l2 = lib("l2", "same");
    store.addAppToDependent(l1, "/A");
    store.addAppToDependent(l2, "/B");
    DependentRecord r;
    EXPECT_FALSE(store.findByName(l2, r));
    EXPECT_EQ(stored(l1).getAppList(), (Paths{"/A", "/B"}));
    EXPECT_TRUE(store.findByHash(HashGenerator::generateHash(l2), r));
    EXPECT_EQ(r.getFileName(), l1);
}

// Removal takes out only the first matching entry, so "/A", "/B", "/A" becomes "/B", "/A". An
// unknown application changes nothing. A library whose list becomes empty stays stored, and
// removing from an unknown library creates no record.
TEST_F(Libraries, RemovingAnApplication)
{
    std::string l = lib("l", "L");
    store.addAppToDependent(l, "/A");
    store.addAppToDependent(l, "/B");
    store.addAppToDependent(l, "/A");
    store.removeAppFromDependent(l, "/A");
    EXPECT_EQ(stored(l).getAppList(), (Paths{"/B", "/A"}));
    store.removeAppFromDependent(l, "/C");
    EXPECT_EQ(stored(l).getAppList(), (Paths{"/B", "/A"}));
    store.removeAppFromDependent(l, "/B");
    store.removeAppFromDependent(l, "/A");
    DependentRecord r = stored(l);
    EXPECT_TRUE(r.getAppList().empty());
    EXPECT_EQ(DependentRecord::AppCountKey()(r), 0u);
    store.removeAppFromDependent(dir / "unknown", "/A");
    EXPECT_FALSE(store.findByName(dir / "unknown", r));
}

// addDependent ignores a name that is already stored, and updateDependent ignores a name that is
// not stored. For a stored name, updateDependent replaces its application list.
TEST_F(Libraries, BasicOperations)
{
    DependentRecord a;
    a.setFileName("/l/a");
    a.setFileHash("h");
    a.setAppList({"/x"});
    store.addDependent(a);
    DependentRecord again = a;
    again.setAppList({});
    store.addDependent(again); // stored name: nothing
    EXPECT_EQ(stored("/l/a").getAppList(), Paths{"/x"});
    DependentRecord other;
    other.setFileName("/l/none");
    store.updateDependent(other);
    DependentRecord r;
    EXPECT_FALSE(store.findByName("/l/none", r));
    a.setAppList({"/x", "/y"});
    store.updateDependent(a);
    EXPECT_EQ(stored("/l/a").getAppList(), (Paths{"/x", "/y"}));
    store.clear();
    EXPECT_FALSE(store.findByName("/l/a", r));
}

// For libraries, a changed file is reported once and the record is marked as verified, but the old
// hash is kept rather than replaced. A file that is gone is marked as verified too, without being
// reported.
TEST_F(Libraries, ValidationReportsOnceAndKeepsTheOldFingerprint)
{
    std::string l = lib("l", "old");
    std::string oldHash = HashGenerator::generateHash(l);
    store.addAppToDependent(l, "/A");
    std::string gone = lib("gone", "g");
    store.addAppToDependent(gone, "/A");
    unlink(gone.c_str());
    // This rewrites the same path "l" with new content.
    lib("l", "new");
    EXPECT_EQ(store.validateHashes(), Paths{l});
    EXPECT_TRUE(store.validateHashes().empty());
    DependentRecord r = stored(l);
    EXPECT_EQ(r.getFileHash(), oldHash);
    EXPECT_TRUE(r.getHashVerified());
    EXPECT_TRUE(stored(gone).getHashVerified());
}

// The report runs from the highest application count down: "three" (3), then "two" (2), then "one"
// (1), whatever order the libraries were added in.
TEST_F(Libraries, ValidationGoesFromTheHighestApplicationCountDown)
{
    std::string three = lib("three", "3"), one = lib("one", "1"), two = lib("two", "2");
    for (const char* a : {"/a", "/b", "/c"})
        store.addAppToDependent(three, a);
    store.addAppToDependent(one, "/a");
    store.addAppToDependent(two, "/a");
    store.addAppToDependent(two, "/b");
    for (const std::string& p : {three, one, two})
        lib(p.substr(dir.path().size() + 1), "changed " + p);
    EXPECT_EQ(store.validateHashes(), (Paths{three, two, one}));
    // An empty store reports nothing.
    EXPECT_TRUE(DependentStore().validateHashes().empty());
}

// One thread appends 300 applications while another adds and removes 300 temporary ones, with
// validation running alongside. If no update is lost, "/base" plus the 300 kept additions gives
// 301.
TEST_F(Libraries, ConcurrentAddAndRemoveLoseNothing)
{
    std::string l = lib("l", "L");
    store.addAppToDependent(l, "/base");
    std::thread adder([&] {
        for (int i = 0; i < 300; ++i)
            store.addAppToDependent(l, "/add" + std::to_string(i));
    });
    std::thread remover([&] {
        for (int i = 0; i < 300; ++i) {
            store.addAppToDependent(l, "/tmp" + std::to_string(i));
            store.removeAppFromDependent(l, "/tmp" + std::to_string(i));
        }
    });
    std::thread validator([&] {
        for (int i = 0; i < 50; ++i)
            store.validateHashes();
    });
    adder.join();
    remover.join();
    validator.join();
    EXPECT_EQ(stored(l).getAppList().size(), 301u);
}

} // namespace
