/*
 * Answers each firewall command under one mutex. handleCommand has run build the reply, then sends
 * it through the broker. run checks the sender against the command table, lets runLocked do the
 * work, turns every failure into a status and code, and records a JSON line. runLocked reads and
 * edits rules through the FWCommands store, and options and trusted groups through ServiceState.
 * Group edits work on a copy that is saved whole or not at all.
 */
#include "FirewallService.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include <boost/serialization/collections_save_imp.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "Administrators.h"
#include "FWCommands.h"
#include "FWServiceCommands.h"
#include "FirewallException.h"
#include "Frame.h"
#include "HubSocket.h"
#include "IPValidator.h"
#include "Json.h"

namespace fwservice {

using FirewallSDK::FirewallException;
using FirewallSDK::FWCommands;
using FirewallSDK::FWExtDetailedData;
using namespace FWService;

namespace {

/// A refusal with the code the reply carries.
struct Refused {
    // This is the code run puts in the reply when it catches a refusal; run still replaces it with
    // 0 for a command that carries no code.
    int code;
};

/// Command `C`'s request, of the type the command table gives it.
template <FWServiceCommand C> FWRequest<C> request(HVO::CommandData& command)
{
    // A missing payload fails as a runtime_error, which run prints under its rate limit and
    // answers with FW_UNKNOWN_ERROR.
    if (!HVO::PayloadAccess::hasInput(command))
        throw std::runtime_error("the request carries no payload");
    FWRequest<C> value{};
    command.getCustomData(value);
    return value;
}

bool inGroup(uint32_t category)
{
    // Only the upper 16 bits of the category are compared, so any category whose upper half equals
    // FW_CUSTOM_RULE_CATEGORY is in the pane's group.
    return (category & 0xFFFF0000u) == FirewallSDK::FW_CUSTOM_RULE_CATEGORY;
}

/// Whether the table holds every number as a rule of the pane's group: the
/// rule file read once for all of them.
bool storedInGroup(const std::vector<int>& numbers)
{
    // An empty list answers true, because no number is checked.
    bool all = true;
    FWCommands::getInstance()->withStoredRules([&](const FWCommands::RuleTable& table) {
        for (int number : numbers) {
            // The range check comes before the uint16_t cast; without it, 70000 would wrap to key
            // 4464. A number out of range counts as missing.
            auto it = number >= 1 && number <= 65535 ? table.find(static_cast<uint16_t>(number)) : table.end();
            // The key lookup alone is not enough: the entry's own rule number must equal the
            // number asked for, and its category must be in the group.
            if (it == table.end() || it->second.getRuleNo() != number || !inGroup(it->second.getRuleCategory())) {
                all = false;
                // This returns from the lambda only, so the first failing number decides the
                // answer.
                return;
            }
        }
    });
    return all;
}

/// The pane's rules of the table as a list of their headers, for the
/// archive's collection writer: the reply's records are written straight
/// from the table.
class GroupHeaders {
public:
    using value_type = FirewallSDK::FWBasicData;
    // A forward iterator that stops only on entries of the group, so the archive sees only the
    // pane's rules.
    class const_iterator {
    public:
        const_iterator(FWCommands::RuleTable::const_iterator at, FWCommands::RuleTable::const_iterator end)
            : m_at(at), m_end(end)
        {
            skip();
        }
        const value_type& operator*() const { return m_at->second; }
        const value_type* operator->() const { return &m_at->second; }
        const_iterator& operator++()
        {
            ++m_at;
            skip();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }

    private:
        void skip()
        {
            while (m_at != m_end && !inGroup(m_at->second.getRuleCategory()))
                ++m_at;
        }
        FWCommands::RuleTable::const_iterator m_at, m_end;
    };

    explicit GroupHeaders(const FWCommands::RuleTable& table) : m_table(table) {}
    const_iterator begin() const { return {m_table.begin(), m_table.end()}; }
    // Uses the same inGroup test as skip(). The archive writes this count before the elements, so
    // the two must agree or a reader would misread everything that follows.
    size_t size() const
    {
        size_t n = 0;
        for (const auto& entry : m_table)
            n += inGroup(entry.second.getRuleCategory()) ? 1 : 0;
        return n;
    }

private:
    friend class boost::serialization::access;
    // Written as a std::vector of the headers is.
    template <class Archive> void serialize(Archive& ar, const unsigned int /*version*/)
    {
        static_assert(Archive::is_saving::value, "a reply is only written");
        boost::serialization::stl::save_collection(ar, *this, boost::serialization::collection_size_type(size()));
    }

    // This refers to the store's table, so a GroupHeaders must be written inside the
    // withStoredRules callback that lends the table, as FW_CMD_GET_RULES does.
    const FWCommands::RuleTable& m_table;
};

/// 10205's reply, written as a CompleteFWData of the options and the
/// pane's rules would be; writing only.
class RulesReply {
public:
    RulesReply(const FWService::FWOptionalData& options, const FWCommands::RuleTable& table)
        : m_options(options), m_rules(table)
    {
    }

private:
    friend class boost::serialization::access;
    template <class Archive> void serialize(Archive& ar, const unsigned int /*version*/)
    {
        static_assert(Archive::is_saving::value, "a reply is only written");
        // Options are written first and rules second, and a reader takes them in that order.
        ar & m_options;
        ar & m_rules;
    }

    const FWService::FWOptionalData& m_options;
    GroupHeaders m_rules;
};

FWExtDetailedData extended(const FirewallSDK::FWDetailedData& d)
{
    FWExtDetailedData ext;
    // Only the FWDetailedData base is assigned; the extension's own fields keep their defaults.
    static_cast<FirewallSDK::FWDetailedData&>(ext) = d;
    return ext;
}

/// An address a trusted group may hold, as UTF-8; refused with 13046.
std::string checkedAddress(const std::string& address)
{
    FirewallSDK::IP_Validator::IPValidator validator;
    FirewallSDK::IP_Validator::ADDR_TYPE type = FirewallSDK::IP_Validator::IP_ADDR_UNKNOWN;
    // An empty address is refused before the validator runs, and any nonzero result from
    // validateAddr also refuses.
    if (address.empty() || validator.validateAddr(address, type) != 0)
        throw Refused{FirewallSDK::FW_NO_SUCH_HOST};
    return address;
}

std::string checkedAddress(const std::wstring& address)
{
    std::string narrow;
    // toUtf8 fails on an embedded U+0000 or on text it cannot encode strictly, and both cases are
    // refused like a bad address.
    if (!toUtf8(address, narrow))
        throw Refused{FirewallSDK::FW_NO_SUCH_HOST};
    return checkedAddress(narrow);
}

/// `group`'s addresses set to the checked `addresses`, each once: a
/// repeated address is kept at its first place.
template <typename Texts>
void setAddressesOnce(FWService::TrustedGroupInfo& group, const Texts& addresses)
{
    std::vector<std::string> kept;
    for (const auto& a : addresses) {
        std::string address = checkedAddress(a);
        if (std::find(kept.begin(), kept.end(), address) == kept.end())
            kept.push_back(std::move(address));
    }
    FWService::TrustedGroupAccess::clearAddresses(group);
    for (std::string& a : kept)
        group.setMachineAddr(std::move(a));
}

/// Status of a store call: 0 goes on, anything else is refused with it. A
/// status that is no firewall error code (an exit status of ipfw the store
/// passed on) is refused as an unknown error: a reply carries only codes
/// of the firewall's own.
void require(int status)
{
    if (status == 0)
        return;
    // A value counts as a firewall code only when fwErrorText gives it a non-empty text.
    if (*FirewallSDK::fwErrorText(static_cast<FirewallSDK::FWErrorCode>(status)) == '\0')
        throw Refused{FirewallSDK::FW_UNKNOWN_ERROR};
    throw Refused{status};
}

} // namespace

// run builds the reply before the broker is looked up. With no broker, the reply is dropped and
// false is returned; a failed send is only printed and still returns true.
bool FirewallService::handleCommand(HVO::CommandData& command)
{
    HVO::CommandResult reply;
    reply.setBasicCommandData(command);
    run(command, reply);
    try {
        HVO::HVOCommBroker* broker = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
        if (broker == nullptr)
            return false;
        broker->sendCommandResponse(reply);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fwservice: reply to %d not sent: %s\n", command.getCommandId(), e.what());
    }
    return true;
}

Outcome FirewallService::run(HVO::CommandData& command, HVO::CommandResult& reply)
{
    // Each call holds m_mutex for the whole command, as runLocked and recordLocked require.
    ward::LockGuard<ward::Mutex> lock(m_mutex);
    const int id = command.getCommandId();
    Outcome outcome;
    HVO::CommandResult answer; // the reply's payload, taken only on success
    const HVO::SenderCredentials& sender = command.getSender();
    // info is null for an id that findFWCommand does not know; such a command gets no
    // administrator check and its reply carries no code.
    const FWCommandInfo* info = findFWCommand(id);
    try {
        // A sender whose credentials are not known is refused like a non-administrator.
        if (info != nullptr && info->administratorsOnly &&
            !(sender.known && HVO::isAdministrator(sender.uid, sender.gid, sender.groups))) {
            // In hvod's log, a burst a minute for each uid: one user's
            // refusals cannot flood the service's standard error.
            m_refusals.record(id, sender);
            // No code's text says "not permitted": the generic failure.
            throw Refused{FirewallSDK::FW_UNKNOWN_ERROR};
        }
        // runLocked writes only into answer, so a payload partly set before a failure never
        // reaches the reply.
        outcome = runLocked(id, command, answer);
    } catch (const Refused& r) {
        outcome = {false, r.code};
    } catch (const FirewallException& e) {
        outcome = {false, e.code};
    } catch (const std::exception& e) {
        uint64_t dropped = 0;
        // Only lines the rate window admits are printed, and a nonzero dropped count is printed
        // first.
        if (m_failureLines.admit(std::chrono::steady_clock::now(), dropped)) {
            if (dropped != 0)
                std::fprintf(stderr, "fwservice: %llu more failed commands not shown\n",
                             static_cast<unsigned long long>(dropped));
            std::fprintf(stderr, "fwservice: command %d: %s\n", id, e.what());
        }
        outcome = {false, FirewallSDK::FW_UNKNOWN_ERROR};
    } catch (...) {
        outcome = {false, FirewallSDK::FW_UNKNOWN_ERROR};
    }
    // Success, an unknown id, or an entry without carriesCode gets code 0, and a failure that
    // should carry a code but has none gets FW_UNKNOWN_ERROR. Example: delete returning {false, 0}
    // replies FW_UNKNOWN_ERROR only if its entry carries codes.
    if (outcome.status || info == nullptr || !info->carriesCode)
        outcome.code = 0;
    else if (outcome.code == 0)
        outcome.code = FirewallSDK::FW_UNKNOWN_ERROR;
    reply.setCommandStatus(outcome.status);
    // A success with no payload replies with its status alone, and a failure's payload is its code
    // alone.
    if (outcome.status && HVO::PayloadAccess::hasData(answer)) {
        HVO::PayloadAccess::swapOutput(reply, answer);
    } else if (outcome.code != 0) {
        int code = outcome.code;
        reply.setCustomData(code);
    }
    // Every command is recorded, refusals and failures included, after its reply is complete.
    recordLocked(id, HVO::PayloadAccess::inputText(command), outcome);
    return outcome;
}

// Refusals and store failures leave this method by exception, and run maps them to a code.
Outcome FirewallService::runLocked(int id, HVO::CommandData& command, HVO::CommandResult& reply)
{
    switch (id) {
    case FW_CMD_GET_RULES:
    case FW_CMD_SET_BASIC_PREFS:
    case FW_CMD_GET_TRUSTED_LIST:
    case FW_CMD_ENABLE_TRUSTED_LIST:
    case FW_CMD_MODIFY_TRUSTED_LIST:
    case FW_CMD_SET_TRUSTED_LIST:
    case FW_CMD_DELETE_TRUSTED_LIST: {
        // Options and groups that could not be read are neither shown as
        // the defaults nor changed.
        std::string problem;
        // ready() rereads a state file that earlier failed to read. If the reread fails, this
        // throws, so run prints the problem and answers FW_UNKNOWN_ERROR.
        if (!m_state.ready(problem))
            throw std::runtime_error(problem);
        // A problem while ready() is true comes from a reread that found damage and kept the
        // defaults; it is printed and the command goes on.
        if (!problem.empty())
            std::fprintf(stderr, "fwservice: %s\n", problem.c_str());
        break;
    }
    default:
        break;
    }
    FWCommands& store = *FWCommands::getInstance();
    // The edits' records of a category are not replied: a category outside
    // the four groups has the store hand back none, instead of a copy of
    // every rule of the group.
    const unsigned noRecords = 0;
    std::vector<FWExtDetailedData> results;
    switch (id) {
    case FW_CMD_SET_STATUS: {
        // Any nonzero byte turns the firewall on.
        signed char on = request<FW_CMD_SET_STATUS>(command);
        require(store.setIpfwStatus(on != 0));
        return {true, 0};
    }
    case FW_CMD_GET_STATUS: {
        bool on = false;
        require(store.getIpfwStatus(on));
        reply.setCustomData(on);
        return {true, 0};
    }
    case FW_CMD_GET_INTERFACE_LIST: {
        FirewallSDK::NetworkInterfaceInfo none;
        reply.setCustomData(none);
        return {true, 0};
    }
    case FW_CMD_GET_RULES: {
        // The group's rules written into the reply from the table.
        const FWService::FWOptionalData& options = m_state.options();
        // The reply is serialized inside the callback, while the table RulesReply refers to is
        // still lent.
        store.withStoredRules([&](const FWCommands::RuleTable& table) {
            RulesReply data(options, table);
            reply.setCustomData(data);
        });
        return {true, 0};
    }
    case FW_CMD_GET_DETAILED_RULE: {
        int number = request<FW_CMD_GET_DETAILED_RULE>(command);
        bool found = false;
        FirewallSDK::FWDetailedData detailed;
        store.withStoredRules([&](const FWCommands::RuleTable& table) {
            // These are the same checks as storedInGroup; a rule outside the group answers false
            // with no code, as if it were missing.
            auto it = number >= 1 && number <= 65535 ? table.find(static_cast<uint16_t>(number)) : table.end();
            if (it != table.end() && it->second.getRuleNo() == number && inGroup(it->second.getRuleCategory())) {
                detailed = it->second;
                found = true;
            }
        });
        if (!found)
            return {false, 0};
        reply.setCustomData(detailed);
        return {true, 0};
    }
    case FW_CMD_SWAP_RULES: {
        std::vector<int> numbers = request<FW_CMD_SWAP_RULES>(command);
        // Fewer than two numbers fail, and more than two are cut to the first two.
        if (numbers.size() < 2)
            return {false, 0};
        numbers.resize(2);
        if (!storedInGroup(numbers))
            return {false, 0};
        require(store.swapRules(numbers, results, noRecords));
        return {true, 0};
    }
    case FW_CMD_DELETE_RULES: {
        std::vector<int> numbers = request<FW_CMD_DELETE_RULES>(command);
        if (!storedInGroup(numbers))
            return {false, 0};
        // The store's status is not used here; success is judged from the table afterwards.
        store.deleteRule(numbers, results, noRecords);
        // What the delete left: a rule whose kernel delete failed stays.
        bool allGone = true;
        // An empty list passes storedInGroup, deletes nothing, and answers true.
        store.withTableAsLeft([&](const FWCommands::RuleTable& table) {
            for (int n : numbers)
                if (table.count(static_cast<uint16_t>(n)) != 0)
                    allGone = false;
        });
        return {allGone, 0};
    }
    case FW_CMD_SET_BASIC_PREFS: {
        FWService::FWOptionalData options = request<FW_CMD_SET_BASIC_PREFS>(command);
        // A refusal changes neither the log level nor the options kept.
        int before = 0;
        // The current level is read first so it can be restored if saving the options fails.
        require(store.getLogLevel(before));
        require(store.setLogLevel(options.isLogging() ? 1 : 0));
        if (!m_state.save(options, m_state.groups())) {
            store.setLogLevel(before);
            return {false, 0};
        }
        return {true, 0};
    }
    case FW_CMD_MODIFY_RULE: {
        FirewallSDK::FWDetailedData rule = request<FW_CMD_MODIFY_RULE>(command);
        // The stored rule is checked before the new category, so a number outside the group
        // answers FW_INVALID_RULE_NUMBER even when the category is also wrong.
        if (!storedInGroup({rule.getRuleNo()}))
            return {false, FirewallSDK::FW_INVALID_RULE_NUMBER};
        if (!inGroup(rule.getRuleCategory()))
            return {false, FirewallSDK::FW_INVALID_CATEGORY_FOR_SETTING};
        require(store.updateRule(extended(rule), results, noRecords));
        return {true, 0};
    }
    case FW_CMD_ADD_RULE: {
        FirewallSDK::FWDetailedData rule = request<FW_CMD_ADD_RULE>(command);
        // The pane's rules only: another group's rule is not the pane's to add.
        if (!inGroup(rule.getRuleCategory()))
            return {false, FirewallSDK::FW_INVALID_CATEGORY_FOR_SETTING};
        require(store.addRule(extended(rule), results, noRecords));
        return {true, 0};
    }
    case FW_CMD_GET_TRUSTED_LIST: {
        FWService::TrustedList groups = m_state.groups();
        reply.setCustomData(groups);
        return {true, 0};
    }
    case FW_CMD_ENABLE_TRUSTED_LIST: {
        // A single unknown name fails the request before anything is saved, and the edited copy is
        // dropped.
        auto changes = request<FW_CMD_ENABLE_TRUSTED_LIST>(command);
        FWService::TrustedList groups = m_state.groups();
        for (const auto& c : changes) {
            auto it = groups.getTrustedList().find(c.first);
            if (it == groups.getTrustedList().end())
                return {false, 0};
            it->second.isGroupEnable(c.second);
        }
        return {m_state.save(m_state.options(), groups), 0};
    }
    case FW_CMD_MODIFY_TRUSTED_LIST: {
        auto changes = request<FW_CMD_MODIFY_TRUSTED_LIST>(command);
        FWService::TrustedList groups = m_state.groups();
        for (const auto& c : changes) {
            auto it = groups.getTrustedList().find(c.first);
            if (it == groups.getTrustedList().end())
                return {false, FirewallSDK::FW_UNKNOWN_ERROR};
            // A bad address throws Refused from checkedAddress, which ends the request with
            // FW_NO_SUCH_HOST and saves nothing.
            setAddressesOnce(it->second, c.second);
        }
        if (!m_state.save(m_state.options(), groups))
            return {false, FirewallSDK::FW_UNKNOWN_ERROR};
        return {true, 0};
    }
    case FW_CMD_SET_TRUSTED_LIST: {
        FWService::TrustedList added = request<FW_CMD_SET_TRUSTED_LIST>(command);
        FWService::TrustedList groups = m_state.groups();
        for (const auto& g : added.getTrustedList()) {
            std::string name;
            // A name that toUtf8 rejects, such as one holding U+0000, is refused.
            if (!toUtf8(g.first, name))
                return {false, FirewallSDK::FW_UNKNOWN_ERROR};
            if (groups.getTrustedList().count(g.first) != 0)
                return {false, FirewallSDK::FW_TRUSTED_GROUP_NAME_EXISTS};
            // The count includes groups added earlier in this request. With room for one more, a
            // two-group request adds the first to the copy, then refuses the second, and neither
            // is saved.
            if (groups.getTrustedList().size() >= kMaxGroups)
                return {false, FirewallSDK::FW_TRUSTED_GROUP_LIST_FULL};
            FWService::TrustedGroupInfo group = g.second;
            // The new group's addresses are checked and deduplicated the same way a modify does
            // it.
            setAddressesOnce(group, g.second.getMachineAddr());
            groups.getTrustedList().emplace(g.first, group);
        }
        if (!m_state.save(m_state.options(), groups))
            return {false, FirewallSDK::FW_UNKNOWN_ERROR};
        return {true, 0};
    }
    case FW_CMD_DELETE_TRUSTED_LIST: {
        auto names = request<FW_CMD_DELETE_TRUSTED_LIST>(command);
        FWService::TrustedList groups = m_state.groups();
        for (const std::wstring& n : names) {
            auto it = groups.getTrustedList().find(n);
            // Read-only groups are refused. If a name repeats, its second lookup misses and the
            // whole request fails without saving.
            if (it == groups.getTrustedList().end() || it->second.isReadOnly())
                return {false, 0};
            groups.getTrustedList().erase(it);
        }
        return {m_state.save(m_state.options(), groups), 0};
    }
    }
    // An id that no case handles fails with no code.
    return {false, 0};
}

void FirewallService::recordLocked(int id, const std::wstring& payload, const Outcome& outcome)
{
    if (m_record == nullptr)
        return;
    // Example: a failed command 42 with code 7 writes
    // {"id":42,"payload":"...","status":false,"code":7}. A success, or a zero code, writes null
    // for the code.
    std::string line = "{\"id\":" + std::to_string(id) + ",\"payload\":\"" + wardjson::escape(payload) +
                       "\",\"status\":" + (outcome.status ? "true" : "false") +
                       ",\"code\":" + (outcome.status || outcome.code == 0 ? "null" : std::to_string(outcome.code)) +
                       "}\n";
    std::fputs(line.c_str(), m_record);
    // The line is flushed after each command, so it reaches the file before the call returns.
    std::fflush(m_record);
}

} // namespace fwservice
