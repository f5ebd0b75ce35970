// What the services hand each other, made and joined up by daemon/main: the
// console's events, the user's block notifications, and the controller the
// alert answers act on.
#pragma once

#include <atomic>

#include "AppRecordPayload.h"
#include "CoreServices.h"
#include "ReportRecords.h"

namespace AppProtection {

class AppProtectionController;

/// The console's history, recent and console events, each of the request
/// `provoker` made (none: the daemon's own). No failure reaches the caller.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void sendHistoryEvents(ReportData& data, DetailReportData& detail, Provoker provoker) = 0;
    virtual void sendRecentEvents(DetailReportData& detail, Provoker provoker) = 0;
    virtual void sendZuvEvents(ReportData& data, DetailReportData& detail, Provoker provoker) = 0;
    void sendHistoryEvents(ReportData& data, DetailReportData& detail) { sendHistoryEvents(data, detail, {}); }
    void sendRecentEvents(DetailReportData& detail) { sendRecentEvents(detail, {}); }
    void sendZuvEvents(ReportData& data, DetailReportData& detail) { sendZuvEvents(data, detail, {}); }
};

/// The one-way block notification to the user. Never throws.
class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual void sendNotification(AppProtReport& report) = 0;
};

/// The controller there is at the time, if any: the alert manager lives
/// longer than a controller, and answers into the response queue of the one
/// that exists when it answers.
class ControllerLookup {
public:
    virtual ~ControllerLookup() = default;
    virtual AppProtectionController* current() = 0;
};

/// The lookup its owner keeps: set once the controller is built, cleared
/// before it is destroyed.
class CurrentController : public ControllerLookup {
public:
    AppProtectionController* current() override { return m_controller.load(); }
    void set(AppProtectionController* controller) { m_controller.store(controller); }

private:
    std::atomic<AppProtectionController*> m_controller{nullptr};
};

} // namespace AppProtection
