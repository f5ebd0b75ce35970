// The profile-file lock and the whole-file writes seen from other
// processes: python3's lockf, a waiting child, a rename while waiting, and a
// writer killed at random moments.
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "PdcSupport.h"
#include "ProcessSupport.h"
#include "ProfileFile.h"

// Declared here so posix_spawn can hand this process's environment to the helper unchanged.
extern char** environ;

using namespace AppProtection;
using pdctest::Probe;
using namespace std::chrono_literals;

namespace {

/// A pdc_helper child with a pipe on its standard output and, when asked,
/// one on its standard input.
struct Child {
    // Stays -1 until the spawn and goes back to -1 in wait(), so the destructor never kills or
    // reaps a child that was already reaped.
    pid_t pid = -1;
    // When a shared descriptor is given this stays -1; read() and line() then return empty strings
    // because ::read on -1 fails.
    int out = -1; ///< read end of the child's standard output
    int in = -1;  ///< write end of the child's standard input

    // Spawns PDC_HELPER with args after the helper path as argv[0]. Any pipe or spawn failure
    // aborts the whole test process. Both pipes are O_CLOEXEC, and dup2 onto 0 and 1 clears that
    // flag on the new descriptors, so the child inherits only its standard input and output.
    // Passing sharedOut lets the child write into a caller's pipe, where its bytes interleave in
    // write order with the caller's own.
    Child(const std::vector<std::string>& args, int sharedOut = -1)
    {
        int o[2], i[2];
        // The child's own output pipe is created only when no shared descriptor is given.
        if (sharedOut < 0 && pipe2(o, O_CLOEXEC) != 0)
            std::abort();
        if (pipe2(i, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, sharedOut >= 0 ? sharedOut : o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, i[0], 0);
        std::vector<char*> argv;
        std::string helper = PDC_HELPER;
        argv.push_back(helper.data());
        // argv needs mutable char pointers, so the arguments are copied; the copies outlive the
        // posix_spawn call that reads them.
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, helper.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&fa);
        // Dropping the parent's copy of the stdin read end means that closing `in` later gives the
        // child end-of-file on its input.
        close(i[0]);
        in = i[1];
        if (sharedOut < 0) {
            // Without this close, the parent's own write end would keep the pipe open, and read()
            // or line() would block forever after the child exits instead of seeing EOF.
            close(o[1]);
            out = o[0];
        }
    }
    // Kills and reaps a child that was never waited for, so no helper or zombie outlives the test.
    ~Child()
    {
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Reads until n bytes arrive or the pipe reports EOF or an error, and returns whatever came.
    // For n = 300 it asks for 256 bytes and then for at most 44.
    std::string read(size_t n)
    {
        std::string got;
        char buf[256];
        while (got.size() < n) {
            ssize_t k = ::read(out, buf, std::min(sizeof buf, n - got.size()));
            if (k <= 0)
                break;
            got.append(buf, static_cast<size_t>(k));
        }
        return got;
    }
    // Reads one byte at a time so nothing past the newline is consumed. The newline is dropped,
    // and EOF ends the line early.
    std::string line()
    {
        std::string got;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n')
            got.push_back(c);
        return got;
    }
    // Returns the exit code, or -1 when the child died by a signal, such as the SIGKILL in the
    // killed-writer test.
    int wait()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Tries a non-blocking exclusive lockf from a separate python3 process. Python raises on a
// conflicting lock, so the exit status is 0 only when the lock could be taken; it is released
// again as python exits. Opening with "r+" needs the file to exist.
bool pythonLockSucceeds(const std::string& path)
{
    std::string cmd = "python3 -c 'import fcntl,sys; f=open(sys.argv[1],\"r+\"); "
                      "fcntl.lockf(f, fcntl.LOCK_EX|fcntl.LOCK_NB)' " +
                      path + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

/// True once /proc/locks shows a waiter blocked on the file's inode.
bool waiterBlockedOn(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    // /proc/locks lists each lock's device and inode as major:minor:inode, and lines for blocked
    // waiters carry "->". The leading colon and trailing space keep inode 12345 from matching
    // 112345 or 123456.
    std::string needle = ":" + std::to_string(st.st_ino) + " ";
    // Polled through pdctest::eventually because the child may not yet have reached its blocking
    // lock call.
    return pdctest::eventually(
        [&] {
            // Reopened on every attempt so each poll sees a fresh snapshot of the kernel's lock
            // table.
            std::ifstream locks("/proc/locks");
            std::string line;
            while (std::getline(locks, line))
                if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos)
                    return true;
            return false;
        });
}

class PdcProcess : public ::testing::Test {
protected:
    // Every test starts from an empty profile file in a fresh directory; python's "r+" open and
    // the lock both need the file to exist.
    void SetUp() override { testfiles::writeFile(path, ""); }
    testfiles::TempDir dir;
    // Initialized from dir, which is declared first and so is constructed first.
    std::string path = dir / "profile";
};

TEST_F(PdcProcess, LockExcludesPythonLockfUntilUnlocked)
{
    Probe p;
    ASSERT_TRUE(p.lockProfile(path));
    EXPECT_FALSE(pythonLockSucceeds(path));
    // Opening and closing the file through other descriptors keeps the lock.
    {
        // A classic POSIX record lock held by this process would be released by closing any
        // descriptor on the same file, so both a second Probe's load and a plain open and close
        // are tried.
        Probe other;
        other.loadProfileIfPresent(path);
        int fd = open(path.c_str(), O_RDONLY);
        close(fd);
    }
    EXPECT_FALSE(pythonLockSucceeds(path));
    p.unlockProfile(path);
    EXPECT_TRUE(pythonLockSucceeds(path));
}

TEST_F(PdcProcess, WaitingChildLocksOnlyAfterUnlock)
{
    // The test and the child both write into this pipe, so the order of its bytes records the
    // order of events: 'w' from the child, 'U' from the test just before it unlocks, then the
    // child's 'L'. The expected "UL" shows the child only locked after the unlock.
    int order[2];
    ASSERT_EQ(pipe2(order, O_CLOEXEC), 0);
    Probe p;
    ASSERT_TRUE(p.lockProfile(path));
    Child child({"lock", path}, order[1]);
    char c = 0;
    // Blocks until the child's first byte arrives.
    ASSERT_EQ(read(order[0], &c, 1), 1);
    EXPECT_EQ(c, 'w');
    // Confirms the child is really blocked in the kernel, not merely about to ask for the lock.
    ASSERT_TRUE(waiterBlockedOn(path));
    ASSERT_EQ(write(order[1], "U", 1), 1);
    p.unlockProfile(path);
    // The test's write end must be closed, or the read loop below would never see EOF after the
    // child exits.
    close(order[1]);
    EXPECT_EQ(child.wait(), 0);
    std::string rest;
    while (read(order[0], &c, 1) == 1)
        rest.push_back(c);
    close(order[0]);
    EXPECT_EQ(rest, "UL");
}

TEST_F(PdcProcess, WaiterEndsUpHoldingTheRenamedFile)
{
    std::string exe = dir / "A";
    testfiles::writeFile(exe, "exe");
    Probe p;
    ASSERT_TRUE(p.lockProfile(path));
    Child child({"reload", path});
    ASSERT_TRUE(waiterBlockedOn(path));
    // A change the waiter must see: a record written straight into the store.
    DetailedAppRecord r;
    r.setAppPath(exe);
    r.setAppGroup(exe);
    r.setApplicationHash(std::string(32, 'b'));
    p.apps().addApp(r);
    p.setDirty(true);
    // Going by the test's name, persisting renames a new file over the path; the stat after it
    // captures that new file's inode, not the one the child first opened.
    p.persistProfile(path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    p.unlockProfile(path);
    // The child must report the inode captured after the persist; the leading 1 matches the single
    // record added.
    EXPECT_EQ(child.line(), "1 " + std::to_string(st.st_ino));
    EXPECT_FALSE(pythonLockSucceeds(path)) << "the waiter holds no lock on the new file";
    // EOF on its standard input lets the child finish. Setting in to -1 keeps the destructor from
    // closing it a second time.
    close(child.in);
    child.in = -1;
    EXPECT_EQ(child.wait(), 0);
    // Once the child has exited, its lock is gone and another process can take one.
    EXPECT_TRUE(pythonLockSucceeds(path));
}

TEST_F(PdcProcess, KilledWriterLeavesOneWholeProfile)
{
    const int n = 600;
    // A profile counts as whole only if it parses to exactly n rules that all share one group,
    // either "/one" or "/two".
    auto check = [&](const std::string& bytes) {
        ApplicationStore apps;
        DependentStore deps;
        std::istringstream in(bytes, std::ios::binary);
        readProfile(in, apps, deps);
        std::list<BasicAppRecord> all = apps.getAllProfileRules();
        if (static_cast<int>(all.size()) != n)
            return false;
        std::string group = all.front().getAppGroup();
        if (group != "/one" && group != "/two")
            return false;
        for (const BasicAppRecord& r : all)
            if (r.getAppGroup() != group)
                return false;
        return true;
    };
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 rng(11);
    std::atomic<bool> stop{false};
    std::atomic<int> partial{0}, reads{0};
    std::thread reader;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        Child child({"flip", path, std::to_string(n)});
        // Waiting for "ready" makes each kill land while the helper is writing, not while it is
        // starting up.
        ASSERT_EQ(child.line(), "ready");
        if (round == 0) {
            // Started once, after the first child is ready, this thread rereads the file through
            // every round. A parse that throws or fails the check counts as a partial read.
            reader = std::thread([&] {
                while (!stop) {
                    try {
                        if (!check(testfiles::readFile(path)))
                            ++partial;
                    } catch (...) {
                        ++partial;
                    }
                    ++reads;
                }
            });
        }
        // A delay of 0 to 199 ms before the kill.
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
        kill(child.pid, SIGKILL);
        child.wait();
        // A fresh load after each kill must still find all n rules, and must not have set a
        // ".corrupt" copy aside.
        Probe p;
        p.loadProfileIfPresent(path);
        EXPECT_EQ(p.getAllProfileRules(false).size(), static_cast<size_t>(n));
        EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(partial.load(), 0);
    // At least one read must have happened, so that zero partial reads proves something.
    EXPECT_GT(reads.load(), 0);
}

/// A read error on the profile, injected by strace into the helper's reads
/// of that file only: a passing one is read again; one that lasts through
/// every attempt is no empty profile (the file stays, the edit is refused)
/// until a load reads it; nothing is kept aside.
TEST_F(PdcProcess, ReadErrorIsRetriedAndRefusesEditsUntilALoadReadsTheFile)
{
    {
        // Seeds the profile with three apps, /App0 to /App2, and keeps its bytes so that every
        // case starts from the same file.
        Probe p;
        for (const char* app : {"/App0", "/App1", "/App2"}) {
            DetailedAppRecord r;
            r.setAppPath(app);
            r.setAppGroup(app);
            r.setApplicationHash(std::string(32, 'a'));
            p.apps().addApp(r);
        }
        p.setDirty(true);
        ASSERT_TRUE(p.persistProfile(path));
    }
    const std::string before = testfiles::readFile(path);
    static_assert(ProfileDataController::kReadAttempts == 3, "the rows count three reads per failed load");
    struct Case {
        const char* failing; ///< strace's reads of the profile that fail
        const char* rounds;  ///< per load: apps, readFailed, the edit persisted
        // The paths stored after the run. An empty list means the file must instead be
        // byte-for-byte unchanged.
        std::vector<std::string> stored;
    } cases[] = {
        {"1", "3 0 1\n4 0 1\n", {"/App0", "/App1", "/App2", "/edit1", "/edit2"}},
        {"1..4", "0 1 0\n3 0 1\n", {"/App0", "/App1", "/App2", "/edit2"}},
        {"1..6", "0 1 0\n0 1 0\n", {}},
    };
    // LeakSanitizer cannot run under ptrace: a sanitized helper leaves its
    // leak check out.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Appends detect_leaks=0 to any existing options: "halt_on_error=1" becomes
    // "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0", while an unset or empty variable gives
    // "ASAN_OPTIONS=detect_leaks=0".
    const std::string noLeakCheck = std::string("ASAN_OPTIONS=") +
                                    (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                                    "detect_leaks=0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        testfiles::writeFile(path, before);
        int rc = -1;
        // strace's -E puts that variable into the helper's environment and -f follows its threads
        // and children. -o /dev/null throws the trace away, so out holds only the helper's own
        // output. -P limits tracing and injection to this path, and the injection fails the listed
        // occurrences with EIO. With three attempts per load, failing reads 1..4 use up the first
        // load's attempts and one of the second's, giving rows "0 1 0" then "3 0 1".
        const std::string out = proc::run({"/usr/bin/strace", "-E", noLeakCheck, "-f", "-qq", "-o", "/dev/null", "-P",
                                               path, "-e", "trace=read,pread64", "-e",
                                               std::string("inject=read,pread64:error=EIO:when=") + c.failing,
                                               PDC_HELPER, "edit", path, "2"},
                                              &rc);
        EXPECT_EQ(0, rc);
        EXPECT_EQ(c.rounds, out);
        // When every attempt of every load failed, the file must not have been rewritten.
        if (c.stored.empty()) {
            EXPECT_EQ(before, testfiles::readFile(path)) << "the unreadable file was replaced";
        } else {
            Probe p;
            EXPECT_TRUE(p.loadProfileReadOnly(path));
            EXPECT_EQ(c.stored, p.paths());
        }
        // No file with ".corrupt" in its name may appear in the directory.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(std::string::npos, e.path().string().find(".corrupt")) << e.path();
    }
}

} // namespace
