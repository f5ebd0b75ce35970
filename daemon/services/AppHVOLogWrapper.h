// The daemon's sending of activity log lines and events through the command
// broker's logger. No failure reaches the caller.
#pragma once

#include "CoreServices.h"
#include "LogRequest.h"
#include "ReportRecords.h"
#include "ServiceSinks.h"

namespace AppProtection {

class AppHVOLogWrapper : public ActivityLog, public EventSink {
public:
    /// The text as it stands, as module 3, "AppProtection", with its
    /// provoker.
    void logActivity(HVO::typeOfLog_enum type, HVO::hvk_logLevel_enum level, const std::string& text,
                     Provoker provoker) override;
    using ActivityLog::logActivity;

    /// A console event: the summary's text as message, the detail's as
    /// detail message; type 5, level 1.
    void sendZuvEvents(ReportData& data, DetailReportData& detail, Provoker provoker) override;
    /// A history event, as the console event but type 3.
    void sendHistoryEvents(ReportData& data, DetailReportData& detail, Provoker provoker) override;
    /// A recent event: the detail's text as message, no detail; type 7,
    /// level 1.
    void sendRecentEvents(DetailReportData& detail, Provoker provoker) override;
    using EventSink::sendHistoryEvents;
    using EventSink::sendRecentEvents;
    using EventSink::sendZuvEvents;
    /// Formats the arguments and logs the text as module 3, "AppProtection".
    static void sendLogMessage(HVO::typeOfLog_enum type, HVO::hvk_logLevel_enum level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

private:
    static void sendEvent(const wchar_t* method, HVO::typeOfLog_enum type, const std::wstring& message,
                          const std::wstring& detail, Provoker provoker);
};

} // namespace AppProtection
