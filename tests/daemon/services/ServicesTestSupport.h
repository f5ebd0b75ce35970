// What the services' in-process tests share: the configuration in memory, a
// controller on a fake kernel with a profile of the Mach-O fixtures, the
// in-process hub (one per test program) with the command handler
// registered, and readers of what the process sent through it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

// boost 1.74's list serializer needs library_version_type declared first.
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/vector.hpp>
#include <gtest/gtest.h>

#include "HubSocket.h"
#include "AlertManager.h"
#include "AppHVOLogWrapper.h"
#include "AppProtRecords.h"
#include "AppProtectionController.h"
#include "CommandImpl.h"
#include "ConfigController.h"
#include "DaemonFakes.h"
#include "FakeKernelControl.h"
#include "HVOCommBroker.h"
#include "HVOTestPeer.h"
#include "HealthCheckImpl.h"
#include "MakeProfile.h"
#include "MemoryPreferences.h"
#include "ProcessSupport.h"
#include "ProcessSource.h"
#include "ReportManager.h"
#include "ReporterLink.h"
#include "ReportRecords.h"
#include "StatsManager.h"
#include "TestFiles.h"

namespace servicestest {

constexpr const char* kSocket = kHvoSocketPath;
constexpr char kDomain[] = "com.vantrel.zrm.appprotection";
/// boost 1.74's archive header, as every payload and event text starts.
const std::wstring kHeader = L"22 serialization::archive 18";

/// Polls `pred` for up to `ms`: long, since a loaded machine delays every
/// thread; passing tests never wait it out.
template <class Pred> bool eventually(Pred pred, int ms = 30000)
{
    for (int i = 0; i < ms / 10 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

using daemontest::fixtures;
using daemontest::NoCodesign;
using daemontest::NoProcesses;

/// No process runs; a request's process is owned by the uid equal to its
/// pid (none for a negative pid, as for a process gone).
class PidOwners : public NoProcesses {
public:
    std::optional<uint32_t> realUid(int pid) override
    {
        return pid >= 0 ? std::optional<uint32_t>(static_cast<uint32_t>(pid)) : std::nullopt;
    }
};

/// Module 3's handlers for the program's hub: each call goes to the command
/// handler and health check of the test's controller, none without one.
class CurrentHandlers : public HVO::CommandInterface, public HVO::HealthCheckInterface {
public:
    /// Those of the next controller; waits for calls to the previous ones.
    void set(AppProtection::CommandImpl* commands, AppProtection::HealthCheckImpl* health)
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_commands = commands;
        m_health = health;
    }
    bool handleCommand(HVO::CommandData& command) override
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        return m_commands != nullptr && m_commands->handleCommand(command);
    }
    void handleCommandResponse(HVO::CommandResult& result) override
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (m_commands != nullptr)
            m_commands->handleCommandResponse(result);
    }
    bool handleHealthCheck() override
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        return m_health != nullptr && m_health->handleHealthCheck();
    }

private:
    std::shared_mutex m_mutex;
    AppProtection::CommandImpl* m_commands = nullptr;
    AppProtection::HealthCheckImpl* m_health = nullptr;
};

/// The one hub of the test program, with the handlers registered as
/// module 3.
struct Hub {
    HVO::TestPeer peer;
    CurrentHandlers handlers;
    Hub()
    {
        HVO::HVOCommBroker* broker = HVO::HVOCommBroker::getInstance(kSocket);
        broker->setHVKId(3);
        broker->setCommandInterface(&handlers);
        broker->setHealthCheckInterface(&handlers);
        broker->start(true);
    }
};

inline Hub& hub()
{
    static Hub* h = new Hub(); // lives to the end: broker threads use it
    return *h;
}

/// The services, made and joined up as appwardd makes them, for one test.
struct Services {
    explicit Services(AppProtection::ConfigController& config)
        : reports(stats, activityLog, activityLog, reporter),
          alerts(std::make_unique<AppProtection::AlertManager>(reporter, reports, config, controllers))
    {
    }
    /// With the broker's handlers, which the hub passes calls to once
    /// handlersMade() is called.
    void give(AppProtection::AppProtectionController::Dependencies& deps, CurrentHandlers& handlers)
    {
        deps.alerts = alerts.get();
        deps.reporter = &reports;
        deps.activityLog = &activityLog;
        deps.makeHealthCheck = [this](AppProtection::AppProtectionController& controller) {
            auto health = std::make_unique<AppProtection::HealthCheckImpl>(controller);
            m_health = health.get();
            return health;
        };
        deps.makeCommandHandler = [this](AppProtection::AppProtectionController& controller) {
            auto commands = std::make_unique<AppProtection::CommandImpl>(controller, *alerts,
                                                                         *AppProtection::ConfigController::getInstance());
            m_commands = commands.get();
            return commands;
        };
        m_handlers = &handlers;
    }
    /// After the controller was built: the hub calls its handlers.
    void handlersMade() { m_handlers->set(m_commands, m_health); }

    AppProtection::StatsManager stats;
    AppProtection::AppHVOLogWrapper activityLog;
    AppProtection::ReporterLink reporter;
    AppProtection::ReportManager reports;
    /// The test's controller, as appwardd gives it to the alert manager.
    AppProtection::CurrentController controllers;
    /// Destroyed first by the fixture: it answers what is pending into the
    /// controller.
    std::unique_ptr<AppProtection::AlertManager> alerts;

private:
    CurrentHandlers* m_handlers = nullptr;
    AppProtection::CommandImpl* m_commands = nullptr;
    AppProtection::HealthCheckImpl* m_health = nullptr;
};

inline ScanRequest request(int pid, int type, int cookie, const std::string& path, int protocol = 0)
{
    ScanRequest r;
    std::memset(&r, 0, sizeof r);
    r.pid = pid;
    r.reserved1 = 0x11111111;
    r.reserved2 = 0x22222222;
    r.requestType = type;
    r.padding = 0xABCD;
    r.protocol = protocol;
    r.cookie = cookie;
    std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
    r.networkAction = 4;
    return r;
}

inline sockaddr_in peerAddress(const char* ip, uint16_t port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    a.sin_port = port; // a plain number, as the kernel extension sends it
    return a;
}

/// A sent 60000 or 60001 decoded.
struct SentAlert {
    int commandId = 0;
    int destination = 0;
    bool flag = true;
    int hvkId = 0;
    int alertType = 0;
    AppProtection::AppProtAlert alert;
    HVO::BasicCommandData header;
};

inline SentAlert decodeAlert(const HVO::TestPeer::Sent& sent)
{
    SentAlert out;
    out.commandId = sent.header.getCommandId();
    out.destination = sent.header.getDestinationId();
    out.flag = sent.header.getCommandFlag();
    out.header = sent.header;
    HVO::CommandResult holder;
    HVO::PayloadAccess::setInput(holder, sent.text);
    ReporterData reporter;
    holder.getCustomData(reporter);
    out.hvkId = reporter.getHvkId();
    out.alertType = reporter.getAlertType();
    reporter.getAlertCustomData(out.alert);
    return out;
}

/// The user's answer as module 102 sends it back.
inline void answerAlert(const SentAlert& sent, AppProtection::AppProtAlert answer, bool completed = true,
                        bool status = true)
{
    HVO::CommandResult reply;
    reply.setBasicCommandData(sent.header);
    reply.setCommandCompleted(completed);
    reply.setCommandStatus(status);
    ReporterData reporter;
    reporter.setHvkId(102);
    reporter.setAlertType(ALERT_TYPE_ALERT);
    reporter.setAlertCustomData(answer);
    reply.setCustomData(reporter);
    hub().peer.deliverResponse(reply);
}

/// The last word of an event text before its hvkId: the record's time.
inline std::wstring eventTime(const std::wstring& text)
{
    const size_t end = text.rfind(L' ');
    const size_t begin = text.rfind(L' ', end - 1);
    return text.substr(begin + 1, end - begin - 1);
}

/// Each test: the configuration in memory, EnableAppProtection false, no
/// controller, fresh alert and block records, the hub's records counted
/// from here.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hub().handlers.set(nullptr, nullptr);
        m_store.reset(new settingstoretest::MemoryPreferences);
        AppProtection::ConfigController::releaseInstance();
        m_config = AppProtection::ConfigController::getInstance();
        services = std::make_unique<Services>(*m_config);
        m_store->put(kDomain, "EnableAppProtection", PrefBoolean::get(false));
        putString("ProfilePath", dir / "profile.data");
        putString("PIDFilePath", dir / ".AppProtPid");
        m_commands = hub().peer.commands().size();
        m_logs = hub().peer.logs().size();
        m_responses = hub().peer.responses().size();
    }
    void TearDown() override
    {
        stopServices();
        services.reset();
        AppProtection::ConfigController::releaseInstance();
        m_store.reset();
    }

    void putString(const char* key, const std::string& value)
    {
        m_store->put(kDomain, key, PrefString::createWithUTF8(value));
    }
    void putInt(const char* key, int value) { m_store->put(kDomain, key, std::make_shared<PrefNumber>(value)); }

    /// Copies the named fixtures into dir/apps.
    std::string apps(std::initializer_list<const char*> names)
    {
        const std::string folder = dir / "apps";
        std::filesystem::create_directories(folder);
        for (const char* name : names)
            std::filesystem::copy_file(fixtures() + "/" + name, folder + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        return folder;
    }

    /// The controller on a fake kernel, with `rules` as its profile.
    AppProtection::AppProtectionController* start(const std::vector<daemontest::Rule>& rules = {})
    {
        daemontest::makeProfile(dir / "profile.data", rules);
        auto control = std::make_unique<coretest::FakeKernelControl>();
        fake = control.get();
        AppProtection::AppProtectionController::Dependencies deps;
        deps.kernelControl = std::move(control);
        deps.processSource = std::make_unique<PidOwners>();
        deps.codeSignChecker = std::make_unique<NoCodesign>();
        daemontest::giveProcessPieces(deps);
        services->give(deps, hub().handlers);
        m_controller = std::make_unique<AppProtection::AppProtectionController>(std::move(deps));
        controller = m_controller.get();
        services->controllers.set(controller);
        services->handlersMade();
        controller->loadProfile(false);
        return controller;
    }

    /// The alert manager (it answers what is pending), then the controller.
    void stopServices()
    {
        hub().handlers.set(nullptr, nullptr);
        services->alerts.reset();
        services->controllers.set(nullptr);
        m_controller.reset();
        controller = nullptr;
    }
    /// Fresh services on a fresh controller: no group has had a block yet.
    void startAfresh()
    {
        stopServices();
        services = std::make_unique<Services>(*m_config);
        start();
    }

    /// Answers queued for the kernel since the last call: (cookie, result,
    /// network action).
    std::vector<std::tuple<int, int, int>> answers()
    {
        std::vector<std::tuple<int, int, int>> out;
        for (const ScanRequest& r : controller->popAllFromResponseQueue())
            out.emplace_back(r.cookie, r.result, r.networkAction);
        return out;
    }

    std::vector<HVO::TestPeer::Sent> newCommands()
    {
        auto all = hub().peer.commands();
        return std::vector<HVO::TestPeer::Sent>(all.begin() + static_cast<long>(m_commands), all.end());
    }
    std::vector<HVO::TestPeer::Log> newLogs()
    {
        auto all = hub().peer.logs();
        return std::vector<HVO::TestPeer::Log>(all.begin() + static_cast<long>(m_logs), all.end());
    }
    std::vector<SentAlert> newAlerts()
    {
        std::vector<SentAlert> out;
        for (const auto& c : newCommands())
            out.push_back(decodeAlert(c));
        return out;
    }
    /// Waits until the hub has `n` new records of that kind.
    void waitCommands(size_t n)
    {
        ASSERT_TRUE(eventually([&] { return newCommands().size() >= n; })) << newCommands().size();
    }
    void waitLogs(size_t n)
    {
        ASSERT_TRUE(eventually([&] { return newLogs().size() >= n; })) << newLogs().size();
    }

    std::unique_ptr<settingstoretest::MemoryPreferences> m_store;
    AppProtection::ConfigController* m_config = nullptr;
    testfiles::TempDir dir;
    std::unique_ptr<Services> services;
    AppProtection::AppProtectionController* controller = nullptr;
    std::unique_ptr<AppProtection::AppProtectionController> m_controller;
    coretest::FakeKernelControl* fake = nullptr;
    size_t m_commands = 0, m_logs = 0, m_responses = 0;
};

} // namespace servicestest
