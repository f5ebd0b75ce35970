// The daemon's PID file: one instance at a time, its id in the file while it
// runs.
#pragma once

#include <string>

namespace AppProtection {

class PidFile {
public:
    enum class Result {
        Created,  ///< locked and holding this process's id
        Held,     ///< another process of this program and user holds it: left untouched
        Unusable, ///< not a regular file, a symbolic link, or it cannot be opened or written
    };

    explicit PidFile(std::string path);
    /// Closes the file (dropping its lock) without unlinking it.
    ~PidFile();
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

    /// Opens (never through a symbolic link, without blocking), locks
    /// (without waiting) and rewrites the file with this process's id;
    /// mode 0600. A file of another owner or mode, or one whose lock another
    /// program holds, is replaced by a fresh one.
    Result create();
    /// Unlinks the file, then closes it; nothing unless create() succeeded.
    void remove();

private:
    const std::string m_path;
    int m_fd = -1; ///< the file's one descriptor: closing any other would drop the lock
};

} // namespace AppProtection
