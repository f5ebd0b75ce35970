// Dependency discovery over a scripted scanner and over the real one with
// clang/lld Mach-O files.
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "DependentGenerator.h"
#include "PdcSupport.h"
#include "ScriptedScanner.h"

using AppProtection::DependentGenerator;
using Names = std::vector<std::string>;

namespace {

// Tests how the DependentGenerator singleton finds the libraries a Mach-O file depends on. It is
// checked first against a ScriptedScanner whose answers, failures, throws and delays are set per
// path. It is then checked against files built with clang and ld64.lld in a temporary folder made
// once per suite. Each table case builds a fresh scanner, loads its script and compares the
// ordered list generateDependancies returns for the executable. Other tests cover the executable
// check, recovery after a throw, parallel callers, concurrent getInstance after releaseInstance,
// cycles, @executable_path frameworks, a fifo and /dev/zero as install names, relative paths and
// file kinds.
struct WalkCase {
    const char* name;
    std::vector<std::pair<std::string, Names>> script; // path -> names the scanner gives
    // Paths the scanner reports as unreadable; the cases show such a library is still listed, only
    // not expanded.
    std::vector<std::string> failing;
    std::string executable;
    // Expected names in order: each appears once and the executable itself never does, so the
    // cycle case gives X, Y even though each library lists itself and the other.
    Names want;
};

TEST(DependentGeneratorScripted, WalksTable)
{
    // Depth-first trace of the last case: x gives a, a's own c comes next, then b; b's a is
    // already listed so it is not repeated, giving a, c, b. For @executable_path the executable's
    // folder text is pasted in without normalising: "/a/A.app/Contents/MacOS" plus
    // "/../Frameworks/libF.dylib". Inside libF the prefix still means the executable's folder, not
    // libF's.
    const WalkCase cases[] = {
        {"cycle: X and Y load each other, X first",
         {{"/d/exe", {"/d/libX.dylib"}},
          {"/d/libX.dylib", {"/d/libX.dylib", "/d/libY.dylib"}},
          {"/d/libY.dylib", {"/d/libY.dylib", "/d/libX.dylib"}}},
         {},
         "/d/exe",
         {"/d/libX.dylib", "/d/libY.dylib"}},
        {"@executable_path resolves against the executable's folder, also inside libraries",
         {{"/a/A.app/Contents/MacOS/A", {"@executable_path/../Frameworks/libF.dylib"}},
          {"/a/A.app/Contents/MacOS/../Frameworks/libF.dylib",
           {"@executable_path/../Frameworks/libF.dylib", "@executable_path/../Frameworks/libG.dylib"}}},
         {},
         "/a/A.app/Contents/MacOS/A",
         {"/a/A.app/Contents/MacOS/../Frameworks/libF.dylib", "/a/A.app/Contents/MacOS/../Frameworks/libG.dylib"}},
        {"only the first @executable_path is replaced",
         {{"/e/x", {"@executable_path/@executable_path/l"}}},
         {},
         "/e/x",
         {"/e/@executable_path/l"}},
        {"a path without a slash resolves to '.'",
         {{"A", {"@executable_path/../Frameworks/libF.dylib"}}},
         {},
         "A",
         {"./../Frameworks/libF.dylib"}},
        {"a file in the root resolves to '/'",
         {{"/A", {"@executable_path/l"}}},
         {},
         "/A",
         {"//l"}},
        {"trailing slashes are ignored",
         {{"/p/q/", {"@executable_path/l"}}},
         {},
         "/p/q/",
         {"/p/l"}},
        {"other @ prefixes are listed unchanged",
         {{"/r/x", {"@rpath/libZ.dylib", "@loader_path/libW.dylib"}}},
         {"@rpath/libZ.dylib", "@loader_path/libW.dylib"},
         "/r/x",
         {"@rpath/libZ.dylib", "@loader_path/libW.dylib"}},
        {"an unreadable library is listed without its own",
         {{"/u/x", {"/u/l1", "/u/l2"}}, {"/u/l2", {"/u/l3"}}},
         {"/u/l1"},
         "/u/x",
         {"/u/l1", "/u/l2", "/u/l3"}},
        {"an unreadable executable gives nothing", {}, {"/v/x"}, "/v/x", {}},
        {"depth first: a library's own libraries come before its sibling",
         {{"/w/x", {"/w/a", "/w/b"}}, {"/w/a", {"/w/c"}}, {"/w/b", {"/w/a"}}},
         {},
         "/w/x",
         {"/w/a", "/w/c", "/w/b"}},
    };
    // The scanner is local to each iteration, so one case's script or failures cannot carry into
    // the next.
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        testscan::ScriptedScanner scanner;
        for (const auto& entry : c.script)
            scanner.setLibraries(entry.first, entry.second);
        for (const auto& f : c.failing)
            scanner.setFailing(f);
        // The same singleton serves every case, so each result must depend only on the scanner
        // currently alive.
        EXPECT_EQ(DependentGenerator::getInstance()->generateDependancies(c.executable), c.want);
    }
}

TEST(DependentGeneratorScripted, ExecutableTestAndThrowingScanner)
{
    testscan::ScriptedScanner scanner;
    scanner.setExecutable("/x/exe");
    DependentGenerator* g = DependentGenerator::getInstance();
    EXPECT_TRUE(g->isFileMachOExecutable("/x/exe"));
    EXPECT_FALSE(g->isFileMachOExecutable("/x/other"));
    // A failure thrown out of the scanner releases the generator's lock.
    scanner.setLibraries("/x/exe", {"/x/lib"});
    // /x/lib throws while /x/exe is being walked, so the exception leaves generateDependancies
    // mid-walk.
    scanner.setThrowing("/x/lib");
    EXPECT_THROW(g->generateDependancies("/x/exe"), std::runtime_error);
    // This call can only return if the earlier throw released the lock; /x/lib2 has no script, so
    // an empty list is expected.
    EXPECT_EQ(g->generateDependancies("/x/lib2"), Names{});
}

TEST(DependentGeneratorScripted, ParallelDiscoveryGivesEachItsOwnList)
{
    testscan::ScriptedScanner scanner;
    scanner.setLibraries("/d/exe", {"/d/libX.dylib"});
    scanner.setLibraries("/d/exe2", {"/d/libY.dylib"});
    scanner.setLibraries("/d/libX.dylib", {"/d/libX.dylib", "/d/libY.dylib"});
    scanner.setLibraries("/d/libY.dylib", {"/d/libY.dylib", "/d/libX.dylib"});
    // A delay on each scan widens the window in which two threads could be inside the scanner
    // together, which overlaps() counts.
    scanner.setDelay(std::chrono::milliseconds(1));
    std::atomic<int> wrong{0};
    auto ask = [&](const std::string& exe, const Names& want) {
        for (int i = 0; i < 40; ++i)
            if (DependentGenerator::getInstance()->generateDependancies(exe) != want)
                ++wrong;
    };
    // The two executables enter the same X/Y cycle from opposite ends. Walk state shared between
    // threads would mix the two orders and show up in wrong.
    std::thread a(ask, "/d/exe", Names{"/d/libX.dylib", "/d/libY.dylib"});
    std::thread b(ask, "/d/exe2", Names{"/d/libY.dylib", "/d/libX.dylib"});
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(scanner.overlaps(), 0) << "two threads were inside the scanner at once";
}

TEST(DependentGeneratorScripted, SixteenThreadsGetOneInstance)
{
    // Dropping the instance first makes the 16 threads race to create it, rather than all reading
    // a pointer that already exists.
    DependentGenerator::releaseInstance();
    std::vector<DependentGenerator*> seen(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&seen, i] { seen[i] = DependentGenerator::getInstance(); });
    for (auto& t : threads)
        t.join();
    // The set collapses equal pointers, so a size of 1 means every thread got the same instance.
    EXPECT_EQ(std::set<DependentGenerator*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], DependentGenerator::getInstance());
}

// ---------------------------------------------------------------------------
// The real scanner on clang/lld files.

// The fixtures are made once for the suite (each clang and ld64.lld run
// costs); no test changes them.
class DependentGeneratorReal : public ::testing::Test {
protected:
    // libX is linked twice: first alone so libY can link against it, then again against libY to
    // close the cycle. libP's install name is a fifo made after linking, and libZ's is /dev/zero.
    // Reading either could block or never end, which the timing check in the test bounds.
    static void SetUpTestSuite()
    {
        s_dir = new testfiles::TempDir;
        const std::string d = s_dir->path();
        pdctest::MachO m(d);
        std::string x = m.object("x", "int x(void){return 1;}\n");
        std::string y = m.object("y", "int y(void){return 2;}\n");
        std::string a = m.object("a", "int main(void){return 0;}\n");
        m.dylib(d + "/libX.dylib", d + "/libX.dylib", x);
        m.dylib(d + "/libY.dylib", d + "/libY.dylib", y + " " + d + "/libX.dylib");
        m.dylib(d + "/libX.dylib", d + "/libX.dylib", x + " " + d + "/libY.dylib");
        m.executable(d + "/exe", a + " " + d + "/libX.dylib");
        m.executable(d + "/exe2", a + " " + d + "/libY.dylib");
        const std::string macos = d + "/A.app/Contents/MacOS", fw = d + "/A.app/Contents/Frameworks";
        pdctest::MachO::sh("mkdir -p " + macos + " " + fw);
        // The install names use @executable_path, so A and libF record the relative form when they
        // link against these libraries.
        m.dylib(fw + "/libG.dylib", "@executable_path/../Frameworks/libG.dylib", y);
        m.dylib(fw + "/libF.dylib", "@executable_path/../Frameworks/libF.dylib", x + " " + fw + "/libG.dylib");
        m.executable(macos + "/A", a + " " + fw + "/libF.dylib");
        m.dylib(d + "/libP.dylib", d + "/qpipe", x);
        m.dylib(d + "/libZ.dylib", "/dev/zero", y);
        m.executable(d + "/trap", a + " " + d + "/libP.dylib " + d + "/libZ.dylib");
        pdctest::MachO::sh("mkfifo " + d + "/qpipe");
        m.bundle(d + "/b.bundle", a);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // Owned by the suite and deleted in TearDownTestSuite; each test reads it through the dir
    // reference.
    static testfiles::TempDir* s_dir;
    const testfiles::TempDir& dir = *s_dir;
};

testfiles::TempDir* DependentGeneratorReal::s_dir = nullptr;

TEST_F(DependentGeneratorReal, DiscoversCyclesFrameworksAndTraps)
{
    const std::string d = dir.path();
    // Expected names keep the unnormalised "MacOS/../Frameworks", matching the text substitution
    // shown in the scripted cases.
    const std::string fw = d + "/A.app/Contents/MacOS/../Frameworks";
    struct Case {
        std::string exe;
        Names want;
    } cases[] = {
        {d + "/exe", {d + "/libX.dylib", d + "/libY.dylib"}},
        {d + "/exe2", {d + "/libY.dylib", d + "/libX.dylib"}},
        {d + "/A.app/Contents/MacOS/A", {fw + "/libF.dylib", fw + "/libG.dylib"}},
        {d + "/trap", {d + "/qpipe", "/dev/zero"}},
    };
    DependentGenerator* g = DependentGenerator::getInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(g->generateDependancies(c.exe), c.want);
        // Bounds the walk of trap, which must list the fifo and /dev/zero without reading them for
        // ever.
        EXPECT_LT(std::chrono::steady_clock::now() - start, wardtest::kNoEndlessRead);
    }
    // The oracle: the first name llvm-objdump lists for exe is libX.
    EXPECT_NE(wardtest::shellOutput("llvm-objdump --macho --dylibs-used " + d + "/exe").find(d + "/libX.dylib"),
              std::string::npos);
}

TEST_F(DependentGeneratorReal, RelativeExecutableGivesDotNames)
{
    const std::string macos = dir.path() + "/A.app/Contents/MacOS";
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // chdir changes the directory for the whole process. It makes the bare name "A" resolve, whose
    // folder is "." and whose names therefore start with "./".
    ASSERT_EQ(chdir(macos.c_str()), 0);
    Names got = DependentGenerator::getInstance()->generateDependancies("A");
    // The working directory is restored before the result is checked, so a wrong list cannot leave
    // later tests in the MacOS folder.
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(got, (Names{"./../Frameworks/libF.dylib", "./../Frameworks/libG.dylib"}));
}

TEST_F(DependentGeneratorReal, ExecutableTest)
{
    const std::string d = dir.path();
    struct Case {
        std::string path;
        bool want;
    } cases[] = {
        {d + "/exe", true},       {d + "/exe2", true},       {d + "/A.app/Contents/MacOS/A", true},
        {"/bin/ls", false},       {d + "/libX.dylib", false}, {d + "/b.bundle", false},
        {d + "/a.o", false},      {d + "/qpipe", false},     {d + "/missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DependentGenerator::getInstance()->isFileMachOExecutable(c.path), c.want);
    }
}

TEST_F(DependentGeneratorReal, ParallelDiscovery)
{
    const std::string d = dir.path();
    std::atomic<int> wrong{0};
    auto ask = [&](const std::string& exe, const Names& want) {
        for (int i = 0; i < 25; ++i)
            if (DependentGenerator::getInstance()->generateDependancies(exe) != want)
                ++wrong;
    };
    // Same crossing-cycle pattern as the scripted parallel test, here on real files and without an
    // overlap count.
    std::thread a(ask, d + "/exe", Names{d + "/libX.dylib", d + "/libY.dylib"});
    std::thread b(ask, d + "/exe2", Names{d + "/libY.dylib", d + "/libX.dylib"});
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
