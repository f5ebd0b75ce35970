/*
 * Re-fingerprints executables and their libraries and records what changed. A changed application
 * gets its dependency list rescanned and its new fingerprint stored. A changed library marks every
 * application that uses it as modified and adds the library's name to that application's
 * changed-dependency list. Hashing and scanning run with no lock held. Store updates that must
 * keep an application's dependency list and the libraries' application lists in step run under the
 * shared dependency-work mutex. validateProfileHashes checks applications on the caller's thread
 * and leaves libraries to one background thread; m_mutex guards that thread's handle, and stop
 * ends and joins it.
 */
#include "ChangeValidation.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include "AppProtError.h"
#include "DependentGenerator.h"
#include "HashGenerator.h"
#include "RulebookTrace.h"

namespace AppProtection {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

/// The path with every symbolic link, "." and ".." resolved; empty when it
/// cannot be resolved.
std::string realPath(const std::string& path)
{
    // realpath given a null buffer returns a buffer it allocated with malloc, so std::free
    // releases it; a null result (failure) becomes the empty string.
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

std::string_view lastName(std::string_view path)
{
    // For example "/usr/lib/libc.so" gives "libc.so"; a path with no slash is returned whole.
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

ChangeValidation::ChangeValidation(ApplicationStore& apps, DependentStore& libraries, ward::Mutex& dependencyWork,
                                   DependentGenerator& generator)
    : m_apps(apps), m_libraries(libraries), m_dependencyWork(dependencyWork), m_generator(generator)
{
}

// Stopping here means the background thread never runs after the stores and generator this object
// refers to.
ChangeValidation::~ChangeValidation() { stop(); }

void ChangeValidation::stop()
{
    // The flag is set before joining, so a running library check returns at its next check instead
    // of working through the rest of its list.
    m_stop = true;
    join();
}

void ChangeValidation::join()
{
    // m_mutex serialises every use of m_thread with validateProfileHashes.
    ward::LockGuard lock(m_mutex);
    joinLocked();
}

void ChangeValidation::prepareLibraries(const std::vector<std::string>& libraries)
{
    // A library new to the store is fingerprinted here, so that the store
    // update under the dependency-work mutex finds it by name. Content already stored
    // under another name is left to the store, which folds it.
    for (const std::string& library : libraries) {
        DependentRecord known;
        // A name already stored is left alone, and so is a file that cannot be hashed or whose
        // content is stored under another name.
        if (m_libraries.findByName(library, known))
            continue;
        std::string hash;
        try {
            hash = HashGenerator::generateHash(library);
        } catch (const AppProtException&) {
            continue; // unreadable: the store will not list it either
        }
        if (m_libraries.findByHash(hash, known))
            continue;
        DependentRecord record;
        record.setFileName(library);
        record.setFileHash(hash);
        m_libraries.addDependent(record);
    }
}

bool ChangeValidation::applyDependencies(const std::string& application,
                                         const std::vector<std::string>& dependencies, bool setHashAndModified,
                                         const std::string& newHash)
{
    // Held across the record change and both library-list updates, so no other dependency update
    // sees one side changed and the other not.
    ward::LockGuard lock(m_dependencyWork);
    std::vector<std::string> old;
    // The old list is read inside the same modification that replaces it, so the diff below is
    // against the list actually replaced.
    bool stored = m_apps.modifyApp(application, [&](DetailedAppRecord& r) {
        old = r.getDependencies();
        r.setDependencies(dependencies);
        if (setHashAndModified) {
            r.setApplicationHash(newHash);
            r.setAppModified(true);
        }
    });
    if (!stored) {
        PDC_TRACE(2, L"ChangeValidation::applyDependencies - %s is no longer stored\n", application.c_str());
        return false;
    }
    // With old {a, b} and new {b, c}, the application is removed from a's list and added to c's; b
    // is untouched.
    for (const std::string& library : old)
        if (!contains(dependencies, library))
            m_libraries.removeAppFromDependent(library, application);
    for (const std::string& library : dependencies) {
        if (!contains(old, library)) {
            m_libraries.addAppToDependent(library, application);
            PDC_TRACE(2, L"ChangeValidation::applyDependencies - Updated dependant  %s store for %s\n",
                      library.c_str(), application.c_str());
        }
    }
    // False also when the record is still stored but its list is unchanged and no new fingerprint
    // was set.
    return old != dependencies || setHashAndModified;
}

bool ChangeValidation::processAppChange(const std::string& path)
{
    DetailedAppRecord record;
    if (!m_apps.findAppByName(path, record)) {
        PDC_TRACE(1, L"ChangeValidation::processAppChange - This is not an App. Returning\n");
        return false;
    }
    // An exception from hashing is not caught here; validateAppHashes catches the AppProtException
    // kind.
    std::string hash = HashGenerator::generateHash(path);
    if (hash == record.getApplicationHash()) {
        PDC_TRACE(1, L"ChangeValidation::processAppChange - hashes match for %s\n", path.c_str());
        return false;
    }
    // Scanning and fingerprinting first, with no controller lock held.
    std::vector<std::string> deps = m_generator.generateDependancies(path);
    prepareLibraries(deps);
    // True stores the new fingerprint and marks the record modified in the same locked change.
    const bool stored = applyDependencies(path, deps, true, hash);
    PDC_TRACE(1, L"ChangeValidation::processAppChange - Done for %s\n", path.c_str());
    return stored;
}

std::vector<std::string> ChangeValidation::storedLibraryNames(const std::string& path)
{
    std::vector<std::string> names;
    DependentRecord record;
    // The notice's own name comes first when it is stored under it.
    if (m_libraries.findByName(path, record))
        names.push_back(path);
    const std::string real = realPath(path);
    if (real.empty())
        return names;
    // Only a name ending as the notice's path or its real path does can
    // resolve to it, so few names are resolved. A library stored under a
    // link of another name is left to validation.
    std::set<std::string> candidates;
    // The callback runs under the store's mutex, so it only reads and fills a local set; the set
    // also drops names that several applications share.
    m_apps.readAllApps([&](const DetailedAppRecord& r) {
        for (const std::string& library : r.getDependencies())
            if (library != path && (lastName(library) == lastName(path) || lastName(library) == lastName(real)))
                candidates.insert(library);
    });
    for (const std::string& library : candidates)
        if (realPath(library) == real && m_libraries.findByName(library, record)) {
            PDC_TRACE(1, L"ChangeValidation::processDepChange - %s is stored as %s\n", path.c_str(),
                      library.c_str());
            names.push_back(library);
        }
    return names;
}

bool ChangeValidation::processDepChange(const std::string& path)
{
    const std::vector<std::string> names = storedLibraryNames(path);
    if (names.empty()) {
        PDC_TRACE(1, L"ChangeValidation::processDepChange - %s is not a dependant library. Returning\n",
                  path.c_str());
        return false;
    }
    // Every collected name resolves to the same file, so one fingerprint serves them all.
    const std::string hash = HashGenerator::generateHash(path);
    bool changed = false;
    for (const std::string& name : names) {
        std::vector<std::string> users;
        {
            // The lock covers only the lookup and update, and is released before the applications
            // are marked.
            ward::LockGuard lock(m_dependencyWork);
            DependentRecord current;
            // The continue leaves the scope and releases the lock: the name was removed meanwhile,
            // or it already has this fingerprint.
            if (!m_libraries.findByName(name, current) || current.getFileHash() == hash)
                continue;
            current.setFileHash(hash);
            m_libraries.updateDependent(current);
            users = current.getAppList();
        }
        // Under the name the applications list, whichever name the notice
        // used.
        for (const std::string& application : users)
            markAppModifiedForDep(application, name);
        changed = true;
    }
    if (!changed) {
        PDC_TRACE(1, L"ChangeValidation::processDepChange - hashes match.\n");
        return false;
    }
    PDC_TRACE(1, L"ChangeValidation::processDepChange - Done for %s\n", path.c_str());
    return true;
}

void ChangeValidation::markAppModifiedForDep(const std::string& application, const std::string& library)
{
    PDC_TRACE(1, L"ChangeValidation::markAppModifiedForDep - %s %s\n", application.c_str(), library.c_str());
    // A false result, when the application is no longer stored, is ignored.
    m_apps.modifyApp(application, [&](DetailedAppRecord& r) {
        r.setAppModified(true);
        std::vector<std::string> changed = r.getChangedDeps();
        // A library is appended only once, however many times it changes.
        if (!contains(changed, library)) {
            changed.push_back(library);
            r.setChangedDeps(changed);
        }
    });
}

void ChangeValidation::joinLocked()
{
    // The caller must hold m_mutex; resetting the handle makes a second join a no-op.
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
}

void ChangeValidation::validateProfileHashes()
{
    PDC_TRACE(1, L"ChangeValidation::validateProfileHashes - Entry\n");
    {
        ward::LockGuard lock(m_mutex);
        // A previous library check finishes before applications are checked.
        joinLocked();
    }
    // Not under m_mutex: a changed application is scanned here.
    validateAppHashes();
    PDC_TRACE(1, L"ChangeValidation::validateProfileHashes - Starting dependency validation\n");
    ward::LockGuard lock(m_mutex);
    joinLocked(); // one started by another caller meanwhile
    // Every exception is caught inside the thread, because one escaping a std::thread function
    // calls std::terminate.
    m_thread = std::make_unique<std::thread>([this] {
        try {
            validateDepHashes();
        } catch (...) {
            PDC_TRACE(1, L"ChangeValidation::validateDepHashes - Caught exception. Ending\n");
        }
    });
}

void ChangeValidation::validateAppHashes()
{
    PDC_TRACE(1, L"ChangeValidation::validateAppHashes - Entry\n");
    std::vector<std::string> changed = m_apps.validateHashes();
    PDC_TRACE(1, L"ChangeValidation::validateAppHashes - %d modified\n", static_cast<int>(changed.size()));
    for (const std::string& path : changed) {
        // Failures are caught per path, so one unreadable executable does not stop the others.
        try {
            processAppChange(path);
        } catch (const AppProtException& e) {
            PDC_TRACE(1, L"ChangeValidation::validateAppHashes - %s: %s\n", path.c_str(),
                      e.getExceptionMsg().c_str());
        }
    }
    PDC_TRACE(1, L"ChangeValidation::validateAppHashes - Exit\n");
}

void ChangeValidation::validateDepHashes()
{
    PDC_TRACE(1, L"ChangeValidation::validateDepHashes - Entry\n");
    // The stop flag is checked before the whole check and again before each library.
    if (m_stop)
        return;
    std::vector<std::string> changed = m_libraries.validateHashes();
    PDC_TRACE(1, L"ChangeValidation::validateDepHashes - %d modified\n", static_cast<int>(changed.size()));
    for (const std::string& name : changed) {
        if (m_stop)
            return;
        DependentRecord record;
        // A library removed between validateHashes and this lookup is skipped.
        if (!m_libraries.findByName(name, record)) {
            PDC_TRACE(1, L"ChangeValidation::validateDepHashes - dep record not found !!\n");
            continue;
        }
        for (const std::string& application : record.getAppList())
            markAppModifiedForDep(application, name);
    }
    PDC_TRACE(1, L"ChangeValidation::validateDepHashes - Exit\n");
}

} // namespace AppProtection
