// appwardd's controller: the one object that owns the kernel link, the
// profile, the request and response queues with their workers, the process
// caches and the handlers given to the command broker. Its members are spread
// over files by role: start-up and shutdown (AppProtectionController.cpp), queues and workers (RequestQueues.cpp),
// decisions (Decisions.cpp), rule operations and preference changes
// (RuleOperations.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include <boost/logic/tribool.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "AppProtError.h"
#include "AppProtTypes.h"
#include "BasicAppRecord.h"
#include "CodeSignChecker.h"
#include "CoreServices.h"
#include "HVOCommBroker.h"
#include "HubSocket.h"
#include "KernelControl.h"
#include "KextInterface.h"
#include "ProcessHelper.h"
#include "ProcessSource.h"
#include "ProfileDataController.h"
#include "RequestFingerprints.h"
#include "ScanRequest.h"
#include "ThreadSafety.h"

namespace AppProtection {

class ConfigController;
class DependentGenerator;

/// Whether protection is on: the workers run while it is.
enum class ProtectionStatus : uint8_t {
    Off = 0,
    On = 1,
};

/// Lock order: m_instanceMutex, then m_profileLock, then m_persistMutex;
/// the queues' mutexes are taken alone. No thread holds m_profileLock while
/// it reports, alerts or touches the process cache.
class AppProtectionController : public KextRequestSink {
public:
    /// The platform pieces the controller stands on and the services it
    /// calls. Missing platform pieces are the real ones: the kernel-control
    /// socket, /proc and the codesign tool. The services are not owned and
    /// outlive the controller; a missing one does nothing.
    struct Dependencies {
        std::unique_ptr<kctl::KernelControl> kernelControl;
        std::unique_ptr<ProcessSource> processSource;
        std::unique_ptr<CodeSignChecker> codeSignChecker;
        /// Required (std::invalid_argument without them); outlive the
        /// controller. The generator answers whether an unknown program is
        /// a Mach-O executable.
        ConfigController* config = nullptr;
        DependentGenerator* generator = nullptr;
        AlertSink* alerts = nullptr;
        DecisionReporter* reporter = nullptr;
        ActivityLog* activityLog = nullptr;
        ManagementAgent* agent = nullptr;
        /// The broker's handlers, made once the controller is built for the
        /// controller they serve, and owned by it. A missing one is not
        /// registered.
        std::function<std::unique_ptr<HVO::CommandInterface>(AppProtectionController&)> makeCommandHandler;
        std::function<std::unique_ptr<HVO::HealthCheckInterface>(AppProtectionController&)> makeHealthCheck;
    };
    /// Built by the daemon's main with its own pieces, by tests with fakes.
    /// Throws std::invalid_argument without a configuration or generator.
    /// The configuration's change callback reaches the controller last
    /// built until it is destroyed.
    explicit AppProtectionController(Dependencies dependencies);
    /// Joins every thread the controller started.
    virtual ~AppProtectionController();
    AppProtectionController(const AppProtectionController&) = delete;
    AppProtectionController& operator=(const AppProtectionController&) = delete;

    // Start-up and shutdown.
    /// Builds the agent wrapper once; any failure is traced, never thrown.
    void createAppHVOMAgentWrapper();
    /// Closes the profile gate, then destroys the agent wrapper: no console
    /// call reaches the profile after.
    void releaseAppHVOMAgentWrapper();
    /// Waits until loadProfile has installed a profile (true) or the gate is
    /// closed for the shutdown (false). No time-out: the agent's caller
    /// bounds its wait.
    bool waitForProfile();
    void loadProfile(bool verifyHashes);
    /// Writes the profile under its file lock; nothing before a profile is
    /// loaded. A file another process replaced since, or one that could not
    /// be read, is read again instead of written over. Two persists never
    /// run at once. False when the write (or that reading) failed.
    bool persistProfile();
    /// Throws AppProtException when the link cannot be brought up; the
    /// workers it started are joined first. Refused (traced) before a
    /// profile is loaded.
    void enableAppProtection();
    /// Joins the workers and the link's threads, answers pending alerts with
    /// allow (sent before the link closes), persists the profile.
    void disableAppProtection();
    /// The daemon's life once it holds its PID file: start-up, serving the
    /// broker until SIGTERM (terminationHandler), shutdown (the controller
    /// itself is left to its owner). 2 when the profile could not be
    /// written at the end, else 0.
    int run();
    /// Registers with the broker and runs it until stopped.
    void startHVO();
    void stopHVO();
    /// SIGTERM: stops the broker run() serves; any other number is ignored.
    static void terminationHandler(int signum);
    bool getEnableAppProtection();
    void setEnableAppProtection(bool enable);
    ProtectionStatus getProtectionStatus() const { return m_protectionStatus; }

    // Queues and workers.
    void addtoRequestQueue(ScanRequest& request) override;
    void addtoRequestQueue(ScanRequest* requests, size_t count) override;
    /// The oldest request; waits while the queue is empty and protection is
    /// on. Nothing once protection is off and the queue is empty.
    std::optional<ScanRequest> popFromRequestQueue();
    void addToResponseQueue(ScanRequest& answer);
    std::vector<ScanRequest> popAllFromResponseQueue() override;
    void wakeResponseQueue() override;
    void kextLinkLost() override;
    /// Body of each worker thread.
    void processRequests();
    /// Decides one request as a worker does: queues its answer when it gets
    /// one now (types 100, 102, 103 unless the user is asked). Never throws.
    /// A program whose fingerprint is not known for its file identity is
    /// read (bounded) by the fingerprint readers, or here while none runs.
    void processRequest(ScanRequest& request);

    // Decisions (true allow, false deny, indeterminate ask).
    boost::logic::tribool handleAppExecutionRequest(ScanRequest& request);
    boost::logic::tribool handleNetworkAccessRequest(ScanRequest& request);
    boost::logic::tribool handleUnknownAppRequest(std::string& path, BasicAppRecord& record, Operation operation);
    boost::logic::tribool handleModifiedAppExecution(std::string& path, BasicAppRecord& record);
    boost::logic::tribool handleModifiedAppNwAccess(std::string& path, BasicAppRecord& record, Operation operation,
                                                     sockaddr_in& peer, NWProtocol protocol);
    bool checkAppleBinary(std::string& path);
    void updateNetworkActionForPid(std::string path, int pid, bool allow);
    /// Whose request the process `pid` made, for the lines that tell of it:
    /// its real uid, kUnknownProvoker once it is gone or cannot be read.
    /// Never throws.
    uint32_t provokerOf(int pid) noexcept;

    // Rule operations and preference changes.
    /// `reach`: what the caller could reach itself; the rest is missing
    /// to the edit (ProfileDataController::ReachFilter).
    AppProtError addProfileRule(BasicAppRecord& rule, const ProfileDataController::ReachFilter& reach = {});
    AppProtError updateProfileRule(BasicAppRecord& rule, const ProfileDataController::ReachFilter& reach = {});
    AppProtError deleteProfileRule(BasicAppRecord& rule, const ProfileDataController::ReachFilter& reach = {});
    AppProtError breakdownAppGroupofApp(std::string group);
    /// Throws AppProtException UNEXPECTED_EXCEPTION before a profile is loaded.
    std::list<BasicAppRecord> getAllProfileRules(bool perGroup);
    /// Throws AppProtException UNEXPECTED_EXCEPTION before a profile is
    /// loaded. False when the result could not be stored (the profile is
    /// then as stored before).
    bool loadModifiedProfile(std::list<BasicAppRecord> rules);
    /// Option 9; every failure ignored (also while the link is closed).
    void purgeKextCache();
    /// The exclusions to the kernel extension while protection is on.
    void pushExclusions();
    /// Protection follows EnableAppProtection, the loaded profile takes
    /// CustomNwFallBackAction, and the kernel's cache is purged.
    void preferencesCallBack();

private:
    /// Tests reach the process caches through it (tests/support).
    friend class AppProtectionControllerPeer;

    /// The profile file's lock while it lives.
    class ProfileFileLock {
    public:
        ProfileFileLock(ProfileDataController& profile, std::string path, const char* method);
        ~ProfileFileLock();
        ProfileFileLock(const ProfileFileLock&) = delete;
        ProfileFileLock& operator=(const ProfileFileLock&) = delete;

    private:
        ProfileDataController& m_profile;
        const std::string m_path;
    };
    /// Brings the file and the loaded profile in line, the file's lock held:
    /// reads it again when another process changed it or it could not be
    /// read, then writes what is unwritten. False when either failed.
    bool matchFileLocked(const std::string& path, const char* method) WARD_REQUIRES(m_persistMutex)
        WARD_REQUIRES_SHARED(m_profileLock);
    /// Runs `edit` and writes the profile before returning its answer; a
    /// write that fails undoes the edit (the file is read again) and is
    /// answered UNEXPECTED_EXCEPTION, as is a file that cannot be brought
    /// in line first (nothing is edited then). What `edit` throws passes on,
    /// once its changes are written or undone.
    AppProtError storedEdit(const char* method, const std::function<AppProtError(ProfileDataController&)>& edit)
        WARD_REQUIRES_SHARED(m_profileLock);
    /// Writes what an edit changed; when that fails, reads the file again,
    /// undoing the edit, and returns false.
    bool storeOrUndoLocked(const std::string& path, const char* method) WARD_REQUIRES(m_persistMutex)
        WARD_REQUIRES_SHARED(m_profileLock);
    enum class EditKind { Add, Update, Delete, Breakdown };
    AppProtError editProfile(EditKind kind, const char* method, const std::function<AppProtError(ProfileDataController&)>& edit);
    /// A request with its program's identity when it came.
    struct QueuedRequest {
        ScanRequest request;
        ArrivalIdentity arrival;
    };
    /// A request whose program is to be read before it is decided.
    struct PendingRead {
        QueuedRequest queued;
        FingerprintUnavailable file;
    };
    std::optional<QueuedRequest> popQueued();
    /// Decides as processRequest says; `reading`: the one done for this
    /// request's program.
    void processQueued(QueuedRequest& queued, const HashGenerator::Reading* reading = nullptr,
                       const std::string& readPath = {});
    /// Hands the request to the readers, or reads here when none runs.
    void deferRead(QueuedRequest& queued, const FingerprintUnavailable& file);
    /// Reads one request's program and decides it.
    void readAndDecide(PendingRead& pending);
    /// Body of each fingerprint reader.
    void readFingerprints();
    /// The next read whose file owner is within its share; none once the
    /// readers stop.
    std::optional<PendingRead> popRead();
    /// `count` workers on `cpus`, the kernel link's CPUs.
    void startWorkersLocked(int count, const LinkCpuSet& cpus) WARD_REQUIRES(m_instanceMutex);
    void stopWorkersLocked() WARD_REQUIRES(m_instanceMutex);
    /// Runs `work` on a thread of the controller's, joined at the latest
    /// when the controller goes; finished ones are joined first.
    void startHelperThread(std::function<void()> work);
    void joinHelperThreads();
    /// Reports the decision on `request` as of its process's user.
    void reportDecision(AppProtReport& report, boost::logic::tribool decision, const ScanRequest& request);
    void logActivity(const char* text);

    ConfigController& m_config;
    DependentGenerator& m_generator;
    KextInterface m_kextInterface;
    std::unique_ptr<ProfileDataController> m_profile WARD_GUARDED_BY(m_profileLock);
    ward::Mutex m_requestMutex;
    std::condition_variable m_requestCondition;
    /// Workers asleep on m_requestCondition: an append wakes no more than
    /// these, and none when every worker is busy.
    size_t m_requestSleepers WARD_GUARDED_BY(m_requestMutex) = 0;
    std::list<QueuedRequest> m_requestQueue WARD_GUARDED_BY(m_requestMutex);
    /// The fingerprint readers' queue: a file owner has at most
    /// m_ownerShare of the readers at once, so one user's files never take
    /// every reader.
    ward::Mutex m_readMutex;
    std::list<PendingRead> m_readQueue WARD_GUARDED_BY(m_readMutex);
    std::map<uid_t, size_t> m_readingByOwner WARD_GUARDED_BY(m_readMutex);
    bool m_readersRun WARD_GUARDED_BY(m_readMutex) = false;
    size_t m_ownerShare WARD_GUARDED_BY(m_readMutex) = 1;
    std::condition_variable m_readCondition;
    std::vector<std::thread> m_readerThreads WARD_GUARDED_BY(m_instanceMutex);
    FingerprintCache m_fingerprints;
    ward::Mutex m_responseMutex;
    std::list<ScanRequest> m_responseQueue WARD_GUARDED_BY(m_responseMutex);
    std::condition_variable m_responseCondition;
    /// Threads asleep on m_responseCondition (the response thread): while it
    /// sends, an answer is queued without a wake-up.
    size_t m_responseSleepers WARD_GUARDED_BY(m_responseMutex) = 0;
    /// Written under m_instanceMutex, read anywhere.
    std::atomic<ProtectionStatus> m_protectionStatus{ProtectionStatus::Off};
    std::vector<std::thread> m_workerThreads WARD_GUARDED_BY(m_instanceMutex);
    std::unique_ptr<HVO::HealthCheckInterface> m_healthCheckImpl;
    std::unique_ptr<HVO::CommandInterface> m_commandImpl;
    ProcessHelper m_processHelper;
    DecisionReporter* const m_reporter;
    AlertSink* const m_alerts;
    ActivityLog* const m_activityLog;
    ManagementAgent* const m_agent;
    ward::Mutex m_agentMutex;
    std::unique_ptr<AgentRegistration> m_agentWrapper WARD_GUARDED_BY(m_agentMutex);
    enum class ProfileGate { Waiting, Open, Closed };
    ward::Mutex m_gateMutex;
    ProfileGate m_profileGate WARD_GUARDED_BY(m_gateMutex) = ProfileGate::Waiting;
    std::condition_variable m_gateCondition;
    bool m_codesignAvailable = false;
    /// Writer-preferring: a profile to install does not wait behind a stream
    /// of decisions.
    ward::SharedMutex<boost::shared_mutex> m_profileLock WARD_ACQUIRED_BEFORE(m_persistMutex);
    ward::Mutex m_persistMutex; ///< one persist at a time on the profile object
    int m_threadPollInterval = 1;

    struct HelperThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    ward::Mutex m_helperMutex;
    std::vector<HelperThread> m_helperThreads WARD_GUARDED_BY(m_helperMutex);

    /// Every enable and disable.
    ward::Mutex m_instanceMutex WARD_ACQUIRED_BEFORE(m_profileLock);
};

/// The change callback registered with the configuration: a plain function
/// with no context, so it acts on the controller last built, if it lives.
void preferencesCallBack();

} // namespace AppProtection
