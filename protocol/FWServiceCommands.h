// The firewall service's commands on the command broker (module 4): for
// each id, what its request carries, whether a failed reply carries an error
// code, whether it changes the policy and who may send it. The service and
// the firewall pane both read this table.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "FWRecords.h"
#include "FWServiceRecords.h"

namespace FWService {

enum FWServiceCommand : int {
    FW_CMD_SET_STATUS = 10200,
    FW_CMD_GET_STATUS = 10201,
    FW_CMD_GET_INTERFACE_LIST = 10204,
    FW_CMD_GET_RULES = 10205,
    FW_CMD_GET_DETAILED_RULE = 10206,
    FW_CMD_SWAP_RULES = 10207,
    FW_CMD_DELETE_RULES = 10208,
    FW_CMD_SET_BASIC_PREFS = 10209,
    FW_CMD_MODIFY_RULE = 10210,
    FW_CMD_ADD_RULE = 10211,
    FW_CMD_GET_TRUSTED_LIST = 10212,
    FW_CMD_ENABLE_TRUSTED_LIST = 10213,
    FW_CMD_MODIFY_TRUSTED_LIST = 10214,
    FW_CMD_SET_TRUSTED_LIST = 10215,
    FW_CMD_DELETE_TRUSTED_LIST = 10216,
};

/// What a request carries; FWPayloadType names its C++ type.
enum class FWPayload {
    None,
    Switch,         // signed char: 0 off, anything else on
    RuleNumber,     // int
    RuleNumbers,    // std::vector<int>
    Options,        // FWOptionalData
    Rule,           // FirewallSDK::FWDetailedData
    GroupSwitches,  // group name -> enabled
    GroupAddresses, // group name -> its new addresses
    Groups,         // TrustedList
    GroupNames,     // std::vector<std::wstring>
};

template <FWPayload> struct FWPayloadType;
template <> struct FWPayloadType<FWPayload::Switch> { using type = signed char; };
template <> struct FWPayloadType<FWPayload::RuleNumber> { using type = int; };
template <> struct FWPayloadType<FWPayload::RuleNumbers> { using type = std::vector<int>; };
template <> struct FWPayloadType<FWPayload::Options> { using type = FWOptionalData; };
template <> struct FWPayloadType<FWPayload::Rule> { using type = FirewallSDK::FWDetailedData; };
template <> struct FWPayloadType<FWPayload::GroupSwitches> { using type = std::map<std::wstring, bool>; };
template <> struct FWPayloadType<FWPayload::GroupAddresses> {
    using type = std::map<std::wstring, std::vector<std::wstring>>;
};
template <> struct FWPayloadType<FWPayload::Groups> { using type = TrustedList; };
template <> struct FWPayloadType<FWPayload::GroupNames> { using type = std::vector<std::wstring>; };

struct FWCommandInfo {
    FWServiceCommand id;
    FWPayload payload;
    bool carriesCode;        ///< a failed reply carries the service's error code
    bool changesPolicy;      ///< changes the firewall, its options or the trusted groups
    bool administratorsOnly; ///< refused to anyone but an administrator
};

// The trusted groups are kept 0600 on disk: reading them is an
// administrator's too.
inline constexpr FWCommandInfo kFWCommands[] = {
    {FW_CMD_SET_STATUS, FWPayload::Switch, false, true, true},
    {FW_CMD_GET_STATUS, FWPayload::None, false, false, false},
    {FW_CMD_GET_INTERFACE_LIST, FWPayload::None, false, false, false},
    {FW_CMD_GET_RULES, FWPayload::None, false, false, false},
    {FW_CMD_GET_DETAILED_RULE, FWPayload::RuleNumber, false, false, false},
    {FW_CMD_SWAP_RULES, FWPayload::RuleNumbers, false, true, true},
    {FW_CMD_DELETE_RULES, FWPayload::RuleNumbers, false, true, true},
    {FW_CMD_SET_BASIC_PREFS, FWPayload::Options, false, true, true},
    {FW_CMD_MODIFY_RULE, FWPayload::Rule, true, true, true},
    {FW_CMD_ADD_RULE, FWPayload::Rule, true, true, true},
    {FW_CMD_GET_TRUSTED_LIST, FWPayload::None, false, false, true},
    {FW_CMD_ENABLE_TRUSTED_LIST, FWPayload::GroupSwitches, false, true, true},
    {FW_CMD_MODIFY_TRUSTED_LIST, FWPayload::GroupAddresses, true, true, true},
    {FW_CMD_SET_TRUSTED_LIST, FWPayload::Groups, true, true, true},
    {FW_CMD_DELETE_TRUSTED_LIST, FWPayload::GroupNames, false, true, true},
};

/// The row of `id`; null for an id the service does not serve.
constexpr const FWCommandInfo* findFWCommand(int id)
{
    for (const FWCommandInfo& c : kFWCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

constexpr const FWCommandInfo& fwCommand(FWServiceCommand id)
{
    return *findFWCommand(id);
}

/// The C++ type of command `C`'s request.
template <FWServiceCommand C> using FWRequest = typename FWPayloadType<fwCommand(C).payload>::type;

namespace detail {
constexpr bool policyChangesAreAdministrators()
{
    for (const FWCommandInfo& c : kFWCommands)
        if (c.changesPolicy && !c.administratorsOnly)
            return false;
    return true;
}
} // namespace detail
static_assert(detail::policyChangesAreAdministrators(), "a policy change is an administrator's");

} // namespace FWService
