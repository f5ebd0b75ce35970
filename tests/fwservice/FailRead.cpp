// Loaded with LD_PRELOAD into the firewall service by the tests that run it
// as a process: a read of a file whose path has a "<path>.eio" beside it
// fails with EIO. The file holds how many reads still fail (each failure
// counts one down; at 0 reads go through again), or "always". Every other
// read goes to the library below.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using ReadFn = ssize_t (*)(int, void*, size_t);

ReadFn realRead()
{
    static ReadFn next = reinterpret_cast<ReadFn>(::dlsym(RTLD_NEXT, "read"));
    return next;
}

/// The control file's whole text through the real read; false when none.
bool control(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[64];
    const ssize_t n = realRead()(fd, buf, sizeof buf);
    ::close(fd);
    text.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return true;
}

/// Whether this read of `fd` is to fail (and one failure is used up).
bool failing(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0 || target[0] != '/')
        return false;
    const std::string path = std::string(target, static_cast<size_t>(n)) + ".eio";
    std::string text;
    if (!control(path, text))
        return false;
    if (text == "always")
        return true;
    const long left = std::strtol(text.c_str(), nullptr, 10);
    if (left <= 0)
        return false;
    const std::string now = std::to_string(left - 1);
    const int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out >= 0) {
        (void)!::write(out, now.data(), now.size());
        ::close(out);
    }
    return true;
}

} // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count)
{
    if (failing(fd)) {
        errno = EIO;
        return -1;
    }
    return realRead()(fd, buf, count);
}
