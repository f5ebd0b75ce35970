// Turns each decision into what the user and the management console see:
// log lines, events and block notifications.
#pragma once

#include <map>
#include <string>

#include "AppRecordPayload.h"
#include "CoreServices.h"
#include "ReportRecords.h"
#include "ServiceSinks.h"

namespace AppProtection {

class StatsManager;

class ReportManager : public DecisionReporter {
public:
    /// `stats` tells a group's first block of a kind; the lines go to
    /// `activityLog`, the events to `events`, the notifications to
    /// `notifications`. All outlive the manager.
    ReportManager(StatsManager& stats, ActivityLog& activityLog, EventSink& events, NotificationSink& notifications);
    ~ReportManager() override;
    /// Reports one decision: its line goes to the activity log unless it is
    /// a grant; a group's first execution and first network block also go
    /// out as history, recent and console events and, with `notify`, as a
    /// notification (false for a denial the user chose). The line and the
    /// events carry `provoker`. Never throws.
    void handleReport(AppProtReport& report, bool notify, Provoker provoker) override;
    using DecisionReporter::handleReport;

    /// The decision's line and its log level.
    static std::string reportLine(AppProtReport& report, int& level);

    void constructHistoryEvent(AppProtReport& report, ReportData& data, DetailReportData& detail);
    void constructRecentEvent(AppProtReport& report, DetailReportData& detail);
    void constructZuvEvent(AppProtReport& report, ReportData& data, DetailReportData& detail);
    /// Adds row n: the tag under "ZUV_EVENT_TAG_n", the value under
    /// "ZUV_EVENT_VALUE_n".
    void insertRowInZuvEvent(std::multimap<std::wstring, std::wstring>& rows, int n, std::wstring tag,
                             std::string value);

private:
    StatsManager& m_stats;
    ActivityLog& m_activityLog;
    EventSink& m_events;
    NotificationSink& m_notifications;
};

} // namespace AppProtection
