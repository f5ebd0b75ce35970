#include "FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace wardfile {

namespace {

/// Closes a descriptor on every road out.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

template <class Bytes>
int readInto(int fd, Bytes& out, size_t limit, size_t sizeHint)
{
    out.clear();
    // One byte past the limit tells a longer file from one that fits.
    const size_t cap = limit < SIZE_MAX ? limit + 1 : limit;
    out.resize(std::min(cap, std::max<size_t>(sizeHint, 4095) + 1));
    size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (used == cap)
                break;
            out.resize(used <= cap / 2 ? used * 2 : cap);
        }
        ssize_t n = ::read(fd, &out[used], out.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            out.clear();
            return e;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    if (used > limit) {
        out.clear();
        return EFBIG;
    }
    out.resize(used);
    return 0;
}

/// Opens the regular file `path` for reading, without blocking: 0, or
/// errno, EISDIR for a folder, EINVAL for anything else not regular.
int openRegular(const std::string& path, Fd& file, struct stat& st)
{
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0)
        return errno;
    if (::fstat(file.fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return 0;
}

template <class Bytes>
int readFileInto(const std::string& path, Bytes& out, size_t limit)
{
    out.clear();
    Fd file;
    struct stat st;
    if (int e = openRegular(path, file, st))
        return e;
    if (static_cast<uint64_t>(st.st_size) > limit)
        return EFBIG;
    return readInto(file.fd, out, limit, static_cast<size_t>(st.st_size));
}

bool isTemporaryOf(const std::string& name, const std::string& base)
{
    // mkostemp's six characters are letters and digits.
    if (name.size() != base.size() + 7 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '.')
        return false;
    return std::all_of(name.end() - 6, name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

/// Takes the lock of `kind` on `fd`, waiting for it or not: 0 or errno
/// (EAGAIN: held elsewhere, only without waiting).
int lockDescriptor(int fd, LockKind kind, bool wait)
{
    for (;;) {
        int rc;
        if (kind == LockKind::OpenFileDescription) {
            struct flock fl;
            std::memset(&fl, 0, sizeof fl);
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
        } else {
            rc = ::lockf(fd, wait ? F_LOCK : F_TLOCK, 0);
        }
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return errno == EACCES ? EAGAIN : errno;
    }
}

/// The pid of a process whose lock keeps `fd` from being locked; 0 when
/// there is none or it is not known (an open file description's lock).
pid_t lockHolder(int fd)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK || fl.l_pid < 0)
        return 0;
    return fl.l_pid;
}

Locked failedAt(const char* step, int error)
{
    Locked failed;
    failed.error = error;
    failed.step = step;
    return failed;
}

Locked openAndLock(const std::string& path, int flags, mode_t mode, LockKind kind)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | flags, mode);
    if (fd < 0)
        return failedAt("open", errno);
    const int err = lockDescriptor(fd, kind, true);
    if (err != 0) {
        ::close(fd);
        return failedAt("lock", err);
    }
    Locked result;
    result.fd = fd;
    return result;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// Puts a fresh empty file of `mode` at `path` in place of `seen`: 0 or
/// errno. The files are exchanged, not renamed over, so that of two
/// processes replacing `seen` at once only one keeps its fresh file: the
/// other gets that one in the exchange and puts it back.
int replaceLockFile(const std::string& path, const struct stat& seen, mode_t mode)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
    ::close(fd);
    struct stat now;
    if (err == 0 && ::lstat(path.c_str(), &now) == 0 && sameFile(now, seen)) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
            err = errno;
        } else if (::lstat(temporary.c_str(), &now) != 0 || !sameFile(now, seen)) {
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
                err = errno;
        }
    }
    ::unlink(temporary.c_str());
    return err;
}

/// How often a lock file is opened again when its path changed under the
/// locker, before it gives up.
constexpr int kLockAttempts = 16;

/// Opens the lock file `path` as lockPrivate takes it: the descriptor in
/// `file`, its status in `st`; 0 or errno.
int openPrivate(const std::string& path, mode_t mode, Fd& file, struct stat& st)
{
    // A fresh file that is not as wanted either was not made by a locker:
    // twice is enough.
    for (int replaced = 0;; ++replaced) {
        // Without blocking: a FIFO at the path must not hang the opener.
        file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, mode);
        if (file.fd < 0)
            return errno;
        if (::fstat(file.fd, &st) != 0)
            return errno;
        if (!S_ISREG(st.st_mode))
            return EINVAL;
        if (st.st_uid == ::geteuid() && (st.st_mode & 07777 & ~mode) == 0)
            break;
        if (replaced == 2)
            return EPERM;
        const int err = replaceLockFile(path, st, mode);
        if (err != 0)
            return err;
        ::close(file.fd);
        file.fd = -1;
    }
    // Created under a umask that took away part of `mode`.
    if ((st.st_mode & 07777) != mode && ::fchmod(file.fd, mode) != 0)
        return errno;
    return 0;
}

Locked lockPrivate(const std::string& path, LockKind kind, mode_t mode, bool wait, const LockHolderCheck* counts)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        Fd file;
        struct stat st;
        int err = openPrivate(path, mode, file, st);
        if (err != 0)
            return failedAt("open", err);
        err = lockDescriptor(file.fd, kind, wait);
        if (err == EAGAIN && counts != nullptr) {
            const pid_t holder = lockHolder(file.fd);
            if ((*counts)(holder)) {
                Locked held = failedAt("lock", EAGAIN);
                held.holder = holder;
                return held;
            }
            err = replaceLockFile(path, st, mode);
            if (err != 0)
                return failedAt("open", err);
            continue;
        }
        if (err != 0)
            return failedAt("lock", err);
        // The path may have been given another file between the open and
        // the lock: only a lock on the file it names counts.
        struct stat named;
        if (::lstat(path.c_str(), &named) == 0 && sameFile(named, st)) {
            Locked result;
            result.fd = file.fd;
            file.fd = -1;
            return result;
        }
    }
    return failedAt("lock", EAGAIN);
}

} // namespace

int writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int readAll(int fd, std::string& out, size_t limit) { return readInto(fd, out, limit, 0); }

int readAll(int fd, std::vector<uint8_t>& out, size_t limit) { return readInto(fd, out, limit, 0); }

int readPrefix(int fd, std::string& out, size_t limit)
{
    out.assign(limit, '\0');
    size_t used = 0;
    while (used < limit) {
        const ssize_t n = ::read(fd, &out[used], limit - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            out.clear();
            return e;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    out.resize(used);
    return 0;
}

int readFile(const std::string& path, std::string& out, size_t limit) { return readFileInto(path, out, limit); }

int readFile(const std::string& path, std::vector<uint8_t>& out, size_t limit)
{
    return readFileInto(path, out, limit);
}

int fileHolds(const std::string& path, const std::string& bytes, bool& same)
{
    same = false;
    Fd file;
    struct stat st;
    if (int e = openRegular(path, file, st))
        return e;
    if (static_cast<uint64_t>(st.st_size) != bytes.size())
        return 0;
    char chunk[64 * 1024];
    size_t used = 0;
    for (;;) {
        ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        const size_t got = static_cast<size_t>(n);
        // A file grown since the stat holds more than `bytes`.
        if (got > bytes.size() - used || std::memcmp(chunk, bytes.data() + used, got) != 0)
            return 0;
        used += got;
    }
    same = used == bytes.size();
    return 0;
}

int openOwnAppending(const std::string& path)
{
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    // A file made between the look and the exclusive create is looked at
    // again; a second race is a failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat before {};
        if (::lstat(path.c_str(), &before) != 0) {
            if (errno != ENOENT)
                return -1;
            const int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
            if (fd >= 0 || errno != EEXIST)
                return fd;
            continue;
        }
        // Nothing but a regular file is opened at all: opening a device
        // or a FIFO may act on it.
        if (S_ISLNK(before.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        if (!S_ISREG(before.st_mode)) {
            errno = EINVAL;
            return -1;
        }
        const int fd = ::open(path.c_str(), kFlags);
        if (fd < 0)
            return -1;
        struct stat st {};
        int error = 0;
        if (::fstat(fd, &st) != 0)
            error = errno;
        else if (st.st_dev != before.st_dev || st.st_ino != before.st_ino || !S_ISREG(st.st_mode))
            error = EINVAL; // swapped between the look and the open
        else if (st.st_uid != ::geteuid())
            error = EPERM;
        else if (st.st_nlink != 1)
            error = EMLINK;
        else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0)
            error = errno;
        if (error == 0)
            return fd;
        ::close(fd);
        errno = error;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

int rotateOwnAppending(const std::string& path)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(&temporary[0], O_CLOEXEC | O_APPEND);
    if (fd < 0)
        return -1;
    int error = 0;
    if (::fchmod(fd, 0600) != 0 || ::rename(path.c_str(), (path + ".1").c_str()) != 0 ||
        ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error == 0)
        return fd;
    ::unlink(temporary.c_str());
    ::close(fd);
    errno = error;
    return -1;
}

std::string parentPath(const std::string& path)
{
    std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

int makeDirectories(const std::string& path, mode_t mode)
{
    if (path.empty())
        return EINVAL;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    // mkdir rather than create_directories: the folders get `mode`, not 0777.
    std::filesystem::path part;
    for (const std::filesystem::path& name : std::filesystem::path(path)) {
        part /= name;
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return errno;
    }
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

PendingReplace::~PendingReplace()
{
    discard();
}

void PendingReplace::discard()
{
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

ReplaceResult PendingReplace::prepare(const std::string& path, mode_t mode, const ContentWriter& write)
{
    discard();
    ReplaceResult result;
    result.temporary = path + ".XXXXXX";
    int fd = ::mkostemp(&result.temporary[0], O_CLOEXEC);
    if (fd < 0) {
        result.error = errno;
        result.step = "mkostemp";
        return result;
    }
    auto fail = [&](const char* step, int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(result.temporary.c_str());
        result.error = error;
        result.step = step;
        return result;
    };
    if (::fchmod(fd, mode) != 0)
        return fail("fchmod", errno);
    int written;
    try {
        written = write(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(result.temporary.c_str());
        throw;
    }
    if (written != 0)
        return fail("write", written);
    if (::fsync(fd) != 0)
        return fail("fsync", errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail("close", errno);
    m_path = path;
    m_temporary = result.temporary;
    return result;
}

ReplaceResult PendingReplace::commit()
{
    ReplaceResult result;
    result.temporary = m_temporary;
    if (m_temporary.empty()) {
        result.error = EINVAL;
        result.step = "rename";
        return result;
    }
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        result.error = errno;
        result.step = "rename";
        discard();
        return result;
    }
    m_temporary.clear();
    Fd folder;
    folder.fd = ::open(parentPath(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0 || ::fsync(folder.fd) != 0)
        result.folderSyncError = errno;
    return result;
}

ReplaceResult replaceFile(const std::string& path, mode_t mode, const ContentWriter& write)
{
    PendingReplace pending;
    ReplaceResult result = pending.prepare(path, mode, write);
    if (result.error != 0)
        return result;
    return pending.commit();
}

ReplaceResult replaceFile(const std::string& path, mode_t mode, const void* data, size_t size)
{
    return replaceFile(path, mode, [&](int fd) { return writeAll(fd, data, size); });
}

int keepAside(const std::string& path, std::string& kept)
{
    kept.clear();
    for (int n = 0; n < kKeptAsideLimit; ++n) {
        const std::string name = path + ".corrupt" + (n == 0 ? "" : "." + std::to_string(n));
        // link() fails on a taken name where rename() would replace it.
        if (::link(path.c_str(), name.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        if (::unlink(path.c_str()) != 0) {
            const int err = errno;
            ::unlink(name.c_str());
            return err;
        }
        kept = name;
        return 0;
    }
    return EEXIST;
}

int UnreadableFile::keepAside(const std::string& path, std::string& kept)
{
    ward::LockGuard lock(m_mutex);
    const int err = wardfile::keepAside(path, kept);
    struct stat st;
    if (err != 0 && ::stat(path.c_str(), &st) == 0) {
        m_path = path;
        m_device = st.st_dev;
        m_inode = st.st_ino;
    } else if (m_path == path) {
        m_path.clear();
    }
    return err;
}

bool UnreadableFile::holdsLocked(const std::string& path) const
{
    struct stat st;
    return !m_path.empty() && m_path == path && ::stat(path.c_str(), &st) == 0 && st.st_dev == m_device
           && st.st_ino == m_inode;
}

int UnreadableFile::mayReplace(const std::string& path, std::string& kept)
{
    ward::LockGuard lock(m_mutex);
    kept.clear();
    if (!holdsLocked(path))
        return 0;
    const int err = wardfile::keepAside(path, kept);
    if (err == 0 || !holdsLocked(path)) {
        m_path.clear(); // kept aside now, or gone meanwhile
        return 0;
    }
    return err;
}

void UnreadableFile::readable(const std::string& path)
{
    ward::LockGuard lock(m_mutex);
    if (m_path == path)
        m_path.clear();
}

int removeLeftovers(const std::string& path)
{
    const std::filesystem::path target(path);
    const std::string base = target.filename().string();
    std::error_code ec;
    std::filesystem::directory_iterator it(parentPath(path), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (!isTemporaryOf(it->path().filename().string(), base))
            continue;
        std::error_code ignored;
        if (it->symlink_status(ignored).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(it->path(), ignored);
    }
    return ec.value();
}

Locked lockFile(const std::string& path, LockKind kind, mode_t mode)
{
    return lockPrivate(path, kind, mode, true, nullptr);
}

Locked tryLockFile(const std::string& path, LockKind kind, mode_t mode, const LockHolderCheck& counts)
{
    return lockPrivate(path, kind, mode, false, &counts);
}

Locked lockExistingFile(const std::string& path, LockKind kind) { return openAndLock(path, 0, 0, kind); }

} // namespace wardfile
