// The daemon's PID file against real locks: python3's lockf, a child of this
// program holding it, other programs and users, and its path replaced while
// it is being locked.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "DaemonFakes.h"
#include "PidFile.h"
#include "ProcessSupport.h"
#include "TestFiles.h"

using AppProtection::PidFile;

// lockf for this program: the C library's, after which a test can have the
// PID file's path removed or replaced, as a daemon leaving at that moment
// would do.
namespace pidrace {
std::mutex mutex;
std::string path;   // guarded by mutex
bool replace = false;
int times = 0;      // -1: on every lock

void afterLock(int result)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (result != 0 || times == 0 || path.empty())
        return;
    if (times > 0)
        --times;
    if (replace) {
        testfiles::writeFile(path + ".new", "4242");
        ::rename((path + ".new").c_str(), path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

void set(const std::string& target, bool replaceIt, int count)
{
    std::lock_guard<std::mutex> lock(mutex);
    path = target;
    replace = replaceIt;
    times = count;
}
} // namespace pidrace

extern "C" int lockf(int fd, int cmd, off_t length)
{
    using Lockf = int (*)(int, int, off_t);
    static const auto real = reinterpret_cast<Lockf>(::dlsym(RTLD_NEXT, "lockf"));
    const int result = real(fd, cmd, length);
    const int err = errno;
    pidrace::afterLock(result);
    errno = err;
    return result;
}

namespace {

class PidFileTest : public ::testing::Test {
protected:
    testfiles::TempDir dir;
};

/// Runs python3's fcntl.lockf on `path`: 0 when it got the lock at once.
int pythonLock(const std::string& path)
{
    return daemontest::runToEnd({"/usr/bin/python3", "-c",
                                 "import fcntl, sys\n"
                                 "f = open(sys.argv[1], 'a')\n"
                                 "try:\n"
                                 "    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                 "except OSError:\n"
                                 "    sys.exit(1)\n",
                                 path});
}

TEST_F(PidFileTest, PidFileHoldsThePidUnderLockUntilRemoved)
{
    const std::string path = dir / ".AppProtPid";
    PidFile pidFile(path);
    ASSERT_EQ(PidFile::Result::Created, pidFile.create());
    EXPECT_EQ(1, pythonLock(path));
    // Reading it here closes a descriptor of the file, which drops this
    // process's lock: only after the lock was checked.
    EXPECT_EQ(std::to_string(::getpid()), testfiles::readFile(path));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    pidFile.remove();
    EXPECT_FALSE(std::filesystem::exists(path));
}

/// A child of this program holding a process lock on `path` until killed:
/// another instance, as far as the PID file goes. Its pid.
pid_t holdInChild(const std::string& path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls in the child of a process with threads.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0 || ::fcntl(fd, F_SETLKW, &fl) != 0)
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    const bool held = pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return held ? pid : -1;
}

// Only another instance's lock keeps the daemon from starting: a lock that
// another program holds (a user who opened the file while it was 0644, or
// any other root program) is passed by, and the file replaced.
TEST_F(PidFileTest, PidFileHeldOnlyByAnotherInstanceIsLeftAsItIs)
{
    struct Case {
        const char* name;
        const char* holder; // "instance", "root program" or "user"
        bool created;
    };
    const Case cases[] = {
        {"another instance", "instance", false},
        {"a root program that is not the daemon", "root program", true},
        {"uid 65534, on a file left 0644", "user", true},
    };
    const std::string path = dir / ".AppProtPid";
    const std::string ready = dir / "ready";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PidFile pidFile(path);
        std::filesystem::remove(path);
        std::filesystem::remove(ready);
        testfiles::writeFile(path, "4242");
        ASSERT_EQ(0, ::chmod(path.c_str(), std::string(c.holder) == "user" ? 0644 : 0600));
        pid_t instance = -1;
        std::unique_ptr<proc::Child> other;
        const std::string script = "import fcntl, sys, time\n"
                                   "f = open(sys.argv[1], 'r')\n"
                                   "fcntl.lockf(f, fcntl.LOCK_SH)\n"
                                   "print('held', flush=True)\n"
                                   "time.sleep(60)\n";
        if (std::string(c.holder) == "instance") {
            instance = holdInChild(path);
            ASSERT_GT(instance, 0);
        } else {
            std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, path};
            if (std::string(c.holder) == "user")
                argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
            other = std::make_unique<proc::Child>(argv, ready);
            ASSERT_TRUE(proc::waitFor([&] { return testfiles::readFile(ready) == "held\n"; }, 30));
        }
        const bool created = pidFile.create() == PidFile::Result::Created;
        EXPECT_EQ(c.created, created);
        if (created) {
            EXPECT_EQ(1, pythonLock(path));
            EXPECT_EQ(std::to_string(::getpid()), testfiles::readFile(path));
            struct stat st;
            ASSERT_EQ(0, ::stat(path.c_str(), &st));
            EXPECT_EQ(0600u, st.st_mode & 07777);
        } else {
            EXPECT_EQ("4242", testfiles::readFile(path));
        }
        pidFile.remove(); // removes only a file it holds
        EXPECT_EQ(!created, std::filesystem::exists(path));
        if (instance > 0) {
            ::kill(instance, SIGKILL);
            ::waitpid(instance, nullptr, 0);
        }
    }
}

TEST_F(PidFileTest, PidFileLockedAfterItsPathChangedIsReopened)
{
    struct Case {
        const char* name;
        bool replace; // else removed
        int times;    // -1: after every lock
        bool created;
    };
    const Case cases[] = {
        {"removed after the lock", false, 1, true},
        {"replaced after the lock", true, 1, true},
        {"replaced after three locks", true, 3, true},
        {"replaced after every lock", true, -1, false},
    };
    const std::string path = dir / ".AppProtPid";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PidFile pidFile(path);
        std::filesystem::remove(path);
        pidrace::set(path, c.replace, c.times);
        const bool created = pidFile.create() == PidFile::Result::Created;
        pidrace::set("", false, 0);
        EXPECT_EQ(c.created, created);
        if (!created) {
            EXPECT_EQ("4242", testfiles::readFile(path));
            continue;
        }
        // The lock and the pid are on the file the path names.
        EXPECT_EQ(1, pythonLock(path));
        EXPECT_EQ(std::to_string(::getpid()), testfiles::readFile(path));
        pidFile.remove();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

} // namespace
