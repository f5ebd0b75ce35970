#include "PidFile.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "FileIO.h"
#include "ProcessSource.h"
#include "TraceLevels.h"

namespace AppProtection {

namespace {

/// Whether `pid` is another process of this program and this user: a PID
/// file's lock held by it is another instance's. Read from the real /proc:
/// the lock is a real one.
bool runsThisProgram(pid_t pid)
{
    if (pid <= 0 || pid == ::getpid())
        return false;
    struct stat st;
    if (::stat(("/proc/" + std::to_string(static_cast<int>(pid))).c_str(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    ProcProcessSource processes;
    const std::string program = processes.programPath(static_cast<int>(pid));
    return !program.empty() && program == processes.programPath(static_cast<int>(::getpid()));
}

} // namespace

PidFile::PidFile(std::string path) : m_path(std::move(path)) {}

PidFile::~PidFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

PidFile::Result PidFile::create()
{
    // Root's alone; a lock another program holds (a user who opened the file
    // while others could) is passed by, and only another daemon's counts.
    wardfile::Locked lock =
        wardfile::tryLockFile(m_path, wardfile::LockKind::Process, 0600, [](pid_t pid) { return runsThisProgram(pid); });
    if (lock.fd < 0) {
        WARD_TRACE(appControlFlowvalue, 0,
                   L"AppProtectionController::createPidFile - %s %s failed: %d %s. Holder %d, our pid %d\n", lock.step,
                   m_path.c_str(), lock.error, std::strerror(lock.error), static_cast<int>(lock.holder),
                   static_cast<int>(::getpid()));
        return std::strcmp(lock.step, "lock") == 0 && lock.error == EAGAIN ? Result::Held : Result::Unusable;
    }
    const std::string pid = std::to_string(static_cast<int>(::getpid()));
    if (::ftruncate(lock.fd, 0) != 0 || wardfile::writeAll(lock.fd, pid.data(), pid.size()) != 0) {
        const int err = errno;
        WARD_TRACE(appControlFlowvalue, 0, L"AppProtectionController::createPidFile - could not write the pid: %s\n",
                   std::strerror(err));
        ::close(lock.fd);
        return Result::Unusable;
    }
    m_fd = lock.fd;
    return Result::Created;
}

void PidFile::remove()
{
    if (m_fd < 0)
        return;
    // Unlinked while still locked: no other daemon can lock this file and
    // then lose it to the unlink.
    ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}

} // namespace AppProtection
