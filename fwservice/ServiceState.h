// What the firewall service keeps beside libportward's rule store: the basic
// options and the trusted groups, in one file replaced whole on every change.
#pragma once

#include <string>

#include "FileIO.h"
#include "FWServiceRecords.h"

namespace fwservice {

constexpr const char* kStateFile = "/usr/local/Vantrel/Firewall/var/FWServiceState";
/// The most trusted groups the service keeps.
constexpr size_t kMaxGroups = 32;

/// The file holds one wide archive (options, then groups) as UTF-8.
class ServiceState {
public:
    explicit ServiceState(std::string path = kStateFile) : m_path(std::move(path)) {}

    /// Removes what killed writers left (under the lock), then reads the
    /// file. Missing: the defaults (mode 4, no groups). Damaged (its text
    /// not exactly what its values write, blanks after it aside), or
    /// holding what the commands would not store (a U+0000, an address
    /// 10215 refuses, say): the defaults, the file kept aside as
    /// "<path>.corrupt" (or the next free ".corrupt.N"); `problem` says
    /// what was wrong (empty otherwise). One that cannot be kept aside stays
    /// in place, and save() does not replace it until it can be. A read that
    /// fails (EIO, say) is tried again a few times; then the file is left as
    /// it is and ready() is false until a load reads it.
    void load(std::string& problem);
    /// Whether the state was read (or the file is missing, or was kept
    /// aside); after a failed read, loads again first.
    bool ready(std::string& problem);
    /// Replaces the file whole with `options` and `groups`; false (file and
    /// state unchanged) when it cannot be written, when it could not be
    /// read, or when it is the unreadable one load() could not keep aside
    /// and still cannot.
    bool save(const FWService::FWOptionalData& options, const FWService::TrustedList& groups);

    const FWService::FWOptionalData& options() const { return m_options; }
    const FWService::TrustedList& groups() const { return m_groups; }

private:
    /// The file's bytes for `options` and `groups`; false when a text holds
    /// a value that is no character.
    /// The lock every writer of the file holds ("<path>.lock", root's).
    wardfile::Locked lock() const;
    static bool encode(const FWService::FWOptionalData& options, const FWService::TrustedList& groups,
                       std::string& bytes);

    std::string m_path;
    FWService::FWOptionalData m_options;
    FWService::TrustedList m_groups;
    wardfile::UnreadableFile m_unreadable;
    bool m_readFailed = false; // the last load could not read the file
};

/// Whether a trusted group may hold `address` as 10215 stores it: an address,
/// an address with a mask width, or a host name (its form checked, never
/// looked up: a load must not wait for name service).
bool storableAddress(const std::string& address);

/// UTF-8 of a wide text; false for a NUL or a value that is no character.
bool toUtf8(const std::wstring& text, std::string& out);

} // namespace fwservice
