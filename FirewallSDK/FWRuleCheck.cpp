// What a record of the rule file must hold to be loaded: what an edit of
// the store could have stored, nothing else.
#include <netdb.h>
#include <string>

#include "FWCommandsInternal.h"
#include "IPValidator.h"
#include "PortValidator.h"

namespace FirewallSDK {

namespace {

/// A protocol ipfw takes: a number 0 to 255, or a name of the protocols
/// database (a local file: a load waits for no service).
bool validProtocol(const std::string& text)
{
    if (text.empty())
        return false;
    if (text.find_first_not_of("0123456789") == std::string::npos)
        return text.size() <= 3 && std::stoi(text) <= 255;
    struct protoent entry;
    struct protoent* found = nullptr;
    char buffer[1024];
    return ::getprotobyname_r(text.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr;
}

bool validFlag(FWDetailedData::FieldFlags flag)
{
    return flag == FWDetailedData::FIELD_PLAIN || flag == FWDetailedData::FIELD_NOT ||
           flag == FWDetailedData::FIELD_OR;
}

/// The actions the ipfw tool takes.
bool validAction(const std::string& action)
{
    static const char* const kActions[] = {"allow", "deny",  "count", "reject", "unreach", "skipto", "pipe",
                                           "queue", "divert", "tee",  "fwd",    "forward"};
    for (const char* a : kActions)
        if (action == a)
            return true;
    return false;
}

/// One side's address text and the list the address check builds from it:
/// "any" or "me" as itself, a dotted address as itself, an address with a
/// mask width in its normal form, a host name as one dotted address. A rule
/// stored before its check (the default rule) has no list yet. Host names
/// are not looked up: a load must not wait for name service.
bool validAddress(const std::string& text, const FWDetailedData::IpList& list)
{
    if (text == "any" || text == "me")
        return list.empty() ||
               (list.size() == 1 && list[0].getIPFlag() == FWDetailedData::FIELD_PLAIN && list[0].getIPAddress() == text);
    if (list.size() != 1 || list[0].getIPFlag() != FWDetailedData::FIELD_PLAIN)
        return false;
    IP_Validator::IPValidator validator;
    IP_Validator::ADDR_TYPE type = IP_Validator::IP_ADDR_UNKNOWN;
    const std::string& entry = list[0].getIPAddress();
    if (validator.isAddrContainChar(text.c_str()) != 0)
        return !text.empty() && validator.validateAddr(entry, type) == 0 && type == IP_Validator::IP_ADDR_DOTTED;
    if (validator.validateAddr(text, type) != 0)
        return false;
    switch (type) {
    case IP_Validator::IP_ADDR_DOTTED:
        return entry == text;
    case IP_Validator::IP_ADDR_WITH_MASK:
        return entry == text && validator.getIPAndMask() == text;
    case IP_Validator::IP_ADDR_HOSTNAME:
    case IP_Validator::IP_ADDR_UNKNOWN:
        return false;
    }
    return false;
}

/// Empty, or port texts the port check passes (the check clears a list
/// whose first text is empty).
bool validPorts(const FWDetailedData::PortList& list)
{
    PORT_Validator::PortValidator validator;
    for (const FWDetailedData::FirewallPort& port : list)
        if (!validFlag(port.getPortFlag()) || port.getPortNo().empty() || validator.validatePortNos(port.getPortNo()) != 0)
            return false;
    return true;
}

} // namespace

std::string detail::recordProblem(uint16_t key, const FWExtDetailedData& rule)
{
    const std::string at = "rule " + std::to_string(key) + ": ";
    if (key == 0 || rule.getRuleNo() != key)
        return at + "number " + std::to_string(rule.getRuleNo()) + " under its key";
    if (!validAction(rule.getActionAsString()))
        return at + "unknown action";
    const uint32_t category = rule.getRuleCategory();
    // Group 0 (2, 4 and 8 the renumbering keeps in place, say): written by
    // other tools, kept as they are.
    if (!validGroup(category) && (category & GROUP_MASK) != 0)
        return at + "category " + std::to_string(category);
    switch (rule.getTrafficDirection()) {
    case FW_DIRECTION_UNSET:
    case FW_DIRECTION_BOTH:
    case FW_DIRECTION_IN:
    case FW_DIRECTION_OUT:
        break;
    default:
        return at + "direction " + std::to_string(static_cast<int32_t>(rule.getTrafficDirection()));
    }
    size_t index = 0;
    for (const FWDetailedData::FirewallProtocol& p : rule.getProtocolByRef()) {
        if (!validFlag(p.getProtocolFlag()) || !validProtocol(p.getProtocol()))
            return at + "protocol entry " + std::to_string(index);
        ++index;
    }
    if (!validAddress(rule.getSrcIp(), rule.getSrcIpByRef()))
        return at + "source address";
    if (!validAddress(rule.getDestIp(), rule.getDestIpByRef()))
        return at + "destination address";
    if (!validPorts(rule.getSrcPortByRef()))
        return at + "source port";
    if (!validPorts(rule.getDestPortByRef()))
        return at + "destination port";
    if (rule.getRuleSet() > 31)
        return at + "set " + std::to_string(rule.getRuleSet());
    const double p = rule.getProbability();
    if (!(p >= 0.0 && p <= 1.0))
        return at + "probability";
    const NetworkInterfaceInfo& iface = rule.getNetworkInterface();
    if (iface.getIndex() < -1 || (iface.getIndex() >= 0 && static_cast<size_t>(iface.getIndex()) >= iface.getNames().size()))
        return at + "interface index";
    return std::string();
}

} // namespace FirewallSDK
