#include "ProcessSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "FileIO.h"

namespace AppProtection {

namespace {

/// The link's target grows until it fits; a link is never longer than this.
constexpr size_t kMaxLinkLength = 1 << 16;

const char kDeletedSuffix[] = " (deleted)";

/// A process's "status" is about 1.5 KiB, its "Uid:" line among the first
/// dozen; what lies past this is not read.
constexpr size_t kStatusLimit = 16 << 10;

} // namespace

ProcProcessSource::ProcProcessSource(std::string procRoot) : m_procRoot(std::move(procRoot)) {}

std::vector<int> ProcProcessSource::listPids()
{
    std::vector<int> pids;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(m_procRoot.c_str()), ::closedir);
    if (!dir)
        return pids;
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(name, &end, 10);
        if (*end == '\0' && errno == 0 && pid > 0 && pid <= INT32_MAX)
            pids.push_back(static_cast<int>(pid));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::string ProcProcessSource::programPath(int pid)
{
    const std::string link = m_procRoot + "/" + std::to_string(pid) + "/exe";
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), &target[0], target.size());
        if (n < 0)
            return ""; // a kernel thread has no program; a process gone has no folder
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        if (target.size() >= kMaxLinkLength)
            return "";
        target.resize(target.size() * 2);
    }
    // The kernel marks a program removed since it started; the path it had
    // is what the profile knows.
    const size_t suffix = sizeof kDeletedSuffix - 1;
    if (target.size() > suffix && target.compare(target.size() - suffix, suffix, kDeletedSuffix) == 0)
        target.resize(target.size() - suffix);
    return target;
}

std::optional<uint32_t> ProcProcessSource::realUid(int pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::string path = m_procRoot + "/" + std::to_string(pid) + "/status";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    const int e = wardfile::readPrefix(fd, text, kStatusLimit);
    ::close(fd);
    if (e != 0)
        return std::nullopt;
    // "Uid:" then real, effective, saved and file-system uids, each after a
    // tab; the line must be whole.
    const std::string key = "Uid:\t";
    size_t at = text.compare(0, key.size(), key) == 0 ? 0 : text.find("\n" + key);
    if (at == std::string::npos)
        return std::nullopt;
    at += at == 0 ? key.size() : key.size() + 1;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos)
        return std::nullopt;
    uint64_t uid = 0;
    size_t digits = 0;
    for (size_t i = at; i < end && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        uid = uid * 10 + static_cast<uint64_t>(text[i] - '0');
        if (uid >= UINT32_MAX) // (uid_t)-1 is no uid
            return std::nullopt;
    }
    if (digits == 0 || (at + digits < end && text[at + digits] != '\t'))
        return std::nullopt;
    return static_cast<uint32_t>(uid);
}

} // namespace AppProtection
