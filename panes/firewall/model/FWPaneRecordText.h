// The pane's view of the rule records and trusted groups: their texts as
// wide texts, the protocol code, and the interface list it offers, with its
// fall-back to this machine's interfaces. A failed conversion throws
// FirewallException with the field's code.
#pragma once

#include <string>
#include <vector>

#include "FWRecords.h"
#include "FWServiceRecords.h"

namespace FWPane {

std::wstring ruleNameText(const FirewallSDK::FWBasicData& rule);
void setRuleNameText(FirewallSDK::FWBasicData& rule, const std::wstring& name);
std::wstring srcIpText(const FirewallSDK::FWDetailedData& rule);
std::wstring destIpText(const FirewallSDK::FWDetailedData& rule);
/// The first port entry; empty without one.
std::wstring srcPortText(const FirewallSDK::FWDetailedData& rule);
std::wstring destPortText(const FirewallSDK::FWDetailedData& rule);
/// FW_PROTOCOL_* of the first protocol entry; 0 without one or for another
/// protocol.
int protocolCode(const FirewallSDK::FWDetailedData& rule);

/// The record's interface names, or, when it has none, this machine's
/// interfaces, each once in byte order, then "all".
std::vector<std::string> interfaceNames(const FirewallSDK::NetworkInterfaceInfo& info);
std::vector<std::wstring> interfaceNamesText(const FirewallSDK::NetworkInterfaceInfo& info);

std::vector<std::wstring> machineAddrText(const FWService::TrustedGroupInfo& group);
/// Appends one address, subnet or host name.
void addMachineAddrText(FWService::TrustedGroupInfo& group, const std::wstring& address);

} // namespace FWPane
