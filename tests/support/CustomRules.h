// Distinct custom firewall rules for the benchmarks and work counts: rule i
// has its own source address, and is allowed or denied by turns.
#pragma once

#include <string>

#include "FWRecords.h"

namespace fwstate {

inline FirewallSDK::FWExtDetailedData customRule(unsigned i)
{
    using namespace FirewallSDK;
    FWExtDetailedData r;
    r.setRuleCategory(FW_CUSTOM_RULE_CATEGORY);
    r.setAction(i % 2 ? FW_ACTION_DENY : FW_ACTION_ALLOW);
    r.setTrafficDirection(FW_DIRECTION_BOTH);
    r.isLogging(false);
    r.setRuleName("bench " + std::to_string(i));
    r.setSrcIp("10." + std::to_string(i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
               std::to_string(i % 250 + 1));
    r.setDestIp("any");
    return r;
}

} // namespace fwstate
