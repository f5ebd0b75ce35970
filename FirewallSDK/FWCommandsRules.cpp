// The rule store's edits of rules: numbering, adding, replacing, swapping,
// deleting and the queries of the table. ipfw first, the table second.
#include "FWCommands.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>

#include "FWCommandsInternal.h"
#include "FWWrapper.h"

namespace FirewallSDK {

namespace {

const uint32_t FIRST_AUTOMATIC = 5122;
const uint32_t LAST_AUTOMATIC = 65531;
const uint32_t FIRST_RESEQUENCED = 5001;
const uint32_t FILTER_RULE = 65532;

/// Categories the renumbering leaves where they are.
bool setAsideCategory(uint32_t category)
{
    return category == 2 || category == 4 || category == 8;
}

/// Rules that keep their numbers in table and kernel when renumbering:
/// below 5001 (moving one onto a number a later rule still holds would make
/// that rule's delete remove both), 65532 and above, categories 2, 4, 8.
bool keepsNumber(uint32_t number, const FWExtDetailedData& rule)
{
    return number < FIRST_RESEQUENCED || number >= FILTER_RULE || setAsideCategory(rule.getRuleCategory());
}

/// A number the caller gave as int: 1 to 65534, else false.
bool asRuleNumber(int number, uint16_t& out)
{
    if (number < 1 || number > 65534)
        return false;
    out = static_cast<uint16_t>(number);
    return true;
}

/// Runs ipfw for one kernel step without touching the table; failures are
/// traced and swallowed. Used where a step undoes another.
void restoreInKernel(const FWExtDetailedData& rule, const char* function)
{
    try {
        FWWrapper wrapper;
        std::vector<std::string> lines;
        if (wrapper.execCommand(rule, lines) != 0)
            FW_TRACE(2, L"%s - Failed to enforce the rule : %d\n", function, rule.getRuleNo());
    } catch (const FirewallException& e) {
        FW_TRACE(2, L"%s - Excp msg : %s\n", function, e.getErrorMsg().c_str());
    } catch (...) {
        FW_TRACE(2, L"%s - Unknown exception catght\n", function);
    }
}

} // namespace

std::optional<bool> detail::kernelHolds(int ruleNo)
{
    std::vector<uint16_t> kernel;
    try {
        FWWrapper().getFirewallRuleNumbers(kernel);
    } catch (...) {
        return std::nullopt;
    }
    return std::any_of(kernel.begin(), kernel.end(), [ruleNo](uint16_t number) { return number == ruleNo; });
}

// ---- numbering -------------------------------------------------------------

FWCommands::KernelNumbers FWCommands::kernelNumbers()
{
    // The numbers alone: decoding every kernel rule for them would cost an
    // addition more than ipfw does.
    KernelNumbers kernel;
    FWWrapper().getFirewallRuleNumbers(kernel); // 13058 when it cannot be read
    if (!std::is_sorted(kernel.begin(), kernel.end()))
        std::sort(kernel.begin(), kernel.end());
    return kernel;
}

FWCommands::NumberSet FWCommands::straysOf(const KernelNumbers& kernel)
{
    NumberSet strays;
    for (uint16_t number : kernel) {
        uint16_t key = 0;
        if (asRuleNumber(number, key) && m_ruleStore->count(key) == 0)
            strays.insert(key);
    }
    return strays;
}

uint16_t FWCommands::chooseRuleNumber(const FWExtDetailedData& rule, const KernelNumbers& kernel)
{
    RuleTable& table = *m_ruleStore;
    // A number the kernel holds for a rule the table lacks (left there by a
    // lost rule file, say) is taken too: ipfw would hold two rules under it,
    // and one delete would take out both. Only the numbers tried are looked
    // up, not every number of the kernel in the table.
    auto taken = [&](uint32_t number) WARD_REQUIRES(m_mutex) {
        return table.count(static_cast<uint16_t>(number)) != 0 ||
               std::binary_search(kernel.begin(), kernel.end(), static_cast<uint16_t>(number));
    };
    const int32_t n = rule.getRuleNo();
    const uint32_t group = rule.getRuleCategory() & GROUP_MASK;
    const bool automatic = group != NEVER_NUMBERED_GROUP && n > 5121 && n <= static_cast<int32_t>(LAST_AUTOMATIC);
    if (!automatic) {
        // ipfw would hold two rules under one number while the table keeps
        // one: refused before ipfw runs.
        if (n < 1 || n > 65534 || taken(static_cast<uint32_t>(n))) {
            FW_TRACE(2, L"%s - Rule number %d is not free\n", "addRule", n);
            throw FirewallException("Invalid rule number", FW_INVALID_RULE_NUMBER);
        }
        return static_cast<uint16_t>(n);
    }
    // The highest number in use, passing over 65532 to 65535.
    uint32_t next = FIRST_AUTOMATIC;
    auto below = table.lower_bound(static_cast<uint16_t>(FILTER_RULE));
    if (below != table.begin()) {
        --below;
        FW_TRACE(4, L"3.3 - Iterator value for rule no is = %d\n", below->first);
        if (below->first > 5121)
            next = static_cast<uint32_t>(below->first) + 1;
    }
    while (next <= LAST_AUTOMATIC && taken(next))
        ++next;
    if (next <= LAST_AUTOMATIC) {
        FW_TRACE(4, L"4.1 - Rule no = %d\n", next);
        return static_cast<uint16_t>(next);
    }
    FW_TRACE(4, L"5.0 - No number left after the highest\n");
    // Every number from 5001 to 65531 taken: nothing can be freed.
    size_t used = static_cast<size_t>(std::distance(table.lower_bound(static_cast<uint16_t>(FIRST_RESEQUENCED)),
                                                    table.lower_bound(static_cast<uint16_t>(FILTER_RULE))));
    if (used >= LAST_AUTOMATIC - FIRST_RESEQUENCED + 1)
        throw FirewallException("No space left to add rule", FW_NO_SPACE_LEFT);
    // The renumbering frees numbers the kernel held for the table's rules:
    // from here on only the strays stay taken beside the table.
    const NumberSet strays = straysOf(kernel);
    reSequenceLocked(strays);
    next = FIRST_RESEQUENCED;
    while (next < FILTER_RULE &&
           (table.count(static_cast<uint16_t>(next)) != 0 || strays.count(static_cast<uint16_t>(next)) != 0))
        ++next;
    if (next >= FILTER_RULE)
        throw FirewallException("No space left to add rule", FW_NO_SPACE_LEFT);
    FW_TRACE(0, L"5.2 - Rule no = %d\n", next);
    return static_cast<uint16_t>(next);
}

namespace {

/// A number's weight in a list's sum: lists of equal sums hold the same
/// numbers, as many times each (but for a chance of 2^-64).
uint64_t weightOf(uint16_t number)
{
    uint64_t z = number + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

void FWCommands::takeInPartialMoves(const std::vector<Move>& moves, const std::vector<uint16_t>& before,
                                    const std::function<void(const Move&)>& apply)
{
    // The tool carried out some first commands of the file, maybe none:
    // which ones shows in the kernel's numbers. The commands are replayed on
    // the numbers the kernel held before, and the first count of them that
    // gives the kernel's numbers now is how many ran.
    std::vector<uint16_t> after;
    try {
        FWWrapper().getFirewallRuleNumbers(after);
    } catch (...) {
        FW_TRACE(2, L"%s - kernel list unreadable after a failed renumbering\n", "reSequenceRulenumbers");
        return;
    }
    std::vector<uint32_t> count(65536, 0);
    uint64_t sum = 0;
    for (uint16_t number : before) {
        ++count[number];
        sum += weightOf(number);
    }
    uint64_t target = 0;
    for (uint16_t number : after)
        target += weightOf(number);
    size_t ran = 0;
    bool found = sum == target && before.size() == after.size();
    size_t size = before.size();
    for (size_t k = 0; !found && k < 2 * moves.size(); ++k) {
        const Move& move = moves[k / 2];
        const uint16_t number = k % 2 == 0 ? move.to : static_cast<uint16_t>(move.rule.getRuleNo());
        if (k % 2 == 0) {
            ++count[number];
            sum += weightOf(number);
            ++size;
        } else {
            sum -= count[number] * weightOf(number);
            size -= count[number];
            count[number] = 0;
        }
        if (sum == target && size == after.size()) {
            found = true;
            ran = k + 1;
        }
    }
    if (!found) {
        FW_TRACE(2, L"%s - the kernel list matches no part of the renumbering\n", "reSequenceRulenumbers");
        return;
    }
    // Whole moves go into the table; a move whose add alone ran loses it,
    // its new number having been free.
    for (size_t k = 0; k < ran / 2; ++k)
        apply(moves[k]);
    if (ran % 2 == 1)
        deleteFromKernelQuietly(moves[ran / 2].to);
}

void FWCommands::reSequenceLocked(const NumberSet& strays)
{
    FW_TRACE(4, L"%s - Called\n", "reSequenceRulenumbers");
    RuleTable& table = *m_ruleStore;
    // The moves planned first: a rule takes the lowest number from 5001 on
    // that no rule still ahead of it, no rule kept where it is and no stray
    // holds. Numbers only go down, so each new number is free when its
    // rule's add runs, and the add comes before the old number's delete.
    std::vector<bool> taken(65536, false);
    for (const auto& entry : table)
        taken[entry.first] = true;
    for (uint16_t number : strays)
        taken[number] = true;
    std::vector<Move> moves;
    uint32_t i = FIRST_RESEQUENCED;
    for (const auto& entry : table) {
        const uint16_t number = entry.first;
        const FWExtDetailedData& rule = entry.second;
        if (keepsNumber(number, rule)) {
            if (setAsideCategory(rule.getRuleCategory()))
                FW_TRACE(2,
                         L"%s : It is Deny rule with no %d and it shouldn't de deleted from ipfw due to this logic.\n",
                         "reSequenceRulenumbers", number);
            continue;
        }
        while (i != number && taken[i])
            ++i;
        if (i != number) {
            FW_TRACE(2, L"%s : Rule no that would be modified is %d\n", "reSequenceRulenumbers", i);
            taken[number] = false;
            taken[i] = true;
            moves.push_back(Move{static_cast<uint16_t>(i), rule});
        }
        ++i;
    }
    // One ipfw run for every move; the steps one by one only for a rule
    // whose words cannot stand on a line of the command file.
    std::vector<std::vector<std::string>> commands;
    commands.reserve(2 * moves.size());
    bool batch = true;
    for (const Move& move : moves) {
        FWExtDetailedData moved = move.rule;
        moved.setRuleNo(move.to);
        checkRule(moved); // as each single add checks it
        commands.push_back(FWWrapper::buildAddArgs(moved));
        commands.push_back(FWWrapper::buildDeleteArgs(move.rule.getRuleNo()));
        batch = batch && FWWrapper::fitsOneLine(commands[commands.size() - 2]);
    }
    auto apply = [&](const Move& move) WARD_REQUIRES(m_mutex) {
        FWExtDetailedData moved = move.rule;
        moved.setRuleNo(move.to);
        m_moves.push_back(move);
        table.erase(static_cast<uint16_t>(move.rule.getRuleNo()));
        table.emplace(move.to, std::move(moved));
        m_dirty = true;
    };
    if (!batch) {
        for (const Move& move : moves) {
            FWExtDetailedData moved = move.rule;
            moved.setRuleNo(move.to);
            if (addRuleToIpfwLocked(moved) != 0) {
                FW_TRACE(2, L"%s - Failed to enforce the rule : %d\n", "reSequenceRulenumbers", move.to);
                throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
            }
            // The table takes each move with the kernel.
            apply(move);
            deleteRuleFromIpfwLocked(move.rule.getRuleNo());
        }
    } else if (!moves.empty()) {
        std::vector<uint16_t> before;
        FWWrapper().getFirewallRuleNumbers(before); // 13058 when it cannot be read
        int status = -1;
        try {
            status = FWWrapper().execCommands(commands, wardfile::parentPath(m_ruleFilePath));
        } catch (const FirewallException& e) {
            FW_TRACE(2, L"%s - Excp msg : %s\n", "reSequenceRulenumbers", e.getErrorMsg().c_str());
        } catch (...) {
            FW_TRACE(2, L"%s - Unknown exception catght\n", "reSequenceRulenumbers");
        }
        if (status != 0) {
            FW_TRACE(2, L"%s - Failed to enforce the rules ( %d )\n", "reSequenceRulenumbers", status);
            takeInPartialMoves(moves, before, apply);
            throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
        }
        for (const Move& move : moves)
            apply(move);
    }
    FW_TRACE(2, L"%s - Finished\n", "reSequenceRulenumbers");
}

void FWCommands::undoMovesInKernel()
{
    // Latest move first, in one ipfw run where the words allow.
    std::vector<std::vector<std::string>> commands;
    bool batch = true;
    for (auto it = m_moves.rbegin(); it != m_moves.rend(); ++it) {
        FW_TRACE(2, L"%s - Rule file not written: rule %d goes back to %d\n", "reSequenceRulenumbers",
                 static_cast<int>(it->to), it->rule.getRuleNo());
        commands.push_back(FWWrapper::buildAddArgs(it->rule));
        batch = batch && FWWrapper::fitsOneLine(commands.back());
        commands.push_back(FWWrapper::buildDeleteArgs(it->to));
    }
    bool done = commands.empty();
    if (batch && !done) {
        try {
            done = FWWrapper().execCommands(commands, wardfile::parentPath(m_ruleFilePath)) == 0;
        } catch (...) {
            FW_TRACE(2, L"%s - Unknown exception catght\n", "reSequenceRulenumbers");
        }
    }
    if (!done) {
        for (auto it = m_moves.rbegin(); it != m_moves.rend(); ++it) {
            try {
                if (addRuleToIpfwLocked(it->rule) == 0)
                    deleteFromKernelQuietly(it->to);
            } catch (...) {
                FW_TRACE(2, L"%s - Failed to enforce the rule : %d\n", "reSequenceRulenumbers",
                         it->rule.getRuleNo());
            }
        }
    }
    m_moves.clear();
}

void FWCommands::reSequenceRulenumbers()
{
    ward::LockGuard guard(m_mutex);
    Update update(*this);
    m_moves.clear();
    // A failed move throws: the moves made so far are in the table and are
    // written as usual when the update ends.
    reSequenceLocked(straysOf(kernelNumbers()));
    commitUndoingMoves(update, -1);
}

// ---- adding ----------------------------------------------------------------

int FWCommands::addRuleLocked(FWExtDetailedData& rule, WriteAhead* ahead, const KernelNumbers* kernel)
{
    m_moves.clear();
    const uint16_t number = chooseRuleNumber(rule, kernel != nullptr ? *kernel : kernelNumbers());
    rule.setRuleNo(number);
    FWWrapper wrapper;
    std::vector<std::string> lines;
    std::function<void()> whileRunning;
    if (ahead != nullptr) {
        ahead->number = number;
        // Called on this thread, before ipfw is waited for.
        whileRunning = [&]() WARD_REQUIRES(m_mutex) { writeAhead(*ahead, rule); };
    }
    int status = 0;
    try {
        status = wrapper.execCommand(rule, lines, whileRunning);
    } catch (...) {
        if (ahead != nullptr)
            ahead->undo();
        takeBackFailedAddition(number);
        throw;
    }
    if (status != 0) {
        if (ahead != nullptr)
            ahead->undo(); // the table and the file as they were
        takeBackFailedAddition(number);
        return status;
    }
    // Stored under the number ipfw reports.
    std::vector<std::string> tokens;
    if (!lines.empty())
        tokenizer(tokens, lines.front(), ' ');
    if (!tokens.empty() && !tokens.front().empty()) {
        try {
            rule.setRuleNoAsString(tokens.front());
        } catch (...) {
            deleteFromKernelQuietly(number); // the table does not get it
            throw;
        }
    }
    if (ahead != nullptr && ahead->ready() && rule.getRuleNo() == number) {
        // Stored and written as ipfw took it: the file goes in place. A
        // failed rename leaves the table dirty, to be written as usual.
        ahead->keep();
        ahead->borrowed = nullptr; // the spliced text is the store's now, or none is
        m_dirty = true;
        if (ahead->file.commit().error == 0) {
            m_fileText = std::move(ahead->text);
            m_fileLayout = std::move(ahead->layout);
            m_cacheValid = true;
            m_dirty = false;
        }
        return 0;
    }
    if (ahead != nullptr)
        ahead->undo();
    if (m_ruleStore->emplace(static_cast<uint16_t>(rule.getRuleNo()), rule).second)
        m_dirty = true;
    return 0;
}

int FWCommands::addRule(FWExtDetailedData rule, std::vector<FWExtDetailedData>& results, unsigned category)
{
    ward::LockGuard guard(m_mutex);
    return addCheckedRuleLocked(std::move(rule), results, category);
}

int FWCommands::addCheckedRuleLocked(FWExtDetailedData rule, std::vector<FWExtDetailedData>& results,
                                     unsigned category)
{
    FW_TRACE(2, L"%s : %s - Called - Category ( %x )\n", __FILE__, "addRule", rule.getRuleCategory());
    checkRule(rule); // before the update: nothing changes on a bad rule
    Update update(*this);
    const size_t before = results.size();
    WriteAhead ahead(*m_ruleStore, &results, category);
    try {
        int status = addRuleLocked(rule, &ahead);
        commitUndoingMoves(update, status == 0 ? rule.getRuleNo() : -1);
        if (status != 0)
            return status;
        if (!ahead.appended)
            appendCategory(category, results);
        FW_TRACE(2, L"%s - Rule has been added successfully\n", "addRule");
        FW_TRACE(2, L"---------%s ENDING----------\n", "addRule");
        return 0;
    } catch (...) {
        // Nothing handed back from a failed addition.
        results.erase(results.begin() + static_cast<std::ptrdiff_t>(before), results.end());
        detail::rethrowAsFirewall("addRule");
    }
}

int FWCommands::addRule(FWExtDetailedData rule, bool lockedUpdate)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(2, L"%s - Called at Line No %d - Category ( %x )\n", "addRule", __LINE__, rule.getRuleCategory());
    if (lockedUpdate) {
        Update update(*this);
        WriteAhead ahead(*m_ruleStore, nullptr, 0);
        try {
            int status = addRuleLocked(rule, &ahead);
            commitUndoingMoves(update, status == 0 ? rule.getRuleNo() : -1);
            return status;
        } catch (...) {
            detail::rethrowAsFirewall("addRule");
        }
    }
    int status = 0;
    try {
        status = addRuleLocked(rule);
    } catch (...) {
        try {
            persistRuleTableLocked();
        } catch (...) {
            // The add's failure is the one reported; a file not written stays
            // as it was.
        }
        detail::rethrowAsFirewall("addRule");
    }
    persistRuleTableLocked();
    return status;
}

void FWCommands::commitUndoingMoves(Update& update, int added)
{
    update.commitOrUndo([&]() WARD_REQUIRES(m_mutex) {
        if (added >= 0) {
            // ipfw took a rule the rule file could not be written with (a
            // full disk, say): it comes out of the kernel and the table
            // again, so that neither holds a rule the file lacks.
            FW_TRACE(2, L"%s - Rule file not written: taking rule %d back out of ipfw\n", "addRule", added);
            deleteFromKernelQuietly(added);
            uint16_t key = 0;
            if (asRuleNumber(added, key))
                m_ruleStore->erase(key);
        }
        // Rules renumbered to make room go back to the numbers the file
        // still gives them.
        undoMovesInKernel();
    });
    m_moves.clear();
}

// ---- replacing and swapping ------------------------------------------------

int FWCommands::updateRule(FWExtDetailedData rule, std::vector<FWExtDetailedData>& results, unsigned category)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "updateRule");
    try {
        checkRule(rule);
    } catch (...) {
        detail::rethrowAsFirewall("updateRule");
    }
    Update update(*this);
    const bool textKnown = textIsTable();
    const int32_t n = rule.getRuleNo();
    FW_TRACE(2, L"%s - Rule no = %d\n", "updateRule", n);
    RuleTable& table = *m_ruleStore;
    uint16_t key = 0;
    const bool stored = asRuleNumber(n, key) && table.count(key) != 0;
    // Puts the old rule back under its number; the table stays as it was.
    auto putBack = [&]() WARD_REQUIRES(m_mutex) {
        if (stored)
            restoreInKernel(table.at(key), "updateRule");
    };
    // A failed delete may still have done its work (an ipfw killed before
    // it could say so): the old rule goes back when the kernel lacks it.
    auto putBackIfDeleted = [&]() WARD_REQUIRES(m_mutex) {
        const std::optional<bool> held = detail::kernelHolds(n);
        if (held && !*held)
            putBack();
    };
    try {
        std::vector<std::string> lines;
        int status = 0;
        try {
            status = FWWrapper().execCommand(n, lines);
        } catch (...) {
            putBackIfDeleted();
            throw;
        }
        if (status != 0) {
            FW_TRACE(2, L"%s - Error in deleting the rule.\n", "updateRule");
            putBackIfDeleted();
            update.commit();
            appendCategory(category, results);
            return status;
        }
        // The kernel holds neither rule now: any failure below takes out
        // what a failed add may have left and puts the old rule back.
        FWWrapper adder; // its own lines: the delete may have printed one
        std::vector<std::string> addLines;
        try {
            status = adder.execCommand(rule, addLines);
        } catch (...) {
            takeBackFailedAddition(n);
            putBack();
            throw;
        }
        if (status != 0) {
            takeBackFailedAddition(n);
            putBack();
            update.commit();
            return status;
        }
        FWExtDetailedData replacement = rule;
        std::vector<std::string> tokens;
        if (!addLines.empty())
            tokenizer(tokens, addLines.front(), ' ');
        if (!tokens.empty() && !tokens.front().empty()) {
            try {
                replacement.setRuleNoAsString(tokens.front());
            } catch (...) {
                deleteFromKernelQuietly(n);
                putBack();
                throw;
            }
        }
        const FWExtDetailedData old = stored ? table.at(key) : FWExtDetailedData();
        if (stored)
            table.erase(key);
        table.erase(static_cast<uint16_t>(replacement.getRuleNo()));
        table.emplace(static_cast<uint16_t>(replacement.getRuleNo()), replacement);
        m_dirty = true;
        // The file's text with the one record changed, not the table again.
        if (replacement.getRuleNo() == n && stored)
            prepareText(textKnown, {old}, key);
        // The rule file could not take the change (a full disk, say) and
        // keeps the old rule: so do the kernel and, read again at the next
        // load, the table.
        update.commitOrUndo([&]() WARD_REQUIRES(m_mutex) {
            FW_TRACE(2, L"%s - Rule file not written: the old rule %d goes back into ipfw\n", "updateRule", n);
            deleteFromKernelQuietly(replacement.getRuleNo());
            if (stored)
                restoreInKernel(old, "updateRule");
        });
        appendCategory(category, results);
        return 0;
    } catch (...) {
        detail::rethrowAsFirewall("updateRule");
    }
}

int FWCommands::swapRules(std::vector<int> ruleNos, std::vector<FWExtDetailedData>& results, unsigned category)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "swapRules");
    Update update(*this);
    RuleTable& table = *m_ruleStore;
    uint16_t a = 0;
    uint16_t b = 0;
    for (size_t k = 0; k < 2; ++k) {
        int requested = k < ruleNos.size() ? ruleNos[k] : 0;
        uint16_t& key = k == 0 ? a : b;
        if (!asRuleNumber(requested, key) || table.count(key) == 0) {
            FW_TRACE(2, L"%s - Rule number requested does not exist : %d\n", "swapRules", requested);
            update.commit();
            throw FirewallException("Invalid rule number", FW_INVALID_RULE_NUMBER);
        }
    }
    if (a == b) {
        update.commit();
        appendCategory(category, results);
        return 0;
    }
    const FWExtDetailedData oldA = table.at(a);
    const FWExtDetailedData oldB = table.at(b);
    FWExtDetailedData newA = oldB; // b's body under a
    newA.setRuleNo(a);
    FWExtDetailedData newB = oldA;
    newB.setRuleNo(b);

    // Each step done is undone when a later one fails; the table changes
    // only when all four succeeded.
    bool deletedA = false, deletedB = false, addedA = false;
    auto undo = [&]() WARD_REQUIRES(m_mutex) {
        if (addedA)
            deleteFromKernelQuietly(a);
        if (deletedA)
            restoreInKernel(oldA, "swapRules");
        if (deletedB)
            restoreInKernel(oldB, "swapRules");
    };
    try {
        std::vector<std::string> lines;
        int status = FWWrapper().execCommand(static_cast<int>(a), lines);
        if (status == 0) {
            deletedA = true;
            status = FWWrapper().execCommand(static_cast<int>(b), lines);
        }
        if (status == 0) {
            deletedB = true;
            status = FWWrapper().execCommand(newA, lines);
        }
        if (status == 0) {
            addedA = true;
            status = FWWrapper().execCommand(newB, lines);
        }
        if (status != 0) {
            FW_TRACE(2, L"%s - Failed to enforce the rule : %d\n", "swapRules", status);
            undo();
            update.commit();
            return status;
        }
    } catch (...) {
        FW_TRACE(2, L"%s - Failed to delete rule nombers from firewall, but rule store is updated.\n", "swapRules");
        undo();
        detail::rethrowAsFirewall("swapRules");
    }
    table[a] = newA;
    table[b] = newB;
    m_dirty = true;
    // A rule file that cannot take the swap keeps both rules where they
    // were: so does the kernel.
    update.commitOrUndo([&]() WARD_REQUIRES(m_mutex) {
        FW_TRACE(2, L"%s - Rule file not written: rules %d and %d go back\n", "swapRules", a, b);
        deleteFromKernelQuietly(b);
        undo(); // all four steps were done
    });
    appendCategory(category, results);
    return 0;
}

// ---- deleting ----------------------------------------------------------------

void FWCommands::takeBackFailedAddition(int ruleNo)
{
    // An ipfw killed or failing after it changed the kernel list leaves the
    // rule there: it comes out again before the caller hears of the
    // failure, so that the kernel holds no rule the table lacks. A delete
    // that itself fails is tried again, a few times.
    constexpr int kTries = 4;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::optional<bool> held = detail::kernelHolds(ruleNo);
        if (!held) {
            FW_TRACE(2, L"%s - kernel list unreadable after a failed addition\n", "addRule");
            continue;
        }
        if (!*held)
            return;
        FW_TRACE(2, L"%s - taking rule %d of a failed addition back out of ipfw\n", "addRule", ruleNo);
        deleteFromKernelQuietly(ruleNo);
    }
}

bool FWCommands::deleteFromKernelQuietly(int ruleNo)
{
    try {
        FWWrapper wrapper;
        std::vector<std::string> lines;
        return wrapper.execCommand(ruleNo, lines) == 0;
    } catch (const FirewallException& e) {
        FW_TRACE(2, L"%s - Excp msg : %s\n", "deleteRule", e.getErrorMsg().c_str());
        // Not held by ipfw: the row may go.
        return e.code == FW_NO_SUCH_RULE_NUMBER;
    } catch (...) {
        FW_TRACE(2, L"%s - Unknown exception catght\n", "deleteRule");
        return false;
    }
}

int FWCommands::deleteRule(unsigned category)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "deleteRule");
    Update update(*this);
    const bool textKnown = textIsTable();
    RuleTable& table = *m_ruleStore;
    bool allGone = true;
    std::vector<FWExtDetailedData> deleted;
    for (auto it = table.begin(); it != table.end();) {
        if (it->second.getRuleCategory() == category) {
            if (deleteFromKernelQuietly(it->first)) {
                deleted.push_back(it->second);
                it = table.erase(it);
                m_dirty = true;
                continue;
            }
            allGone = false; // stays: ipfw still holds it
        }
        ++it;
    }
    prepareText(textKnown, deleted, std::nullopt);
    commitDeletes(update, deleted);
    return allGone ? 1 : 0;
}

void FWCommands::deleteNumbersLocked(const std::vector<int>& ruleNos, std::vector<FWExtDetailedData>& deleted)
{
    for (int number : ruleNos) {
        FW_TRACE(2, L"%s - Rule no that would be deleted is %d\n", "deleteRule", number);
        uint16_t key = 0;
        if (!deleteFromKernelQuietly(number) || !asRuleNumber(number, key))
            continue;
        auto it = m_ruleStore->find(key);
        if (it == m_ruleStore->end())
            continue;
        deleted.push_back(it->second);
        m_ruleStore->erase(it);
        m_dirty = true;
    }
}

bool FWCommands::deleteWritingAheadLocked(int ruleNo, std::vector<FWExtDetailedData>& deleted)
{
    uint16_t key = 0;
    if (!textIsTable() || !asRuleNumber(ruleNo, key))
        return false;
    RuleTable& table = *m_ruleStore;
    auto it = table.find(key);
    if (it == table.end())
        return false;
    // The text without the record, made and written while ipfw runs; any
    // failure leaves it unmade, and the file is written after ipfw as usual.
    std::unique_ptr<PreparedText> prepared;
    wardfile::PendingReplace file;
    auto whileRunning = [&]() WARD_REQUIRES(m_mutex) {
        try {
            auto text = std::make_unique<PreparedText>();
            text->text = m_fileText;
            text->layout = std::make_unique<RuleFileLayout>(*m_fileLayout);
            if (!unspliceRuleFileText(table, key, it->second, text->text, *text->layout))
                return;
            prepared = std::move(text);
            // A folder that cannot be made shows in the prepare.
            (void)wardfile::makeDirectories(wardfile::parentPath(m_ruleFilePath));
            // Under the file lock, as every write of the rule file.
            wardfile::removeLeftovers(m_ruleFilePath);
            const std::string& bytes = prepared->text;
            if (file.prepare(m_ruleFilePath, 0644, [&](int fd) {
                    return wardfile::writeAll(fd, bytes.data(), bytes.size());
                }).error != 0)
                file.discard();
        } catch (...) {
            file.discard();
        }
    };
    FW_TRACE(2, L"%s - Rule no that would be deleted is %d\n", "deleteRule", ruleNo);
    bool gone = false;
    try {
        FWWrapper wrapper;
        std::vector<std::string> lines;
        gone = wrapper.execCommand(ruleNo, lines, whileRunning) == 0;
    } catch (const FirewallException& e) {
        FW_TRACE(2, L"%s - Excp msg : %s\n", "deleteRule", e.getErrorMsg().c_str());
        // Not held by ipfw: the row may go.
        gone = e.code == FW_NO_SUCH_RULE_NUMBER;
    } catch (...) {
        FW_TRACE(2, L"%s - Unknown exception catght\n", "deleteRule");
    }
    if (!gone) {
        file.discard(); // the rule stays, in the kernel and the file
        return true;
    }
    deleted.push_back(it->second);
    table.erase(it);
    m_dirty = true;
    if (prepared == nullptr)
        return true; // written whole by the commit
    if (file.prepared() && file.commit().error == 0) {
        m_fileText = std::move(prepared->text);
        m_fileLayout = std::move(prepared->layout);
        m_cacheValid = true;
        m_dirty = false;
        return true;
    }
    // Not in place: the commit writes the same text and reports a failure.
    m_prepared = std::move(prepared);
    return true;
}

void FWCommands::commitDeletes(Update& update, const std::vector<FWExtDetailedData>& deleted)
{
    // A rule file that cannot take the deletes keeps the rules: so does
    // the kernel.
    update.commitOrUndo([&]() WARD_REQUIRES(m_mutex) {
        for (const FWExtDetailedData& rule : deleted) {
            FW_TRACE(2, L"%s - Rule file not written: rule %d goes back into ipfw\n", "deleteRule", rule.getRuleNo());
            restoreInKernel(rule, "deleteRule");
        }
    });
}

void FWCommands::deleteRule(std::vector<int> ruleNos)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "deleteRule");
    Update update(*this);
    const bool textKnown = textIsTable();
    std::vector<FWExtDetailedData> deleted;
    if (ruleNos.size() != 1 || !deleteWritingAheadLocked(ruleNos.front(), deleted)) {
        deleteNumbersLocked(ruleNos, deleted);
        prepareText(textKnown, deleted, std::nullopt);
    }
    commitDeletes(update, deleted);
}

void FWCommands::deleteRule(std::vector<int> ruleNos, std::vector<FWExtDetailedData>& results, unsigned category)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(2, L"%s at %d - Called\n", "deleteRule", __LINE__);
    Update update(*this);
    const bool textKnown = textIsTable();
    std::vector<FWExtDetailedData> deleted;
    // One rule, the pane's usual delete: its file written while ipfw runs.
    if (ruleNos.size() != 1 || !deleteWritingAheadLocked(ruleNos.front(), deleted)) {
        deleteNumbersLocked(ruleNos, deleted);
        prepareText(textKnown, deleted, std::nullopt);
    }
    commitDeletes(update, deleted);
    appendCategory(category, results);
}

// ---- queries of the table ------------------------------------------------------

bool FWCommands::getStoredRuleByNumber(int ruleNo, FWExtDetailedData& rule)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "getStoredRuleByNumber");
    loadRuleTableLocked(false);
    auto it = m_ruleStore->find(static_cast<uint16_t>(ruleNo));
    if (it == m_ruleStore->end())
        return false;
    rule = it->second;
    return true;
}

void FWCommands::withStoredRules(const std::function<void(const RuleTable&)>& look)
{
    ward::LockGuard guard(m_mutex);
    loadRuleTableLocked(false);
    look(*m_ruleStore);
}

void FWCommands::withTableAsLeft(const std::function<void(const RuleTable&)>& look)
{
    ward::LockGuard guard(m_mutex);
    look(*m_ruleStore);
}

int FWCommands::ruleCountInStore(unsigned category)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "ruleCountInStore");
    loadRuleTableLocked(false);
    int count = 0;
    for (const auto& entry : *m_ruleStore)
        if (entry.second.getRuleCategory() == category)
            ++count;
    return count;
}

bool FWCommands::isRuleInStore(int ruleNo)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "isRuleInStore");
    loadRuleTableLocked(false);
    return m_ruleStore->count(static_cast<uint16_t>(ruleNo)) != 0;
}

int FWCommands::getStoredRules(std::vector<FWExtDetailedData>& rules)
{
    ward::LockGuard guard(m_mutex);
    FW_TRACE(4, L"%s - Called\n", "getStoredRules");
    loadRuleTableLocked(false);
    for (const auto& entry : *m_ruleStore)
        rules.push_back(entry.second);
    return 1;
}

} // namespace FirewallSDK
