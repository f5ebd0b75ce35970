/*
 * Turns a console policy, delivered as sections of keyed values, into configuration settings, an
 * exclusion list and a profile of application rules. enforcePolicy waits for the daemon's profile
 * and then reads its values: numbers through the int getPolicyKeyValue, texts through readTextKey
 * or getStringFromKey (both built on the wide getPolicyKeyValue), and rule detail texts through
 * getNetWorkRuleFromString. Settings and exclusions go to the ConfigController one by one, and
 * stored traces each refusal and folds it into the result. Rules are gathered into records and
 * handed to the AppProtectionController in a single loadModifiedProfile call. Counts are capped at
 * kMaxPolicyEntries, and a missing General key leaves its setting as it was.
 */
#include "AppProPluginPolicyEnforcementImpl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "AppProtError.h"
#include "AppProtectionController.h"
#include "BasicAppRecord.h"
#include "ConfigController.h"
#include "TraceLevels.h"
#include "Utf8.h"

#define ZUV_TRACE(threshold, ...) WARD_TRACE(zuvFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

namespace {

/// Entries of one list a policy is read for at most; keys beyond are not
/// looked up (a count is the console's word, not a size).
constexpr int kMaxPolicyEntries = 100000;
/// Exclusion entries this long or longer cannot be read back by the
/// configuration.
constexpr size_t kMaxExclusionBytes = 1024;

const std::wstring kGeneralSection = L"General";
const std::wstring kExclusionsSection = L"Exclusions";
const std::wstring kRulesSection = L"Rules";

// Outcome of readTextKey; only Present fills the output text, and every other outcome leaves it as
// it was.
enum class TextKey { Absent, Unconvertible, ZeroCharacter, Present };

// The zero-character test comes before the UTF-8 conversion, so a value holding both a NUL and
// unconvertible content reports ZeroCharacter.
TextKey readTextKey(const HVOEnterprise::SectionsHandle& sections, const std::wstring& section,
                    const std::wstring& key, std::string& out)
{
    std::wstring value;
    if (!AppProPluginPolicyEnforcementImpl::getPolicyKeyValue(sections, section, key, value))
        return TextKey::Absent;
    // Read as a C text, the value would end there: an exclusion cut short
    // covers every path it begins, a rule text cut short every port.
    if (value.find(L'\0') != std::wstring::npos)
        return TextKey::ZeroCharacter;
    std::optional<std::string> utf8 = wardutf8::toUtf8(value);
    if (!utf8)
        return TextKey::Unconvertible;
    out = std::move(*utf8);
    return TextKey::Present;
}

/// strtol's reading, base 10, in a long (64 bits): leading blanks and a sign,
/// trailing characters ignored, no digits 0.
long fieldNumber(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

// Statuses 1 to 3 allow execution with all, no or custom network access, and 4 blocks execution
// and every connection; any other number leaves the record's defaults.
void applyStatus(BasicAppRecord& record, int status)
{
    switch (status) {
    case 1:
        record.setExecAllowed(true);
        record.setNwAction(BasicAppRecord::NW_ACTION_ALLOW_ALL);
        break;
    case 2:
        record.setExecAllowed(true);
        record.setNwAction(BasicAppRecord::NW_ACTION_BLOCK_ALL);
        break;
    case 3:
        record.setExecAllowed(true);
        record.setNwAction(BasicAppRecord::NW_ACTION_CUSTOM);
        break;
    case 4:
        record.setExecAllowed(false);
        record.setNwAction(BasicAppRecord::NW_ACTION_BLOCK_ALL);
        break;
    default:
        break;
    }
}

// True only for SUCCESS; any other code is traced with the key name and gives false, which
// enforcePolicy ands into its result so later settings are still written.
bool stored(int result, const char* what)
{
    if (result == SUCCESS)
        return true;
    ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::enforcePolicy - %s refused: %d\n", what, result);
    return false;
}

} // namespace

bool AppProPluginPolicyEnforcementImpl::getPolicyKeyValue(const HVOEnterprise::SectionsHandle& sections,
                                                          const std::wstring& section, const std::wstring& key,
                                                          std::wstring& destination)
{
    // The lookup goes into a local so a failed one leaves destination as it was; on success swap
    // moves the text in and discards destination's old content.
    std::wstring value;
    if (!sections.getPropValue(section, key, value))
        return false;
    ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::getPolicyKeyValue - %ls %ls\n", key.c_str(), value.c_str());
    destination.swap(value);
    return true;
}

bool AppProPluginPolicyEnforcementImpl::getPolicyKeyValue(const HVOEnterprise::SectionsHandle& sections,
                                                          const std::wstring& section, const std::wstring& key,
                                                          int& destination)
{
    std::wstring value;
    if (!getPolicyKeyValue(sections, section, key, value))
        return false;
    // Parsed by hand so the range is checked on the digits: " -42abc" gives -42, "abc" gives 0
    // with true, "2147483648" is refused, and "-2147483648" gives INT_MIN.
    size_t i = 0;
    // Skips the characters isspace treats as blanks: space, and tab through carriage return.
    while (i < value.size() && (value[i] == L' ' || (value[i] >= L'\t' && value[i] <= L'\r')))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == L'+' || value[i] == L'-'))
        negative = value[i++] == L'-';
    long long magnitude = 0;
    for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i) {
        magnitude = magnitude * 10 + (value[i] - L'0');
        // Stops once the magnitude passes INT_MAX + 1, the largest any int needs (for INT_MIN), so
        // a long run of digits cannot overflow the long long.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) {
            ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::getPolicyKeyValue - %ls out of range, ignored\n",
                      key.c_str());
            return false;
        }
    }
    const long long number = negative ? -magnitude : magnitude;
    // Only the positive side can still be out of range here, because a magnitude of INT_MAX + 1 is
    // valid only when negative.
    if (number > INT_MAX) {
        ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::getPolicyKeyValue - %ls out of range, ignored\n",
                  key.c_str());
        return false;
    }
    destination = static_cast<int>(number);
    return true;
}

std::string AppProPluginPolicyEnforcementImpl::getStringFromKey(const HVOEnterprise::SectionsHandle& sections,
                                                                const std::wstring& section, const std::wstring& key)
{
    std::string text;
    // All non-Present outcomes collapse to an empty string, so callers cannot tell an absent key
    // from an empty one.
    if (readTextKey(sections, section, key, text) != TextKey::Present)
        return std::string();
    return text;
}

bool AppProPluginPolicyEnforcementImpl::getNetWorkRuleFromString(const std::string& text, int index,
                                                                 NetworkRule& rule)
{
    ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::getNetWorkRuleFromString - %s\n", text.c_str());
    // Empty fields are skipped: the later ones move up.
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > start)
            fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    // A text without address, port and action (empty, blank, one field, or
    // a key the console did not send) would become a rule allowing every
    // connection of its protocol.
    if (fields.size() < 2) {
        ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::getNetWorkRuleFromString - no address, port or action, "
                     L"rule dropped\n");
        return false;
    }
    NetworkRule built;
    // Detail keys count from 1 and rule orders from 0, so detail 1 becomes order 0.
    built.setOrder(index - 1);
    const long protocol = fieldNumber(fields[0]);
    // 1 is TCP and 2 is UDP; any other number, including a field without digits (0), means both.
    built.setNWProtocol(protocol == 1 ? NW_TCP : protocol == 2 ? NW_UDP : NW_TCP_UDP);
    if (!built.setIpRange(fields[1])) {
        ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::getNetWorkRuleFromString - address %s refused, rule "
                     L"dropped\n",
                  fields[1].c_str());
        return false;
    }
    // Port, direction and action are each optional; a field left out keeps the value the
    // default-constructed rule holds.
    if (fields.size() > 2 && !built.setPortRange(fields[2])) {
        ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::getNetWorkRuleFromString - port %s refused, rule dropped\n",
                  fields[2].c_str());
        return false;
    }
    if (fields.size() > 3) {
        const long direction = fieldNumber(fields[3]);
        // 1 is incoming, 2 is outgoing, and anything else is both.
        built.setDirection(direction == 1 ? INCOMING_CONNECTION
                                          : direction == 2 ? OUTGOING_CONNECTION : INCOMING_OUTGOING_CONNECTION);
    }
    if (fields.size() > 4)
        built.setAction(fieldNumber(fields[4]) == 1 ? ACTION_ALLOW : ACTION_BLOCK);
    // rule is written only on success, so a dropped rule leaves the caller's object unchanged.
    rule = built;
    return true;
}

AppProPluginPolicyEnforcementImpl::AppProPluginPolicyEnforcementImpl(AppProtectionController& controller,
                                                                     ConfigController& config)
    : m_controller(controller), m_config(config)
{
}

bool AppProPluginPolicyEnforcementImpl::enforcePolicy(const std::wstring&, const std::wstring&,
                                                      const std::wstring&, unsigned long, HVOEnterprise::LogonState,
                                                      const HVOEnterprise::SectionsHandle&)
{
    return true;
}

bool AppProPluginPolicyEnforcementImpl::enforcePolicy(const std::wstring&,
                                                      const HVOEnterprise::SectionsHandle& sections)
{
    ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::enforcePolicy - Entry\n");
    // The rules go into the profile the daemon loads at start-up; a policy
    // that comes earlier waits for it.
    if (!m_controller.waitForProfile()) {
        ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::enforcePolicy - No profile: policy not applied\n");
        return false;
    }
    int value = 0;
    // Only an explicit 0 stops the policy; an absent key, one out of int range, or any other
    // number lets it apply. The early return reports true because an ignored policy is not a
    // failure.
    if (getPolicyKeyValue(sections, L"QELVNMAC1100", L"EnforcePolicy", value) && value == 0) {
        ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::enforcePolicy - EnforcePolicy 0: ignored\n");
        return true;
    }
    // Starts true and is and-ed with each write's outcome, so one refusal makes the result false
    // without stopping the writes that follow it.
    bool applied = true;

    if (getPolicyKeyValue(sections, kGeneralSection, L"zUV_AppProtectionEnabled", value))
        applied &= stored(m_config.setEnableAppProtection(value == 1), "zUV_AppProtectionEnabled");
    if (getPolicyKeyValue(sections, kGeneralSection, L"zUV_AllowAppleBinariesEnabled", value)) {
        struct stat st;
        // The flag is stored true only when the console sends 1 and /usr/bin/codesign can be
        // stat'ed; otherwise false is stored, even for a requested 1.
        const bool codesign = ::stat("/usr/bin/codesign", &st) == 0;
        applied &= stored(m_config.setAppleSignedAppsFlag(value == 1 && codesign), "zUV_AllowAppleBinariesEnabled");
    }
    // A number outside UNKNOWN_APP_ALLOW..UNKNOWN_APP_ASK is skipped without a trace and leaves
    // the stored action.
    if (getPolicyKeyValue(sections, kGeneralSection, L"zUV_UnknownApplications", value) && value >= UNKNOWN_APP_ALLOW &&
        value <= UNKNOWN_APP_ASK)
        applied &= stored(m_config.setUnknownAppAction(value), "zUV_UnknownApplications");
    // The timeout is stored as read, with no range check.
    if (getPolicyKeyValue(sections, kGeneralSection, L"zUV_UnknownAppPromptTime", value))
        applied &= stored(m_config.setPromptTimeout(value), "zUV_UnknownAppPromptTime");

    int count = 0;
    // Without the count key the list is left alone; a count of 0 or below reads no entries, so
    // wanted is empty and a non-empty stored list is cleared.
    if (getPolicyKeyValue(sections, kExclusionsSection, L"zUV_NoOfApplications", count)) {
        std::vector<std::string> wanted;
        // Indexes run from 1 to count, capped at kMaxPolicyEntries: a count of 250000 reads
        // zUV_App_1 to zUV_App_100000.
        for (int i = 1; i <= std::min(count, kMaxPolicyEntries); ++i) {
            const std::wstring key = L"zUV_App_" + std::to_wstring(i);
            std::string path;
            // An empty entry would match every path: skipped like the
            // absent, unconvertible, zero-holding and unreadably long ones.
            const TextKey got = readTextKey(sections, kExclusionsSection, key, path);
            if (got != TextKey::Present || path.empty() || path.size() >= kMaxExclusionBytes) {
                ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::enforcePolicy - %ls skipped (%s)\n", key.c_str(),
                          got == TextKey::Absent          ? "absent"
                          : got == TextKey::Unconvertible ? "no UTF-8 form"
                          : got == TextKey::ZeroCharacter ? "zero character"
                          : path.empty()                  ? "empty"
                                                          : "too long");
                continue;
            }
            ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::enforcePolicy - exclusion %s\n", path.c_str());
            wanted.push_back(path);
        }
        std::vector<std::string> current = m_config.getExclusionsList();
        // Sorted copies compare the lists as multisets, so the same entries in another order write
        // nothing; wanted keeps the console's order for storing.
        std::vector<std::string> sortedWanted = wanted;
        std::sort(sortedWanted.begin(), sortedWanted.end());
        std::sort(current.begin(), current.end());
        if (sortedWanted != current) {
            const bool listStored = stored(m_config.setExclusionsList(wanted), "Exclusions");
            applied &= listStored;
            // The changed flag is set only after the list was stored, so a refused list is never
            // flagged.
            if (listStored)
                applied &= stored(m_config.setExclusionsChanged(true), "ExclusionsChanged");
        }
    }

    if (getPolicyKeyValue(sections, kRulesSection, L"zUV_NoOfRules", count)) {
        std::list<BasicAppRecord> rules;
        // Every index up to the count yields a record, even when all its keys are absent; such a
        // record keeps BasicAppRecord's defaults and has an empty group.
        for (int i = 1; i <= std::min(count, kMaxPolicyEntries); ++i) {
            const std::wstring n = std::to_wstring(i);
            BasicAppRecord record;
            // value is reused across keys, but each read is guarded, so a missing key never
            // applies the previous key's number.
            if (getPolicyKeyValue(sections, kRulesSection, L"zUV_RuleEnabled_" + n, value))
                record.setEnabled(value == 1);
            record.setAppGroup(getStringFromKey(sections, kRulesSection, L"zUV_AppName_" + n));
            if (getPolicyKeyValue(sections, kRulesSection, L"zUV_AppStatus_" + n, value))
                applyStatus(record, value);
            int details = 0;
            if (getPolicyKeyValue(sections, kRulesSection, L"zUV_AppDetailsNum_" + n, details)) {
                std::list<NetworkRule> nwRules;
                // Detail texts that getNetWorkRuleFromString drops are left out, and the rest keep
                // orders taken from their detail index, so the orders can have gaps.
                for (int j = 1; j <= std::min(details, kMaxPolicyEntries); ++j) {
                    const std::string text =
                        getStringFromKey(sections, kRulesSection, L"zUV_AppDetails_" + n + L"_" + std::to_wstring(j));
                    NetworkRule rule;
                    if (getNetWorkRuleFromString(text, j, rule))
                        nwRules.push_back(rule);
                }
                // Runs only when the detail count key exists; otherwise the record keeps its
                // default network rules.
                record.setNwRules(nwRules);
            }
            rules.push_back(record);
        }
        // The whole list goes to the profile in one call, even when it is empty.
        if (!m_controller.loadModifiedProfile(rules)) {
            ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::enforcePolicy - The rules could not be stored\n");
            applied = false;
        }
    }
    ZUV_TRACE(0, L"AppProPluginPolicyEnforcementImpl::enforcePolicy - Exit %s\n", applied ? "true" : "false");
    return applied;
}

} // namespace AppProtection
