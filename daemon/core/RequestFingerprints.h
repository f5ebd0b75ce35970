// Where a launch or connection decision takes its program's fingerprint
// from: the deciders read no file. A fingerprint known for the file's
// identity is used at once; any other file is read, bounded, by the
// fingerprint readers, and the request decided after.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "FileId.h"
#include "HashGenerator.h"
#include "ThreadSafety.h"

namespace AppProtection {

/// No more than this is read to fingerprint one request's program; a larger
/// one takes the unknown-program action (rules by path still hold for it).
constexpr uint64_t kFingerprintLimit = uint64_t(512) << 20;

/// Thrown through the profile's decision by a RequestFingerprints source.
struct FingerprintUnavailable {
    enum Reason {
        NotRead,  ///< to be read: the request goes to the readers
        Changed,  ///< not the file the request named when it came
        TooLarge, ///< over kFingerprintLimit
    };
    Reason reason;
    std::string path;
    wardfile::FileId id; ///< the file found at `path`
    uid_t owner = 0;
};

/// The identity of a launch's program when its request came.
struct ArrivalIdentity {
    bool taken = false;  ///< false: none taken (taken when first needed)
    bool exists = false; ///< the path named a file then
    wardfile::FileId id;
    /// Statted now.
    static ArrivalIdentity of(const std::string& path);
};

/// Fingerprints by file identity (device, inode, size, both times: a file
/// written in place has another change time whatever its modification time
/// says). Bounded: the oldest goes first.
class FingerprintCache {
public:
    explicit FingerprintCache(size_t capacity = 4096) : m_capacity(capacity) {}
    std::optional<std::string> find(const wardfile::FileId& id);
    void put(const wardfile::FileId& id, const std::string& hash);

private:
    using Key = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;
    static Key keyOf(const wardfile::FileId& id);
    ward::Mutex m_mutex;
    std::map<Key, std::string> m_hashes WARD_GUARDED_BY(m_mutex);
    std::deque<Key> m_order WARD_GUARDED_BY(m_mutex);
    const size_t m_capacity;
};

/// Answers the profile's HashGenerator::generateHash for one request on the
/// deciding thread. Without a reading: from the cache, or throws
/// FingerprintUnavailable (NotRead, Changed against the arrival identity,
/// TooLarge). With the reading done for it: its result. A path that is not
/// a regular file throws AppProtException FILE_NOT_FOUND, as a read would.
class RequestFingerprints : public HashGenerator::Source {
public:
    RequestFingerprints(FingerprintCache& cache, const ArrivalIdentity& arrival,
                        const HashGenerator::Reading* reading = nullptr, const std::string& readPath = {})
        : m_cache(cache), m_arrival(arrival), m_reading(reading), m_readPath(readPath)
    {
    }
    std::string fingerprint(const std::string& path) override;

private:
    FingerprintCache& m_cache;
    const ArrivalIdentity& m_arrival;
    const HashGenerator::Reading* m_reading;
    const std::string m_readPath;
};

} // namespace AppProtection
