// The rules tab's C functions: the commands to the firewall service, which
// fill and read the tab's shared controller, and the helpers its actions
// use.
#import "PreferenceRules.h"
#import "FWPSend.h"
#import "NSString+wstring.h"
#import "RulesContainer.h"

#include "FWPaneRecordText.h"
#include "FWRecords.h"
#include "FWServiceRecords.h"

@interface PreferenceRules (ServiceOptions)
/// Shows the options the service answered (PreferenceRules.mm).
- (void)showOptions:(const FWService::FWOptionalData &)o;
@end

int FWPBasicRuleOpt(int tag, BOOL inbound, BOOL outbound)
{
    if (tag == 1000)
        return FWService::BASIC_RULE_ALLOW_ALL;
    if (tag != 1001)
        return -1;
    if (inbound && outbound)
        return FWService::BASIC_RULE_DENY_BOTH;
    if (inbound)
        return FWService::BASIC_RULE_DENY_INBOUND;
    if (outbound)
        return FWService::BASIC_RULE_DENY_OUTBOUND;
    return FWService::BASIC_RULE_DENY_NONE;
}

void FWPShowSelection(NSTableView *table, NSArrayController *rows)
{
    if (table == nil)
        return;
    NSIndexSet *want = [rows selectionIndexes];
    if (want == nil)
        want = [NSIndexSet indexSet];
    NSIndexSet *shown = [table selectedRowIndexes];
    if (shown != nil && [shown isEqualToIndexSet:want])
        return;
    if ([want count] == 0) {
        [table deselectAll:nil];
        return;
    }
    // GNUstep's table answers a key (the Return that ends an edit too) by
    // selecting again the row it selected last, which selectRowIndexes:
    // leaves as it was: that row is chosen first.
    [table selectRow:(NSInteger)[want lastIndex] byExtendingSelection:NO];
    if ([want count] > 1)
        [table selectRowIndexes:want byExtendingSelection:YES];
}

int GetAllFWRules(void)
{
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    return FWPSend(FWP_GET_ALL_RULES, nullptr, [&](HVO::CommandResult &r) {
        FWService::CompleteFWData data;
        r.getCustomData(data);
        for (FirewallSDK::FWBasicData &rule : data.getRules())
            [c AddRules:rule.getRuleNo()
                Withname:[NSString stringWithwstring:FWPane::ruleNameText(rule)]
                   allow:FWPActionTag(rule.getAction())
               direction:FWPDirectionTag(rule.getTrafficDirection())];
    });
}

int GetBasicFWPrefs(void)
{
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    return FWPSend(FWP_GET_BASIC_PREFS, nullptr, [&](HVO::CommandResult &r) {
        FWService::CompleteFWData data;
        r.getCustomData(data);
        [c showOptions:data.getOptions()];
    });
}

int SetBasicFWPrefs(void)
{
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    if (!c->optionsRead)
        return 0; // nothing to send before the service's options were shown
    const int mode = c->modeChosen ? FWPBasicRuleOpt(c->allowDenyCustom, c->isInBoundSelected, c->isOutBoundSelected)
                                   : c->readMode;
    if (mode < 0)
        return 0;
    int rc = FWPSend(FWP_SET_BASIC_PREFS, [&](HVO::CommandData &cmd) {
        FWService::FWOptionalData o;
        o.isLogging(c->isLoggingSelected ? 1 : 0);
        o.isStealth(c->isStealthSelected);
        o.isUnknownTrafficBlocked(c->isBlockUnknownSelected);
        o.setBasicRuleOpt(static_cast<FWService::BasicRuleOpt>(mode));
        cmd.setCustomData(o);
    }, nullptr);
    if (rc == 0) {
        c->readMode = mode;
        c->readLogging = c->isLoggingSelected;
        c->readStealth = c->isStealthSelected;
        c->readBlockUnknown = c->isBlockUnknownSelected;
        c->modeChosen = NO;
    }
    return rc;
}
