// The scan of a folder for bundles, and the list's edits.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "GeneratorTestSupport.h"

using namespace gentest;
using testfiles::TempDir;

namespace {

// The four bundle groups the fixture tree must yield under /Applications; expectTreeScan treats
// the first two as the pair whose order it checks.
const Names kTreeBundles = {kA, kB, "/Applications/Empty.app", "/Applications/Link.app"};

/// The scan's groups: A.app before B.app, the rest as a set.
void expectTreeScan(const std::list<BasicAppRecord>& got, const std::string& root, const std::string& as)
{
    // Rebase each expected name: drop as.size() leading characters and prefix root. With as
    // "/Applications" and root "/tmp/c", "/Applications/Empty.app" becomes "/tmp/c/Empty.app".
    Names want;
    for (const std::string& g : kTreeBundles)
        want.push_back(root + g.substr(as.size()));
    Names have = groups(got);
    // The order check must come before the sort below, which destroys the order the list came in.
    const auto a = std::find(have.begin(), have.end(), want[0]);
    const auto b = std::find(have.begin(), have.end(), want[1]);
    // Comparing iterators is only meaningful when both were found, so the end checks come first.
    EXPECT_TRUE(a != have.end() && b != have.end() && a < b) << "A.app before B.app";
    // With both vectors sorted, the rest is compared as a set; a duplicate group would still make
    // the sizes differ.
    std::sort(have.begin(), have.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(have, want);
    for (const BasicAppRecord& r : got) {
        // Candidates carry a new record's defaults.
        EXPECT_EQ(r.getAppPath(), "");
        EXPECT_EQ(r.getApplicationHash(), "");
        EXPECT_FALSE(r.getExecAllowed());
        EXPECT_TRUE(r.getEnabled());
        EXPECT_EQ(r.getNwAction(), BasicAppRecord::NW_ACTION_ALLOW_ALL);
    }
}

TEST(GeneratorScan, TheTreeGivesItsFourBundlesOnly)
{
    GEN_NEEDS_TREE();
    TempDir copy;
    // "/." copies the folder's contents, not the folder itself, and -a keeps symbolic links such
    // as Link.app as links. That lets the third case find the same four bundles under another
    // root.
    ASSERT_EQ(std::system(("cp -a /Applications/. '" + copy.path() + "'").c_str()), 0);
    struct Case {
        const char* name;
        std::function<bool(ProfileGenerator&)> scan;
        std::string root;
    } cases[] = {
        {"installed", [](ProfileGenerator& g) { return g.loadInstalledApplications(); }, "/Applications"},
        {"folder /Applications", [](ProfileGenerator& g) { return g.loadAppsFromFolder("/Applications"); },
         "/Applications"},
        {"a copy elsewhere", [&](ProfileGenerator& g) { return g.loadAppsFromFolder(copy.path()); }, copy.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh generator for each case keeps one scan's records out of the next case.
        ProfileGenerator g;
        ASSERT_TRUE(c.scan(g));
        // getAppList sorts the member list; the scan's own order shows in
        // a copy taken before.
        std::list<BasicAppRecord> sorted = g.getAppList(false);
        // The expected names are written under "/Applications" and rebased onto each case's root.
        expectTreeScan(sorted, c.root, "/Applications");
    }
}

TEST(GeneratorScan, OnlyNamesEndingInDotAppAfterACharacter)
{
    TempDir dir;
    // The only names accepted have at least one character before a lowercase ".app" suffix.
    // "Snapp", "app", ".app", "X.APP" and "a.app.old" are refused; "file.app" is refused because
    // it is a file. Bundles inside bundles and in plain subfolders are still found.
    for (const char* d : {"Snapp", "app", ".app", "X.APP", "a.app.old", "y.app", "dir.app/Contents/in.app",
                          "plain/deep.app"})
        std::filesystem::create_directories(dir / d);
    testfiles::writeFile(dir / "file.app", "not a folder");
    ProfileGenerator g;
    ASSERT_TRUE(g.loadAppsFromFolder(dir.path()));
    Names got = groups(g.getAppList(false));
    // create_directories also made "dir.app" and "plain"; only the first is a bundle. The expected
    // order is the group sort.
    EXPECT_EQ(got, (Names{dir / "dir.app", dir / "dir.app/Contents/in.app", dir / "plain/deep.app", dir / "y.app"}));
}

TEST(GeneratorScan, MissingFolderAddsNothingRegularFileThrows)
{
    TempDir dir;
    testfiles::writeFile(dir / "file", "x");
    std::filesystem::create_directories(dir / "z.app");
    ProfileGenerator g;
    // A record added beforehand shows that neither failure below clears or changes the list.
    BasicAppRecord kept = record("/kept");
    g.addAppToList(kept);
    // A folder that doesn't exist is not an error: the call returns true and adds nothing.
    EXPECT_TRUE(g.loadAppsFromFolder(dir / "missing"));
    // A regular file given as the folder makes the scan throw filesystem_error rather than return
    // false.
    EXPECT_THROW(g.loadAppsFromFolder(dir / "file"), std::filesystem::filesystem_error);
    EXPECT_EQ(groups(g.getAppList(false)), Names{"/kept"});
}

// ---------------------------------------------------------------- list edits

TEST(GeneratorList, OnePerGroupKeepsFirstAndSortsMemberListStably)
{
    ProfileGenerator g;
    // Two records share group "/X"; x1 is added before x2.
    for (auto [group, path] : {std::pair{"/X", "x1"}, {"/A", "a"}, {"/X", "x2"}}) {
        BasicAppRecord r = record(group, path);
        EXPECT_TRUE(g.addAppToList(r));
    }
    // With one record per group, the first added wins (x1, not x2), and the groups come out
    // sorted.
    std::list<BasicAppRecord> one = g.getAppList(true);
    EXPECT_EQ(groups(one), (Names{"/A", "/X"}));
    EXPECT_EQ(paths(one), (Names{"a", "x1"}));
    std::list<BasicAppRecord> all = g.getAppList(false);
    // The full list keeps x1 before x2 within "/X", which is only guaranteed because the group
    // sort is stable.
    EXPECT_EQ(paths(all), (Names{"a", "x1", "x2"}));
}

TEST(GeneratorList, DeleteAndUpdate)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> list; ///< group, path
        bool update;                                         ///< else delete
        std::pair<std::string, std::string> arg;
        Names want; ///< "group:path", sorted by group
    } cases[] = {
        {"delete every record of the group", {{"/A", "1"}, {"/A", "2"}, {"/B", "3"}}, false, {"/A", ""}, {"/B:3"}},
        {"delete a group not there", {{"/A", "1"}, {"/B", "2"}}, false, {"/Z", ""}, {"/A:1", "/B:2"}},
        {"delete apart", {{"/A", "1"}, {"/B", "2"}, {"/A", "3"}}, false, {"/A", ""}, {"/B:2"}},
        {"update replaces by one copy", {{"/A", "1"}, {"/B", "2"}, {"/A", "3"}}, true, {"/A", "new"},
         {"/A:new", "/B:2"}},
        {"update of a group not there adds", {{"/A", "1"}}, true, {"/C", "c"}, {"/A:1", "/C:c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileGenerator g;
        for (const auto& [group, path] : c.list) {
            BasicAppRecord r = record(group, path);
            g.addAppToList(r);
        }
        BasicAppRecord arg = record(c.arg.first, c.arg.second);
        // Both calls return true even for a group not in the list.
        EXPECT_TRUE(c.update ? g.updateAppInList(arg) : g.deleteAppFromList(arg));
        Names got;
        // The wanted strings are already in group-sorted order, so the comparison covers the sort
        // too.
        for (const BasicAppRecord& r : g.getAppList(false))
            got.push_back(r.getAppGroup() + ":" + r.getAppPath());
        EXPECT_EQ(got, c.want);
    }
}

/// "group:path" of the list in its order, sorted by group (stably).
Names listed(ProfileGenerator& g)
{
    Names got;
    for (const BasicAppRecord& r : g.getAppList(false))
        got.push_back(r.getAppGroup() + ":" + r.getAppPath());
    return got;
}

// Many updates in one pass end as the same updates one by one.
TEST(GeneratorList, UpdateManyAsOneByOne)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>; ///< group, path
    struct Case {
        const char* name;
        Pairs list;
        Pairs updates;
    } cases[] = {
        {"every group", {{"/B", "1"}, {"/A", "2"}, {"/B", "3"}}, {{"/A", "a"}, {"/B", "b"}}},
        {"some groups, the others kept", {{"/A", "1"}, {"/B", "2"}, {"/C", "3"}}, {{"/B", "b"}}},
        {"a group not there", {{"/A", "1"}}, {{"/Z", "z"}, {"/A", "a"}}},
        {"one group twice: the later", {{"/A", "1"}, {"/B", "2"}}, {{"/A", "first"}, {"/B", "b"}, {"/A", "later"}}},
        {"no updates", {{"/A", "1"}}, {}},
        {"an empty list", {}, {{"/A", "a"}, {"/A", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both generators get identical adds, so any difference comes from the two update paths
        // alone.
        ProfileGenerator many, oneByOne;
        for (const auto& [group, path] : c.list) {
            BasicAppRecord r = record(group, path);
            many.addAppToList(r);
            oneByOne.addAppToList(r);
        }
        std::list<BasicAppRecord> updates;
        for (const auto& [group, path] : c.updates) {
            updates.push_back(record(group, path));
            // Each update is applied as soon as it is queued, so one-by-one sees the updates in
            // the same order the batch receives them.
            EXPECT_TRUE(oneByOne.updateAppInList(updates.back()));
        }
        EXPECT_TRUE(many.updateAppsInList(updates));
        // The sort is stable: the order within each group shows too.
        EXPECT_EQ(listed(many), listed(oneByOne));
    }
}

} // namespace
