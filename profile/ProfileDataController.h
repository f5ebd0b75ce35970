// The profile: the application and library stores, their file with its
// whole-file lock, the pending-dependency worker, the launch and network
// decisions, the rule edits and change processing.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/stat.h>

#include "AppProtError.h"
#include "AppProtTypes.h"
#include "ApplicationStore.h"
#include "BasicAppRecord.h"
#include "DependentStore.h"
#include "DetailedAppRecord.h"
#include "FileIO.h"
#include "FileId.h"
#include "ProfileFile.h"
#include "ThreadSafety.h"

namespace AppProtection {

class ChangeValidation;
class DependentGenerator;
class PendingDependencyWorker;

/// Lock order: m_depWorkMutex, then the pending-dependency worker's queue
/// mutex, then a store's mutex (inside the store call); the validation's
/// mutex is held only to join or start its thread. The dependency
/// generator's mutex is never taken while a controller mutex is held.
class ProfileDataController {
public:
    /// The five answers of the decisions. Reported to the daemon's peers:
    /// never renumber.
    enum SearchReturnValue : int32_t {
        APP_ALLOWED = 1,
        APP_DENIED = 2,
        APP_MODIFIED = 3,
        UNKNOWN_APP = 4,
        DISABLED_RULE = 5,
    };

    /// Starts the pending-dependency worker. The profile file is replaced
    /// through `replacer` (the caller keeps it alive as long as this
    /// controller); null: replaceProfileFile. Executables are recognised
    /// and scanned through `generator` (null: the process's one).
    explicit ProfileDataController(ProfileFileReplacer* replacer = nullptr, DependentGenerator* generator = nullptr);
    ProfileDataController(const ProfileDataController&) = delete;
    ProfileDataController& operator=(const ProfileDataController&) = delete;
    /// Ends and joins both threads; returns once a scan in progress ends.
    /// Records still queued are dropped (the next load queues them again).
    virtual ~ProfileDataController();

    /// Reads both stores from the file. A missing file is created empty
    /// (mode 0660); an empty file is the empty profile; a file that does not
    /// load is kept aside (wardfile::keepAside: "<path>.corrupt", then
    /// ".corrupt.1" ...) and the stores are emptied; one that cannot be kept
    /// aside (every name taken) stays and is not replaced by a persist. A
    /// file that cannot be opened or read (EIO, EACCES ...) is tried
    /// kReadAttempts times; when it still cannot be read it stays as it is,
    /// the stores are emptied and every persist is refused until a load
    /// reads the file (readFailed()). Every application without libraries
    /// is queued for discovery. Waits for a running validation first.
    void loadProfile(const std::string& path);
    /// The same, except that a missing file is not created and leaves the
    /// stores as they are.
    void loadProfileIfPresent(const std::string& path);
    /// loadProfile, for a profile already in use: true exactly when a
    /// profile was read, which the stores then hold as stored (nothing left
    /// to write).
    bool reloadProfile(const std::string& path);
    /// Reads as loadProfile does, but creates nothing, moves nothing aside
    /// and queues nothing. True exactly when a profile was read (an empty
    /// file is the empty profile); otherwise the stores are emptied.
    bool loadProfileReadOnly(const std::string& path);
    /// Writes both stores when they changed since the last write: to a
    /// temporary file beside the path, then renamed over it, so the old file
    /// stays whole on any failure. A failed write leaves the profile dirty.
    /// Refused, dirty, while the file at the path is an unreadable profile
    /// this object's load could not keep aside (tried again each time).
    /// False exactly when a needed write failed or was refused; always
    /// false while readFailed().
    bool persistProfile(const std::string& path);
    /// True when the last load could not read the file (it stays as it is
    /// and no persist replaces it); a load that reads it clears it.
    bool readFailed() const { return m_readFailed; }
    /// How often a load tries a file it cannot read, and the pause between.
    static constexpr int kReadAttempts = 3;
    static constexpr std::chrono::milliseconds kReadRetryPause{100};
    /// True when the file at `path` is no longer the one this object last
    /// read whole, created or wrote (device, inode, size, times): another
    /// process replaced or changed it. False when there is no file, or when
    /// none was read, created or written (one that failed to load is not
    /// compared).
    bool fileChangedOnDisk(const std::string& path) const;
    /// Takes the exclusive whole-file lock on the profile (an open file
    /// description lock: it excludes other processes, other objects and
    /// threads of this process, and lockf users). Waits for it. False, no
    /// lock, when the file is missing or the lock cannot be taken. Holding
    /// it, removes the temporary files that writers killed before their
    /// rename left beside the file.
    bool lockProfile(const std::string& path);
    /// Releases the lock; nothing when none is held.
    void unlockProfile(const std::string& path);
    void setCustomNwFallbackAction(BasicAppRecord::NetworkAction value) { m_customNwFallbackAction = value; }
    /// Returns once the queue is empty and the worker holds no record.
    void drainPendingDeps();

    // Decisions.
    /// The stored record of `path`, else the first stored record with the
    /// file's fingerprint. Throws AppProtException FILE_NOT_FOUND when the
    /// path is not stored and cannot be fingerprinted.
    bool findRecord(std::string path, DetailedAppRecord& out);
    SearchReturnValue allowApplicationLaunch(const std::string& path, BasicAppRecord& record);
    SearchReturnValue allowNetworkAccess(const std::string& path, sockaddr_in& peer, Operation operation,
                                         NWProtocol protocol, BasicAppRecord& record);

    // Rule edits.
    /// Which of the paths given the one who asked for an edit could reach
    /// himself, one flag each; empty: the daemon's own edit, everything.
    using ReachFilter = std::function<std::vector<bool>(const std::vector<std::string>&)>;
    /// The executables of a folder group are those `reach` allows, with
    /// every folder between the group and them.
    AppProtError getAppsInGroup(BasicAppRecord& rule, struct stat& st, std::vector<DetailedAppRecord>& out,
                                const ReachFilter& reach = {});
    std::vector<std::string> getBinariesInDir(std::string directory);
    /// A group `reach` does not allow is taken as missing, whatever is
    /// there.
    AppProtError addAppToProfile(BasicAppRecord& rule, const ReachFilter& reach = {});
    AppProtError updateRuleForApp(BasicAppRecord& rule, const ReachFilter& reach = {});
    AppProtError deleteAppFromProfile(BasicAppRecord& rule, const ReachFilter& reach = {});
    AppProtError breakdownAppGroupofApp(const std::string& path);
    std::list<BasicAppRecord> getAllProfileRules(bool onePerGroup);
    int syncUpProfile(std::list<BasicAppRecord> rules);

    // Change processing and validation (ChangeValidation.h says what each
    // does); a changed file marks the profile changed.
    void processFileChange(const std::string& path);
    bool processAppChange(const std::string& path);
    bool processDepChange(const std::string& path);
    void markAppModifiedForDep(const std::string& application, const std::string& library);
    void validateProfileHashes();
    void validateAppHashes();
    void validateDepHashes();

protected:
    ApplicationStore m_appStore;
    DependentStore m_depStore;
    std::atomic<int> m_customNwFallbackAction{BasicAppRecord::NW_ACTION_BLOCK_ALL};
    std::atomic<bool> m_profileChanged{false};

private:
    enum class LoadMode { CreateMissing, IfPresent, ReadOnly };
    /// True when a profile was read.
    bool load(const std::string& path, LoadMode mode);
    enum class LoadResult { Loaded, Missing, NotAFile, Damaged, ReadError };
    /// One attempt of load: the file opened, read and parsed once.
    LoadResult loadOnce(const std::string& path, LoadMode mode);
    /// Finds the record as findRecord does and hands it to `read` in place,
    /// under the application store's mutex, instead of copying it out.
    bool readRecord(const std::string& path, const std::function<void(const DetailedAppRecord&)>& read);
    void clearStores();
    void requeueAppsWithoutDependencies();
    void queueForDependencies(const DetailedAppRecord& record);
    /// Takes the application off each of its libraries (m_depWorkMutex held).
    void releaseLibrariesLocked(const std::string& application, const std::vector<std::string>& libraries)
        WARD_REQUIRES(m_depWorkMutex);
    /// Encodes both stores into a temporary file beside `path` and renames
    /// it over `path`; false, with the temporary removed, on a failure.
    bool writeProfileFile(const std::string& path);

    /// Remembers the file the stores were read from or written to; null:
    /// none.
    void rememberFile(const struct stat* st);

    int m_profileFd = -1; ///< the locked descriptor; used by the locking caller only
    mutable ward::Mutex m_fileMutex; ///< guards the two below
    bool m_haveFile WARD_GUARDED_BY(m_fileMutex) = false;
    wardfile::FileId m_file WARD_GUARDED_BY(m_fileMutex);
    /// An unreadable profile a load could not keep aside: never replaced.
    wardfile::UnreadableFile m_unreadable;
    /// The last load could not read the file: persists are refused.
    std::atomic<bool> m_readFailed{false};

    /// Serialises "change a dependency list, then bring the library store
    /// in line" against deletes and updates. Never held while the scanner or
    /// the fingerprinting of an executable runs.
    ward::Mutex m_depWorkMutex;

    DependentGenerator& m_generator;
    std::unique_ptr<ChangeValidation> m_validation;
    std::unique_ptr<PendingDependencyWorker> m_worker;

    ProfileFileReplacer* const m_replacer; ///< null: replaceProfileFile
};

} // namespace AppProtection
