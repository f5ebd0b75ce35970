// The rule store's synchronisation with the kernel: the kernel's list read
// back, the stored rules applied again, the health check and the single
// ipfw steps.
#include "FWCommands.h"

#include <utility>

#include "FWCommandsInternal.h"
#include "FWWrapper.h"

namespace FirewallSDK {

namespace {

// The number the kernel's own last rule carries: a kernel list holding only it counts as empty,
// and the health check never deletes it.
const uint32_t KERNEL_DEFAULT_RULE = 65535;

} // namespace

// ---- queries of the kernel -------------------------------------------------------

int FWCommands::getIpfwRule(std::vector<FWExtDetailedData>& rules)
{
    // Reads the kernel's list straight through FWWrapper, without the rule file or the table;
    // returns 1, and an exception from FWWrapper goes on unchanged.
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
    // The table is brought up to date with the rule file, without the file lock, so that
    // markRuleTypes works against what the file holds now.
    loadRuleTableLocked(false);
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
    loadRuleTableLocked(false);
    // The check comes after the load, so a rejected category still reads the file; it returns 0
    // and leaves `rules` as it was.
    if (!detail::validGroup(category))
        return 0;
    std::vector<FWExtDetailedData> kernel;
    FWWrapper().getFirewallRules(kernel);
    markRuleTypes(*m_ruleStore, kernel);
    // Group equality, as the stored query.
    for (const FWExtDetailedData& rule : kernel) {
        FW_TRACE(4, L"%s - ruleType : %x --> : %x\n", "getRealTimeRulesBasedOnCategory", category,
                 rule.getRuleCategory());
        // Only a category with its low half zero can match: 0x10000000 takes a kernel rule of
        // category 0x10000001, while 0x10000001 itself masks to nothing it equals.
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
    // The file lock is held across the deletes; the table is not changed here, and its entries
    // stay even for rules taken out of the kernel.
    Update update(*this);
    for (const auto& entry : *m_ruleStore) {
        uint32_t category = entry.second.getRuleCategory();
        // Only rules of the custom group, or of exactly NEVER_NUMBERED_GROUP, are deleted; a
        // failed delete is traced and the loop goes on.
        if ((category & GROUP_MASK) != FW_CUSTOM_RULE_CATEGORY && category != NEVER_NUMBERED_GROUP)
            continue;
        FW_TRACE(2, L"%s - Deleting rule number: %d\n", "deleteRulesFromIpfw", entry.first);
        try {
            FWWrapper wrapper;
            std::vector<std::string> lines;
            // The int form of execCommand deletes that number, as in deleteRuleFromIpfwLocked.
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
    // 0 when the kernel was not empty and nothing was applied.
    const int applied = applyAllStoredRulesLocked();
    update.commit();
    return applied;
}

int FWCommands::applyAllStoredRulesLocked()
{
    std::vector<uint16_t> kernel;
    FWWrapper().getFirewallRuleNumbers(kernel);
    // A list of just {65535} is refilled; {100, 65535}, or a list without 65535, returns 0 with
    // nothing touched.
    if (kernel.size() != 1 || kernel.front() != KERNEL_DEFAULT_RULE)
        return 0;
    FW_TRACE(2, L"%s - Called will clear rule table\n", "applyAllStoredRules");
    std::vector<FWExtDetailedData> stored;
    for (const auto& entry : *m_ruleStore)
        stored.push_back(entry.second);
    // The table is emptied first, so that addRuleLocked numbers each rule against the table as it
    // is rebuilt, in ascending order of the old numbers; m_dirty makes the commit write the
    // result.
    m_ruleStore->clear();
    m_dirty = true;
    // The kernel held no rule of its own: it holds only what the table gets.
    const KernelNumbers none;
    for (const FWExtDetailedData& original : stored) {
        FWExtDetailedData rule = original;
        bool added = false;
        try {
            // addRuleLocked returns ipfw's status, and 0 counts as added; exceptions are caught so
            // that one rule's failure does not stop the rest.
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
    FW_TRACE(2, L"%s - Finished\n", "applyAllStoredRules");
    // 1 even when some rules could not be re-added.
    return 1;
}

int FWCommands::ruleHealthCheck()
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "ruleHealthCheck");
    Update update(*this);
    // 1: the kernel was empty and now holds the stored rules, so there is nothing to compare.
    if (applyAllStoredRulesLocked() == 1) {
        FW_TRACE(2, L"%s - Firewall is empty\n", "ruleHealthCheck");
        update.commit();
        return 1;
    }
    const RuleTable& table = *m_ruleStore;

    // The kernel's rules are decoded and compared one at a time against the
    // table, in number order; the repairs are made once the whole list was
    // read, in the order the comparison found them.
    struct Step {
        // AddIfDeleted runs only when the Delete just before it went through; AddPassingFailure
        // lets its exception leave the check. The rule pointers stay valid because no step changes
        // the table.
        enum Kind { Delete, Add, AddIfDeleted, AddPassingFailure } kind;
        int32_t number;                    // Delete
        const FWExtDetailedData* rule;     // the table's, for the adds
        const wchar_t* failure;
    };
    std::vector<Step> steps;
    auto deleteStep = [&](int32_t number, const wchar_t* failure) {
        steps.push_back({Step::Delete, number, nullptr, failure});
    };
    auto addStep = [&](const FWExtDetailedData& rule, const wchar_t* failure) {
        steps.push_back({Step::Add, 0, &rule, failure});
    };

    // `s` walks the table in ascending order while the kernel's rules come one at a time; each
    // kernel rule either matches `s`, replaces it, or is deleted.
    auto s = table.begin();
    // Inside a run of kernel rules below the table's next number: each is
    // deleted (and put back when the table holds its number) until that
    // number or the default rule comes.
    bool draining = false;
    FWWrapper().forEachFirewallRule([&](const FWExtDetailedData& k) {
        const int32_t kernelNo = k.getRuleNo();
        // Example: table {100, 200}, kernel {100, 150, 160, 200, 65535}. 100 matches; 150 is below
        // 200, so it is deleted and draining starts; 160 is deleted while draining; 200 ends it
        // and then matches; 65535 comes after the table's end and is kept.
        if (draining) {
            if (kernelNo != static_cast<int32_t>(KERNEL_DEFAULT_RULE) && kernelNo != s->first) {
                FW_TRACE(2, L"%s - I am here\n", "ruleHealthCheck");
                deleteStep(kernelNo, L"%s - Got exception while deleting rule\n");
                auto again = table.find(static_cast<uint16_t>(kernelNo));
                if (again != table.end())
                    addStep(again->second, L"%s - Got exception while adding rule\n");
                return;
            }
            draining = false;
        }
        while (s != table.end()) {
            const int32_t storedNo = s->first;
            FW_TRACE(2, L"%s - Processing rules [ %d ] : [ %d ]\n", "ruleHealthCheck", storedNo, kernelNo);
            if (s->second == k) {
                FW_TRACE(2, L"%s - Rules are equal\n", "ruleHealthCheck");
                ++s;
                return;
            }
            // Same number, other body: the kernel's rule is deleted and the table's put in its
            // place, but only if that delete succeeds.
            if (storedNo == kernelNo) {
                FW_TRACE(2, L"%s - global rule number is same as ipfw rule, but body is diffrent\n",
                         "ruleHealthCheck");
                deleteStep(kernelNo, L"%s - Got exception while modifying the rule\n");
                steps.push_back({Step::AddIfDeleted, 0, &s->second, L"%s - Got exception while modifying the rule\n"});
                ++s;
                return;
            }
            // The stored rule is missing from the kernel: it is added, and the same kernel rule is
            // compared with the next stored one.
            if (storedNo < kernelNo) {
                FW_TRACE(2, L"%s - global rule is less than ipfw rule\n", "ruleHealthCheck");
                addStep(s->second, L"%s - Got exception while adding rule\n");
                ++s;
                continue;
            }
            // The kernel rule lies below the table's next number. It is deleted, and if the table
            // holds its number (a rule already passed) that rule goes back in.
            FW_TRACE(2, L"%s - global rule is greater than ipfw rule\n", "ruleHealthCheck");
            FW_TRACE(2, L"%s - I am here\n", "ruleHealthCheck");
            deleteStep(kernelNo, L"%s - Got exception while deleting rule\n");
            auto again = table.find(static_cast<uint16_t>(kernelNo));
            if (again != table.end())
                addStep(again->second, L"%s - Got exception while adding rule\n");
            draining = true;
            return;
        }
        // The table ran out: the kernel's extra rules go.
        if (kernelNo == static_cast<int32_t>(KERNEL_DEFAULT_RULE))
            return;
        FW_TRACE(2, L"%s - deleting extra rule no : %d\n", "ruleHealthCheck", kernelNo);
        deleteStep(kernelNo, L"%s - Got exception while deleting extra rule\n");
        auto again = table.find(static_cast<uint16_t>(kernelNo));
        if (again != table.end())
            steps.push_back({Step::AddPassingFailure, 0, &again->second, nullptr}); // the one failure passed on
    });
    // Stored rules the kernel list ran out for (a list without 65535).
    for (; s != table.end(); ++s)
        addStep(s->second, L"%s - Got exception while adding rule\n");

    // Only read by AddIfDeleted, which always follows its own Delete directly.
    bool deleted = false; // whether the last delete went through
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Delete:
            try {
                deleteRuleFromIpfwLocked(step.number);
                deleted = true;
            } catch (...) {
                FW_TRACE(2, step.failure, "ruleHealthCheck");
                deleted = false;
            }
            break;
        case Step::AddIfDeleted:
            if (!deleted)
                break;
            [[fallthrough]];
        case Step::Add:
            try {
                addRuleToIpfwLocked(*step.rule);
            } catch (...) {
                FW_TRACE(2, step.failure, "ruleHealthCheck");
            }
            break;
        case Step::AddPassingFailure:
            // A failure here leaves the loop with the later steps not made; the Update destructor
            // then ends the locked update.
            addRuleToIpfwLocked(*step.rule);
            break;
        }
    }
    update.commit();
    FW_TRACE(2, L"%s - Finished\n", "ruleHealthCheck");
    return 1;
}

// ---- single kernel steps -------------------------------------------------------------

int FWCommands::addRuleToIpfw(FWExtDetailedData rule)
{
    ward::LockGuard guard(m_mutex);
    // The public forms take the mutex and call the Locked forms, which the health check calls with
    // the mutex already held, since m_mutex is not recursive.
    return addRuleToIpfwLocked(std::move(rule));
}

int FWCommands::addRuleToIpfwLocked(FWExtDetailedData rule)
{
    FW_TRACE(0, L"%s - Called\n", "addRuleToIpfw");
    try {
        // The rule is checked before ipfw sees it. Any exception, from the check or from ipfw,
        // goes through rethrowAsFirewall: a FirewallException goes on as a copy, anything else
        // becomes SystemException 13058. The table is untouched.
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
    return deleteRuleFromIpfwLocked(ruleNo);
}

int FWCommands::deleteRuleFromIpfwLocked(int ruleNo)
{
    FW_TRACE(4, L"%s - Called\n", "deleteRuleFromIpfw");
    try {
        FWWrapper wrapper;
        std::vector<std::string> lines;
        // Only the kernel is changed; the table and the rule file keep the number.
        int status = wrapper.execCommand(ruleNo, lines);
        FW_TRACE(4, L"%s - Finished\n", "deleteRuleFromIpfw");
        return status;
    } catch (...) {
        detail::rethrowAsFirewall("deleteRuleFromIpfw");
    }
}

} // namespace FirewallSDK
