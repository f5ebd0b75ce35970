// The daemon's health check, registered with the command broker; called on
// the broker's threads.
#pragma once

#include "HVOCommBroker.h"

namespace AppProtection {

class AppProtectionController;

class HealthCheckImpl : public HVO::HealthCheckInterface {
public:
    /// Serves `controller`, which outlives it.
    explicit HealthCheckImpl(AppProtectionController& controller);
    ~HealthCheckImpl() override;
    /// Persists the profile: false when it could not be written, or read
    /// (tried again each time).
    bool handleHealthCheck() override;

private:
    AppProtectionController& m_controller;
};

} // namespace AppProtection
