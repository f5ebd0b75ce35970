// The console's network rule texts ("protocol,address,ports,direction,action")
// as the policy service reads them with getNetWorkRuleFromString. The first
// input byte is the rule's index; the rest is the text.
//
// Checked: no exception escapes; a rule that is taken has its order from the
// index, a protocol, direction and action of their enumerations, and a port
// range whose start is not above its end; empty fields count for nothing, so
// every comma doubled, and a comma added at either end, give the same answer;
// a text of fewer than two fields (no address) is never taken.
#include <string>

#include "AppProPluginPolicyEnforcementImpl.h"
#include "FuzzCheck.h"
#include "NetworkRule.h"

using AppProtection::AppProPluginPolicyEnforcementImpl;
using AppProtection::NetworkRule;

namespace {

bool parse(const std::string& text, int index, NetworkRule& rule)
{
    return AppProPluginPolicyEnforcementImpl::getNetWorkRuleFromString(text, index, rule);
}

/// Non-empty comma-separated fields.
size_t fields(const std::string& text)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i)
        n += text[i] != ',' && (i == 0 || text[i - 1] == ',');
    return n;
}

std::string doubledCommas(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == ',')
            out.push_back(',');
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int index = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzzcheck::guard([&] {
        NetworkRule rule;
        const bool taken = parse(text, index, rule);
        if (taken) {
            fuzzcheck::check(rule.getOrder() == index - 1, "the order is not the index less one");
            const auto protocol = rule.getNWProtocol();
            fuzzcheck::check(protocol == AppProtection::NW_TCP || protocol == AppProtection::NW_UDP ||
                                 protocol == AppProtection::NW_TCP_UDP,
                             "a protocol outside its enumeration");
            const auto direction = rule.getDirection();
            fuzzcheck::check(direction == AppProtection::INCOMING_CONNECTION ||
                                 direction == AppProtection::OUTGOING_CONNECTION ||
                                 direction == AppProtection::INCOMING_OUTGOING_CONNECTION,
                             "a direction outside its enumeration");
            const auto action = rule.getAction();
            fuzzcheck::check(action == AppProtection::ACTION_ALLOW || action == AppProtection::ACTION_BLOCK,
                             "an action outside its enumeration");
            fuzzcheck::check(rule.getPortRangeStart() <= rule.getPortRangeEnd(), "a port range ends before it starts");
            fuzzcheck::check(fields(text) >= 2, "a text without an address field is taken");
        }
        for (const std::string& same : {doubledCommas(text), "," + text, text + ","}) {
            NetworkRule again;
            const bool takenAgain = parse(same, index, again);
            fuzzcheck::check(takenAgain == taken, "an empty field changed whether the rule is taken");
            if (taken)
                fuzzcheck::check(again == rule, "an empty field changed the rule");
        }
    });
    return 0;
}

void fuzzcheck::writeSeeds(const std::string& dir)
{
    const char* const texts[] = {
        "1,10.0.0.1,80,1,1", "2,192.168.0.0-192.168.0.255,1000-2000,2,0", "3,*,*,3,1", "1,,80",
        "1,10.0.0.0/8,22", "9,any,0-65535,9,9", "2,,,,", "1,10.0.0.1,80-80,1,1",
    };
    int i = 0;
    for (const char* t : texts)
        writeSeed(dir, "rule-" + std::to_string(i++), std::string(1, '\x01') + t);
}
