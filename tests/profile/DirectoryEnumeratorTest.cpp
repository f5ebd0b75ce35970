// Directory enumeration: flags, links, missing and unreadable folders.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DirectoryEnumerator.h"
#include "LimitedChild.h"
#include "TestFiles.h"

using testfiles::TempDir;
using Paths = std::vector<std::string>;

namespace {

/// f, d/g, d/e/h, d/link -> ../x (folder), d/broken -> nowhere, x/y.
class Tree : public ::testing::Test {
protected:
    // The links are relative to their own folder: d/link resolves from d, so ../x reaches the
    // sibling x, and nowhere names no entry, which leaves d/broken dangling.
    void SetUp() override
    {
        mkdir((dir / "d").c_str(), 0755);
        mkdir((dir / "d/e").c_str(), 0755);
        mkdir((dir / "x").c_str(), 0755);
        testfiles::writeFile(dir / "f", "f");
        testfiles::writeFile(dir / "d/g", "g");
        testfiles::writeFile(dir / "d/e/h", "h");
        testfiles::writeFile(dir / "x/y", "y");
        ASSERT_EQ(symlink("../x", (dir / "d/link").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (dir / "d/broken").c_str()), 0);
    }
    // Takes its argument by value and returns the sorted copy, so comparisons ignore the order of
    // the walk.
    Paths sorted(Paths p)
    {
        std::sort(p.begin(), p.end());
        return p;
    }
    // Joins each name to the temporary folder and sorts the result, so it compares directly with a
    // sorted enumeration.
    Paths abs(std::initializer_list<const char*> names)
    {
        Paths p;
        for (const char* n : names)
            p.push_back(dir / n);
        return sorted(p);
    }
    TempDir dir;
};

TEST_F(Tree, Flags)
{
    // d/broken is in no row, and x/y appears once but never below d/link, so the walk does not
    // descend through links. Folders only without folders gives an empty list.
    struct Case {
        bool includeDirs;
        bool dirsOnly;
        Paths want;
    } cases[] = {
        {false, false, abs({"f", "d/g", "d/e/h", "x/y"})},
        {true, false, abs({"f", "d", "d/g", "d/e", "d/e/h", "d/link", "x", "x/y"})},
        {true, true, abs({"d", "d/e", "d/link", "x"})},
        {false, true, {}},
    };
    for (const Case& c : cases) {
        // The label is the two flags as digits; for example "10" means folders included and files
        // kept.
        SCOPED_TRACE(std::to_string(c.includeDirs) + std::to_string(c.dirsOnly));
        Paths got = DirectoryEnumerator().enumerate(dir.path(), c.includeDirs, c.dirsOnly);
        EXPECT_EQ(sorted(got), c.want);
    }
}

TEST_F(Tree, DirectoryComesBeforeItsContents)
{
    Paths got = DirectoryEnumerator().enumerate(dir.path(), true, false);
    // A path that is absent maps to got.size(), which is past every present index.
    auto pos = [&](const std::string& p) { return std::find(got.begin(), got.end(), p) - got.begin(); };
    EXPECT_LT(pos(dir / "d"), pos(dir / "d/g"));
    EXPECT_LT(pos(dir / "d/e"), pos(dir / "d/e/h"));
    EXPECT_LT(pos(dir / "d"), pos(dir / "d/e"));
}

// A missing root, a link to the tree itself and a dangling link each give an empty list rather
// than an exception, so a root that is a link is not followed.
TEST_F(Tree, MissingOrLinkedDirectoryGivesNothing)
{
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "selflink").c_str()), 0);
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "deadlink").c_str()), 0);
    for (const std::string& p : {dir / "missing", dir / "selflink", dir / "deadlink"}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(DirectoryEnumerator().enumerate(p, true, false).empty());
    }
}

TEST_F(Tree, RelativeNameGivesCompletePaths)
{
    // The working folder is shared by the whole process, so it is put back before the expectation
    // runs. The relative root "d/e" must still come back joined to that folder.
    std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    Paths got = DirectoryEnumerator().enumerate("d/e", false, false);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    EXPECT_EQ(got, Paths{dir / "d/e/h"});
}

TEST_F(Tree, RegularFileThrows)
{
    // A root that is a regular file throws, unlike the missing root above, which gives nothing.
    EXPECT_THROW(DirectoryEnumerator().enumerate(dir / "f", true, false), std::filesystem::filesystem_error);
}

TEST_F(Tree, UnreadableFolders)
{
    // Mode 0 clears every permission bit of d/e. The expected list keeps d/e itself but loses
    // d/e/h, and the dangling d/broken is absent as usual.
    chmod((dir / "d/e").c_str(), 0);
    // Below the given folder: listed, not entered, the rest still listed.
    EXPECT_TRUE(testfiles::asNobody([&] {
        Paths got = DirectoryEnumerator().enumerate(dir.path(), true, false);
        std::sort(got.begin(), got.end());
        return got == abs({"f", "d", "d/g", "d/e", "d/link", "x", "x/y"});
    }));
    // The given folder itself: the error reaches the caller.
    EXPECT_TRUE(testfiles::asNobody([&] {
        try {
            DirectoryEnumerator().enumerate(dir / "d/e", true, false);
        } catch (const std::filesystem::filesystem_error&) {
            return true;
        }
        return false;
    }));
}

TEST_F(Tree, LinksLeadingOutOfTheFolderAreLeftOut)
{
    TempDir outside;
    testfiles::writeFile(outside / "secret", "s");
    // Both links point outside the root and are left out. d/in-file reaches f, and d/link reaches
    // x, both inside the root, so those two are kept.
    ASSERT_EQ(symlink((outside / "secret").c_str(), (dir / "d/out-file").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / "d/out-dir").c_str()), 0);
    ASSERT_EQ(symlink("../f", (dir / "d/in-file").c_str()), 0);
    Paths got = DirectoryEnumerator().enumerate(dir.path(), true, false);
    EXPECT_EQ(sorted(got), abs({"f", "d", "d/g", "d/e", "d/e/h", "d/link", "d/in-file", "x", "x/y"}));
    // Seen from inside a linked folder, its parent is outside too.
    Paths fromX = DirectoryEnumerator().enumerate(dir / "x", true, false);
    EXPECT_EQ(fromX, Paths{dir / "x/y"});
}

TEST_F(Tree, BoundsOnDepthAndEntries)
{
    // The tree holds 9 entries (f d d/g d/e d/e/h d/link d/broken x x/y) and
    // goes two folders deep (d/e).
    struct Case {
        // maxDepth and maxEntries go to the constructor, and throws says whether the walk must
        // fail. d/broken counts toward the nine entries even though files-only output never lists
        // it, so 8 fails at the ninth entry.
        const char* name;
        size_t maxDepth;
        size_t maxEntries;
        bool throws;
    } cases[] = {
        {"both just enough", 2, 9, false},
        {"one folder too deep", 1, 9, true},
        {"one entry too many", 2, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Paths got = DirectoryEnumerator(c.maxDepth, c.maxEntries).enumerate(dir.path(), false, false);
            EXPECT_FALSE(c.throws);
            EXPECT_EQ(sorted(got), abs({"f", "d/g", "d/e/h", "x/y"}));
        } catch (const std::filesystem::filesystem_error& e) {
            EXPECT_TRUE(c.throws) << e.what();
            // Exceeding a bound is reported as value_too_large, which tells it apart from other
            // file system errors.
            EXPECT_EQ(e.code(), std::errc::value_too_large);
        }
    }
}

TEST_F(Tree, TreeDeeperThanTheDefaultBoundIsRefused)
{
    // The loop appends kMaxDepth + 1 more levels below dir/n. If kMaxDepth were 3, the chain would
    // be n/n/n/n/n, four folders below the root dir/n.
    std::filesystem::path p = dir / "n";
    for (size_t i = 0; i <= DirectoryEnumerator::kMaxDepth; ++i)
        p /= "n";
    std::filesystem::create_directories(p);
    EXPECT_THROW(DirectoryEnumerator().enumerate(dir / "n", true, true), std::filesystem::filesystem_error);
    // One more level of depth admits the chain, and folders only lists each of the kMaxDepth + 1
    // nested folders once.
    Paths got = DirectoryEnumerator(DirectoryEnumerator::kMaxDepth + 1, 1000).enumerate(dir / "n", true, true);
    EXPECT_EQ(got.size(), DirectoryEnumerator::kMaxDepth + 1);
}

TEST_F(Tree, NameWithNulIsRefusedWithMemoryFlat)
{
    // The system calls stop at the NUL, so every entry below would read as
    // the folder itself: before the check the walk never ended.
    for (const std::string& name : {dir.path() + std::string(1, '\0'), dir.path() + std::string("\0/d", 3)}) {
        // The lambda returns 0 only when the error is invalid_argument, 1 for another file system
        // error and 2 when nothing is thrown, and that value is expected back as run.code.
        wardtest::ChildRun run = wardtest::runLimited([&] {
            try {
                DirectoryEnumerator().enumerate(name, true, false);
            } catch (const std::filesystem::filesystem_error& e) {
                return e.code() == std::errc::invalid_argument ? 0 : 1;
            }
            return 2;
        });
        EXPECT_EQ(run.code, 0);
        // The growth bound of 4096 KiB is checked only when a non-negative figure is reported and
        // the build is not sanitized.
        if (run.peakGrowthKiB >= 0 && !wardtest::kSanitized) {
            EXPECT_LT(run.peakGrowthKiB, 4096);
        }
    }
}

} // namespace
