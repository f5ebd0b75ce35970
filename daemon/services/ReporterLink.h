// The commands to the reporter (module 102): alerts that wait for the user's
// answer and one-way block notifications. Neither waits for a reply: an
// alert's answer comes to CommandImpl::handleCommandResponse.
#pragma once

#include "AppProtRecords.h"
#include "ServiceSinks.h"

namespace AppProtection {

class ReporterLink : public NotificationSink {
public:
    /// Sends the alert (60001); throws what the broker throws, and
    /// HVOException without a broker.
    void sendAlert(AppProtAlert& alert);
    /// The block notification (60000). Failures are traced.
    void sendNotification(AppProtReport& report) override;
};

} // namespace AppProtection
