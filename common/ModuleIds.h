// Module ids on the command broker.
#pragma once

constexpr int APP_PROTECTION_HVK_ID = 3;
constexpr int FIREWALL_SERVICE_HVK_ID = 4;
constexpr int REPORTER_HVK_ID = 102;
