/*
 * Turns each decision report into what is traced, logged and sent. reportLine words the decision
 * and picks a log level. handleReport routes the report by its tribool action: grants are only
 * traced, prompts are also logged, and denials are logged too. On a group's first exec or network
 * block, a denial also goes out as history, recent and console events, plus an optional
 * notification. The construct methods fill those event payloads, and insertRowInZuvEvent adds
 * numbered tag and value rows. The manager holds only references to its stats, log and sinks.
 */
#include "ReportManager.h"

#include <cwchar>
#include <optional>
#include <vector>

#include "HVOCommBroker.h"
#include "ModuleIds.h"
#include "StatsManager.h"
#include "ServiceText.h"
#include "ServiceTrace.h"
#include "TraceLevels.h"
#include "Utf8.h"

#define REPORT_TRACE(threshold, ...) WARD_TRACE(reportMgrFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

namespace {

using boost::logic::indeterminate;
using boost::logic::tribool;

// Only these two operations carry a protocol and an address, and the event builders and
// handleReport treat exactly them as network operations.
bool isNetworkOperation(Operation operation)
{
    return operation == INCOMING_CONNECTION || operation == OUTGOING_CONNECTION;
}

/// The address text split at ":" with empty pieces dropped.
std::vector<std::string> addressPieces(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t begin = 0;
    // After the last piece, end equals text.size(), so begin becomes size()+1 and the loop stops;
    // empty text yields no pieces.
    while (begin <= text.size()) {
        size_t end = text.find(':', begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
            pieces.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return pieces;
}

} // namespace

ReportManager::ReportManager(StatsManager& stats, ActivityLog& activityLog, EventSink& events,
                             NotificationSink& notifications)
    : m_stats(stats), m_activityLog(activityLog), m_events(events), m_notifications(notifications)
{
}

ReportManager::~ReportManager() = default;

std::string ReportManager::reportLine(AppProtReport& report, int& level)
{
    const tribool action = report.getAction();
    const std::string name = report.getAppName();
    const std::string group = report.getBasicAppRecord().getAppGroup();
    std::string line;
    // On a tribool, `if (action)` holds only for true and `!action` only for false, so the third
    // branch is the indeterminate case, a prompt; a grant logs at level 4, and a denial or a
    // prompt at level 3.
    if (action) {
        line = "Granted permission to " + name + " for ";
        level = HVO::HVK_LOG_LEVEL_4;
    } else if (!action) {
        line = "Denied " + name + " from";
        level = HVO::HVK_LOG_LEVEL_3;
    } else {
        line = "Prompted user to grant " + name + " permission for ";
        level = HVO::HVK_LOG_LEVEL_3;
    }
    // Only the two connection operations and EXEC_ACTION add words here; the other listed
    // operations leave the line at its action prefix.
    switch (report.getOperation()) {
    case INCOMING_CONNECTION:
        line += " accepting a " + report.getNWProtocolString() + " connection from " + report.getIPDetailsString() +
                " because ";
        break;
    case OUTGOING_CONNECTION:
        line += " creating a " + report.getNWProtocolString() + " connection to " + report.getIPDetailsString() +
                " because ";
        break;
    case EXEC_ACTION:
        line += " executing because ";
        break;
    case MODIFY_ACTION:
    case INCOMING_OUTGOING_CONNECTION:
    case PID_CREATION:
    case BLOCKED_INCOMING_CONNECTION:
    case BLOCKED_OUTGOING_CONNECTION:
        break;
    }
    // No default: a new decision code must be given its words here.
    switch (report.getSearchReturnValue()) {
    case ProfileDataController::APP_ALLOWED:
    case ProfileDataController::APP_DENIED:
        line += " of profile rule match with " + group;
        break;
    case ProfileDataController::APP_MODIFIED:
        line += " it matched with profile rule for " + group +
                " . But the app has been modified after the rule was created";
        break;
    // For an unknown app, the reason follows the same three-way action test as the prefix.
    case ProfileDataController::UNKNOWN_APP:
        if (action)
            line += " of other preference settings";
        else if (!action)
            line += " unknown applications are blocked as per the settings";
        else
            line += " user needs to be prompted for unknown applications, as per the settings";
        break;
    case ProfileDataController::DISABLED_RULE:
        line += " it matched with profile rule for " + group + " . But the rule is disabled.";
        break;
    }
    return line;
}

void ReportManager::handleReport(AppProtReport& report, bool notify, Provoker provoker)
{
    try {
        const tribool action = report.getAction();
        // An allowed decision's line is only traced: not built when the
        // trace would drop it.
        if (action && !WARD_TRACING(reportMgrFlowvalue, 0))
            return;
        // Given a value so it is defined; reportLine overwrites it in every branch.
        int level = HVO::HVK_LOG_LEVEL_3;
        const std::string line = reportLine(report, level);
        REPORT_TRACE(0, L"ReportManager::handleReport - %s (level %d)\n", line.c_str(), level);
        // A grant stops after the trace, which is why its line is built only when tracing is on.
        if (action)
            return;
        // A prompt is logged too, as the activity log shows every question
        // put to the user; only a denial produces events.
        m_activityLog.logActivity(HVO::LOG_TYPE_ACTIVITY, static_cast<HVO::hvk_logLevel_enum>(level), line, provoker);
        if (indeterminate(action))
            return;
        const Operation operation = report.getOperation();
        const std::string group = report.getBasicAppRecord().getAppGroup();
        // first stays false for any operation other than an exec or a connection, so such denials
        // end after logging.
        bool first = false;
        if (operation == EXEC_ACTION)
            first = m_stats.sendExecBlockNotification(group);
        else if (isNetworkOperation(operation))
            first = m_stats.sendNetworkBlockNotification(group);
        if (!first)
            return;
        // One ReportData is filled by the history builder and passed again for the console event;
        // constructZuvEvent sets only its id, so the console event carries the history name and
        // kind.
        ReportData data;
        DetailReportData historyDetail;
        constructHistoryEvent(report, data, historyDetail);
        m_events.sendHistoryEvents(data, historyDetail, provoker);
        // Events go out in order: history, recent, then console. A throw part way leaves the later
        // ones unsent and is traced by the catch below.
        DetailReportData recentDetail;
        constructRecentEvent(report, recentDetail);
        m_events.sendRecentEvents(recentDetail, provoker);
        DetailReportData zuvDetail;
        constructZuvEvent(report, data, zuvDetail);
        m_events.sendZuvEvents(data, zuvDetail, provoker);
        if (notify)
            m_notifications.sendNotification(report);
    } catch (...) {
        traceCaughtException(reportMgrFlowvalue, "ReportManager::handleReport");
    }
}

void ReportManager::constructHistoryEvent(AppProtReport& report, ReportData& data, DetailReportData& detail)
{
    REPORT_TRACE(0, L"ReportManager::constructHistoryEvent - %s\n", report.getAppName().c_str());
    const BasicAppRecord record = report.getBasicAppRecord();
    const std::wstring group = wideText(record.getAppGroup());
    std::map<std::wstring, std::wstring> header;
    std::multimap<std::wstring, std::wstring> rows;
    const Operation operation = report.getOperation();
    // For an exec, the header names the group path, and a modified app also lists each changed
    // dependency as a row marked "Changed".
    if (operation == EXEC_ACTION) {
        data.setName(L"HE_ApplicationName");
        data.setKind(L"HE_ApplicationAccess");
        detail.setTitle(L"HE_ApplicationAccess");
        header[L"HE_ApplicationPath"] = group;
        if (record.getAppModified()) {
            for (const std::string& dependency : record.getChangedDeps()) {
                const std::optional<std::wstring> key = wardutf8::toWide(dependency);
                // A dependency that toWide cannot convert is traced and left out, so it does not
                // fail the whole event.
                if (!key) {
                    REPORT_TRACE(0, L"ReportManager::constructHistoryEvent - Skipping %s: not UTF-8\n",
                                 dependency.c_str());
                    continue;
                }
                rows.emplace(*key, L"Changed");
            }
        }
    } else if (isNetworkOperation(operation)) {
        data.setName(L"HE_NetworkName");
        data.setKind(L"HE_NetworkAccess");
        detail.setTitle(L"HE_NetworkAccess");
        header[L"HE_NetworkOperationAttempted"] = operation == INCOMING_CONNECTION
                                                      ? L"HE_NetworkOperationAttemptedIncomingConnection"
                                                      : L"HE_NetworkOperationAttemptedOutgoingConnection";
        header[L"HE_NetworkPath"] = group;
        header[L"HE_NetworkProtocol"] = wideText(report.getNWProtocolString());
        header[L"HE_NetworkIPPort"] = wideText(report.getIPDetailsString());
    }
    detail.setHeader(header);
    detail.setDetail(rows);
    // The module id is set on both objects whatever the operation.
    data.setHvkId(APP_PROTECTION_HVK_ID);
    detail.setHvkId(APP_PROTECTION_HVK_ID);
}

void ReportManager::constructRecentEvent(AppProtReport& report, DetailReportData& detail)
{
    REPORT_TRACE(2, L"ReportManager::constructRecentEvent - %s\n", report.getAppName().c_str());
    // This builder catches its own exceptions, so handleReport still goes on to the console event,
    // with whatever detail was set before the throw.
    try {
        detail.setHvkId(APP_PROTECTION_HVK_ID);
        const std::wstring group = wideText(report.getBasicAppRecord().getAppGroup());
        std::map<std::wstring, std::wstring> header;
        const Operation operation = report.getOperation();
        if (operation == EXEC_ACTION) {
            detail.setTitle(L"RE_ApplicationAccess");
            header[L"RE_ApplicationAccessStatus"] = L"RE_BlockApplicationAccess";
            header[L"RE_ApplicationPath"] = group;
        } else if (isNetworkOperation(operation)) {
            detail.setTitle(L"RE_NetworkAccess");
            header[L"RE_NetworkAccessStatus"] = L"RE_BlockNetworkAccessStatus";
            header[L"RE_NetworkPath"] = group;
        }
        detail.setHeader(header);
    } catch (...) {
        traceCaughtException(reportMgrFlowvalue, "ReportManager::constructRecentEvent");
    }
}

void ReportManager::constructZuvEvent(AppProtReport& report, ReportData& data, DetailReportData& detail)
{
    REPORT_TRACE(0, L"ReportManager::constructZuvEvent - %s\n", report.getAppName().c_str());
    data.setHvkId(APP_PROTECTION_HVK_ID);
    detail.setHvkId(APP_PROTECTION_HVK_ID);
    const Operation operation = report.getOperation();
    // Other operations get only the module id, with no header or rows.
    if (operation != EXEC_ACTION && !isNetworkOperation(operation))
        return;
    const std::string group = report.getBasicAppRecord().getAppGroup();
    std::map<std::wstring, std::wstring> header;
    header[L"ZUV_EVENT_KIND"] = L"EventData";
    header[L"ZUV_EVENT_SEVERITY"] = L"1";
    // An exec uses event id 20601 and a connection 20602; the severity here is "1" in both cases.
    header[L"ZUV_EVENT_ID"] = operation == EXEC_ACTION ? L"20601" : L"20602";
    std::multimap<std::wstring, std::wstring> rows;
    // Rows 1 and 2 are written for every event, rows 3 to 6 only for connections.
    insertRowInZuvEvent(rows, 1, L"ApplicationPath", group);
    insertRowInZuvEvent(rows, 2, L"ActionTaken", "Blocked");
    if (isNetworkOperation(operation)) {
        const std::vector<std::string> pieces = addressPieces(report.getIPDetailsString());
        insertRowInZuvEvent(rows, 3, L"Protocol", report.getNWProtocolString());
        insertRowInZuvEvent(rows, 4, L"IP", pieces.size() > 0 ? pieces[0] : std::string());
        insertRowInZuvEvent(rows, 5, L"Port", pieces.size() > 1 ? pieces[1] : std::string());
        insertRowInZuvEvent(rows, 6, L"Direction",
                            operation == INCOMING_CONNECTION ? "INCOMING_CONNECTION" : "OUTGOING_CONNECTION");
    }
    detail.setHeader(header);
    detail.setDetail(rows);
}

void ReportManager::insertRowInZuvEvent(std::multimap<std::wstring, std::wstring>& rows, int n, std::wstring tag,
                                        std::string value)
{
    // 80 wide characters leave room for the longest key: n=6 gives "ZUV_EVENT_VALUE_6", 17
    // characters plus the terminator. swprintf writes no more than the count passed.
    wchar_t key[80];
    std::swprintf(key, sizeof key / sizeof key[0], L"%ls_%d", L"ZUV_EVENT_TAG", n);
    // Row n's tag and value sit under two distinct keys, so rows with different n never share a
    // key.
    rows.emplace(key, tag);
    std::swprintf(key, sizeof key / sizeof key[0], L"%ls_%d", L"ZUV_EVENT_VALUE", n);
    rows.emplace(key, wideText(value));
}

} // namespace AppProtection
