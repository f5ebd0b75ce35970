// Lists what lies below a directory, depth first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class DirectoryEnumerator {
public:
    /// Folders entered below the given one, and entries looked at, before a
    /// walk gives up: a group names one application or one folder of them,
    /// and a caller must not be able to keep the daemon walking a whole disk.
    static constexpr size_t kMaxDepth = 64;
    static constexpr size_t kMaxEntries = 65536;

    DirectoryEnumerator() {}
    DirectoryEnumerator(size_t maxDepth, size_t maxEntries) : m_maxDepth(maxDepth), m_maxEntries(maxEntries) {}

    /// Complete paths below `directory` (made complete against the current
    /// directory), a directory before its contents. `includeDirs` lists the
    /// directories found; `dirsOnly` leaves files out. Symbolic links to
    /// directories are listed but not entered; a link whose target lies
    /// outside `directory` is left out. A missing directory, or one that is
    /// itself a symbolic link, gives nothing; a directory that cannot be
    /// opened (or a regular file), a name holding a NUL, and a walk deeper or
    /// longer than the bounds throw std::filesystem::filesystem_error.
    /// Failures to read below it are skipped.
    std::vector<std::string> enumerate(std::string directory, bool includeDirs, bool dirsOnly);

private:
    size_t m_maxDepth = kMaxDepth;
    size_t m_maxEntries = kMaxEntries;
};
