/*
 * Keeps an application-protection profile in two in-memory stores: application rules and the
 * libraries they use. It loads the profile from a file and writes it back, and answers launch and
 * network decisions from the stores. A load retries read errors and moves a file that will not
 * parse aside. It also remembers the identity of the file it read, so fileChangedOnDisk can spot a
 * later replacement. A persist writes only when m_profileChanged is set and never while
 * m_readFailed is set. Rule edits expand a group (a folder or one executable) into per-executable
 * records keyed by hash, and queue new or reset records for a background worker that finds their
 * libraries and applies them through the shared ChangeValidation.
 */
#include "ProfileDataController.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include "ChangeValidation.h"
#include "DependentGenerator.h"
#include "DirectoryEnumerator.h"
#include "FileIO.h"
#include "HashGenerator.h"
#include "PendingDependencyWorker.h"
#include "ProfileFile.h"
#include "RulebookTrace.h"
#include "Utf8.h"

namespace AppProtection {

namespace {

/// stat of a group a caller names. A name the file system cannot carry (a
/// NUL, which is also what the payload's narrowing makes of a character it
/// cannot carry, or bytes that are no UTF-8) fails like a missing file: the
/// system calls would stop at the NUL and look at another file.
bool statGroup(const std::string& group, struct stat& st)
{
    // Walks the name one UTF-8 sequence at a time. decodeOne returning 0 means bytes that are not
    // UTF-8, and a decoded code point of 0 means an embedded NUL; for example "a", NUL, "b"
    // decodes 'a' and then stops with false at the NUL.
    for (size_t i = 0; i < group.size();) {
        uint32_t cp = 0;
        const size_t n = wardutf8::decodeOne(group.data(), group.size(), i, cp);
        if (n == 0 || cp == 0)
            return false;
        i += n;
    }
    // Reached only after every sequence decoded; stat follows symlinks, so a link names the group
    // by its target's type.
    return ::stat(group.c_str(), &st) == 0;
}

/// The executables found below `group` that `reach` allows, each with the
/// folders between the group and it.
std::vector<std::string> keepReachable(const std::string& group, const std::vector<std::string>& executables,
                                       const ProfileDataController::ReachFilter& reach)
{
    // paths is the single list handed to reach: each executable, followed by any of its parent
    // folders not listed yet. folders maps a folder to its index in paths, so a folder shared by
    // many executables is asked about once. needs[i] lists every index that must be allowed for
    // executable i.
    std::vector<std::string> paths;
    std::map<std::string, size_t> folders;
    std::vector<std::vector<size_t>> needs(executables.size());
    for (size_t i = 0; i < executables.size(); ++i) {
        const std::string& e = executables[i];
        needs[i].push_back(paths.size());
        paths.push_back(e);
        // Steps back from slash to slash, taking each prefix as a folder, and stops once the slash
        // is at or before the group's end. For group "/g" (size 2) and "/g/a/b/x", the slashes at
        // 6 and 4 give "/g/a/b" and "/g/a", and the slash at 2 ends the walk.
        for (size_t end = e.rfind('/'); end != std::string::npos && end > group.size(); end = e.rfind('/', end - 1)) {
            // emplace keeps the first index stored for a folder; added is true only the first
            // time, which is when the folder is appended at exactly that index.
            auto [at, added] = folders.emplace(e.substr(0, end), paths.size());
            if (added)
                paths.push_back(at->first);
            needs[i].push_back(at->second);
        }
    }
    // The answer is read by position: allowed[k] belongs to paths[k].
    const std::vector<bool> allowed = reach(paths);
    std::vector<std::string> kept;
    for (size_t i = 0; i < executables.size(); ++i) {
        bool ok = true;
        for (size_t at : needs[i])
            ok = ok && at < allowed.size() && allowed[at];
        if (ok)
            kept.push_back(executables[i]);
    }
    // Kept executables stay in the order the enumeration gave them.
    return kept;
}

} // namespace

// m_generator is bound to the given generator or to the shared instance. The ChangeValidation
// built here works on the same two stores, m_depWorkMutex and generator as this object.
ProfileDataController::ProfileDataController(ProfileFileReplacer* replacer, DependentGenerator* generator)
    : m_generator(generator != nullptr ? *generator : *DependentGenerator::getInstance()),
      m_validation(std::make_unique<ChangeValidation>(m_appStore, m_depStore, m_depWorkMutex, m_generator)),
      m_replacer(replacer)
{
    PDC_TRACE(1, L"ProfileDataController::ProfileDataController - Entry\n");
    // The worker calls this lambda for each queued application path: it generates the libraries,
    // prepares them, and applies them to the stores. The profile is marked changed only when
    // applyDependencies reports a change.
    m_worker = std::make_unique<PendingDependencyWorker>(
        [this](const std::string& application, const std::atomic<bool>& stopping) {
            std::vector<std::string> deps = m_generator.generateDependancies(application);
            // Generation can take long; when a stop was asked for meanwhile, the result is dropped
            // before anything touches the stores.
            if (stopping)
                return;
            m_validation->prepareLibraries(deps);
            if (m_validation->applyDependencies(application, deps, false, std::string()))
                m_profileChanged = true;
        });
    PDC_TRACE(1, L"ProfileDataController::ProfileDataController - Exit\n");
}

ProfileDataController::~ProfileDataController()
{
    PDC_TRACE(1, L"ProfileDataController::~ProfileDataController - Entry\n");
    // Both background parts are stopped before the worker is destroyed, so no callback runs
    // against stores being torn down.
    m_worker->stop();
    m_validation->stop();
    m_worker.reset();
    // Closing the descriptor held since lockProfile releases the profile lock.
    if (m_profileFd != -1) {
        ::close(m_profileFd);
        m_profileFd = -1;
    }
    PDC_TRACE(1, L"ProfileDataController::~ProfileDataController - Exit\n");
}

// ---------------------------------------------------------------------------
// Load, persist, lock

void ProfileDataController::loadProfile(const std::string& path) { load(path, LoadMode::CreateMissing); }

// With IfPresent, a missing file creates nothing and leaves the stores as they were.
void ProfileDataController::loadProfileIfPresent(const std::string& path) { load(path, LoadMode::IfPresent); }

// Returns true only when the file was read whole; a missing file is created and gives false.
bool ProfileDataController::reloadProfile(const std::string& path)
{
    // Cleared first: what the load queues afterwards marks it again. A
    // failed load leaves the stores as a start with that file would.
    m_profileChanged = false;
    return load(path, LoadMode::CreateMissing);
}

// A read-only load never creates the file, never moves a damaged one aside and never sets
// m_readFailed; a missing file empties the stores.
bool ProfileDataController::loadProfileReadOnly(const std::string& path) { return load(path, LoadMode::ReadOnly); }

void ProfileDataController::clearStores()
{
    m_depStore.clear();
    m_appStore.clear();
}

bool ProfileDataController::load(const std::string& path, LoadMode mode)
{
    PDC_TRACE(1, L"ProfileDataController::loadProfile - Loading %s\n", path.c_str());
    // Until a file is read whole, no file holds what the stores hold.
    rememberFile(nullptr);
    // A validation walking the old stores would mark what the load brings.
    m_validation->join();
    // A read error may pass (a disk or network file system hiccup): it is
    // tried again before the profile is taken as unreadable.
    LoadResult result = LoadResult::ReadError;
    // Only ReadError is retried, up to kReadAttempts times, with a pause between attempts but none
    // before the first. Missing, NotAFile and Damaged end the loop at once.
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        if (attempt > 1)
            std::this_thread::sleep_for(kReadRetryPause);
        result = loadOnce(path, mode);
        if (result != LoadResult::ReadError)
            break;
        PDC_TRACE(1, L"ProfileDataController::loadProfile - Read of %s failed (attempt %d of %d)\n", path.c_str(),
                  attempt, kReadAttempts);
    }
    if (result == LoadResult::ReadError) {
        // Not an empty profile: the file stays as it is and nothing is
        // written over it until a load reads it.
        clearStores();
        // A read-only load never blocks later persists.
        if (mode != LoadMode::ReadOnly)
            m_readFailed = true;
        PDC_TRACE(0, L"ProfileDataController::loadProfile - %s cannot be read. It is left as it is; changes are "
                     L"refused until it loads\n",
                  path.c_str());
        return false;
    }
    // Every other outcome, including Missing and Damaged, clears the flag, so a later persist may
    // write.
    m_readFailed = false;
    // Missing, NotAFile and Damaged return false even though the stores may have been cleared or
    // the file created.
    if (result != LoadResult::Loaded)
        return false;
    // Applications stored without libraries are queued again so the worker fills them in;
    // read-only loads queue nothing.
    if (mode != LoadMode::ReadOnly && m_appStore.loadedWithoutDependencies() > 0)
        requeueAppsWithoutDependencies();
    return true;
}

ProfileDataController::LoadResult ProfileDataController::loadOnce(const std::string& path, LoadMode mode)
{
    // O_NONBLOCK keeps an open of a FIFO at the path from waiting for a writer; the file type is
    // checked after fstat.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        // Only CreateMissing creates the file. The stores keep what they held, and Missing is
        // returned, so load reports false after creating it.
        if (err == ENOENT && mode == LoadMode::CreateMissing) {
            // O_CREAT without O_EXCL also opens a file another process created in the meantime.
            fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0660);
            if (fd >= 0) {
                // open applies the umask to 0660; fchmod sets the mode exactly.
                if (::fchmod(fd, 0660) != 0)
                    PDC_TRACE(1, L"ProfileDataController::loadProfile - fchmod failed: %s\n", std::strerror(errno));
                // Made here: a change to it is another process's.
                struct stat created;
                if (::fstat(fd, &created) == 0)
                    rememberFile(&created);
                ::close(fd);
                PDC_TRACE(1, L"ProfileDataController::loadProfile - Unable to open file. Created and Returning.\n");
            } else {
                PDC_TRACE(1, L"ProfileDataController::loadProfile - Unable to create %s: %s\n", path.c_str(),
                          std::strerror(errno));
            }
        } else if (err == ENOENT) {
            PDC_TRACE(1, L"ProfileDataController::loadProfile - %s does not exist. Returning.\n", path.c_str());
            // Of the modes, only read-only empties the stores when the file is missing.
            if (mode == LoadMode::ReadOnly)
                clearStores();
        } else {
            PDC_TRACE(1, L"ProfileDataController::loadProfile - Unable to open %s: %s\n", path.c_str(),
                      std::strerror(err));
            // Other open failures (permissions, I/O) go back to load to be retried.
            return LoadResult::ReadError;
        }
        return LoadResult::Missing;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return LoadResult::ReadError;
    }
    // A directory, FIFO or device is never parsed; NotAFile ends the retries, and load returns
    // false with m_readFailed cleared.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        PDC_TRACE(1, L"ProfileDataController::loadProfile - %s is not a regular file. Clearing our store.\n",
                  path.c_str());
        clearStores();
        return LoadResult::NotAFile;
    }
    // A zero-length file is an empty profile: it is remembered as the file read and counts as a
    // full load.
    if (st.st_size == 0) {
        ::close(fd);
        PDC_TRACE(1, L"ProfileDataController::loadProfile - Empty profile %s\n", path.c_str());
        clearStores();
        rememberFile(&st);
        return LoadResult::Loaded;
    }
    // A part refused keeps what an earlier attempt left in a store.
    clearStores();
    try {
        // Parsed as it is read, block by block: the file is never held whole.
        readProfile(fd, static_cast<uint64_t>(st.st_size), m_appStore, m_depStore);
        ::close(fd);
        PDC_TRACE(1, L"ProfileDataController::loadProfile - Loaded %s\n", path.c_str());
    } catch (const std::system_error& e) {
        ::close(fd);
        PDC_TRACE(1, L"ProfileDataController::loadProfile - Reading %s failed: %s\n", path.c_str(), e.what());
        clearStores();
        return LoadResult::ReadError;
    } catch (...) {
        ::close(fd);
        PDC_TRACE(1, L"ProfileDataController::loadProfile - Caught exception. Clearing our store and returning.\n");
        clearStores();
        // A read-only load never moves the file.
        if (mode == LoadMode::ReadOnly)
            return LoadResult::Damaged;
        // Kept aside, not overwritten by the next persist: the rules cannot
        // be restored from anywhere else.
        std::string aside;
        // keepAside returns a nonzero error number when the move fails, and on success sets aside
        // to where the file went.
        if (const int err = m_unreadable.keepAside(path, aside))
            PDC_TRACE(1, L"ProfileDataController::loadProfile - Could not move unreadable profile aside: %s. It "
                         L"stays in place and is not replaced\n",
                      std::strerror(err));
        else
            PDC_TRACE(1, L"ProfileDataController::loadProfile - Unreadable profile moved to %s\n", aside.c_str());
        return LoadResult::Damaged;
    }
    // Tells m_unreadable that this path read whole.
    m_unreadable.readable(path);
    // The identity of the file just parsed is what fileChangedOnDisk compares against.
    rememberFile(&st);
    return LoadResult::Loaded;
}

void ProfileDataController::requeueAppsWithoutDependencies()
{
    // Copies of those without libraries only, queued once the store's mutex
    // is released (the queue's mutex comes first in the lock order).
    std::vector<DetailedAppRecord> without;
    m_appStore.readAllApps([&](const DetailedAppRecord& r) {
        if (!r.hasDependencies())
            without.push_back(r);
    });
    // Queued only after readAllApps has returned, outside the store's lock.
    for (const DetailedAppRecord& record : without)
        queueForDependencies(record);
}

bool ProfileDataController::persistProfile(const std::string& path)
{
    PDC_TRACE(1, L"ProfileDataController::persistProfile - Entry %s\n", path.c_str());
    // Cleared before the stores are written: an edit made from here on sets
    // it again and reaches the next persist.
    // A profile that could not be read is in the file only: nothing this
    // object holds may replace it, and nothing it would write is stored.
    if (m_readFailed) {
        PDC_TRACE(0, L"ProfileDataController::persistProfile - %s could not be read. Not replacing it\n",
                  path.c_str());
        return false;
    }
    // exchange reads and clears the flag in one step. An unchanged profile returns true without
    // writing; an edit made during the write sets the flag again.
    if (!m_profileChanged.exchange(false)) {
        PDC_TRACE(1, L"ProfileDataController::persistProfile - Profile not changed. Returning\n");
        return true;
    }
    // An unreadable profile that could not be kept aside holds the only
    // copy of its rules: it is not replaced until it can be.
    std::string aside;
    // On failure the flag is restored, so the edits wait for a persist that can replace the file.
    if (const int err = m_unreadable.mayReplace(path, aside)) {
        m_profileChanged = true;
        PDC_TRACE(1, L"ProfileDataController::persistProfile - Unreadable profile %s could not be kept aside: %s. "
                     L"Not replacing it\n",
                  path.c_str(), std::strerror(err));
        return false;
    }
    // aside is set only when mayReplace moved a file during this call.
    if (!aside.empty())
        PDC_TRACE(1, L"ProfileDataController::persistProfile - Unreadable profile moved to %s\n", aside.c_str());
    bool written = false;
    try {
        // An exception from writing counts as not written.
        written = writeProfileFile(path);
    } catch (const std::exception& e) {
        PDC_TRACE(1, L"ProfileDataController::persistProfile - Received exception %s\n", e.what());
    } catch (...) {
        PDC_TRACE(1, L"ProfileDataController::persistProfile - Received exception\n");
    }
    if (written) {
        struct stat st;
        // The new file's identity is remembered. When stat fails, none is, and fileChangedOnDisk
        // reports false until the next load or persist.
        rememberFile(::stat(path.c_str(), &st) == 0 ? &st : nullptr);
    } else {
        // Set again so the next persist tries to write the same edits.
        m_profileChanged = true;
        PDC_TRACE(1, L"ProfileDataController::persistProfile - Received exception. Ignoring. Will handle while "
                     L"loading data\n");
    }
    PDC_TRACE(1, L"ProfileDataController::persistProfile - Returning\n");
    return written;
}

void ProfileDataController::rememberFile(const struct stat* st)
{
    // m_fileMutex guards m_haveFile and m_file together; a null stat forgets the file.
    ward::LockGuard lock(m_fileMutex);
    m_haveFile = st != nullptr;
    m_file = st != nullptr ? wardfile::FileId::of(*st) : wardfile::FileId();
}

// Returns false when the path cannot be stat'd or no file is remembered. Returns true when the
// path now names a file whose FileId differs from the one last read or written, as after a
// replacement by rename.
bool ProfileDataController::fileChangedOnDisk(const std::string& path) const
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    ward::LockGuard lock(m_fileMutex);
    return m_haveFile && wardfile::FileId::of(st) != m_file;
}

// The encoder lambda is handed a descriptor to write into. m_replacer does the replacement when
// one was given, and replaceProfileFile otherwise; the result is whether the file was replaced.
bool ProfileDataController::writeProfileFile(const std::string& path)
{
    const std::function<void(int)> write = [this](int fd) {
        // Library lists and the library store change together under this
        // mutex; the file gets them matching. Encoded straight into the
        // temporary file: no copy of the stores or of the text is made.
        ward::LockGuard lock(m_depWorkMutex);
        writeProfile(fd, m_appStore, m_depStore);
    };
    const wchar_t* who = L"ProfileDataController::persistProfile";
    return m_replacer != nullptr ? m_replacer->replace(path, who, write) : replaceProfileFile(path, who, write);
}

bool ProfileDataController::lockProfile(const std::string& path)
{
    PDC_TRACE(1, L"ProfileDataController::lockProfile - Entry %s\n", path.c_str());
    // One lock per object: a second call returns true without looking at the path it was given.
    if (m_profileFd != -1) {
        PDC_TRACE(1, L"ProfileDataController::lockProfile - Already locked\n");
        return true;
    }
    // Repeats until the lock sits on the file the path currently names, or until opening or
    // locking fails.
    for (;;) {
        wardfile::Locked lock = wardfile::lockExistingFile(path, wardfile::LockKind::OpenFileDescription);
        if (lock.fd < 0) {
            // lock.step names the step that failed, which picks the trace message.
            if (std::strcmp(lock.step, "open") == 0)
                PDC_TRACE(1, L"ProfileDataController::lockProfile - Could not open %s: %s\n", path.c_str(),
                          std::strerror(lock.error));
            else
                PDC_TRACE(1, L"ProfileDataController::lockProfile - Lock of %s failed: %s\n", path.c_str(),
                          std::strerror(lock.error));
            return false;
        }
        const int fd = lock.fd;
        // The holder may have replaced the file while this one waited: the
        // lock must be on the file the path names now.
        struct stat held, named;
        // The same device and inode mean the locked descriptor and the path are one file.
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_profileFd = fd;
            // The daemon and the generator persist only under this lock: what
            // writers killed before their rename left can go.
            wardfile::removeLeftovers(path);
            PDC_TRACE(1, L"ProfileDataController::lockProfile - Locked %s\n", path.c_str());
            return true;
        }
        ::close(fd);
        PDC_TRACE(1, L"ProfileDataController::lockProfile - %s was replaced. Retrying\n", path.c_str());
    }
}

// The path is only traced; closing the held descriptor releases the lock, and without one nothing
// happens.
void ProfileDataController::unlockProfile(const std::string& path)
{
    PDC_TRACE(1, L"ProfileDataController::unlockProfile - %s\n", path.c_str());
    if (m_profileFd != -1) {
        ::close(m_profileFd);
        m_profileFd = -1;
    }
}

// ---------------------------------------------------------------------------
// Pending dependencies

void ProfileDataController::queueForDependencies(const DetailedAppRecord& record)
{
    // Only the application's path is queued; the worker generates its libraries later.
    m_worker->queue(record.getAppPath());
}

void ProfileDataController::drainPendingDeps() { m_worker->drain(); }

// Takes the application off each library's list of dependents. Every caller shown holds
// m_depWorkMutex, because library lists and the library store change together.
void ProfileDataController::releaseLibrariesLocked(const std::string& application,
                                                   const std::vector<std::string>& libraries)
{
    for (const std::string& library : libraries)
        m_depStore.removeAppFromDependent(library, application);
}

// ---------------------------------------------------------------------------
// Decisions

bool ProfileDataController::findRecord(std::string path, DetailedAppRecord& out)
{
    // Copies the record readRecord hands over, which is the first hash match when the path itself
    // is unknown.
    return readRecord(path, [&](const DetailedAppRecord& r) { out = r; });
}

bool ProfileDataController::readRecord(const std::string& path,
                                       const std::function<void(const DetailedAppRecord&)>& read)
{
    // An exact path match is tried first; when none exists, records with the hash generated for
    // the path are tried next.
    if (m_appStore.readAppByName(path, read))
        return true;
    std::string hash = HashGenerator::generateHash(path);
    bool found = false;
    // Only the first hash match reaches read, so among several records with that hash the store's
    // order decides.
    m_appStore.readAppsByHash(hash, [&](const DetailedAppRecord& r) {
        if (!found)
            read(r);
        found = true;
    });
    if (found)
        return true;
    PDC_TRACE(1, L"ProfileDataController::findRecord - Unknown application. Returning false\n");
    return false;
}

ProfileDataController::SearchReturnValue ProfileDataController::allowApplicationLaunch(const std::string& path,
                                                                                       BasicAppRecord& record)
{
    PDC_TRACE(1, L"ProfileDataController::allowApplicationLaunch - %s\n", path.c_str());
    bool enabled = false, modified = false, execAllowed = false;
    // The fields are copied inside the callback and judged after it returns. Checks run in order:
    // unknown, disabled, modified, then the exec flag. A rule that is both disabled and modified
    // gives DISABLED_RULE.
    bool found = readRecord(path, [&](const DetailedAppRecord& r) {
        record = r; // the rule part only: keys and libraries stay behind
        enabled = r.getEnabled();
        modified = r.getAppModified();
        execAllowed = r.getExecAllowed();
    });
    if (!found) {
        PDC_TRACE(1, L"ProfileDataController::allowApplicationLaunch - record not found. returning UNKNOWN_APP\n");
        return UNKNOWN_APP;
    }
    if (!enabled) {
        PDC_TRACE(1, L"ProfileDataController::allowApplicationLaunch - Disabled Rule\n");
        return DISABLED_RULE;
    }
    if (modified) {
        PDC_TRACE(1, L"ProfileDataController::allowApplicationLaunch - Modified application. \n");
        return APP_MODIFIED;
    }
    SearchReturnValue result = execAllowed ? APP_ALLOWED : APP_DENIED;
    PDC_TRACE(1, L"ProfileDataController::allowApplicationLaunch - returning %d\n", static_cast<int>(result));
    return result;
}

ProfileDataController::SearchReturnValue
ProfileDataController::allowNetworkAccess(const std::string& path, sockaddr_in& peer, Operation operation,
                                          NWProtocol protocol, BasicAppRecord& record)
{
    // The address and protocol are formatted only when level-1 tracing is on.
    if (PDC_TRACING(1)) {
        char address[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        const char* protocolName = protocol == NW_TCP ? "TCP" : protocol == NW_UDP ? "UDP" : "BOTH";
        PDC_TRACE(1, L"ProfileDataController::allowNetworkAccess - %s %s:%d %s %d\n", path.c_str(), address,
                  static_cast<int>(peer.sin_port), protocolName, static_cast<int>(operation));
    }
    bool enabled = false, modified = false, ruleMatched = false;
    // Blocking is the default for anything the record does not set.
    BasicAppRecord::NetworkAction nwAction = BasicAppRecord::NW_ACTION_BLOCK_ALL;
    actions action = ACTION_BLOCK;
    bool found = readRecord(path, [&](const DetailedAppRecord& r) {
        record = r; // the rule part only: keys and libraries stay behind
        enabled = r.getEnabled();
        modified = r.getAppModified();
        nwAction = r.getNwAction();
        // Custom rules (also for an unexpected value) are walked where they
        // are stored.
        if (nwAction != BasicAppRecord::NW_ACTION_ALLOW_ALL && nwAction != BasicAppRecord::NW_ACTION_BLOCK_ALL)
            ruleMatched = r.customRuleMatch(peer, operation, protocol, action);
    });
    if (!found) {
        PDC_TRACE(1, L"ProfileDataController::allowNetworkAccess - record not found. returning UNKNOWN_APP\n");
        return UNKNOWN_APP;
    }
    if (!enabled) {
        PDC_TRACE(1, L"ProfileDataController::allowNetworkAccess - Disabled Rule\n");
        return DISABLED_RULE;
    }
    if (modified) {
        PDC_TRACE(1, L"ProfileDataController::allowNetworkAccess - Modified application. \n");
        return APP_MODIFIED;
    }
    // Any value other than the two fixed actions goes on to the custom match below.
    switch (nwAction) {
    case BasicAppRecord::NW_ACTION_ALLOW_ALL:
        PDC_TRACE(1, L"ProfileDataController::allowNetworkAccess - All network access allowed\n");
        return APP_ALLOWED;
    case BasicAppRecord::NW_ACTION_BLOCK_ALL:
        PDC_TRACE(1, L"ProfileDataController::allowNetworkAccess - All network access blocked\n");
        return APP_DENIED;
    case BasicAppRecord::NW_ACTION_CUSTOM:
        break;
    }
    // A matched custom rule decides alone: its action allows only when it is ACTION_ALLOW.
    if (ruleMatched) {
        PDC_TRACE(1, L"ProfileDataController::allowNetworkAccess - Custom rule matched with action %d\n",
                  static_cast<int>(action));
        return action == ACTION_ALLOW ? APP_ALLOWED : APP_DENIED;
    }
    // With no match, only a fallback equal to NW_ACTION_ALLOW_ALL allows; any other fallback value
    // denies.
    int fallback = m_customNwFallbackAction.load();
    PDC_TRACE(1, L"ProfileDataController::allowNetworkAccess - No custom rule matched. Fallback %d\n", fallback);
    return fallback == BasicAppRecord::NW_ACTION_ALLOW_ALL ? APP_ALLOWED : APP_DENIED;
}

// ---------------------------------------------------------------------------
// Rule edits

std::vector<std::string> ProfileDataController::getBinariesInDir(std::string directory)
{
    std::vector<std::string> binaries;
    // A folder that cannot be listed is no answer about its executables: the
    // error goes to the caller.
    const std::vector<std::string> entries = DirectoryEnumerator().enumerate(directory, false, false);
    for (const std::string& entry : entries) {
        // Only a regular file can be an executable; a FIFO or a device is
        // never handed to the scanner.
        struct stat st;
        // stat follows symlinks, so a link to a regular file is checked as that file.
        if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The generator decides whether a regular file is a Mach-O executable.
        if (m_generator.isFileMachOExecutable(entry))
            binaries.push_back(entry);
    }
    return binaries;
}

AppProtError ProfileDataController::getAppsInGroup(BasicAppRecord& rule, struct stat& st,
                                                   std::vector<DetailedAppRecord>& out, const ReachFilter& reach)
{
    std::string group = rule.getAppGroup();
    // Each record copies the rule and takes the executable's path, the group and the executable's
    // hash. A hash already in out is skipped, so two paths with the same hash give one record.
    auto addExecutable = [&](const std::string& executable) {
        DetailedAppRecord record(rule);
        record.setAppPath(executable);
        record.setAppGroup(group);
        record.setApplicationHash(HashGenerator::generateHash(executable));
        for (const DetailedAppRecord& seen : out)
            if (seen.getApplicationHash() == record.getApplicationHash())
                return;
        out.push_back(record);
    };
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> executables = getBinariesInDir(group);
        // Without a reach filter, every executable listed in the folder is kept.
        if (reach)
            executables = keepReachable(group, executables, reach);
        // A folder with no executables, or none the filter allows, is an error rather than an
        // empty group.
        if (executables.empty()) {
            PDC_TRACE(1, L"ProfileDataController::getAppsInGroup - no executables found in %s\n", group.c_str());
            return NOT_A_VALID_EXECUTABLE;
        }
        for (const std::string& executable : executables)
            addExecutable(executable);
        return SUCCESS;
    }
    if (S_ISREG(st.st_mode)) {
        if (!m_generator.isFileMachOExecutable(group)) {
            PDC_TRACE(1, L"ProfileDataController::getAppsInGroup - %s is not a valid mach-o executable\n",
                      group.c_str());
            return NOT_A_VALID_EXECUTABLE;
        }
        addExecutable(group);
        return SUCCESS;
    }
    // Anything that is neither a folder nor a regular file, such as a device, is rejected.
    PDC_TRACE(1, L"ProfileDataController::getAppsInGroup - %s is not a regular file\n", group.c_str());
    return NOT_A_VALID_EXECUTABLE;
}

AppProtError ProfileDataController::addAppToProfile(BasicAppRecord& rule, const ReachFilter& reach)
{
    std::string group = rule.getAppGroup();
    PDC_TRACE(1, L"ProfileDataController::addAppToProfile - %s\n", group.c_str());
    struct stat st;
    // reach is asked about the group alone first. A refused group and a failed stat both give
    // FILE_NOT_FOUND.
    if ((reach && !reach({group}).at(0)) || !statGroup(group, st)) {
        PDC_TRACE(1, L"ProfileDataController::addAppToProfile - Could not run stat %s\n", group.c_str());
        return FILE_NOT_FOUND;
    }
    std::vector<DetailedAppRecord> records;
    AppProtError result = getAppsInGroup(rule, st, records, reach);
    if (result != SUCCESS) {
        PDC_TRACE(1, L"ProfileDataController::addAppToProfile - returning %d\n", static_cast<int>(result));
        return result;
    }
    // A check pass runs before anything is added: any executable already stored by hash ends the
    // call with nothing added. The result is CONFLICTING_ENTRY when the stored rule differs and
    // DUPLICATE_ENTRY when it is equal. Exceptions while checking are ignored.
    for (const DetailedAppRecord& record : records) {
        try {
            std::vector<DetailedAppRecord> stored;
            if (m_appStore.findAppByHash(record.getApplicationHash(), stored) && !stored.empty()) {
                if (record != stored.front()) {
                    PDC_TRACE(1, L"ProfileDataController::addAppToProfile - returning CONFLICTING_ENTRY %s\n",
                              stored.front().getAppPath().c_str());
                    return CONFLICTING_ENTRY;
                }
                PDC_TRACE(1, L"ProfileDataController::addAppToProfile - returning DUPLICATE_ENTRY %s\n",
                          stored.front().getAppPath().c_str());
                return DUPLICATE_ENTRY;
            }
        } catch (...) {
            PDC_TRACE(1, L"ProfileDataController::addAppToProfile - Caught exception while checking %s\n",
                      record.getAppPath().c_str());
        }
    }
    // Records added before a failing addApp stay. For example, if the third of three is refused,
    // the first two are stored and queued, and DUPLICATE_ENTRY is returned.
    for (DetailedAppRecord& record : records) {
        try {
            if (!m_appStore.addApp(record)) {
                PDC_TRACE(1, L"ProfileDataController::addAppToProfile - returning DUPLICATE_ENTRY %s\n",
                          record.getAppPath().c_str());
                return DUPLICATE_ENTRY;
            }
            m_profileChanged = true;
            // Stored without libraries; the worker fills them in.
            queueForDependencies(record);
            PDC_TRACE(1, L"ProfileDataController::addAppToProfile - Added %s\n", record.getAppPath().c_str());
        } catch (...) {
            PDC_TRACE(1, L"ProfileDataController::addAppToProfile - Caught exception . Lets just continue to "
                         L"process.\n");
        }
    }
    return SUCCESS;
}

AppProtError ProfileDataController::deleteAppFromProfile(BasicAppRecord& rule, const ReachFilter& reach)
{
    std::string group = rule.getAppGroup();
    PDC_TRACE(1, L"ProfileDataController::deleteAppFromProfile - %s\n", group.c_str());
    struct stat st;
    // When the group is gone or refused, stored records are deleted by group name instead, and
    // each one's libraries are released under the mutex. SUCCESS is returned even when none
    // matched.
    if ((reach && !reach({group}).at(0)) || !statGroup(group, st)) {
        PDC_TRACE(1, L"ProfileDataController::deleteAppFromProfile - Could not run stat %s\n", group.c_str());
        ward::LockGuard lock(m_depWorkMutex);
        std::vector<DetailedAppRecord> stored;
        m_appStore.findAppByGroup(group, stored);
        for (DetailedAppRecord& record : stored) {
            releaseLibrariesLocked(record.getAppPath(), record.getDependencies());
            m_appStore.deleteApp(record);
            m_profileChanged = true;
        }
        return SUCCESS;
    }
    std::vector<DetailedAppRecord> records;
    AppProtError result = getAppsInGroup(rule, st, records, reach);
    if (result != SUCCESS)
        return result;
    // Each executable found must be stored. The first one missing throws ENTRY_NOT_FOUND, and
    // deletions already made stay.
    for (const DetailedAppRecord& record : records) {
        {
            ward::LockGuard lock(m_depWorkMutex);
            std::vector<DetailedAppRecord> stored;
            if (!m_appStore.findAppByHash(record.getApplicationHash(), stored) || stored.empty()) {
                PDC_TRACE(1, L"ProfileDataController::deleteAppFromProfile - Profile for app %s not found in our "
                             L"store. Throwing exception\n",
                          record.getAppPath().c_str());
                throw AppProtException("Entry not found", ENTRY_NOT_FOUND);
            }
            // Every record sharing the hash is deleted, not just the first.
            for (DetailedAppRecord& s : stored) {
                releaseLibrariesLocked(s.getAppPath(), s.getDependencies());
                m_appStore.deleteApp(s);
            }
        }
        m_profileChanged = true;
        PDC_TRACE(1, L"ProfileDataController::deleteAppFromProfile - Deleted %s\n", record.getAppPath().c_str());
    }
    return SUCCESS;
}

AppProtError ProfileDataController::updateRuleForApp(BasicAppRecord& rule, const ReachFilter& reach)
{
    std::string group = rule.getAppGroup();
    PDC_TRACE(1, L"ProfileDataController::updateRuleForApp - %s exec %d\n", group.c_str(),
              static_cast<int>(rule.getExecAllowed()));
    struct stat st;
    // When the group is gone or refused, the rule is applied to every stored record of the group
    // under each record's own path. rule is modified and ends with the last record's path.
    if ((reach && !reach({group}).at(0)) || !statGroup(group, st)) {
        PDC_TRACE(1, L"ProfileDataController::updateRuleForApp - Could not run stat %s\n", group.c_str());
        std::vector<DetailedAppRecord> stored;
        m_appStore.findAppByGroup(group, stored);
        for (const DetailedAppRecord& s : stored) {
            rule.setAppPath(s.getAppPath());
            bool changed = m_appStore.modifyApp(s.getAppPath(), [&](DetailedAppRecord& r) {
                r = rule; // keeps fingerprint and libraries
                r.print();
            });
            // modifyApp reports whether a record was changed, and only then is the profile marked
            // changed.
            if (changed)
                m_profileChanged = true;
        }
        return SUCCESS;
    }
    std::vector<DetailedAppRecord> fresh;
    AppProtError result = getAppsInGroup(rule, st, fresh, reach);
    if (result != SUCCESS) {
        PDC_TRACE(1, L"ProfileDataController::updateRuleForApp - returning %d\n", static_cast<int>(result));
        return result;
    }
    // An executable not in the store throws ENTRY_NOT_FOUND; records updated earlier in this loop
    // stay updated.
    for (DetailedAppRecord& record : fresh) {
        {
            ward::LockGuard lock(m_depWorkMutex);
            PDC_TRACE(3, L"ProfileDataController::updateRuleForApp - Looking up %s\n", record.getAppPath().c_str());
            std::vector<DetailedAppRecord> stored;
            if (!m_appStore.findAppByHash(record.getApplicationHash(), stored) || stored.empty()) {
                PDC_TRACE(1, L"ProfileDataController::updateRuleForApp - Profile for app %s not found in our "
                             L"store. Throwing exception\n",
                          record.getAppPath().c_str());
                throw AppProtException("Entry not found", ENTRY_NOT_FOUND);
            }
            PDC_TRACE(3, L"ProfileDataController::updateRuleForApp - Found %d records\n",
                      static_cast<int>(stored.size()));
            for (const DetailedAppRecord& s : stored) {
                // The new rule starts with no libraries: take the
                // application off its old ones and discover them again.
                releaseLibrariesLocked(s.getAppPath(), s.getDependencies());
                DetailedAppRecord replacement(record);
                // The stored record's group and path are kept, while the rule and hash come from
                // the freshly scanned record.
                replacement.setAppGroup(s.getAppGroup());
                replacement.setAppPath(s.getAppPath());
                replacement.setDependencies({});
                m_appStore.updateApp(replacement);
                queueForDependencies(replacement);
            }
        }
        m_profileChanged = true;
        PDC_TRACE(1, L"ProfileDataController::updateRuleForApp - Updated %s\n", record.getAppPath().c_str());
    }
    return SUCCESS;
}

AppProtError ProfileDataController::breakdownAppGroupofApp(const std::string& path)
{
    PDC_TRACE(1, L"ProfileDataController::breakdownAppGroupofApp - %s\n", path.c_str());
    DetailedAppRecord record;
    // An unknown path is not an error.
    if (!m_appStore.findAppByName(path, record)) {
        PDC_TRACE(1, L"ProfileDataController::breakdownAppGroupofApp - invoked for %s. no etnry found\n",
                  path.c_str());
        return SUCCESS;
    }
    std::vector<DetailedAppRecord> members;
    m_appStore.findAppByGroup(record.getAppGroup(), members);
    // Each member's group becomes its own path, so a group of three becomes three one-member
    // groups; a group of zero or one is left as it is.
    if (members.size() > 1) {
        for (const DetailedAppRecord& member : members) {
            std::string own = member.getAppPath();
            if (m_appStore.modifyApp(own, [&](DetailedAppRecord& r) { r.setAppGroup(own); }))
                m_profileChanged = true;
        }
        PDC_TRACE(1, L"ProfileDataController::breakdownAppGroupofApp - Done for %s\n", path.c_str());
    } else {
        PDC_TRACE(1, L"ProfileDataController::breakdownAppGroupofApp - no elements or one element.\n");
    }
    return SUCCESS;
}

std::list<BasicAppRecord> ProfileDataController::getAllProfileRules(bool onePerGroup)
{
    PDC_TRACE(1, L"ProfileDataController::getAllProfileRules - Entry\n");
    std::list<BasicAppRecord> rules = m_appStore.getAllProfileRules();
    PDC_TRACE(2, L"ProfileDataController::getAllProfileRules - %d records\n", static_cast<int>(rules.size()));
    // list::sort is stable, so records of one group keep the store's order.
    rules.sort([](const BasicAppRecord& a, const BasicAppRecord& b) { return a.getAppGroup() < b.getAppGroup(); });
    PDC_TRACE(2, L"ProfileDataController::getAllProfileRules - %d sorted\n", static_cast<int>(rules.size()));
    if (onePerGroup) {
        // Keeps the first record of each run that compareGroupName treats as equal, giving one
        // rule per group.
        rules.unique(BasicAppRecord::compareGroupName);
        PDC_TRACE(2, L"ProfileDataController::getAllProfileRules - %d groups\n", static_cast<int>(rules.size()));
    }
    return rules;
}

int ProfileDataController::syncUpProfile(std::list<BasicAppRecord> rules)
{
    PDC_TRACE(1, L"ProfileDataController::syncUpProfile - Entry\n");
    // Taken before any change, with one rule per group, as the list of deletion candidates.
    std::list<BasicAppRecord> current = getAllProfileRules(true);
    for (BasicAppRecord& incoming : rules) {
        try {
            std::vector<DetailedAppRecord> stored;
            if (m_appStore.findAppByGroup(incoming.getAppGroup(), stored) && !stored.empty()) {
                const DetailedAppRecord& s = stored.front();
                // A stored group is updated when its rule or enabled state differs, or when its
                // application is marked modified, which resets its record and libraries.
                if (!s.matches(incoming) || s.getEnabled() != incoming.getEnabled()) {
                    PDC_TRACE(2, L"ProfileDataController::syncUpProfile - Updating %s\n",
                              incoming.getAppGroup().c_str());
                    // Error codes returned by update and add are ignored; exceptions are caught
                    // per rule so one bad rule does not stop the rest.
                    updateRuleForApp(incoming);
                } else if (s.getAppModified()) {
                    updateRuleForApp(incoming);
                }
            } else {
                PDC_TRACE(2, L"ProfileDataController::syncUpProfile - Adding %s\n", incoming.getAppGroup().c_str());
                addAppToProfile(incoming);
            }
        } catch (...) {
            PDC_TRACE(1, L"ProfileDataController::syncUpProfile - Caught exception for %s\n",
                      incoming.getAppGroup().c_str());
        }
    }
    // Each current group absent from the incoming rules is deleted, comparing group names pair by
    // pair.
    for (BasicAppRecord& r : current) {
        bool wanted = false;
        for (const BasicAppRecord& incoming : rules)
            if (incoming.getAppGroup() == r.getAppGroup())
                wanted = true;
        if (wanted)
            continue;
        try {
            PDC_TRACE(2, L"ProfileDataController::syncUpProfile - Deleting %s\n", r.getAppGroup().c_str());
            deleteAppFromProfile(r);
        } catch (...) {
            PDC_TRACE(1, L"ProfileDataController::syncUpProfile - Caught exception deleting %s\n",
                      r.getAppGroup().c_str());
        }
    }
    PDC_TRACE(1, L"ProfileDataController::syncUpProfile - Exit\n");
    // Always reports 1, whatever the individual edits returned.
    return 1;
}

// ---------------------------------------------------------------------------
// Change processing and validation

void ProfileDataController::processFileChange(const std::string& path)
{
    PDC_TRACE(1, L"ProfileDataController::processFileChange - %s\n", path.c_str());
    // The library check runs only when the application check reports no change.
    bool changed = processAppChange(path);
    if (!changed)
        changed = processDepChange(path);
    if (changed)
        m_profileChanged = true;
    PDC_TRACE(1, L"ProfileDataController::processFileChange - %s changed %s\n", path.c_str(),
              changed ? "yes" : "no");
}

// Change checks and hash validation are carried out by the shared ChangeValidation over the same
// stores.
bool ProfileDataController::processAppChange(const std::string& path) { return m_validation->processAppChange(path); }

bool ProfileDataController::processDepChange(const std::string& path) { return m_validation->processDepChange(path); }

void ProfileDataController::markAppModifiedForDep(const std::string& application, const std::string& library)
{
    m_validation->markAppModifiedForDep(application, library);
}

void ProfileDataController::validateProfileHashes() { m_validation->validateProfileHashes(); }

void ProfileDataController::validateAppHashes() { m_validation->validateAppHashes(); }

void ProfileDataController::validateDepHashes() { m_validation->validateDepHashes(); }

} // namespace AppProtection
