// A process whose broker lookup gives no broker (the first lookup named
// another socket): every sender returns, an alert is denied at once and a
// command is still taken.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "AlertManager.h"
#include "AppHVOLogWrapper.h"
#include "AppProtectionController.h"
#include "CommandImpl.h"
#include "ConfigController.h"
#include "FakeKernelControl.h"
#include "HVOCommBroker.h"
#include "MemoryPreferences.h"
#include "ReportManager.h"
#include "ServicesTestSupport.h"
#include "TestFiles.h"

namespace {

using namespace AppProtection;

using daemontest::NoCodesign;
using daemontest::NoProcesses;

TEST(NoBroker, SendersReturnAndAlertsAreDeniedAtOnce)
{
    // A path no one can make a socket at (in the shared /tmp a user could).
    ASSERT_NE(nullptr, HVO::HVOCommBroker::getInstance("/dev/null/not-the-hub"));
    // With that lookup made first, the lookup of the hub's own path gives no broker: the case
    // every sender below must survive.
    ASSERT_EQ(nullptr, HVO::HVOCommBroker::getInstance(kHvoSocketPath));

    settingstoretest::MemoryPreferences store;
    testfiles::TempDir dir;
    store.put("com.vantrel.zrm.appprotection", "ProfilePath", PrefString::createWithUTF8(dir / "profile.data"));
    store.put("com.vantrel.zrm.appprotection", "EnableAppProtection", PrefBoolean::get(false));
    // Released so that getInstance below builds it anew for this test.
    ConfigController::releaseInstance();
    AppProtectionController::Dependencies deps;
    deps.kernelControl = std::make_unique<coretest::FakeKernelControl>();
    deps.processSource = std::make_unique<NoProcesses>();
    deps.codeSignChecker = std::make_unique<NoCodesign>();
    daemontest::giveProcessPieces(deps);
    auto owned = std::make_unique<AppProtectionController>(std::move(deps));
    AppProtectionController* controller = owned.get();
    controller->loadProfile(false);

    ReportData data;
    DetailReportData detail;
    servicestest::Services services(*ConfigController::getInstance());
    services.controllers.set(controller);
    std::unique_ptr<AlertManager>& alerts = services.alerts;
    // Each sender is called once. The test needs only that each one returns.
    services.activityLog.sendHistoryEvents(data, detail);
    services.activityLog.sendRecentEvents(detail);
    services.activityLog.sendZuvEvents(data, detail);
    AppHVOLogWrapper::sendLogMessage(HVO::LOG_TYPE_ACTIVITY, HVO::HVK_LOG_LEVEL_3, "%s", "x");

    BasicAppRecord record;
    record.setAppGroup("/g");
    AppProtReport report("/g", record, EXEC_ACTION, ProfileDataController::UNKNOWN_APP);
    report.setAction(false);
    services.reports.handleReport(report, true);

    ScanRequest request;
    std::memset(&request, 0, sizeof request);
    request.cookie = 77;
    request.requestType = EXEC_ACTION;
    request.networkAction = 4;
    std::strcpy(request.path, "/opt/x");
    // With no broker, the alert is answered at once: one response with cookie 77, result 2, and
    // network action 4 kept from the request.
    alerts->sendAlert(request);
    const std::vector<ScanRequest> answers = controller->popAllFromResponseQueue();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(77, answers[0].cookie);
    EXPECT_EQ(2, answers[0].result);
    EXPECT_EQ(4, answers[0].networkAction);
    // Clearing the alerts then answers nothing more.
    alerts->clearAllAlerts(true);
    EXPECT_TRUE(controller->popAllFromResponseQueue().empty()) << "nothing left pending";

    CommandImpl commands(*controller, *alerts, *ConfigController::getInstance());
    HVO::CommandData command(20004, 3, false);
    // A command handled directly, with no hub, still reports that it was handled.
    EXPECT_TRUE(commands.handleCommand(command));

    // Torn down in this order: the alert manager first, then the controller once services no
    // longer holds it, then the two singletons.
    alerts.reset();
    services.controllers.set(nullptr);
    owned.reset();
    ConfigController::releaseInstance();
    HVO::HVOCommBroker::releaseInstance();
}

} // namespace
