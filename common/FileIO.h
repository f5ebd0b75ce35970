// File I/O that every writer of the system's files shares: a file replaced
// whole or not at all, writes and reads that go on after EINTR and short
// counts, the writers' lock files and folder creation. Failures come back as
// errno values (0 is success), which the caller must look at ([[nodiscard]]);
// nothing here throws except a content writer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ThreadSafety.h"

namespace wardfile {

/// Writes all `size` bytes. 0 or an errno value.
[[nodiscard]] int writeAll(int fd, const void* data, size_t size);

/// Reads `fd` to its end into `out` (which it replaces), at most `limit`
/// bytes. 0, EFBIG when there is more, or the errno of a failed read; `out`
/// is empty after a failure.
[[nodiscard]] int readAll(int fd, std::string& out, size_t limit);
[[nodiscard]] int readAll(int fd, std::vector<uint8_t>& out, size_t limit);

/// Reads the first `limit` bytes of `fd` (fewer at its end) into `out`, the
/// rest left unread. 0 or the errno of a failed read; `out` is empty after
/// a failure.
[[nodiscard]] int readPrefix(int fd, std::string& out, size_t limit);

/// Reads the regular file `path` whole, as readAll. Also ENOENT when it is
/// missing, EISDIR for a folder and EINVAL for anything else that is not a
/// regular file (opened without blocking, so a FIFO cannot hang the reader).
[[nodiscard]] int readFile(const std::string& path, std::string& out, size_t limit);
[[nodiscard]] int readFile(const std::string& path, std::vector<uint8_t>& out, size_t limit);

/// Whether the regular file `path` holds exactly `bytes`, compared a chunk
/// at a time (no copy of the file is kept). 0 with `same` set, or an error
/// as readFile's.
[[nodiscard]] int fileHolds(const std::string& path, const std::string& bytes, bool& same);

/// The folder `path` is in ("." for a bare name).
std::string parentPath(const std::string& path);

/// Creates the folder `path` and its missing parents with `mode` (less the
/// umask); an existing folder is fine. 0, ENOTDIR when the path or a part of
/// it is not a folder, or the errno of the mkdir that failed.
[[nodiscard]] int makeDirectories(const std::string& path, mode_t mode = 0755);

/// Opens `path` for appending as this process's own file: never through a
/// symbolic link, never blocking on a FIFO or device, and never a file
/// someone else made. An existing file must be a regular file owned by the
/// effective user with one link (its mode loses group and other access);
/// a missing one is created exclusively, mode 0600. The descriptor
/// (read-write, O_APPEND, close-on-exec), or -1 with errno: ELOOP for a
/// link, EINVAL for anything not a regular file, EPERM for another owner's
/// file, EMLINK for a file with more than one link, or the failed call's.
[[nodiscard]] int openOwnAppending(const std::string& path);

/// Moves the file `path` aside to "<path>.1" (replacing it) and opens a new
/// empty `path` of its own in its place, as openOwnAppending would, without
/// a moment where another user's file at `path` could be taken for it: the
/// new file is made exclusively under a temporary name and renamed into
/// place. The new descriptor, or -1 with errno (`path` then stays as it
/// was, or is already moved aside when only the last rename failed).
[[nodiscard]] int rotateOwnAppending(const std::string& path);

/// Writes the new content into the temporary file's descriptor: 0 or an
/// errno value. It may also throw: the temporary is then removed and the
/// exception passed on.
using ContentWriter = std::function<int(int fd)>;

struct ReplaceResult {
    int error = 0;          ///< 0 when `path` now holds the new content
    const char* step = "";  ///< the call that failed: "mkostemp", "fchmod", "write", "fsync", "close" or "rename"
    std::string temporary;  ///< the temporary file's name (already removed after a failure)
    int folderSyncError = 0; ///< errno of syncing the folder after the rename; the new file is in place either way
};

/// Replaces `path` whole: a temporary file "<path>.XXXXXX" beside it
/// (mkostemp, close-on-exec), given `mode`, filled by `write`, fsync'ed,
/// closed and renamed over `path`; then the folder is fsync'ed. On a failure
/// the temporary is removed and the old file stays whole. A writer killed
/// before its rename leaves the temporary behind: see removeLeftovers.
[[nodiscard]] ReplaceResult replaceFile(const std::string& path, mode_t mode, const ContentWriter& write);
[[nodiscard]] ReplaceResult replaceFile(const std::string& path, mode_t mode, const void* data, size_t size);

/// replaceFile in two steps, for a writer with other work to wait for
/// between writing the new content and putting it in place: prepare() does
/// everything before the rename (the temporary is written, fsync'ed and
/// closed; `path` is untouched), commit() renames it over `path` and syncs
/// the folder. Discarded, or destroyed before its commit, it removes the
/// temporary and the old file stays. The same failures are reported, at
/// the same steps, as replaceFile's.
class PendingReplace {
public:
    PendingReplace() = default;
    ~PendingReplace();
    PendingReplace(const PendingReplace&) = delete;
    PendingReplace& operator=(const PendingReplace&) = delete;

    /// Discards what an earlier prepare left, then writes the temporary.
    [[nodiscard]] ReplaceResult prepare(const std::string& path, mode_t mode, const ContentWriter& write);
    /// After a successful prepare: the rename and the folder's sync. A
    /// failed rename removes the temporary. EINVAL without a prepared one.
    [[nodiscard]] ReplaceResult commit();
    /// Removes a prepared temporary; nothing else happens.
    void discard();
    bool prepared() const { return !m_temporary.empty(); }

private:
    std::string m_path;
    std::string m_temporary; // written and synced, not renamed yet
};

/// Removes the temporary files of `path` ("<name>.XXXXXX", six letters or
/// digits) that killed writers left beside it. Call it only while holding
/// the lock every writer of `path` takes before its replace, so that no live
/// writer's temporary is taken. 0 or the errno of reading the folder; a
/// leftover not removed now is removed by the next writer, so callers may
/// ignore it.
int removeLeftovers(const std::string& path);

/// How many unreadable copies of one file keepAside keeps.
constexpr int kKeptAsideLimit = 100;

/// Moves the unreadable file `path` out of the way, to "<path>.corrupt" or,
/// when that is taken, the first free "<path>.corrupt.N" (N from 1 up to
/// kKeptAsideLimit - 1); a file kept earlier is never replaced. 0 with
/// `kept` set to the name it now has; EEXIST when every name is taken (the
/// file stays where it is), or the errno of the link or unlink that failed.
[[nodiscard]] int keepAside(const std::string& path, std::string& kept);

/// keepAside for a reader whose writer replaces the same path: an unreadable
/// file that cannot be kept aside (every name taken, or the link refused)
/// stays where it is, and is then never replaced by that writer. The writer
/// asks mayReplace() first; while the file is still there its replace is
/// refused, and each ask tries to keep it aside again. Thread-safe.
class UnreadableFile {
public:
    /// keepAside(path, kept); when it fails and the file is still at `path`
    /// it is held (remembered by device and inode), and replaced by nothing.
    [[nodiscard]] int keepAside(const std::string& path, std::string& kept);
    /// 0 when `path` may be replaced: no file held, the held one no longer
    /// at `path`, or kept aside now (`kept` names where, else empty). While
    /// it cannot be, keepAside's error (EEXIST: every name still taken).
    [[nodiscard]] int mayReplace(const std::string& path, std::string& kept);
    /// `path` was read whole: nothing is held for it any more.
    void readable(const std::string& path);

private:
    /// The file at `path` is the held one.
    bool holdsLocked(const std::string& path) const WARD_REQUIRES(m_mutex);

    mutable ward::Mutex m_mutex;
    std::string m_path WARD_GUARDED_BY(m_mutex); ///< empty: nothing held
    dev_t m_device WARD_GUARDED_BY(m_mutex) = 0;
    ino_t m_inode WARD_GUARDED_BY(m_mutex) = 0;
};

enum class LockKind {
    /// fcntl(F_OFD_SETLKW): belongs to the open file, so it also keeps out
    /// the process's other descriptors and threads, and lockf users.
    OpenFileDescription,
    /// lockf(F_LOCK): belongs to the process, and is dropped when the process
    /// closes any descriptor of the file.
    Process,
};

struct Locked {
    int fd = -1;           ///< the locked descriptor (closing it releases the lock), or -1
    int error = 0;         ///< errno of the failure
    const char* step = ""; ///< the call that failed: "open" or "lock"
    pid_t holder = 0;      ///< tryLockFile's EAGAIN: the holder's pid; 0 when not known
};

/// Opens the lock file `path` read-write and close-on-exec, creating it with
/// `mode` when missing, and waits for an exclusive lock of `kind` on it.
/// Only a regular file of this process's user is locked: a symbolic link is
/// refused (ELOOP), anything else not regular too (EINVAL). A file of
/// another owner, or with permissions beyond `mode`, is first replaced by a
/// fresh one, so that a descriptor another user opened while it could holds
/// up no one. The lock is on the file the path names once it is taken
/// (EAGAIN when the path kept changing).
[[nodiscard]] Locked lockFile(const std::string& path, LockKind kind, mode_t mode = 0600);

/// Whether the process `pid` (0: not known) holding a lock counts.
using LockHolderCheck = std::function<bool(pid_t pid)>;

/// lockFile without waiting: EAGAIN (step "lock") while a holder that
/// `counts` holds it, with `holder` set. A lock of a holder that does not
/// count is passed by: its file is replaced by a fresh one, which is locked.
[[nodiscard]] Locked tryLockFile(const std::string& path, LockKind kind, mode_t mode, const LockHolderCheck& counts);

/// The same on a file that must already exist; it is never created.
[[nodiscard]] Locked lockExistingFile(const std::string& path, LockKind kind);

} // namespace wardfile
