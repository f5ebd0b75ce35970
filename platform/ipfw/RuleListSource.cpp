/*
 * Serves the kernel rule list from rules.bin under the getsockopt convention, and sends
 * getRuleList to the installed platform. When the file is absent, the list is the default rule
 * record alone.
 */
#include "RuleListSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "IpfwLayout.h"
#include "IpfwState.h"
#include "Platform.h"

namespace ipfw {

int stateRuleListSource(int, void* buf, socklen_t* len)
{
    // Without len there is neither an offered size nor a place to store the count.
    if (len == nullptr) {
        errno = EFAULT;
        return -1;
    }
    // A size query reports a regular file's byte count capped at kMaxStateFile, or the default
    // record's size when the file is absent; other stat errors keep stat's errno.
    if (buf == nullptr) {
        // The size alone: a stat, not a read of the list.
        struct stat st;
        if (::stat(kRulesFile, &st) == 0) {
            if (!S_ISREG(st.st_mode)) {
                errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
                return -1;
            }
            *len = static_cast<socklen_t>(std::min<off_t>(st.st_size, kMaxStateFile));
        } else if (errno == ENOENT) {
            *len = static_cast<socklen_t>(defaultRuleRecord().size());
        } else {
            return -1;
        }
        return 0;
    }
    // Read straight into the caller's buffer: the list is replaced whole
    // (renamed over), so the descriptor sees one list from start to end.
    const int fd = ::open(kRulesFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            return -1;
        // The default record is copied, cut to the offered size; an offer of 0 copies nothing and
        // sets *len to 0.
        const std::vector<uint8_t> list = defaultRuleRecord();
        const size_t n = std::min(list.size(), static_cast<size_t>(*len));
        if (n != 0)
            std::memcpy(buf, list.data(), n);
        *len = static_cast<socklen_t>(n);
        return 0;
    }
    size_t got = 0;
    // Reads until the offered size is filled or the file ends, so a too-small offer yields a
    // cut-off list without an error.
    while (got < *len) {
        const ssize_t n = ::read(fd, static_cast<uint8_t*>(buf) + got, *len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    *len = static_cast<socklen_t>(got);
    return 0;
}

int getRuleList(int fd, void* buf, socklen_t* len)
{
    return platform().ruleList(fd, buf, len);
}

} // namespace ipfw
