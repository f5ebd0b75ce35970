// The pane's view of the rule records and trusted groups (FWPaneRecordText.h).
#include <ifaddrs.h>

#include <optional>
#include <set>
#include <utility>

#include "FWPaneRecordText.h"
#include "Utf8.h"

namespace {

using FirewallSDK::FirewallException;
using FirewallSDK::FWErrorCode;

// Converts UTF-8 to a wide text; an empty result from wardutf8 becomes a FirewallException
// carrying the caller's code, so each accessor's failure names its own field.
std::wstring toWide(const std::string& text, FWErrorCode code)
{
    std::optional<std::wstring> wide = wardutf8::toWide(text);
    if (!wide)
        throw FirewallException("Failed to convert a text to a wide text", code);
    return std::move(*wide);
}

// The reverse of toWide, with the same rule: a failed conversion throws with the field code the
// caller passes.
std::string toNarrow(const std::wstring& text, FWErrorCode code)
{
    std::optional<std::string> narrow = wardutf8::toUtf8(text);
    if (!narrow)
        throw FirewallException("Failed to convert a wide text to a text", code);
    return std::move(*narrow);
}

} // namespace

namespace FWPane {

using namespace FirewallSDK;

std::wstring ruleNameText(const FWBasicData& rule)
{
    return toWide(rule.getRuleName(), FW_RULE_NAME_TO_WSTRING_FAILED);
}

void setRuleNameText(FWBasicData& rule, const std::wstring& name)
{
    rule.setRuleName(toNarrow(name, FW_RULE_NAME_TO_STRING_FAILED));
}

std::wstring srcIpText(const FWDetailedData& rule)
{
    return toWide(rule.getSrcIp(), FW_SRC_IP_TO_WSTRING_FAILED);
}

std::wstring destIpText(const FWDetailedData& rule)
{
    return toWide(rule.getDestIp(), FW_DEST_IP_TO_WSTRING_FAILED);
}

// Only the first port entry is shown; an empty list returns an empty text without converting, so
// it can never throw.
std::wstring srcPortText(const FWDetailedData& rule)
{
    const auto& ports = rule.getSrcPortByRef();
    return ports.empty() ? std::wstring() : toWide(ports.front().getPortNo(), FW_SRC_PORT_TO_WSTRING_FAILED);
}

std::wstring destPortText(const FWDetailedData& rule)
{
    const auto& ports = rule.getDestPortByRef();
    return ports.empty() ? std::wstring() : toWide(ports.front().getPortNo(), FW_DEST_PORT_TO_WSTRING_FAILED);
}

// The first entry's text is matched exactly and case-sensitively: "TCP", or any protocol not
// listed here, gives 0, the same as having no entry.
int protocolCode(const FWDetailedData& rule)
{
    const auto& protocols = rule.getProtocolByRef();
    if (protocols.empty())
        return 0;
    const std::string& p = protocols.front().getProtocol();
    if (p == "ip")
        return FW_PROTOCOL_IP;
    if (p == "tcp")
        return FW_PROTOCOL_TCP;
    if (p == "udp")
        return FW_PROTOCOL_UDP;
    if (p == "icmp")
        return FW_PROTOCOL_ICMP;
    if (p == "igmp")
        return FW_PROTOCOL_IGMP;
    return 0;
}

// The record's own names are returned as they are, without "all". Without them, getifaddrs yields
// one entry per address, so an interface with two addresses is met twice.
std::vector<std::string> interfaceNames(const NetworkInterfaceInfo& info)
{
    if (!info.getNames().empty())
        return info.getNames();
    std::vector<std::string> names;
    ifaddrs* list = nullptr;
    // When getifaddrs fails, the list is empty and holds no "all" either.
    if (getifaddrs(&list) != 0)
        return names;
    std::set<std::string> unique; // each interface once, in byte order
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next)
        if (a->ifa_name != nullptr)
            unique.insert(a->ifa_name);
    freeifaddrs(list);
    names.assign(unique.begin(), unique.end());
    // "all" comes after the sorted names only on this fall-back path: e.g. {"lo", "eth0"} becomes
    // eth0, lo, all.
    names.push_back("all");
    return names;
}

std::vector<std::wstring> interfaceNamesText(const NetworkInterfaceInfo& info)
{
    std::vector<std::wstring> out;
    // The first name that fails to convert throws, and the names already converted are discarded.
    for (const std::string& n : interfaceNames(info))
        out.push_back(toWide(n, FW_INTERFACE_TO_WSTRING_FAILED));
    return out;
}

std::vector<std::wstring> machineAddrText(const FWService::TrustedGroupInfo& group)
{
    std::vector<std::wstring> out;
    for (const std::string& a : group.getMachineAddr())
        out.push_back(toWide(a, FW_BUILD_NUMBER_TO_WSTRING_FAILED));
    return out;
}

void addMachineAddrText(FWService::TrustedGroupInfo& group, const std::wstring& address)
{
    group.setMachineAddr(toNarrow(address, FW_RULE_NAME_TO_STRING_FAILED));
}

} // namespace FWPane
