// The trusted-groups tab's controller on a display: what naming, renaming,
// checking and address edits send, and the rows after refusals.
#import <AppKit/AppKit.h>

#include <map>
#include <string>
#include <vector>

#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <gtest/gtest.h>

#import "FWPPresenter.h"
#import "FWPSend.h"
#include "FWServiceRecords.h"
#import "PaneSupport.h"
#import "RecordingPresenter.h"
#import "PreferenceRules.h"
#import "TrustedSources.h"

using fwptest::FakeService;
using Scope = fwptest::PresenterScope;
using fwptest::utf8;
using fwptest::kHeader;
using fwptest::Ids;

namespace {

FWService::TrustedList office()
{
    FWService::TrustedList list;
    list.getTrustedList()[L"Office"].setMachineAddr(" 10.1.1.1 ");
    return list;
}

std::vector<std::string> names(TrustedSources *c)
{
    std::vector<std::string> out;
    NSArray *rows = [[c groupsController] arrangedObjects];
    for (NSUInteger i = 0; i < [rows count]; ++i)
        out.push_back(utf8([[rows objectAtIndex:i] trustedListName]));
    return out;
}

/// A non-nil sender, as a button gives.
id self_sender()
{
    return [NSNull null];
}

TrustedObjects *row(TrustedSources *c, NSUInteger i)
{
    return [[[c groupsController] arrangedObjects] objectAtIndex:i];
}

TEST(FirewallTrustedGroups, RenamingKeepsTheGroup)
{
    Scope scope;
    FakeService service;
    TrustedSources *c = [TrustedSources sharedTrustedSources];
    [[PreferenceRules sharedPreferenceRules] setIsPreferenceEnabled:YES];
    service.answer(10212, office());
    service.clear();
    [c refreshUI];
    EXPECT_EQ(Ids{10212}, service.ids()); // loading sends nothing else
    ASSERT_EQ(std::vector<std::string>{"Office"}, names(c));
    [[c groupsController] setSelectionIndex:0];
    [c tableViewSelectionDidChange:nil];

    service.clear();
    [row(c, 0) setTrustedListName:@"Lab"];
    EXPECT_EQ((Ids{10216, 10215}), service.ids());
    EXPECT_EQ(kHeader + L"0 0 1 0 6 Office", service.text(10216));
    // The addresses trimmed, as the service keeps them.
    EXPECT_EQ(kHeader + L"0 0 0 0 1 0 0 0 3 Lab 0 0 0 1 0 0 0 1 0 8 10.1.1.1", service.text(10215));

    // The new name refused: the old group comes back, the row too.
    const int exists = 13037;
    int sets = 0;
    service.on(10215, [&](HVO::CommandData &, HVO::CommandResult &r) {
        if (sets++ == 0) {
            r.setCommandStatus(false);
            int code = exists;
            r.setCustomData(code);
        }
        return true;
    });
    service.clear();
    [row(c, 0) setTrustedListName:@"Office"]; // refused: Lab comes back
    EXPECT_EQ((Ids{10216, 10215, 10215}), service.ids());
    sets = 0;
    service.clear();
    [row(c, 0) setTrustedListName:@"Taken"];
    EXPECT_EQ((Ids{10216, 10215, 10215}), service.ids());
    // The name the service holds goes, and comes back.
    EXPECT_EQ(kHeader + L"0 0 1 0 3 Lab", service.text(10216));
    EXPECT_EQ(0u, service.text(10215, 1).find(kHeader + L"0 0 0 0 1 0 0 0 3 Lab "));
    EXPECT_EQ("Trusted Group Name Already Exist", scope.panels().back());
    EXPECT_EQ(std::vector<std::string>{"Lab"}, names(c));
}

TEST(FirewallTrustedGroups, NamingCheckingAndAddresses)
{
    Scope scope;
    FakeService service;
    TrustedSources *c = [TrustedSources sharedTrustedSources];
    [[PreferenceRules sharedPreferenceRules] setIsPreferenceEnabled:YES];
    service.answer(10212, office());
    [c refreshUI];
    [[c groupsController] setSelectionIndex:0];
    [c tableViewSelectionDidChange:nil];

    // A new group while Office is selected: the new one is sent.
    service.clear();
    [c AddGroup:nil];
    EXPECT_EQ(1u, [[[c groupsController] selectedObjects] count]);
    TrustedObjects *fresh = row(c, 1);
    [fresh setIsSelect:NO]; // unnamed: nothing to send
    EXPECT_EQ(-1, EnableTrustedList(fresh));
    EXPECT_TRUE(service.ids().empty());
    [fresh setTrustedListName:@"New"];
    EXPECT_EQ(Ids{10215}, service.ids());
    EXPECT_EQ(kHeader + L"0 0 0 0 1 0 0 0 3 New 0 0 0 0 0 0 0 0 0", service.text(10215));
    EXPECT_EQ(1, [fresh isNameSet]);

    // nil keeps the name.
    [fresh setTrustedListName:nil];
    EXPECT_EQ("New", utf8([fresh trustedListName]));
    EXPECT_EQ(1, [fresh isNameSet]);

    // Blanks are refused.
    id proposed = @"   ";
    NSError *error = nil;
    EXPECT_FALSE([fresh validateTrustedListName:&proposed error:&error]);
    ASSERT_NE(nil, error);
    EXPECT_EQ("NSCocoaErrorDomain", utf8([error domain]));
    EXPECT_EQ(3072, [error code]);
    EXPECT_EQ("Invalid Exclusion list", utf8([error localizedDescription]));
    EXPECT_EQ("Invalid GroupName", scope.panels().back());
    proposed = @" Lab ";
    EXPECT_TRUE([fresh validateTrustedListName:&proposed error:&error]);
    EXPECT_EQ("Lab", utf8(proposed));

    // Unchecking Office sends its name mapped to false.
    service.clear();
    [row(c, 0) setIsSelect:NO];
    EXPECT_EQ(kHeader + L"0 0 1 0 0 0 6 Office 0", service.text(10213));

    // An address edit sends its own group's addresses, trimmed.
    [[c groupsController] setSelectionIndex:1]; // another group selected
    [c tableViewSelectionDidChange:nil];
    service.clear();
    TrustedIPAddress *address = [[row(c, 0) trustedLists] objectAtIndex:0];
    [address setIpAddress:@" 10.2.2.2 "];
    EXPECT_EQ(Ids{10214}, service.ids());
    EXPECT_EQ(kHeader + L"0 0 1 0 0 0 6 Office 0 0 1 0 8 10.2.2.2", service.text(10214));

    // A refused enable: the error, then the tab from the service.
    service.fail(10213);
    service.clear();
    [row(c, 0) setIsSelect:YES];
    EXPECT_EQ((Ids{10213, 10212}), service.ids());
    EXPECT_EQ("unknown error", scope.panels().back());
}

/// The tables' cells through the data source: a name is checked (a blank
/// one shows the alert and sends nothing), the check box and an address go
/// to the service; locked, nothing does.
TEST(FirewallTrustedGroups, CellsAndTheLock)
{
    Scope scope;
    FakeService service;
    TrustedSources *c = [TrustedSources sharedTrustedSources];
    PreferenceRules *rules = [PreferenceRules sharedPreferenceRules];
    [rules setIsPreferenceEnabled:YES];
    service.answer(10212, office());
    [c refreshUI];
    NSTableView *groups = [[[NSTableView alloc] initWithFrame:NSMakeRect(0, 0, 300, 200)] autorelease];
    NSTableView *addresses = [[[NSTableView alloc] initWithFrame:NSMakeRect(0, 0, 300, 200)] autorelease];
    NSTableColumn *check = [[[NSTableColumn alloc] initWithIdentifier:@"isSelect"] autorelease];
    NSTableColumn *name = [[[NSTableColumn alloc] initWithIdentifier:@"trustedListName"] autorelease];
    NSTableColumn *address = [[[NSTableColumn alloc] initWithIdentifier:@"ipAddress"] autorelease];
    [groups addTableColumn:check];
    [groups addTableColumn:name];
    [addresses addTableColumn:address];
    c->trustedGroupsTableView = groups;
    c->trustedIPAddressTableView = addresses;
    [c awakeFromNib];
    [c refreshUI];

    // A click on the row selects the group and shows its address.
    [groups selectRowIndexes:[NSIndexSet indexSetWithIndex:0] byExtendingSelection:NO];
    EXPECT_EQ(row(c, 0), [c selectedTrustedObj]);
    EXPECT_TRUE([c isGroupDeleteEnabled]);
    ASSERT_EQ(1, [addresses numberOfRows]);
    EXPECT_EQ(" 10.1.1.1 ", utf8([c tableView:addresses objectValueForTableColumn:address row:0]));

    service.clear();
    [c tableView:groups setObjectValue:@"   " forTableColumn:name row:0];
    EXPECT_TRUE(service.ids().empty());
    EXPECT_EQ("Invalid GroupName", scope.panels().back());
    EXPECT_EQ("Office", utf8([row(c, 0) trustedListName]));
    [c tableView:groups setObjectValue:@" Lab " forTableColumn:name row:0];
    EXPECT_EQ((Ids{10216, 10215}), service.ids());
    EXPECT_EQ("Lab", utf8([row(c, 0) trustedListName]));
    service.clear();
    [c tableView:groups setObjectValue:[NSNumber numberWithBool:NO] forTableColumn:check row:0];
    EXPECT_EQ(kHeader + L"0 0 1 0 0 0 3 Lab 0", service.text(10213));
    service.clear();
    [c tableView:addresses setObjectValue:@" 10.3.3.3" forTableColumn:address row:0];
    EXPECT_EQ(kHeader + L"0 0 1 0 0 0 3 Lab 0 0 1 0 8 10.3.3.3", service.text(10214));
    // The row shows the address as sent and stored: trimmed.
    EXPECT_EQ("10.3.3.3", utf8([c tableView:addresses objectValueForTableColumn:address row:0]));

    // Locked: cells, buttons and direct changes send nothing and keep the rows.
    [rules setIsPreferenceEnabled:NO];
    TrustedObjects *lab = row(c, 0);
    TrustedIPAddress *a = [[lab trustedLists] objectAtIndex:0];
    [addresses selectRowIndexes:[NSIndexSet indexSetWithIndex:0] byExtendingSelection:NO];
    service.clear();
    EXPECT_FALSE([c tableView:groups shouldEditTableColumn:name row:0]);
    [c tableView:groups setObjectValue:@"Other" forTableColumn:name row:0];
    [c tableView:groups setObjectValue:[NSNumber numberWithBool:YES] forTableColumn:check row:0];
    [c tableView:addresses setObjectValue:@"10.9.9.9" forTableColumn:address row:0];
    [lab setTrustedListName:@"Direct"];
    [lab setIsSelect:YES];
    [a setIpAddress:@"10.8.8.8"];
    [c AddIPToGroup:nil];
    [c DeleteIPFromGroup:nil];
    [c AddGroup:nil];
    [c DeleteGroup:self_sender()];
    EXPECT_TRUE(service.ids().empty());
    EXPECT_EQ(std::vector<std::string>{"Lab"}, names(c));
    EXPECT_FALSE([lab isSelect]);
    EXPECT_EQ(1u, [[lab trustedLists] count]);
    EXPECT_EQ("10.3.3.3", utf8([a ipAddress]));
    [rules setIsPreferenceEnabled:YES];
    c->trustedGroupsTableView = nil;
    c->trustedIPAddressTableView = nil;
}

/// The groups HQ and Office as the table edits them: HQ named Office is
/// refused and put back; named Zed afterwards, the service is told to drop
/// HQ (the name it holds), never Office. A new group whose name is refused
/// leaves no row; a read-only group is not deleted.
TEST(FirewallTrustedGroups, RefusalsLeaveWhatTheServiceHolds)
{
    Scope scope;
    FakeService service;
    TrustedSources *c = [TrustedSources sharedTrustedSources];
    PreferenceRules *rules = [PreferenceRules sharedPreferenceRules];
    [rules setIsPreferenceEnabled:YES];
    FWService::TrustedList two = office();
    two.getTrustedList()[L"HQ"];
    two.getTrustedList()[L"Fixed"];
    service.answer(10212, two);
    NSTableView *groups = [[[NSTableView alloc] initWithFrame:NSMakeRect(0, 0, 300, 200)] autorelease];
    NSTableColumn *name = [[[NSTableColumn alloc] initWithIdentifier:@"trustedListName"] autorelease];
    [groups addTableColumn:[[[NSTableColumn alloc] initWithIdentifier:@"isSelect"] autorelease]];
    [groups addTableColumn:name];
    c->trustedGroupsTableView = groups;
    [c awakeFromNib];
    [c refreshUI];
    ASSERT_EQ((std::vector<std::string>{"Fixed", "HQ", "Office"}), names(c));
    [row(c, 0) setIsReadOnly:YES]; // as the service marks a group

    const int exists = 13037;
    service.on(10215, [&](HVO::CommandData &command, HVO::CommandResult &r) {
        FWService::TrustedList sent;
        command.getCustomData(sent);
        if (sent.getTrustedList().count(L"Office") != 0) {
            r.setCommandStatus(false);
            int code = exists;
            r.setCustomData(code);
        }
        return true;
    });
    [groups selectRowIndexes:[NSIndexSet indexSetWithIndex:1] byExtendingSelection:NO];
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        service.clear();
        [c tableView:groups setObjectValue:@"Office" forTableColumn:name row:1];
        EXPECT_EQ((Ids{10216, 10215, 10215}), service.ids());
        EXPECT_EQ(kHeader + L"0 0 1 0 2 HQ", service.text(10216));
        EXPECT_EQ("Trusted Group Name Already Exist", scope.panels().back());
        EXPECT_EQ((std::vector<std::string>{"Fixed", "HQ", "Office"}), names(c));
    }
    service.clear();
    [c tableView:groups setObjectValue:@"Zed" forTableColumn:name row:1];
    EXPECT_EQ((Ids{10216, 10215}), service.ids());
    EXPECT_EQ(kHeader + L"0 0 1 0 2 HQ", service.text(10216));
    EXPECT_EQ((std::vector<std::string>{"Fixed", "Zed", "Office"}), names(c));

    // A new group refused its name: no row, nothing sent, no address to add.
    service.clear();
    [c AddGroup:nil];
    [c AddIPToGroup:nil];
    EXPECT_EQ(4u, [[[c groupsController] arrangedObjects] count]);
    EXPECT_EQ(0u, [[row(c, 3) trustedLists] count]);
    [c tableView:groups setObjectValue:@"  " forTableColumn:name row:3];
    EXPECT_EQ("Invalid GroupName", scope.panels().back());
    EXPECT_EQ((std::vector<std::string>{"Fixed", "Zed", "Office"}), names(c));
    EXPECT_TRUE(service.ids().empty());

    // The read-only group: its delete is disabled and refused.
    [groups selectRowIndexes:[NSIndexSet indexSetWithIndex:0] byExtendingSelection:NO];
    EXPECT_FALSE([c isGroupDeleteEnabled]);
    [c DeleteGroup:self_sender()];
    EXPECT_TRUE(service.ids().empty());
    EXPECT_EQ((std::vector<std::string>{"Fixed", "Zed", "Office"}), names(c));
    c->trustedGroupsTableView = nil;
}

} // namespace
