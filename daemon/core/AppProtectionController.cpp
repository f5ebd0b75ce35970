// The controller's life: start-up and shutdown, the profile's load and
// persist, enabling and disabling protection, the command broker and its
// stop on SIGTERM.
#include "AppProtectionController.h"

#include <algorithm>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "ConfigController.h"
#include "HVOCommBroker.h"
#include "ModuleIds.h"
#include "SocketKernelControl.h"
#include "TraceLevels.h"

#define CTRL_TRACE(threshold, ...) WARD_TRACE(appControlFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

namespace {

/// What the configuration's change callback acts on: the controller last
/// built, until it is destroyed. The destructor waits for the calls under
/// way, so none of them acts on a controller that is gone.
ward::Mutex g_callbackMutex;
std::condition_variable g_callbacksDone;
AppProtectionController* g_callbackTarget WARD_GUARDED_BY(g_callbackMutex) = nullptr;
int g_callbacksRunning WARD_GUARDED_BY(g_callbackMutex) = 0;

/// SIGTERM stops the broker only until the main thread is done with it: a
/// lookup after its release would make a new one.
std::mutex g_brokerMutex;
bool g_brokerDone = false; ///< guarded by g_brokerMutex

void markBrokerDone()
{
    std::lock_guard<std::mutex> lock(g_brokerMutex);
    g_brokerDone = true;
}

/// More would only cost memory and scheduling; the preference is a count.
constexpr int kMaxWorkerThreads = 256;

template <class T> T& required(T* piece, const char* name)
{
    if (piece == nullptr)
        throw std::invalid_argument(std::string("AppProtectionController needs ") + name);
    return *piece;
}

} // namespace

void preferencesCallBack()
{
    AppProtectionController* controller = nullptr;
    {
        ward::LockGuard lock(g_callbackMutex);
        controller = g_callbackTarget;
        if (controller == nullptr)
            return;
        ++g_callbacksRunning;
    }
    struct Done {
        ~Done()
        {
            ward::LockGuard lock(g_callbackMutex);
            if (--g_callbacksRunning == 0)
                g_callbacksDone.notify_all();
        }
    } done;
    controller->preferencesCallBack();
}

AppProtectionController::AppProtectionController(Dependencies dependencies)
    : m_config(required(dependencies.config, "a configuration")),
      m_generator(required(dependencies.generator, "a dependent generator")),
      m_kextInterface(dependencies.kernelControl ? std::move(dependencies.kernelControl)
                                                 : std::make_unique<kctl::SocketKernelControl>(),
                      *this, m_config),
      m_processHelper(dependencies.processSource ? std::move(dependencies.processSource)
                                                 : std::make_unique<ProcProcessSource>(),
                      dependencies.codeSignChecker ? std::move(dependencies.codeSignChecker)
                                                   : std::make_unique<CodesignToolChecker>()),
      m_reporter(dependencies.reporter),
      m_alerts(dependencies.alerts),
      m_activityLog(dependencies.activityLog),
      m_agent(dependencies.agent)
{
    m_codesignAvailable = m_processHelper.codesignAvailable();
    // Before the callback is registered: this change is not one to react to.
    if (!m_codesignAvailable)
        m_config.setAppleSignedAppsFlag(false);
    // Every wait of the workers and the response thread lasts this long; 0
    // or less would make them spin.
    m_threadPollInterval = std::max(1, m_config.getThreadPollInterval());
    // They only keep the controller: nothing calls them before startHVO.
    if (dependencies.makeHealthCheck)
        m_healthCheckImpl = dependencies.makeHealthCheck(*this);
    if (dependencies.makeCommandHandler)
        m_commandImpl = dependencies.makeCommandHandler(*this);
    {
        ward::LockGuard lock(g_callbackMutex);
        g_callbackTarget = this;
    }
    m_config.registerCallBack(AppProtection::preferencesCallBack);
}

AppProtectionController::~AppProtectionController()
{
    {
        ward::UniqueLock lock(g_callbackMutex);
        if (g_callbackTarget == this)
            g_callbackTarget = nullptr;
        g_callbacksDone.wait(lock.native(), []() WARD_REQUIRES(g_callbackMutex) { return g_callbacksRunning == 0; });
    }
    joinHelperThreads();
    m_protectionStatus = ProtectionStatus::Off;
    stopWorkersLocked();
    // The link's threads use the queues, which go before the link does.
    m_kextInterface.shutdown();
    releaseAppHVOMAgentWrapper();
}

// ---------------------------------------------------------------------------
// Agent wrapper

void AppProtectionController::createAppHVOMAgentWrapper()
{
    ward::LockGuard lock(m_agentMutex);
    if (m_agentWrapper || m_agent == nullptr)
        return;
    try {
        m_agentWrapper = m_agent->registerDaemon(*this);
    } catch (const AppProtException& e) {
        CTRL_TRACE(0, L"AppProtectionController::createAppHVOMAgentWrapper - Exception: %s\n",
                   e.getExceptionMsg().c_str());
    } catch (const std::exception& e) {
        CTRL_TRACE(0, L"AppProtectionController::createAppHVOMAgentWrapper - Exception: %s\n", e.what());
    } catch (...) {
        CTRL_TRACE(0, L"AppProtectionController::createAppHVOMAgentWrapper - Unknown exception\n");
    }
}

void AppProtectionController::releaseAppHVOMAgentWrapper()
{
    // A policy waiting for the profile gives up before the agent joins it.
    {
        ward::LockGuard lock(m_gateMutex);
        m_profileGate = ProfileGate::Closed;
        m_gateCondition.notify_all();
    }
    std::unique_ptr<AgentRegistration> wrapper;
    {
        ward::LockGuard lock(m_agentMutex);
        wrapper = std::move(m_agentWrapper);
    }
    wrapper.reset();
}

// ---------------------------------------------------------------------------
// Profile

void AppProtectionController::loadProfile(bool verifyHashes)
{
    const std::string path = m_config.getProfilePath();
    CTRL_TRACE(2, L"AppProtectionController::loadProfile - %s\n", path.c_str());
    std::unique_ptr<ProfileDataController> profile(new ProfileDataController(nullptr, &m_generator));
    // A missing file is not locked; the load creates it.
    if (!profile->lockProfile(path))
        CTRL_TRACE(0, L"AppProtectionController::loadProfile - Could not lock %s\n", path.c_str());
    profile->loadProfile(path);
    profile->unlockProfile(path);
    if (verifyHashes)
        profile->validateProfileHashes();
    profile->setCustomNwFallbackAction(
        static_cast<BasicAppRecord::NetworkAction>(m_config.getCustomNwFallbackOption()));
    {
        ward::LockGuard lock(m_profileLock);
        m_profile.swap(profile);
    }
    {
        ward::LockGuard lock(m_gateMutex);
        if (m_profileGate == ProfileGate::Waiting)
            m_profileGate = ProfileGate::Open;
        m_gateCondition.notify_all();
    }
    // The previous profile, if any, goes outside the lock.
}

bool AppProtectionController::waitForProfile()
{
    ward::UniqueLock lock(m_gateMutex);
    m_gateCondition.wait(lock.native(),
                         [this]() WARD_REQUIRES(m_gateMutex) { return m_profileGate != ProfileGate::Waiting; });
    return m_profileGate == ProfileGate::Open;
}

AppProtectionController::ProfileFileLock::ProfileFileLock(ProfileDataController& profile, std::string path,
                                                          const char* method)
    : m_profile(profile), m_path(std::move(path))
{
    // A missing file is not locked; the write creates it.
    if (!m_profile.lockProfile(m_path))
        CTRL_TRACE(0, L"AppProtectionController::%s - Could not lock %s\n", method, m_path.c_str());
}

AppProtectionController::ProfileFileLock::~ProfileFileLock() { m_profile.unlockProfile(m_path); }

bool AppProtectionController::matchFileLocked(const std::string& path, const char* method)
{
    // Another writer (rulegen's export) replaced the file: its rules count,
    // not what this daemon would write over them. A file that could not be
    // read is tried again: nothing is changed or written until it loads.
    if (m_profile->readFailed() || m_profile->fileChangedOnDisk(path)) {
        CTRL_TRACE(0, L"AppProtectionController::%s - %s %s. Reloading\n", method, path.c_str(),
                   m_profile->readFailed() ? "could not be read" : "changed since it was loaded");
        if (!m_profile->reloadProfile(path)) {
            CTRL_TRACE(0, L"AppProtectionController::%s - Could not reload %s\n", method, path.c_str());
            return false;
        }
    }
    // What is still unwritten goes first: an edit that fails to be stored
    // is undone by reading the file again.
    return m_profile->persistProfile(path);
}

bool AppProtectionController::persistProfile()
{
    ward::SharedLockGuard lock(m_profileLock);
    if (!m_profile)
        return true;
    ward::LockGuard persisting(m_persistMutex);
    const std::string path = m_config.getProfilePath();
    ProfileFileLock fileLock(*m_profile, path, "persistProfile");
    const bool stored = matchFileLocked(path, "persistProfile");
    if (!stored)
        CTRL_TRACE(0, L"AppProtectionController::persistProfile - Could not write %s\n", path.c_str());
    return stored;
}

// ---------------------------------------------------------------------------
// Protection

void AppProtectionController::enableAppProtection()
{
    ward::LockGuard lock(m_instanceMutex);
    if (m_protectionStatus == ProtectionStatus::On)
        return;
    {
        ward::SharedLockGuard profileLock(m_profileLock);
        if (!m_profile) {
            CTRL_TRACE(0, L"AppProtectionController::enableAppProtection - No profile loaded yet. Not enabling\n");
            return;
        }
        m_protectionStatus = ProtectionStatus::On;
        m_profile->validateProfileHashes();
    }
    // The link's threads and the workers share one set of CPUs: the three
    // hand-overs of a decision stay on it.
    const LinkCpuSet linkCpus = LinkCpuSet::forProcess(m_config.getKextLinkCPUs());
    CTRL_TRACE(2, L"AppProtectionController::enableAppProtection - Kernel link on CPUs %s\n",
               linkCpus.empty() ? "(any)" : linkCpus.text().c_str());
    m_kextInterface.setThreadCpus(linkCpus);
    startWorkersLocked(m_config.getNumWorkerThreads(), linkCpus);
    try {
        KextInterface::loadKext();
    } catch (const AppProtException&) {
        CTRL_TRACE(0, L"AppProtectionController::enableAppProtection - Could not load kext. Maybe its already loaded\n");
    }
    try {
        m_kextInterface.connectToKext();
        pushExclusions();
        m_processHelper.buildPidCache(m_config.getSpecialFolderList());
        m_kextInterface.startHooking();
    } catch (const AppProtException& e) {
        CTRL_TRACE(0, L"AppProtectionController::enableAppProtection - %s\n", e.getExceptionMsg().c_str());
        m_protectionStatus = ProtectionStatus::Off;
        stopWorkersLocked();
        m_kextInterface.disconnectFromKext();
        throw;
    }
    CTRL_TRACE(2, L"AppProtectionController::enableAppProtection - Protection enabled\n");
    logActivity("Application Protection has been enabled");
}

void AppProtectionController::disableAppProtection()
{
    ward::LockGuard lock(m_instanceMutex);
    if (m_protectionStatus == ProtectionStatus::Off)
        return;
    m_protectionStatus = ProtectionStatus::Off;
    // No worker may queue an answer or an alert once the queue is flushed.
    stopWorkersLocked();
    try {
        m_kextInterface.stopHooking();
    } catch (...) {
        // The link is closed below, which ends hooking in any case.
        CTRL_TRACE(1, L"AppProtectionController::disableAppProtection - Stop hooking failed\n");
    }
    if (m_alerts != nullptr)
        m_alerts->clearAllAlerts(true);
    m_kextInterface.sendPendingResponses();
    m_processHelper.clearCache();
    m_kextInterface.disconnectFromKext();
    persistProfile();
    CTRL_TRACE(2, L"AppProtectionController::disableAppProtection - Protection disabled\n");
    logActivity("Application Protection has been disabled");
}

void AppProtectionController::logActivity(const char* text)
{
    if (m_activityLog != nullptr)
        m_activityLog->logActivity(HVO::LOG_TYPE_ACTIVITY, HVO::HVK_LOG_LEVEL_3, text);
}

bool AppProtectionController::getEnableAppProtection()
{
    return m_config.getEnableAppProtection();
}

void AppProtectionController::setEnableAppProtection(bool enable)
{
    m_config.setEnableAppProtection(enable);
}

void AppProtectionController::startWorkersLocked(int count, const LinkCpuSet& cpus)
{
    // Protection with no worker would leave every launch unanswered.
    if (count < 1 || count > kMaxWorkerThreads) {
        const int started = count < 1 ? 1 : kMaxWorkerThreads;
        CTRL_TRACE(1, L"AppProtectionController::enableAppProtection - %d worker threads asked, %d started\n", count,
                   started);
        count = started;
    }
    for (int i = 0; i < count; ++i)
        m_workerThreads.emplace_back([this, cpus] {
            enterThreadCpus(cpus, "decision-worker");
            processRequests();
        });
    // As many readers: programs of ordinary size are read as fast as the
    // workers read them before; half of them at most for one file owner.
    {
        ward::LockGuard lock(m_readMutex);
        m_readersRun = true;
        m_ownerShare = std::max<size_t>(1, static_cast<size_t>(count) / 2);
    }
    for (int i = 0; i < count; ++i)
        m_readerThreads.emplace_back([this, cpus] {
            enterThreadCpus(cpus, "fingerprint-reader");
            readFingerprints();
        });
    CTRL_TRACE(2, L"AppProtectionController::enableAppProtection - Started %d worker threads\n", count);
}

void AppProtectionController::stopWorkersLocked()
{
    {
        // Under the queue's mutex: a worker about to wait sees the status.
        ward::LockGuard lock(m_requestMutex);
        m_requestCondition.notify_all();
    }
    for (std::thread& worker : m_workerThreads)
        worker.join();
    m_workerThreads.clear();
    std::list<PendingRead> unread;
    {
        ward::LockGuard lock(m_readMutex);
        m_readersRun = false;
        m_readCondition.notify_all();
    }
    // Each reader ends once its read (bounded) is decided.
    for (std::thread& reader : m_readerThreads)
        reader.join();
    m_readerThreads.clear();
    {
        ward::LockGuard lock(m_readMutex);
        unread.swap(m_readQueue);
        m_readingByOwner.clear();
    }
    // Still waiting to be read: first in the queue for the next enable, as
    // requests left in the queue are.
    ward::LockGuard lock(m_requestMutex);
    for (auto it = unread.rbegin(); it != unread.rend(); ++it)
        m_requestQueue.push_front(it->queued);
}

// ---------------------------------------------------------------------------
// Helper threads

void AppProtectionController::startHelperThread(std::function<void()> work)
{
    ward::LockGuard lock(m_helperMutex);
    for (auto it = m_helperThreads.begin(); it != m_helperThreads.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = m_helperThreads.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_helperThreads.push_back(HelperThread{std::thread([work, done] {
                                               work();
                                               done->store(true);
                                           }),
                                           done});
}

void AppProtectionController::joinHelperThreads()
{
    for (;;) {
        std::vector<HelperThread> threads;
        {
            ward::LockGuard lock(m_helperMutex);
            threads.swap(m_helperThreads);
        }
        if (threads.empty())
            return;
        for (HelperThread& helper : threads)
            helper.thread.join();
    }
}

void AppProtectionController::kextLinkLost()
{
    startHelperThread([this] {
        try {
            disableAppProtection();
        } catch (...) {
            CTRL_TRACE(0, L"AppProtectionController::disableAppProtection - Unknown exception\n");
        }
    });
}

// ---------------------------------------------------------------------------
// Command broker

void AppProtectionController::startHVO()
{
    HVO::HVOCommBroker* broker = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
    if (broker == nullptr)
        throw HVO::HVOException("No command broker for " + std::string(kHvoSocketPath));
    broker->setHVKId(APP_PROTECTION_HVK_ID);
    if (m_commandImpl)
        broker->setCommandInterface(m_commandImpl.get());
    if (m_healthCheckImpl)
        broker->setHealthCheckInterface(m_healthCheckImpl.get());
    broker->start(false);
    markBrokerDone();
}

void AppProtectionController::stopHVO()
{
    HVO::HVOCommBroker::releaseInstance();
}

void AppProtectionController::terminationHandler(int signum)
{
    if (signum != SIGTERM)
        return;
    CTRL_TRACE(0, L"AppProtectionController::terminationHandler - Received SIGTERM\n");
    std::lock_guard<std::mutex> lock(g_brokerMutex);
    if (g_brokerDone)
        return;
    if (HVO::HVOCommBroker* broker = HVO::HVOCommBroker::getInstance(kHvoSocketPath))
        broker->stop();
}

// ---------------------------------------------------------------------------
// The daemon's life

int AppProtectionController::run()
{
    {
        std::lock_guard<std::mutex> lock(g_brokerMutex);
        g_brokerDone = false;
    }
    try {
        createAppHVOMAgentWrapper();
        loadProfile(false);
        if (getEnableAppProtection())
            enableAppProtection();
        startHVO();
        disableAppProtection();
        stopHVO();
    } catch (const HVO::HVOException& e) {
        CTRL_TRACE(0, L"AppProtectionController::main - HVOException: %s\n", e.what());
    } catch (const AppProtException& e) {
        CTRL_TRACE(0, L"AppProtectionController::main - AppProtException: %s\n", e.getExceptionMsg().c_str());
    } catch (...) {
        CTRL_TRACE(0, L"AppProtectionController::main - Unknown exception\n");
    }
    // The shutdown tail, on every way out.
    markBrokerDone();
    try {
        HVO::HVOCommBroker::releaseInstance();
    } catch (...) {
        // Only the broker's sockets and threads go; the shutdown goes on.
        CTRL_TRACE(0, L"AppProtectionController::main - Releasing the broker failed\n");
    }
    // No console policy reaches the profile once it is written.
    releaseAppHVOMAgentWrapper();
    int status = 0;
    try {
        if (!persistProfile())
            status = 2;
    } catch (...) {
        status = 2;
    }
    if (status != 0) {
        // Changes are lost: whoever started the daemon must hear of it.
        CTRL_TRACE(0, L"AppProtectionController::main - Could not persist the profile\n");
        std::fprintf(stderr, "appwardd: could not write the profile %s: changes are lost\n",
                     m_config.getProfilePath().c_str());
    }
    return status;
}

} // namespace AppProtection
