// Where libportward keeps its rule table: the service reads and writes it,
// tests look at it.
#pragma once

namespace FirewallSDK {

constexpr char kRuleFilePath[] = "/usr/local/Vantrel/Firewall/var/QyvRules";

} // namespace FirewallSDK
