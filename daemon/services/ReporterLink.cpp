/*
 * Sends alerts and block notifications to the reporter module through the shared command broker,
 * without waiting for a reply. sendAlert lets any failure reach its caller, while sendNotification
 * copies the report into an alert and traces failures instead.
 */
#include "ReporterLink.h"

#include "AppProtCommands.h"
#include "HVOCommBroker.h"
#include "HubSocket.h"
#include "ModuleIds.h"
#include "ServiceTrace.h"
#include "TraceLevels.h"

#define ALERT_TRACE(threshold, ...) WARD_TRACE(alertMgrFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

namespace {

/// One alert or notification to module 102, without waiting.
void sendReporterCommand(int commandId, int alertType, AppProtAlert& alert)
{
    // The broker is looked up by the hub socket path on every send; without one, the send throws
    // HVOException.
    HVO::HVOCommBroker* broker = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
    if (broker == nullptr)
        throw HVO::HVOException("No command broker");
    ReporterData reporter;
    reporter.setAlertCustomData(alert);
    reporter.setHvkId(APP_PROTECTION_HVK_ID);
    reporter.setAlertType(alertType);
    HVO::CommandData command(commandId, REPORTER_HVK_ID, false);
    command.setCustomData(reporter);
    broker->sendCommand(command, nullptr, false, 45);
}

} // namespace

void ReporterLink::sendAlert(AppProtAlert& alert)
{
    sendReporterCommand(CMD_APP_PROT_ALERT, ALERT_TYPE_ALERT, alert);
}

void ReporterLink::sendNotification(AppProtReport& report)
{
    ALERT_TRACE(0, L"AlertManager::sendNotification - %s\n", report.getAppName().c_str());
    // The alert carries the report's app name, operation, socket address, protocol and decision,
    // so the reporter sees the same action that was logged.
    AppProtAlert alert(report.getAppName(), report.getOperation(), report.getSockAddr(), report.getNWProtocol());
    alert.setAction(report.getAction());
    try {
        sendReporterCommand(CMD_APP_PROT_NOTIFICATION, ALERT_TYPE_NOTIFICATION, alert);
        ALERT_TRACE(0, L"AlertManager::sendNotification - Sent\n");
    } catch (...) {
        traceCaughtException(alertMgrFlowvalue, "AlertManager::sendNotification");
    }
}

} // namespace AppProtection
