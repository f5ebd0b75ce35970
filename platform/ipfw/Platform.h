// What the firewall driver of libportward reaches of the platform: the ipfw
// tool it starts, the kernel's rule list it reads and the two sysctl values
// it switches. This is the library's one seam.
//
// The default is the stand-in (standInPlatform): the tool found through
// PATH, the rule list of the state folder's rules.bin and the values of its
// sysctl files. sysctlbyname and getRuleList keep their C signatures, so the
// platform is installed for the process (setPlatform) rather than passed in;
// tests install their fakes (testing/) the same way.
#pragma once

#include <cstddef>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

namespace ipfw {

class Platform {
public:
    virtual ~Platform() = default;

    /// Starts args[0] (looked up through PATH) with `args`, its standard
    /// output and standard error on `outFd`. The child holds no other
    /// descriptor of the caller's that is close-on-exec. Returns the child's
    /// id (> 0), or -1 with errno set: EAGAIN or ENOMEM when no process could
    /// be made, anything else when the program could not be executed. The
    /// child does not outlive the thread that started it (which waits for
    /// it): a host killed meanwhile takes its tool with it.
    virtual pid_t spawn(const std::vector<std::string>& args, int outFd) = 0;
    /// Waits for a child that spawn started, as waitpid(child, status, 0)
    /// does but retrying EINTR. 0, or -1 with errno set.
    virtual int wait(pid_t child, int& status) = 0;

    /// The kernel's rule list, where the original platform calls
    /// getsockopt(fd, IPPROTO_IP, IP_FW_GET, buf, len): copies min(list size,
    /// *len) bytes into buf and stores that count in *len. With buf null it
    /// copies nothing and stores the list's size (as sysctl does), so that
    /// a reader fetches the list at its size; a source that cannot tell
    /// stores 0. 0, or -1 with errno set when the list cannot be read.
    virtual int ruleList(int fd, void* buf, socklen_t* len) = 0;

    /// sysctlbyname: same arguments, 0 or -1 with errno.
    virtual int sysctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) = 0;
};

/// The installed platform, or the stand-in.
Platform& platform();

/// The stand-in (the default).
Platform& standInPlatform();

/// Installs a platform for every later call; null restores the stand-in.
/// The caller keeps ownership and keeps it alive until it is replaced.
/// Returns the platform it replaces (null for the stand-in).
Platform* setPlatform(Platform* platform);

} // namespace ipfw
