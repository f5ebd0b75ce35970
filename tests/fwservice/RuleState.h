// A rule file and a kernel list of N custom rules that agree, and the
// firewall service's commands run in this process as the pane sends them:
// for the service's benchmark and its work-counting test, inside
// tests/ns-run.sh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "CommandData.h"
#include "FWCommands.h"
#include "FWRuleFileText.h"
#include "FWServiceCommands.h"
#include "FWServiceRecords.h"
#include "FWWrapper.h"
#include "FileIO.h"
#include "FirewallService.h"
#include "IpfwCompiler.h"
#include "IpfwLayout.h"
#include "IpfwState.h"
#include "CustomRules.h"
#include "ModuleIds.h"
#include "RuleFilePath.h"
#include "ServiceState.h"

namespace fwstate {

using namespace FirewallSDK;
using namespace FWService;
using HVO::PayloadAccess;

const char* const kRuleFile = kRuleFilePath;
const uint16_t kFirst = 5122; // the first number the store gives

/// The rule as the store keeps it: its address lists filled in.
inline FWExtDetailedData stored(FWExtDetailedData r, uint16_t number)
{
    FWCommands* store = FWCommands::getInstance();
    store->validateIPAddresses(r, FW_TARGET_SOURCE);
    store->validateIPAddresses(r, FW_TARGET_DESTINATION);
    r.setRuleNo(number);
    return r;
}

/// A rule file and a kernel list that agree: the default rule and `n`
/// custom rules from kFirst on. False when they could not be written.
inline bool writeState(unsigned n, size_t& fileBytes)
{
    for (const std::string& f : {std::string(kRuleFile), std::string(ipfw::kRulesFile),
                                 std::string(fwservice::kStateFile)})
        ::unlink(f.c_str());
    FWCommands::releaseInstance();
    RuleTable table;
    std::vector<uint8_t> list;
    auto add = [&](const FWExtDetailedData& rule) {
        table.emplace(static_cast<uint16_t>(rule.getRuleNo()), rule);
        const std::vector<std::string> args = FWWrapper::buildAddArgs(rule);
        const ipfw::CompiledRule c = ipfw::compileAdd(std::vector<std::string>(args.begin() + 2, args.end()));
        const std::vector<uint8_t> record = ipfw::makeRecord(c.rulenum, c.set, c.actOfs, c.instructions);
        list.insert(list.end(), record.begin(), record.end());
    };
    FWExtDetailedData allowAll;
    allowAll.setRuleCategory(0x10000001u);
    allowAll.setAction(FW_ACTION_ALLOW);
    allowAll.setProtocol(FW_PROTOCOL_IP);
    allowAll.setSrcIp("any");
    allowAll.setDestIp("any");
    add(stored(allowAll, 5002));
    for (unsigned i = 0; i < n; ++i)
        add(stored(customRule(i), static_cast<uint16_t>(kFirst + i)));
    const std::vector<uint8_t> last = ipfw::defaultRuleRecord();
    list.insert(list.end(), last.begin(), last.end());
    const std::string text = archiveRuleFileText(table);
    fileBytes = text.size();
    std::filesystem::create_directories(std::filesystem::path(kRuleFile).parent_path());
    std::filesystem::create_directories(ipfw::kStateDir);
    FWCommands::releaseInstance();
    return wardfile::replaceFile(kRuleFile, 0644, text.data(), text.size()).error == 0 &&
           wardfile::replaceFile(ipfw::kRulesFile, 0644, list.data(), list.size()).error == 0;
}

/// Command `C` with `value` as the pane sends it, from root.
template <FWServiceCommand C> inline bool send(fwservice::FirewallService& service, FWRequest<C> value,
                                        HVO::CommandResult& reply)
{
    HVO::CommandData c(C, FIREWALL_SERVICE_HVK_ID, false);
    c.setCustomData(value);
    PayloadAccess::setInput(c, PayloadAccess::outputText(c));
    HVO::SenderCredentials root;
    root.known = true;
    root.uid = 0;
    root.gid = 0;
    PayloadAccess::setSender(c, root);
    return service.run(c, reply).status;
}

inline bool getRules(fwservice::FirewallService& service, HVO::CommandResult& reply)
{
    HVO::CommandData c(FW_CMD_GET_RULES, FIREWALL_SERVICE_HVK_ID, false);
    return service.run(c, reply).status;
}

} // namespace fwstate
