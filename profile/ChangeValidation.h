// Bringing the stores in line with the files: a changed application is
// fingerprinted and scanned again, a changed library marks its applications
// modified, and a validation compares every stored fingerprint with its file
// (the libraries on a thread of their own).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationStore.h"
#include "DependentStore.h"
#include "ThreadSafety.h"

namespace AppProtection {

class DependentGenerator;

class ChangeValidation {
public:
    /// `dependencyWork` serialises "change a dependency list, then bring the
    /// library store in line" with the owner's edits; `generator` scans a
    /// changed application. All four must outlive this object.
    ChangeValidation(ApplicationStore& apps, DependentStore& libraries, ward::Mutex& dependencyWork,
                     DependentGenerator& generator);
    ChangeValidation(const ChangeValidation&) = delete;
    ChangeValidation& operator=(const ChangeValidation&) = delete;
    /// Stops and joins the library validation.
    ~ChangeValidation();

    /// True when `path` is a stored application whose fingerprint changed:
    /// its fingerprint and libraries are stored again and it is marked
    /// modified.
    bool processAppChange(const std::string& path);
    /// True when `path` names a stored library whose fingerprint changed:
    /// its applications are marked modified. A notice names a library by
    /// the name it is stored under or by any other path of the same file
    /// (the kernel gives the real path; a name reached through
    /// "@executable_path/.." is stored with its "..").
    bool processDepChange(const std::string& path);
    void markAppModifiedForDep(const std::string& application, const std::string& library);
    /// Validates the applications now and the libraries on a thread of its
    /// own; a previous validation thread is joined first.
    void validateProfileHashes();
    void validateAppHashes();
    void validateDepHashes();
    /// Returns once a running library validation ends.
    void join();
    /// Ends a running library validation early and joins it.
    void stop();

    /// Fingerprints libraries not yet stored, outside every lock of the
    /// owner, so that the update under `dependencyWork` finds them by name.
    void prepareLibraries(const std::vector<std::string>& libraries);
    /// Replaces the application's library list and brings the library store
    /// in line; with `setHashAndModified`, also stores `newHash` and marks the
    /// application modified. True when the application is stored and that
    /// changed it.
    bool applyDependencies(const std::string& application, const std::vector<std::string>& dependencies,
                           bool setHashAndModified, const std::string& newHash);

private:
    /// The stored library names that are `path`'s file: the path itself when
    /// stored, and the stored names whose real path is its real path.
    std::vector<std::string> storedLibraryNames(const std::string& path);
    void joinLocked() WARD_REQUIRES(m_mutex);

    ApplicationStore& m_apps;
    DependentStore& m_libraries;
    ward::Mutex& m_dependencyWork;
    DependentGenerator& m_generator;
    std::atomic<bool> m_stop{false};
    /// Held only to join or start the thread.
    ward::Mutex m_mutex;
    std::unique_ptr<std::thread> m_thread WARD_GUARDED_BY(m_mutex);
};

} // namespace AppProtection
