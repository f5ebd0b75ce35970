// The one way tests start a program of their own choosing: argv[0] with argv,
// its standard output and error sent to files or inherited, and waiting for
// its end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

extern char** environ;

namespace wardtest {

/// argv as posix_spawn takes it: pointers into the strings, then a null.
inline std::vector<char*> pointers(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

/// Starts argv[0] with argv, standard input from /dev/null; standard output
/// to `outPath` and standard error to `errPath` (created or truncated), each
/// inherited when empty; `flags` are posix_spawn's. Its pid, or -1 when it
/// could not be started.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& outPath = "",
                   const std::string& errPath = "", short flags = 0)
{
    std::vector<char*> args = pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!outPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!errPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/// The same with its output and errors on /dev/null.
inline pid_t spawnQuiet(const std::vector<std::string>& argv)
{
    return spawn(argv, "/dev/null", "/dev/null");
}

/// The daemons spawnDaemon started that are not yet waited for.
inline std::atomic<pid_t> g_daemons[8];

/// Starts a daemon as a service manager does, in a session of its own: where
/// the kernel shares CPU time out by session, the daemon then has a share of
/// its own instead of one with the program that starts it. Output and errors
/// on /dev/null. Its pid, or -1.
inline pid_t spawnDaemon(const std::vector<std::string>& argv)
{
    const pid_t pid = spawn(argv, "/dev/null", "/dev/null", POSIX_SPAWN_SETSID);
    for (std::atomic<pid_t>& slot : g_daemons) {
        pid_t none = 0;
        if (pid > 0 && slot.compare_exchange_strong(none, pid))
            break;
    }
    return pid;
}

/// Has an interrupt, hang-up or termination of this program end the daemons
/// spawnDaemon started (the terminal's signals do not reach their sessions)
/// before it ends itself.
inline void endDaemonsOnSignal()
{
    struct sigaction action {};
    action.sa_handler = [](int sig) {
        for (std::atomic<pid_t>& slot : g_daemons) {
            if (const pid_t pid = slot.load(); pid > 0)
                ::kill(pid, SIGTERM);
        }
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    };
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGHUP, SIGTERM})
        ::sigaction(sig, &action, nullptr);
}

/// The exit status of `pid`, or 128 + the signal that ended it; 127 for a
/// program that could not be started (-1).
inline int waitExit(pid_t pid)
{
    if (pid < 0)
        return 127;
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    for (std::atomic<pid_t>& slot : g_daemons) {
        pid_t waited = pid;
        slot.compare_exchange_strong(waited, 0);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Runs the program at `path` with argv to its end, its standard output read
/// into `out`; true when it exited 0.
inline bool runReading(const std::string& path, const std::vector<std::string>& argv, std::string& out)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> args = pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got > 0)
            out.append(buf, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    return waitExit(pid) == 0;
}

} // namespace wardtest
