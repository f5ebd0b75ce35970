#include "CallerAccess.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace AppProtection {

namespace {

/// Takes the sender's file-system identity for the calling thread only.
/// The raw calls: glibc's setgroups would change every thread.
bool becomeSender(const HVO::SenderCredentials& sender)
{
    std::vector<gid_t> groups(sender.groups.begin(), sender.groups.end());
    if (syscall(SYS_setgroups, groups.size(), groups.data()) != 0)
        return false;
    syscall(SYS_setfsgid, sender.gid);
    // An invalid id changes nothing and answers the current one.
    if (static_cast<uint32_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1))) != sender.gid)
        return false;
    syscall(SYS_setfsuid, sender.uid);
    return static_cast<uint32_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == sender.uid;
}

Reach look(const std::string& path, bool openFolders)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return Reach::Denied;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Reach::Missing : Reach::Denied;
    if (openFolders && S_ISDIR(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return Reach::Denied;
        ::close(fd);
    }
    return Reach::Reachable;
}

} // namespace

std::vector<Reach> callerReach(const HVO::SenderCredentials& sender, const std::vector<std::string>& paths,
                               bool openFolders)
{
    if (sender.known && sender.uid == 0)
        return std::vector<Reach>(paths.size(), Reach::Reachable);
    std::vector<Reach> reach(paths.size(), Reach::Denied);
    if (!sender.known || paths.empty())
        return reach;
    // The thread ends with the identity it took; the daemon's own threads
    // never hold it.
    std::thread looker([&] {
        if (!becomeSender(sender))
            return;
        for (size_t i = 0; i < paths.size(); ++i)
            reach[i] = look(paths[i], openFolders);
    });
    looker.join();
    return reach;
}

} // namespace AppProtection
