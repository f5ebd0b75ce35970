// The rule store's synchronisation with the kernel: the kernel's list read
// back, the stored rules applied again, the health check and the single
// ipfw steps.
#include "FWCommands.h"

#include "FWCommandsInternal.h"
#include "FWWrapper.h"

namespace FirewallSDK {

namespace {

const uint32_t KERNEL_DEFAULT_RULE = 65535;

} // namespace

// ---- queries of the kernel -------------------------------------------------------

int FWCommands::getIpfwRule(std::vector<FWExtDetailedData>& rules)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "getIpfwRule");
    FWWrapper().getFirewallRules(rules);
    FW_TRACE(4, L"%s - Finsished\n", "getIpfwRule");
    return 1;
}

int FWCommands::getRealTimeRule(std::vector<FWExtDetailedData>& rules)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "getRealTimeRule");
    loadRuleTable(false);
    std::vector<FWExtDetailedData> kernel;
    FWWrapper().getFirewallRules(kernel);
    markRuleTypes(*m_ruleStore, kernel);
    rules.insert(rules.end(), kernel.begin(), kernel.end());
    FW_TRACE(4, L"%s - Finished\n", "getRealTimeRule");
    return 1;
}

int FWCommands::getRealTimeRulesBasedOnCategory(unsigned category, std::vector<FWExtDetailedData>& rules)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "getRealTimeRulesBasedOnCategory");
    loadRuleTable(false);
    if (!detail::validGroup(category))
        return 0;
    std::vector<FWExtDetailedData> kernel;
    FWWrapper().getFirewallRules(kernel);
    markRuleTypes(*m_ruleStore, kernel);
    // Group equality, as the stored query.
    for (const FWExtDetailedData& rule : kernel) {
        FW_TRACE(4, L"%s - ruleType : %x --> : %x\n", "getRealTimeRulesBasedOnCategory", category,
                 rule.getRuleCategory());
        if ((rule.getRuleCategory() & GROUP_MASK) == category)
            rules.push_back(rule);
    }
    return 1;
}

// ---- reconciliation ----------------------------------------------------------------

int FWCommands::deleteRulesFromIpfw()
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "deleteRulesFromIpfw");
    Update update(*this);
    for (const auto& entry : *m_ruleStore) {
        uint32_t category = entry.second.getRuleCategory();
        if ((category & GROUP_MASK) != FW_CUSTOM_RULE_CATEGORY && category != NEVER_NUMBERED_GROUP)
            continue;
        FW_TRACE(2, L"%s - Deleting rule number: %d\n", "deleteRulesFromIpfw", entry.first);
        try {
            FWWrapper wrapper;
            std::vector<std::string> lines;
            wrapper.execCommand(static_cast<int>(entry.first), lines);
        } catch (const FirewallException& e) {
            FW_TRACE(2, L"%s - Excp msg : %s\n", "deleteRulesFromIpfw", e.getErrorMsg().c_str());
        } catch (...) {
            FW_TRACE(2, L"%s - Unknown exception catght\n", "deleteRulesFromIpfw");
        }
    }
    update.commit();
    return 1;
}

int FWCommands::applyAllStoredRules()
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "applyAllStoredRules");
    // One locked update: a second process waits, then finds the kernel full.
    Update update(*this);
    std::vector<uint16_t> kernel;
    FWWrapper().getFirewallRuleNumbers(kernel);
    if (kernel.size() != 1 || kernel.front() != KERNEL_DEFAULT_RULE) {
        update.commit();
        return 0;
    }
    FW_TRACE(2, L"%s - Called will clear rule table\n", "applyAllStoredRules");
    std::vector<FWExtDetailedData> stored;
    for (const auto& entry : *m_ruleStore)
        stored.push_back(entry.second);
    m_ruleStore->clear();
    m_dirty = true;
    // The kernel held no rule of its own: it holds only what the table gets.
    const NumberSet none;
    for (const FWExtDetailedData& original : stored) {
        FWExtDetailedData rule = original;
        bool added = false;
        try {
            added = addRuleLocked(rule, nullptr, &none) == 0;
        } catch (const FirewallException& e) {
            FW_TRACE(2, L"%s - Excp msg : %s\n", "applyAllStoredRules", e.getErrorMsg().c_str());
        } catch (...) {
            FW_TRACE(2, L"%s - Unknown exception catght\n", "applyAllStoredRules");
        }
        // A rule that could not be re-added stays under its old number,
        // which later numbering counts; the next check tries it again.
        if (!added)
            m_ruleStore->emplace(static_cast<uint16_t>(original.getRuleNo()), original);
    }
    update.commit();
    FW_TRACE(2, L"%s - Finished\n", "applyAllStoredRules");
    return 1;
}

int FWCommands::ruleHealthCheck()
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "ruleHealthCheck");
    Update update(*this);
    if (applyAllStoredRules() == 1) {
        FW_TRACE(2, L"%s - Firewall is empty\n", "ruleHealthCheck");
        update.commit();
        return 1;
    }
    std::vector<FWExtDetailedData> kernel;
    FWWrapper().getFirewallRules(kernel);
    const RuleTable& table = *m_ruleStore;

    auto tryDelete = [&](int number, const wchar_t* failure) -> bool {
        try {
            deleteRuleFromIpfw(number);
            return true;
        } catch (...) {
            FW_TRACE(2, failure, "ruleHealthCheck");
            return false;
        }
    };
    auto tryAdd = [&](const FWExtDetailedData& rule, const wchar_t* failure) {
        try {
            addRuleToIpfw(rule);
        } catch (...) {
            FW_TRACE(2, failure, "ruleHealthCheck");
        }
    };

    auto k = kernel.begin();
    auto s = table.begin();
    while (s != table.end() && k != kernel.end()) {
        const int32_t storedNo = s->first;
        const int32_t kernelNo = k->getRuleNo();
        FW_TRACE(2, L"%s - Processing rules [ %d ] : [ %d ]\n", "ruleHealthCheck", storedNo, kernelNo);
        if (s->second == *k) {
            FW_TRACE(2, L"%s - Rules are equal\n", "ruleHealthCheck");
            ++k;
            ++s;
        } else if (storedNo == kernelNo) {
            FW_TRACE(2, L"%s - global rule number is same as ipfw rule, but body is diffrent\n", "ruleHealthCheck");
            if (tryDelete(kernelNo, L"%s - Got exception while modifying the rule\n"))
                tryAdd(s->second, L"%s - Got exception while modifying the rule\n");
            ++k;
            ++s;
        } else if (storedNo < kernelNo) {
            FW_TRACE(2, L"%s - global rule is less than ipfw rule\n", "ruleHealthCheck");
            tryAdd(s->second, L"%s - Got exception while adding rule\n");
            ++s;
        } else {
            FW_TRACE(2, L"%s - global rule is greater than ipfw rule\n", "ruleHealthCheck");
            do {
                FW_TRACE(2, L"%s - I am here\n", "ruleHealthCheck");
                const int32_t number = k->getRuleNo();
                tryDelete(number, L"%s - Got exception while deleting rule\n");
                auto again = table.find(static_cast<uint16_t>(number));
                if (again != table.end())
                    tryAdd(again->second, L"%s - Got exception while adding rule\n");
                ++k;
            } while (k != kernel.end() && k->getRuleNo() != static_cast<int32_t>(KERNEL_DEFAULT_RULE) &&
                     k->getRuleNo() != storedNo);
        }
    }
    // Stored rules the kernel list ran out for (a list without 65535).
    for (; s != table.end(); ++s)
        tryAdd(s->second, L"%s - Got exception while adding rule\n");
    for (; k != kernel.end(); ++k) {
        const int32_t number = k->getRuleNo();
        if (number == static_cast<int32_t>(KERNEL_DEFAULT_RULE))
            continue;
        FW_TRACE(2, L"%s - deleting extra rule no : %d\n", "ruleHealthCheck", number);
        tryDelete(number, L"%s - Got exception while deleting extra rule\n");
        auto again = table.find(static_cast<uint16_t>(number));
        if (again != table.end())
            addRuleToIpfw(again->second); // the one exception passed on
    }
    update.commit();
    FW_TRACE(2, L"%s - Finished\n", "ruleHealthCheck");
    return 1;
}

// ---- single kernel steps -------------------------------------------------------------

int FWCommands::addRuleToIpfw(FWExtDetailedData rule)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(0, L"%s - Called\n", "addRuleToIpfw");
    try {
        checkRule(rule);
        FWWrapper wrapper;
        std::vector<std::string> lines;
        int status = wrapper.execCommand(rule, lines);
        FW_TRACE(0, L"%s - Finished\n", "addRuleToIpfw");
        return status;
    } catch (...) {
        detail::rethrowAsFirewall("addRuleToIpfw");
    }
}

int FWCommands::deleteRuleFromIpfw(int ruleNo)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "deleteRuleFromIpfw");
    try {
        FWWrapper wrapper;
        std::vector<std::string> lines;
        int status = wrapper.execCommand(ruleNo, lines);
        FW_TRACE(4, L"%s - Finished\n", "deleteRuleFromIpfw");
        return status;
    } catch (...) {
        detail::rethrowAsFirewall("deleteRuleFromIpfw");
    }
}

} // namespace FirewallSDK
