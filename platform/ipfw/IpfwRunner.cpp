#include "IpfwRunner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ipfw {

namespace {

/// The child's side of spawnProgram, on memory it shares with the parent's
/// suspended thread until it execs: system calls only. What stops it before
/// the exec goes to `report` as an errno.
[[noreturn]] void execChild(char* const* argv, int outFd, int report, pid_t parent, const sigset_t* mask)
{
    // The parent's handlers would run on the parent's memory: the default
    // for every signal the parent handles (ignored ones stay ignored).
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa;
        if (::sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL)
            continue;
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        ::sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    int e = 0;
    // A tool left running by a killed host would change the kernel after
    // the next host has made it equal to the rule file: it ends with the
    // thread that started it (which waits for it).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        e = errno;
    else if (::getppid() != parent)
        e = ESRCH; // the host ended before the signal was asked for
    if (e == 0 && (::dup2(outFd, 1) < 0 || ::dup2(outFd, 2) < 0))
        e = errno;
    if (e == 0) {
        ::sigprocmask(SIG_SETMASK, mask, nullptr);
        ::execvp(argv[0], argv);
        e = errno;
    }
    while (::write(report, &e, sizeof e) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

/// vfork, kept apart so that no local of the caller lives across it.
pid_t startChild(char* const* argv, int outFd, int report, pid_t parent, const sigset_t* mask)
{
    const pid_t pid = ::vfork();
    if (pid == 0)
        execChild(argv, outFd, report, parent, mask);
    return pid;
}

} // namespace

pid_t spawnProgram(const std::vector<std::string>& args, int outFd)
{
    if (args.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // dup2 onto itself would keep close-on-exec set: a descriptor 1 or 2
    // is first copied above them.
    int w = outFd;
    if (w <= 2) {
        w = ::fcntl(outFd, F_DUPFD_CLOEXEC, 3);
        if (w < 0)
            return -1;
    }
    // Closed by the exec: a read that gets nothing means the tool runs.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int e = errno;
        if (w != outFd)
            ::close(w);
        errno = e;
        return -1;
    }
    // No handler of this process may run in the child before it execs.
    sigset_t all;
    sigset_t old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = startChild(argv.data(), w, report[1], ::getpid(), &old);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (w != outFd)
        ::close(w);
    if (pid < 0) {
        ::close(report[0]);
        errno = forkError;
        return -1;
    }
    int childError = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        (void)waitProgram(pid, status);
        errno = childError;
        return -1;
    }
    return pid;
}

int waitProgram(pid_t child, int& status)
{
    for (;;) {
        pid_t r = ::waitpid(child, &status, 0);
        if (r == child)
            return 0;
        if (r < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

} // namespace ipfw
