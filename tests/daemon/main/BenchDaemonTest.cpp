// The benchmarks' daemons: started in sessions of their own, and ended when
// the benchmark that started them is interrupted, hung up on or terminated.
#include "Spawn.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

/// How `pid` (a child of this process) ended, waiting up to 30 s; -1 when it
/// is still running then (it is killed and reaped).
int endOf(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

bool known(pid_t pid)
{
    for (const std::atomic<pid_t>& slot : wardtest::g_daemons) {
        if (slot.load() == pid)
            return true;
    }
    return false;
}

TEST(BenchDaemon, RunsInASessionOfItsOwnAndIsForgottenOnceWaitedFor)
{
    const pid_t pid = wardtest::spawnDaemon({"/bin/sleep", "600"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_NE(::getsid(pid), ::getsid(0));
    EXPECT_TRUE(known(pid));
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wardtest::waitExit(pid), 128 + SIGTERM);
    EXPECT_FALSE(known(pid));
}

TEST(BenchDaemon, ASignalToTheBenchmarkEndsItsDaemonsThenTheBenchmark)
{
    // The daemon outlives the benchmark's process: this process takes it
    // over to see how it ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t bench = ::fork();
        ASSERT_GE(bench, 0);
        if (bench == 0) {
            ::close(fds[0]);
            wardtest::endDaemonsOnSignal();
            const pid_t daemon = wardtest::spawnDaemon({"/bin/sleep", "600"});
            if (::write(fds[1], &daemon, sizeof daemon) != sizeof daemon)
                ::_exit(3);
            for (;;)
                ::pause();
        }
        ::close(fds[1]);
        pid_t daemon = -1;
        const ssize_t got = ::read(fds[0], &daemon, sizeof daemon);
        ::close(fds[0]);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof daemon));
        ASSERT_GT(daemon, 0);

        ::kill(bench, sig);
        const int benchEnd = endOf(bench);
        EXPECT_TRUE(benchEnd != -1 && WIFSIGNALED(benchEnd) && WTERMSIG(benchEnd) == sig) << benchEnd;
        const int daemonEnd = endOf(daemon);
        EXPECT_TRUE(daemonEnd != -1 && WIFSIGNALED(daemonEnd) && WTERMSIG(daemonEnd) == SIGTERM) << daemonEnd;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace
