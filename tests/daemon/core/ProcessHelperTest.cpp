// The process and code-signature caches: the cache rules, the start-up scan
// over the real /proc with real child processes, and the code-signature
// check through a counting checker and through a fake codesign tool run as
// a real child.
#include <set>

#include "AppProtError.h"
#include "CodeSignChecker.h"
#include "CoreTestSupport.h"
#include "ProcessHelper.h"

using AppProtection::AppProtException;
using AppProtection::ProcessHelper;
using proc::Child;
using coretest::CountingChecker;
using coretest::NoProcesses;
using testfiles::TempDir;

namespace {

// Fixture helper whose process source yields nothing and whose checker calls no path signed, so
// the cache tests see only the entries their own steps put in.
class ProcessCacheTest : public coretest::CoreTest {
protected:
    ProcessHelper helper{std::make_unique<NoProcesses>(), std::make_unique<CountingChecker>(std::set<std::string>{})};
};

TEST_F(ProcessCacheTest, EntriesFollowTheCacheRules)
{
    // Each case runs its steps on a cleared cache, then checks pid 7: first its network answer,
    // then either its cached path or that the name lookup throws.
    struct Case {
        const char* name;
        std::function<void(ProcessHelper&)> steps;
        bool cached;
        std::string path;
        bool network;
    };
    // Trace of the first case: pid 7 is cached as /a, its network answer is set true, then pid 7
    // is added again as /b. The entry is replaced, so the name is /b and the answer falls back to
    // false. In the second case, an update naming another path keeps /a but still sets the answer
    // to true.
    const Case cases[] = {
        {"a re-used pid takes the new path and loses its network answer",
         [](ProcessHelper& h) {
             h.addProcessPid("/a", 7);
             h.updateNetworkAction("/a", 7, true);
             h.addProcessPid("/b", 7);
         },
         true, "/b", false},
        {"an update keeps the cached path",
         [](ProcessHelper& h) {
             h.addProcessPid("/a", 7);
             h.updateNetworkAction("/elsewhere", 7, true);
         },
         true, "/a", true},
        {"an update of an unknown pid inserts it",
         [](ProcessHelper& h) { h.updateNetworkAction("/c", 7, true); }, true, "/c", true},
        {"an empty path is not cached", [](ProcessHelper& h) { h.addProcessPid("", 7); }, false, "", false},
        {"a clear forgets everything",
         [](ProcessHelper& h) {
             h.updateNetworkAction("/c", 7, true);
             h.clearCache();
         },
         false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The one fixture helper serves every case in the loop, so each case starts by clearing
        // what the previous one left.
        helper.clearCache();
        c.steps(helper);
        // An uncached pid answers false here instead of throwing, so this check runs before the
        // name lookup, which may throw.
        EXPECT_EQ(c.network, helper.getNetworkActionFromPid(7));
        if (c.cached)
            EXPECT_EQ(c.path, helper.getNameFromPid(7));
        else
            EXPECT_THROW(helper.getNameFromPid(7), AppProtException);
    }
}

// Both the id and the message are compared, which tells a cache miss apart from other failures of
// the same exception type.
TEST_F(ProcessCacheTest, UnknownPidThrowsPidNotInCache)
{
    try {
        helper.getNameFromPid(12345);
        FAIL() << "no exception";
    } catch (const AppProtException& e) {
        EXPECT_EQ(AppProtection::PID_NOT_IN_CACHE, e.getExceptionId());
        EXPECT_EQ("Could not find PID in cache", e.getExceptionMsg());
    }
    EXPECT_FALSE(helper.getNetworkActionFromPid(12345));
}

// The names must come back byte for byte: two blanks in a row and a two-byte UTF-8 letter in the
// path, and a program still named after its file was unlinked.
TEST_F(ProcessCacheTest, StartUpScanNamesRealProcessesExactly)
{
    // Blanks, a double blank and UTF-8 in the path; one program removed
    // while it runs; one in a special folder.
    TempDir dir;
    const std::string folder = dir / "x  y";
    std::filesystem::create_directory(folder);
    const std::string odd = folder + "/sl\xc3\xa9" "ep";
    const std::string gone = dir / "gone";
    std::filesystem::copy_file("/usr/bin/sleep", odd);
    std::filesystem::copy_file("/usr/bin/sleep", gone);
    ::chmod(odd.c_str(), 0755);
    ::chmod(gone.c_str(), 0755);
    // Killed at the end; alive through every wait below.
    Child oddChild({odd, "600"});
    Child goneChild({gone, "600"});
    Child systemChild({"/usr/bin/sleep", "600"});
    ASSERT_GT(oddChild.pid(), 0);
    ASSERT_GT(goneChild.pid(), 0);
    ASSERT_GT(systemChild.pid(), 0);
    // The children have exec'ed once /proc names their programs.
    ASSERT_TRUE(proc::waitFor(
        [&] { return AppProtection::ProcProcessSource().programPath(goneChild.pid()) == gone; }, 30));
    ::unlink(gone.c_str());
    // Each wait makes sure the child has exec'ed before its path is relied on. Before that, /proc
    // still names this test's own program. The gone copy is unlinked only after its wait succeeds.
    ASSERT_TRUE(proc::waitFor(
        [&] { return AppProtection::ProcProcessSource().programPath(oddChild.pid()) == odd; }, 30));
    ASSERT_TRUE(proc::waitFor(
        [&] { return AppProtection::ProcProcessSource().programPath(systemChild.pid()) == "/usr/bin/sleep"; }, 30));

    // An empty special-folder entry must not make every process trusted.
    std::vector<std::string> folders{"", "/usr/bin"};
    // The empty entry comes first. The /usr/bin child is expected to get a true network answer,
    // while the copy in the temp folder stays false, which fails if an empty prefix matched every
    // path.
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setSpecialFolderList(folders));

    ProcessHelper real(std::make_unique<AppProtection::ProcProcessSource>(),
                       std::make_unique<CountingChecker>(std::set<std::string>{}));
    // A single scan over the real /proc. Pid 0 has no entry there, yet it is expected to be named
    // kernel_task.
    real.buildPidCache(m_config->getSpecialFolderList());
    EXPECT_EQ("kernel_task", real.getNameFromPid(0));
    EXPECT_EQ(odd, real.getNameFromPid(oddChild.pid()));
    EXPECT_FALSE(real.getNetworkActionFromPid(oddChild.pid()));
    EXPECT_EQ(gone, real.getNameFromPid(goneChild.pid()));
    EXPECT_EQ("/usr/bin/sleep", real.getNameFromPid(systemChild.pid()));
    EXPECT_TRUE(real.getNetworkActionFromPid(systemChild.pid()));
    // findNameFromPID must agree with the cached name for the same pid.
    EXPECT_EQ(odd, real.findNameFromPID(oddChild.pid()));
}

// Four threads each ask 50 times about one signed and one unsigned path, while the checker counts
// its runs per path.
TEST_F(ProcessCacheTest, CodesignRunsOncePerPathUntilCleared)
{
    auto checker = std::make_unique<CountingChecker>(std::set<std::string>{"/signed"});
    CountingChecker* counts = checker.get();
    ProcessHelper h(std::make_unique<NoProcesses>(), std::move(checker));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_TRUE(h.isAppleSigned("/signed"));
                EXPECT_FALSE(h.isAppleSigned("/unsigned"));
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Two threads may both miss at first; after that the cache answers.
    EXPECT_LE(counts->runs("/signed"), 4);
    EXPECT_GE(counts->runs("/signed"), 1);
    // Asking again about /unsigned must not run the checker, so a negative answer is cached just
    // as a positive one is.
    const int before = counts->runs("/unsigned");
    EXPECT_FALSE(h.isAppleSigned("/unsigned"));
    EXPECT_EQ(before, counts->runs("/unsigned"));
    // After the cache is cleared, the next question runs the checker exactly once more.
    h.clearCache();
    EXPECT_FALSE(h.isAppleSigned("/unsigned"));
    EXPECT_EQ(before + 1, counts->runs("/unsigned"));
}

/// A fake codesign that writes its arguments, NUL-terminated, to `out` and
/// exits with `status`.
std::string fakeCodesign(const TempDir& dir, const std::string& name, int status)
{
    // The script writes each argument through printf's %s followed by a NUL, so an argument
    // holding blanks, quotes or backslashes can later be compared whole.
    const std::string tool = dir / name;
    testfiles::writeFile(tool, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + dir / (name + ".args") + "'\nexit " +
                                   std::to_string(status) + "\n");
    ::chmod(tool.c_str(), 0755);
    return tool;
}

TEST(CodesignTool, PathReachesTheToolAsOneArgumentAndExitStatusDecides)
{
    TempDir dir;
    // The path holds a double quote, $( ), backticks, a backslash and a blank. The two marker
    // files appear in the current directory only if some shell expands that text.
    const std::string weird = dir / "a\"b$(touch PWNED)c`touch PWNED2`d\\e f";
    struct Case {
        const char* name;
        int status;
        bool signedByApple;
    };
    // Only the tool's exit status decides the answer: 0 gives signed and 1 unsigned, whatever the
    // path holds.
    for (const Case& c : {Case{"signed", 0, true}, Case{"unsigned", 1, false}}) {
        SCOPED_TRACE(c.name);
        const std::string tool = fakeCodesign(dir, c.name, c.status);
        AppProtection::CodesignToolChecker checker(tool);
        EXPECT_TRUE(checker.available());
        EXPECT_EQ(c.signedByApple, checker.isAppleSigned(weird));
        // Exactly three arguments are expected, each ended by a NUL: -v, the requirement string,
        // then the path unchanged.
        const std::string expected = std::string("-v") + '\0' + "-R=anchor apple" + '\0' + weird + '\0';
        EXPECT_EQ(expected, testfiles::readFile(dir / (std::string(c.name) + ".args")));
    }
    EXPECT_FALSE(std::filesystem::exists("PWNED"));
    EXPECT_FALSE(std::filesystem::exists("PWNED2"));

    // A tool that does not exist makes the checker unavailable, and its answer is false rather
    // than an error.
    AppProtection::CodesignToolChecker missing(dir / "no-such-tool");
    EXPECT_FALSE(missing.available());
    EXPECT_FALSE(missing.isAppleSigned(weird));
}

TEST(CodesignTool, ToolIsExecutedDirectlyWithoutAShell)
{
    TempDir dir;
    const std::string tool = fakeCodesign(dir, "codesign", 0);
    const std::string path = dir / "x; echo $HOME";
    const std::string log = dir / "strace.log";
    // strace follows child processes and logs only execve calls, keeping strings up to 4096 bytes
    // so the long path is never cut short.
    ASSERT_EQ(0, daemontest::runToEnd({"/usr/bin/strace", "-f", "-qq", "-s", "4096",
                                       // LeakSanitizer cannot run under ptrace.
                                       "-E", "LSAN_OPTIONS=detect_leaks=0", "-e", "trace=execve", "-o", log,
                                       CODESIGN_PROBE, tool, path}));
    const std::string trace = testfiles::readFile(log);
    std::istringstream lines(trace);
    std::vector<std::string> execs;
    for (std::string line; std::getline(lines, line);)
        if (line.find("execve(") != std::string::npos)
            execs.push_back(line);
    // The probe itself, then the tool with its four arguments; no shell.
    ASSERT_EQ(2u, execs.size()) << trace;
    // The second exec must run the tool itself with argv of tool, -v, the requirement and the
    // path. A shell in between would show up as an execve of its own.
    EXPECT_NE(std::string::npos,
              execs[1].find("execve(\"" + tool + "\", [\"" + tool + "\", \"-v\", \"-R=anchor apple\", \"" + path +
                            "\"]"))
        << execs[1];
}

TEST(ProcessOwners, RealUidComesFromTheStatusUidLineOrNotAtAll)
{
    // Fixture processes under a /proc of the test's own: one "status" each.
    TempDir root;
    // Each status file is built as head, then an optional Uid line, then tail. realUid is expected
    // to read the first field of the Uid line, the real uid.
    const std::string head = "Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t7\n";
    const std::string tail = "Gid:\t5\t5\t5\t5\nGroups:\t\n";
    struct Case {
        const char* name;
        std::string status; ///< "" with `link`: a link to the first case's
        std::optional<uint32_t> want;
        bool link = false;
    } cases[] = {
        {"real uid, not the effective one", head + "Uid:\t65534\t0\t0\t0\n" + tail, 65534u},
        {"root", head + "Uid:\t0\t0\t0\t0\n" + tail, 0u},
        {"the largest uid", head + "Uid:\t4294967294\t0\t0\t0\n" + tail, 4294967294u},
        {"(uid_t)-1 is no uid", head + "Uid:\t4294967295\t0\t0\t0\n" + tail, std::nullopt},
        {"past 32 bits", head + "Uid:\t99999999999999999999\t0\t0\t0\n" + tail, std::nullopt},
        {"no Uid line", head + tail, std::nullopt},
        {"a Uid line cut short", head + "Uid:\t65534", std::nullopt},
        {"not a number", head + "Uid:\t-1\t0\t0\t0\n" + tail, std::nullopt},
        {"a number run into text", head + "Uid:\t12x\t0\t0\t0\n" + tail, std::nullopt},
        {"empty", head + "Uid:\t\n" + tail, std::nullopt},
        {"only inside another line", head + "XUid:\t5\t5\t5\t5\n" + tail, std::nullopt},
        {"past what is read", head + std::string(20000, 'a') + "\nUid:\t5\t5\t5\t5\n", std::nullopt},
        {"a link to another's status", "", std::nullopt, true},
    };
    // Case folders are numbered from 101, so the first case lives under 101, which is where the
    // last case's symlink points.
    int pid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root / std::to_string(++pid);
        std::filesystem::create_directory(folder);
        if (c.link)
            std::filesystem::create_symlink(root / "101/status", folder + "/status");
        else
            testfiles::writeFile(folder + "/status", c.status);
        // A fresh ProcProcessSource rooted at the test's folder reads each fixture in place of
        // /proc.
        EXPECT_EQ(c.want, AppProtection::ProcProcessSource(root.path()).realUid(pid));
    }

    // Real processes: this one, one of uid 65534's (as root), one gone.
    AppProtection::ProcProcessSource real;
    EXPECT_EQ(std::optional<uint32_t>(::getuid()), real.realUid(::getpid()));
    // Pid 0 and a negative pid have no entry under /proc, so neither yields a uid.
    EXPECT_EQ(std::nullopt, real.realUid(0));
    EXPECT_EQ(std::nullopt, real.realUid(-5));
    // Only root can start a child under uid 65534, so this check runs only as root.
    if (::getuid() == 0) {
        Child nobody({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/sleep", "600"});
        ASSERT_TRUE(proc::waitFor([&] { return real.realUid(nobody.pid()) == 65534u; }, 30));
    }
    // /bin/true is waited for and reaped, so its pid has no /proc entry by the time it is asked
    // about.
    Child gone({"/bin/true"});
    const pid_t gonePid = gone.pid();
    ASSERT_EQ(0, gone.wait(30));
    EXPECT_EQ(std::nullopt, real.realUid(gonePid));
}

} // namespace
