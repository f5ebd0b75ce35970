/*
 * Answers a decision's requests for a program fingerprint without reading a file, except when a
 * reading already exists and another path is asked for. ArrivalIdentity::of records what a path
 * named when an exec request arrived. FingerprintCache keeps hashes by file identity under a mutex
 * and evicts in insertion order. RequestFingerprints::fingerprint serves the reading made for the
 * request's own path first. Otherwise it reads any other regular file directly when a reading
 * exists. Failing that, it checks the current stat against the arrival identity, then the size
 * limit, then the cache, and throws FingerprintUnavailable NotRead so the caller can queue a read.
 */
#include "RequestFingerprints.h"

#include <sys/stat.h>

#include "AppProtError.h"

namespace AppProtection {

namespace {

// Used for missing, non-regular and unreadable paths alike, so each of these surfaces as the same
// error code a read would raise.
[[noreturn]] void notFound() { throw AppProtException(appProtErrorMessage(FILE_NOT_FOUND), FILE_NOT_FOUND); }

} // namespace

ArrivalIdentity ArrivalIdentity::of(const std::string& path)
{
    ArrivalIdentity arrival;
    // Set even when stat fails, so a file that appears later still differs from an arrival that
    // found nothing.
    arrival.taken = true;
    struct stat st;
    // On failure, exists stays false and id keeps its default value.
    if (::stat(path.c_str(), &st) == 0) {
        arrival.exists = true;
        arrival.id = wardfile::FileId::of(st);
    }
    return arrival;
}

FingerprintCache::Key FingerprintCache::keyOf(const wardfile::FileId& id)
{
    // Both times are part of the key, so a file rewritten in place with its modification time put
    // back still gets a new change time and misses the cached hash.
    return Key(id.dev, id.ino, id.size, id.mtime.tv_sec, id.mtime.tv_nsec, id.ctime.tv_sec, id.ctime.tv_nsec);
}

std::optional<std::string> FingerprintCache::find(const wardfile::FileId& id)
{
    ward::LockGuard lock(m_mutex);
    auto it = m_hashes.find(keyOf(id));
    if (it == m_hashes.end())
        return std::nullopt;
    return it->second;
}

void FingerprintCache::put(const wardfile::FileId& id, const std::string& hash)
{
    // The key is built before the lock is taken, keeping the critical section to the map and
    // deque.
    const Key key = keyOf(id);
    ward::LockGuard lock(m_mutex);
    // A duplicate identity keeps the first hash and is not pushed again, so each key appears once
    // in m_order and eviction stays in step with the map.
    if (!m_hashes.emplace(key, hash).second)
        return;
    m_order.push_back(key);
    // Evicts by age of insertion, not by use. With the default 4096, the 4097th distinct put
    // erases the first key ever put.
    while (m_order.size() > m_capacity) {
        m_hashes.erase(m_order.front());
        m_order.pop_front();
    }
}

std::string RequestFingerprints::fingerprint(const std::string& path)
{
    // A reading is present only when the decision is redone after a read, and it applies only to
    // the path that was read.
    if (m_reading != nullptr && path == m_readPath) {
        // Owner is 0 because the reading carries no stat.
        FingerprintUnavailable failed{FingerprintUnavailable::Changed, path, m_reading->id, 0};
        switch (m_reading->status) {
        case HashGenerator::Reading::Read:
            return m_reading->hash;
        case HashGenerator::Reading::Changed:
            throw failed;
        case HashGenerator::Reading::TooLarge:
            failed.reason = FingerprintUnavailable::TooLarge;
            throw failed;
        case HashGenerator::Reading::Unreadable:
            notFound();
        }
    }
    struct stat st;
    const bool found = ::stat(path.c_str(), &st) == 0;
    // A second path asked for during a redone decision is read on this thread; deferring it would
    // requeue a request that already had its read.
    if (m_reading != nullptr && found && S_ISREG(st.st_mode)) {
        // Another path than the one read: read here rather than defer again.
        const HashGenerator::Reading other =
            HashGenerator::readBounded(path, wardfile::FileId::of(st), kFingerprintLimit);
        switch (other.status) {
        case HashGenerator::Reading::Read:
            // Only successful reads are cached, so a changed or oversized file is checked again
            // next time.
            m_cache.put(other.id, other.hash);
            return other.hash;
        case HashGenerator::Reading::Changed:
            throw FingerprintUnavailable{FingerprintUnavailable::Changed, path, other.id, st.st_uid};
        case HashGenerator::Reading::TooLarge:
            throw FingerprintUnavailable{FingerprintUnavailable::TooLarge, path, other.id, st.st_uid};
        case HashGenerator::Reading::Unreadable:
            notFound();
        }
    }
    // The owner is filled in so queued reads can be shared out per owner; it stays 0 when the path
    // is gone.
    FingerprintUnavailable failed{FingerprintUnavailable::NotRead, path, {}, 0};
    if (found) {
        failed.id = wardfile::FileId::of(st);
        failed.owner = st.st_uid;
    }
    // Swapped, created or removed since the request came: not what was
    // launched.
    if (m_arrival.taken && (found != m_arrival.exists || (found && failed.id != m_arrival.id))) {
        failed.reason = FingerprintUnavailable::Changed;
        throw failed;
    }
    // Placed after the arrival check, so a file removed since arrival reports Changed rather than
    // not found.
    if (!found || !S_ISREG(st.st_mode))
        notFound();
    // The size is checked before the cache. A 600 MiB file exceeds the limit of 536870912 bytes
    // (512 << 20) and is TooLarge even if it has a cached hash.
    if (static_cast<uint64_t>(st.st_size) > kFingerprintLimit) {
        failed.reason = FingerprintUnavailable::TooLarge;
        throw failed;
    }
    if (std::optional<std::string> known = m_cache.find(failed.id))
        return *known;
    // On a cache miss, the NotRead reason sends the request to the readers.
    throw failed;
}

} // namespace AppProtection
