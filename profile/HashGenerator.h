// MD5 fingerprints of files.
#pragma once

#include <cstdint>
#include <string>

#include <sys/types.h>

#include "FileId.h"

namespace AppProtection {

class HashGenerator {
public:
    HashGenerator() = default;
    virtual ~HashGenerator() = default;

    /// The MD5 of the file's contents as 32 lower-case hex digits. Throws
    /// AppProtException("File not found", FILE_NOT_FOUND) when the path is
    /// not a readable regular file or a read fails. Never blocks on open.
    /// While a Source is installed on the calling thread, that source
    /// answers instead and no file is read here.
    static std::string generateHash(const std::string& path);

    /// What answers generateHash on one thread: the daemon decides a
    /// request from a fingerprint it read (bounded) or knew beforehand, so
    /// no file is read under the profile's lock.
    class Source {
    public:
        virtual ~Source() = default;
        /// May throw whatever its installer catches.
        virtual std::string fingerprint(const std::string& path) = 0;
    };
    /// Installs `source` on the calling thread for its lifetime (the one
    /// before it comes back after).
    class ScopedSource {
    public:
        explicit ScopedSource(Source& source);
        ~ScopedSource();
        ScopedSource(const ScopedSource&) = delete;
        ScopedSource& operator=(const ScopedSource&) = delete;

    private:
        Source* m_previous;
    };

    /// One bounded reading of a file for a request.
    struct Reading {
        enum Status {
            Read,       ///< `hash` is the file's fingerprint
            Changed,    ///< not the file `expected` named, or written while read
            TooLarge,   ///< more than the limit: not read (or not to its end)
            Unreadable, ///< not a readable regular file, or a read failed
        };
        Status status = Unreadable;
        std::string hash;
        wardfile::FileId id; ///< the file opened, when it was
    };
    /// Reads at most `limit` bytes of the file at `path`, which must still
    /// be the file `expected` names (device, inode, size, times) when opened
    /// and when read to its end.
    static Reading readBounded(const std::string& path, const wardfile::FileId& expected, uint64_t limit);

private:
    /// Tests fail a read part-way through it.
    friend class HashGeneratorPeer;
    /// The same with `readFn` as the read call on the opened file.
    using ReadFunction = ssize_t (*)(int fd, void* buf, size_t count);
    static std::string generateHash(const std::string& path, ReadFunction readFn);
};

} // namespace AppProtection
