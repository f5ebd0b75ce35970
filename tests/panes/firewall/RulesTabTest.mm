// The rules tab's controller on a display: what showing the service's
// options sends (nothing), what a user's choice sends (one command), and the
// rows after refused swaps, deletes and edits.
#import <AppKit/AppKit.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#import "FWPPresenter.h"
#import "FWPSend.h"
#include "FWRecords.h"
#include "FWServiceRecords.h"
#import "PaneSupport.h"
#import "RecordingPresenter.h"
#import "PreferenceRules.h"
#import "RulesContainer.h"

using fwptest::FakeService;
using Scope = fwptest::PresenterScope;
using fwptest::utf8;
using fwptest::kHeader;
using fwptest::Ids;

namespace {

FWService::CompleteFWData table(int mode, std::vector<std::pair<int, std::string>> rows = {})
{
    FWService::CompleteFWData d;
    d.getOptions().setBasicRuleOpt(static_cast<FWService::BasicRuleOpt>(mode));
    for (auto &r : rows) {
        FirewallSDK::FWBasicData b;
        b.setRuleNo(r.first);
        b.setRuleName(r.second);
        b.setAction(FirewallSDK::FW_ACTION_ALLOW);
        b.setTrafficDirection(FirewallSDK::FW_DIRECTION_IN);
        b.setRuleCategory(FirewallSDK::FW_CUSTOM_RULE_CATEGORY);
        d.getRules().push_back(b);
    }
    return d;
}

std::vector<std::pair<int, std::string>> rowsShown(PreferenceRules *c)
{
    std::vector<std::pair<int, std::string>> out;
    NSArray *rows = [[c rulesController] arrangedObjects];
    for (NSUInteger i = 0; i < [rows count]; ++i) {
        RulesContainer *r = [rows objectAtIndex:i];
        out.push_back({[r rulesNumber], utf8([r rulesNameAsString])});
    }
    return out;
}

/// A controller that has read nothing yet sends nothing: prints what was
/// sent and ends the process.
[[noreturn]] void nothingReadNothingSent()
{
    Scope scope;
    FakeService service;
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    [c setIsPreferenceEnabled:YES];
    const int set = SetBasicFWPrefs();
    [c setIsInBoundSelected:YES];
    fprintf(stderr, "SetBasicFWPrefs %d, commands sent %zu\n", set, service.ids().size());
    _exit(0);
}

// The controller is one per process: a fresh one is tried in a fresh run of
// this program, so that a repeated run does not find it used.
TEST(FirewallRulesTab, NothingReadNothingSent)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(nothingReadNothingSent(), ::testing::ExitedWithCode(0), "SetBasicFWPrefs 0, commands sent 0\n");
}

// The tests below share the controller, and their order matters.
TEST(FirewallRulesTab, OptionsReadAreShownNotSent)
{
    Scope scope;
    FakeService service;
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    EXPECT_TRUE([PreferenceRules leopardRnot]);
    [c setIsPreferenceEnabled:YES];

    struct Shown {
        int mode, tag;
        BOOL in, out, custom;
    } shown[] = {
        {0, 1000, NO, NO, NO}, {1, 1001, YES, NO, YES}, {2, 1001, NO, YES, YES},
        {3, 1001, YES, YES, YES}, {4, 1001, NO, NO, YES}, {5, 1001, NO, NO, YES},
    };
    for (auto &s : shown) {
        SCOPED_TRACE(s.mode);
        service.answer(10205, table(s.mode));
        service.clear();
        EXPECT_EQ(0, GetBasicFWPrefs());
        EXPECT_EQ(Ids{10205}, service.ids());
        EXPECT_EQ(s.tag, [c allowDenyCustom]);
        EXPECT_EQ(s.in, [c isInBoundSelected]);
        EXPECT_EQ(s.out, [c isOutBoundSelected]);
        EXPECT_EQ(s.custom, [c isCustomRulesEabled]);
    }

    // Mode 4 read, Advanced logging on: the mode read goes back.
    service.answer(10205, table(4));
    GetBasicFWPrefs();
    service.clear();
    [c setIsLoggingSelected:YES];
    [c applyAdvancedRules:nil];
    EXPECT_EQ(Ids{10209}, service.ids());
    EXPECT_EQ(kHeader + L"0 0 1 0 0 4", service.text(10209));

    // The user chooses deny: one command, inbound only.
    service.answer(10205, table(0));
    GetBasicFWPrefs();
    service.clear();
    [c setAllowDenyCustom:1001];
    EXPECT_EQ(Ids{10209}, service.ids());
    EXPECT_EQ(kHeader + L"0 0 0 0 0 1", service.text(10209));
    [c setIsOutBoundSelected:YES];
    EXPECT_EQ(kHeader + L"0 0 0 0 0 3", service.text(10209, 1));
    [c setAllowDenyCustom:1000];
    EXPECT_EQ(kHeader + L"0 0 0 0 0 0", service.text(10209, 2));
    service.clear();
    [c setAllowDenyCustom:1007];
    EXPECT_TRUE(service.ids().empty());

    struct Map {
        int tag;
        BOOL in, out;
        int mode;
    } maps[] = {{1000, YES, YES, 0}, {1001, YES, YES, 3}, {1001, YES, NO, 1}, {1001, NO, YES, 2},
                {1001, NO, NO, 5},   {0, YES, NO, -1},   {1002, NO, NO, -1}};
    for (auto &m : maps)
        EXPECT_EQ(m.mode, FWPBasicRuleOpt(m.tag, m.in, m.out)) << m.tag << " " << m.in << m.out;
}

TEST(FirewallRulesTab, RowsChangeOnlyWhenTheServiceDid)
{
    Scope scope;
    FakeService service;
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    service.answer(10205, table(1, {{5002, ""}, {5122, "web"}, {5123, "Caf\xC3\xA9"}}));
    [c refreshUI];
    [c setIsPreferenceEnabled:YES];
    using Rows = std::vector<std::pair<int, std::string>>;
    const Rows shown{{5002, ""}, {5122, "web"}, {5123, "Caf\xC3\xA9"}};
    ASSERT_EQ(shown, rowsShown(c));
    NSArrayController *rows = [c rulesController];

    // A refused swap: the numbers stay, the error shows, the tab reloads.
    service.fail(10207);
    service.clear();
    [rows setSelectionIndex:2];
    [c MoveSelectedRulesUp:nil];
    EXPECT_EQ((Ids{10207, 10205, 10205}), service.ids());
    EXPECT_EQ(shown, rowsShown(c));
    EXPECT_EQ(std::vector<std::string>{"unknown error"}, scope.panels());

    // Done: numbers exchanged, Café above web.
    service.on(10207, [](HVO::CommandData &, HVO::CommandResult &) { return true; });
    service.clear();
    [rows setSelectionIndex:2];
    [c MoveSelectedRulesUp:nil];
    EXPECT_EQ(kHeader + L"2 0 5123 5122", service.text(10207));
    EXPECT_EQ((Rows{{5002, ""}, {5122, "Caf\xC3\xA9"}, {5123, "web"}}), rowsShown(c));
    [rows setSelectionIndex:2];
    service.clear();
    [c MoveSelectedRulesDown:nil]; // the last row: nothing
    EXPECT_TRUE(service.ids().empty());

    // A refused delete: the rows stay.
    [c refreshUI];
    service.fail(10208);
    service.clear();
    [rows setSelectionIndexes:[NSIndexSet indexSetWithIndexesInRange:NSMakeRange(1, 2)]];
    [c DeleteRulesButtonClicked:nil];
    EXPECT_EQ((Ids{10208, 10205, 10205}), service.ids());
    EXPECT_EQ(kHeader + L"2 0 5122 5123", service.text(10208));
    EXPECT_EQ(shown, rowsShown(c));
    service.on(10208, [](HVO::CommandData &, HVO::CommandResult &) { return true; });
    [rows setSelectionIndex:1];
    [c DeleteRulesButtonClicked:nil];
    EXPECT_EQ((Rows{{5002, ""}, {5123, "Caf\xC3\xA9"}}), rowsShown(c));

    EXPECT_FALSE([c tableView:nil acceptDrop:nil row:0 dropOperation:NSTableViewDropAbove]);
}

TEST(FirewallRulesTab, EditingSendsOneChange)
{
    Scope scope;
    FakeService service;
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    service.answer(10205, table(1, {{5122, "web"}}));
    [c refreshUI];
    [c setIsPreferenceEnabled:YES];
    FirewallSDK::FWDetailedData detail;
    detail.setSrcIp("me");
    detail.setDestIp("any");
    detail.setProtocol(FirewallSDK::FWDetailedData::FIELD_PLAIN, "tcp");
    detail.setDestPort(FirewallSDK::FWDetailedData::FIELD_PLAIN, "80");
    service.answer(10206, detail);
    const int refused = 13049;
    service.fail(10210, &refused);
    service.clear();

    [c editRow:0];
    EXPECT_EQ(Ids{10206}, service.ids());
    EXPECT_EQ(1, scope.presenter->begun);
    RulesContainer *sheet = [c rulesObject];
    EXPECT_EQ("80", utf8([sheet portDestination]));
    [sheet setRulesActionAsInt:FWP_TAG_DENY];
    [sheet setPortSource:@"99999"];
    [c AddNewCreatlyRules:nil];
    EXPECT_EQ((Ids{10206, 10210}), service.ids());
    EXPECT_EQ(std::vector<std::string>{"Invalid src port for setting"}, scope.panels());
    EXPECT_EQ(0, scope.presenter->ended);
    RulesContainer *row = [[[c rulesController] arrangedObjects] objectAtIndex:0];
    EXPECT_EQ(FWP_TAG_ALLOW, [row rulesActionAsInt]);

    // Accepted: one change, the sheet closes, the row shows it.
    service.on(10210, [](HVO::CommandData &, HVO::CommandResult &) { return true; });
    service.clear();
    [c AddNewCreatlyRules:nil];
    EXPECT_EQ(Ids{10210}, service.ids());
    EXPECT_EQ(1, scope.presenter->ended);
    EXPECT_EQ(FWP_TAG_DENY, [row rulesActionAsInt]);

    // A blank name: nothing sent.
    service.clear();
    [sheet setRulesNameAsString:@"   "];
    [c AddNewCreatlyRules:nil];
    EXPECT_TRUE(service.ids().empty());
    EXPECT_EQ("Rule Name cannot be blank", scope.panels().back());

    // An in-place change the service refuses: the old tag comes back.
    service.fail(10210, &refused);
    service.clear();
    [row setDirectionAsInt:FWP_TAG_OUTGOING];
    EXPECT_EQ((Ids{10206, 10210}), service.ids());
    EXPECT_EQ(FWP_TAG_INCOMING, [row directionAsInt]);
}

/// A real table on the controller as its data source and delegate: a row
/// the table selects reaches the controller, a pop-up cell's choice changes
/// the rule in place with one change, the name cell is not edited.
TEST(FirewallRulesTab, TheTableCellsReachTheController)
{
    Scope scope;
    FakeService service;
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    service.answer(10205, table(1, {{5122, "web"}, {5123, "mail"}}));
    [c refreshUI];
    [c setIsPreferenceEnabled:YES];
    NSTableView *t = [[[NSTableView alloc] initWithFrame:NSMakeRect(0, 0, 300, 200)] autorelease];
    NSTableColumn *name = [[[NSTableColumn alloc] initWithIdentifier:@"rulesNameAsString"] autorelease];
    NSTableColumn *action = [[[NSTableColumn alloc] initWithIdentifier:@"rulesActionAsInt"] autorelease];
    NSPopUpButtonCell *cell = [[[NSPopUpButtonCell alloc] initTextCell:@"" pullsDown:NO] autorelease];
    [cell addItemWithTitle:@"Allow"];
    [[cell lastItem] setTag:FWP_TAG_ALLOW];
    [cell addItemWithTitle:@"Deny"];
    [[cell lastItem] setTag:FWP_TAG_DENY];
    [action setDataCell:cell];
    [t addTableColumn:name];
    [t addTableColumn:action];
    [t setAllowsMultipleSelection:YES];
    c->rulesTable = t;
    [c awakeFromNib];
    [t reloadData];
    EXPECT_EQ(2, [t numberOfRows]);
    EXPECT_EQ("mail", utf8([c tableView:t objectValueForTableColumn:name row:1]));
    EXPECT_EQ(0, [[c tableView:t objectValueForTableColumn:action row:1] intValue]); // Allow, the first item

    [t selectRowIndexes:[NSIndexSet indexSetWithIndex:1] byExtendingSelection:NO];
    EXPECT_EQ(1u, [[c rulesController] selectionIndex]);
    EXPECT_TRUE([c isUpArrowEnabled]);
    [t selectRowIndexes:[NSIndexSet indexSetWithIndexesInRange:NSMakeRange(0, 2)] byExtendingSelection:NO];
    EXPECT_EQ(2u, [[[c rulesController] selectedObjects] count]);
    EXPECT_FALSE([c isUpArrowEnabled]);
    EXPECT_TRUE([c isDeleteEnabled]);

    FirewallSDK::FWDetailedData detail;
    detail.setRuleNo(5123);
    service.answer(10206, detail);
    service.on(10210, [](HVO::CommandData &, HVO::CommandResult &) { return true; });
    service.clear();
    EXPECT_FALSE([c tableView:t shouldEditTableColumn:name row:1]);
    EXPECT_TRUE([c tableView:t shouldEditTableColumn:action row:1]);
    [c tableView:t setObjectValue:[NSNumber numberWithInt:1] forTableColumn:action row:1];
    EXPECT_EQ((Ids{10206, 10210}), service.ids());
    RulesContainer *mail = [[[c rulesController] arrangedObjects] objectAtIndex:1];
    EXPECT_EQ(FWP_TAG_DENY, [mail rulesActionAsInt]);
    service.clear();
    [c tableView:t setObjectValue:[NSNumber numberWithInt:1] forTableColumn:action row:1]; // the same: nothing
    [c tableView:t setObjectValue:[NSNumber numberWithInt:5] forTableColumn:action row:1]; // no such item
    [c tableView:t setObjectValue:@"other" forTableColumn:name row:1];
    EXPECT_TRUE(service.ids().empty());
    EXPECT_EQ("mail", utf8([mail rulesNameAsString]));
    c->rulesTable = nil;
}

/// What the tab disables is refused by the controller too, whoever calls:
/// moves of several rows, directions outside deny, ports of icmp, a
/// reversed port range; a deletion leaves no row selected in the table.
TEST(FirewallRulesTab, DisabledChoicesSendNothing)
{
    Scope scope;
    FakeService service;
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    service.answer(10205, table(1, {{5122, "web"}, {5123, "mail"}, {5124, "ftp"}}));
    [c refreshUI];
    [c setIsPreferenceEnabled:YES];
    NSTableView *t = [[[NSTableView alloc] initWithFrame:NSMakeRect(0, 0, 300, 200)] autorelease];
    [t addTableColumn:[[[NSTableColumn alloc] initWithIdentifier:@"rulesNameAsString"] autorelease]];
    [t setAllowsMultipleSelection:YES];
    c->rulesTable = t;
    [c awakeFromNib];
    [t reloadData];
    service.on(10207, [](HVO::CommandData &, HVO::CommandResult &) { return true; });
    service.on(10208, [](HVO::CommandData &, HVO::CommandResult &) { return true; });

    service.clear();
    [t selectRowIndexes:[NSIndexSet indexSetWithIndexesInRange:NSMakeRange(1, 2)] byExtendingSelection:NO];
    [c MoveSelectedRulesUp:nil];
    [c MoveSelectedRulesDown:nil];
    EXPECT_TRUE(service.ids().empty());

    // The middle row deleted: no row is selected, and "-" again deletes nothing.
    [t selectRowIndexes:[NSIndexSet indexSetWithIndex:1] byExtendingSelection:NO];
    [c DeleteRulesButtonClicked:nil];
    EXPECT_EQ(kHeader + L"1 0 5123", service.text(10208));
    EXPECT_EQ(0u, [[t selectedRowIndexes] count]);
    EXPECT_EQ(0u, [[[c rulesController] selectedObjects] count]);
    EXPECT_FALSE([c isDeleteEnabled]);
    service.clear();
    [c DeleteRulesButtonClicked:nil];
    EXPECT_TRUE(service.ids().empty());
    c->rulesTable = nil;

    // Allow all: the directions belong to deny.
    service.answer(10205, table(0));
    GetBasicFWPrefs();
    service.clear();
    [c setIsInBoundSelected:YES];
    [c setIsOutBoundSelected:YES];
    EXPECT_TRUE(service.ids().empty());
    EXPECT_FALSE([c isInBoundSelected]);
    EXPECT_FALSE([c isOutBoundSelected]);

    // The sheet: icmp sends no port; a reversed range is refused before
    // anything is sent, with its own field's text.
    service.answer(10204, FirewallSDK::NetworkInterfaceInfo());
    service.on(10211, [](HVO::CommandData &, HVO::CommandResult &) { return true; });
    struct Case {
        const char *name;
        int protocol;
        NSString *source, *destination;
        const char *panel; // nullptr: added
    } cases[] = {
        {"icmp", FWP_TAG_ICMP, @"", @"", nullptr},
        {"reversed source", FWP_TAG_TCP, @"100-50", @"", "Invalid src port for setting"},
        {"reversed destination", FWP_TAG_UDP, @"20", @"80,100-50", "Invalid dest port for setting"},
        {"range", FWP_TAG_TCP, @"50-100", @"7-7", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        [c AddRulesButtonClicked:nil];
        RulesContainer *sheet = [c rulesObject];
        [sheet setRulesNameAsString:@"r"];
        [sheet setProtocolAsInt:k.protocol];
        [sheet setPortSource:k.source];
        [sheet setPortDestination:k.destination];
        if (k.protocol == FWP_TAG_ICMP)
            [sheet setPortDestination:@"99"]; // typed past a disabled field
        service.clear();
        [c AddNewCreatlyRules:nil];
        if (k.panel != nullptr) {
            EXPECT_TRUE(service.ids().empty());
            EXPECT_EQ(k.panel, scope.panels().back());
            continue;
        }
        ASSERT_EQ(Ids{10211}, Ids{service.ids().at(0)});
        const std::wstring sent = service.text(10211);
        EXPECT_EQ(std::wstring::npos, sent.find(L" 99")) << "icmp's port";
    }
}

/// Locked, no entry point of the tab sends a change or changes a row,
/// whether a control, a script or a stray event calls it.
TEST(FirewallRulesTab, LockedChangesNothing)
{
    Scope scope;
    FakeService service;
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    service.answer(10205, table(1, {{5122, "web"}, {5123, "mail"}}));
    [c refreshUI];
    [c setIsPreferenceEnabled:NO];
    using Rows = std::vector<std::pair<int, std::string>>;
    const Rows shown{{5122, "web"}, {5123, "mail"}};
    NSArrayController *rows = [c rulesController];
    RulesContainer *mail = [[rows arrangedObjects] objectAtIndex:1];
    NSTableColumn *action = [[[NSTableColumn alloc] initWithIdentifier:@"rulesActionAsInt"] autorelease];
    struct Step {
        const char *what;
        std::function<void()> run;
    } steps[] = {
        {"mode allow all", [&] { [c setAllowDenyCustom:1000]; }},
        {"outbound", [&] { [c setIsOutBoundSelected:YES]; }},
        {"inbound off", [&] { [c setIsInBoundSelected:NO]; }},
        {"Advanced", [&] { [c AdvancedButtonClicked:nil]; }},
        {"logging, applied", [&] { [c setIsLoggingSelected:YES]; [c applyAdvancedRules:nil]; }},
        {"up", [&] { [rows setSelectionIndex:1]; [c MoveSelectedRulesUp:nil]; }},
        {"down", [&] { [rows setSelectionIndex:0]; [c MoveSelectedRulesDown:nil]; }},
        {"delete", [&] { [rows setSelectionIndex:1]; [c DeleteRulesButtonClicked:nil]; }},
        {"add", [&] { [c AddRulesButtonClicked:nil]; }},
        {"edit", [&] { [c editRow:1]; }},
        {"the sheet's OK", [&] { [[c rulesObject] setRulesNameAsString:@"x"]; [c AddNewCreatlyRules:nil]; }},
        {"the action cell", [&] { [c tableView:nil setObjectValue:[NSNumber numberWithInt:FWP_TAG_DENY] forTableColumn:action row:1]; }},
        {"the row's action set directly", [&] { [mail setRulesActionAsInt:FWP_TAG_DENY]; }},
        {"the row's direction set directly", [&] { [mail setDirectionAsInt:FWP_TAG_BOTH]; }},
    };
    service.clear();
    for (auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_TRUE(service.ids().empty());
        EXPECT_EQ(shown, rowsShown(c));
    }
    EXPECT_EQ(1001, [c allowDenyCustom]);
    EXPECT_TRUE([c isInBoundSelected]);
    EXPECT_FALSE([c isOutBoundSelected]);
    EXPECT_FALSE([c isLoggingSelected]);
    EXPECT_EQ(FWP_TAG_ALLOW, [mail rulesActionAsInt]);
    EXPECT_EQ(FWP_TAG_INCOMING, [mail directionAsInt]);
    EXPECT_EQ(0, scope.presenter->begun);
    EXPECT_TRUE(scope.panels().empty());
    [rows setSelectionIndexes:[NSIndexSet indexSet]];
}

TEST(FirewallRulesTab, ErrorPanelTexts)
{
    Scope scope;
    PreferenceRules *c = [PreferenceRules sharedPreferenceRules];
    const std::pair<int, const char *> codes[] = {
        {13023, "Empty dest ip for setting"}, {13037, "Trusted Group Name Already Exist"},
        {13050, "Invalid dest port for setting"}, {13052, "No space left to add rule"},
        {-20, "Rule Name cannot be blank"}, {-21, "The address is already in the group"},
        {13051, "unknown error"}, {-1, "unknown error"},
    };
    for (auto &p : codes)
        [c handleErrorCode:p.first];
    std::vector<std::string> want;
    for (auto &p : codes)
        want.push_back(p.second);
    EXPECT_EQ(want, scope.panels());
}

} // namespace
