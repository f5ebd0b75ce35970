#import "PreferenceRules.h"
#import "FWPPresenter.h"
#import "FWPRuleCommands.h"
#import "FWPSend.h"
#import "FirewallPreferencesStrings.h"
#import "NSString+wstring.h"
#import "RulesContainer.h"
#import "ZRMStringFormatter.h"

#include "FWRecords.h"
#include "FWPaneRecordText.h"
#include "FWServiceRecords.h"

BOOL gIsUIDenySelection = YES;
NSString *kFWZRmPrivateRowPBType = @"FWZRMPasteboardType";

static PreferenceRules *sharedRules = nil;

@interface PreferenceRules ()
- (void)sendOptions;
- (void)putBackOptionsFor:(NSNumber *)rc;
- (void)showOptions:(const FWService::FWOptionalData &)o;
@end

@implementation PreferenceRules

+ (PreferenceRules *)sharedPreferenceRules
{
    if (sharedRules == nil)
        [[PreferenceRules alloc] init];
    return sharedRules;
}

+ (BOOL)leopardRnot
{
    return YES; // no system version to ask here
}

- (id)init
{
    if (sharedRules != nil) {
        [self release];
        return sharedRules;
    }
    self = [super init];
    if (self == nil)
        return nil;
    sharedRules = self;
    fireWallRulesArray = [[NSMutableArray alloc] init];
    fireWallRulesArrayContr = [[NSArrayController alloc] initWithContent:[NSMutableArray array]];
    [fireWallRulesArrayContr setAvoidsEmptySelection:NO];
    [fireWallRulesArrayContr setSelectsInsertedObjects:NO];
    rulesObject = [[RulesContainer alloc] init];
    readMode = -1;
    [self setIsPreferenceEnabled:NO];
    [self setIsTiger:[PreferenceRules leopardRnot]];
    [self setTextField:isTiger];
    return self;
}

- (void)dealloc
{
    [fireWallRulesArray release];
    [super dealloc];
}

- (void)awakeFromNib
{
    try {
        [rulesTable setDelegate:(id)self];
        [rulesTable setDataSource:(id)self];
        [rulesTable setTarget:self];
        [rulesTable setDoubleAction:@selector(EditRules:)];
        fireWallStringFormatter = [[ZRMStringFormatter alloc] init];
        [fireWallStringFormatter setMaxStringSize:20];
        [firewallUITextField setFormatter:fireWallStringFormatter];
    } catch (...) {
        NSLog(@"generic  exception ocuured in awake from nib");
    }
}

- (NSString *)retriveLocalisedStringForFile:(NSString *)key
{
    return FWPLocalized(key, @"ErrorStrings");
}

- (void)handleErrorCode:(int)code
{
    NSString *key;
    switch (code) {
    case 13022: case 13023: case 13028: key = @"Empty dest ip for setting"; break;
    case 13037: key = @"Trusted Group Name Already Exist"; break;
    case 13038: key = @"Trusted group list is full"; break;
    case 13040: key = @"Failed to set firewall state"; break;
    case 13041: key = @"Failed to get firewall state"; break;
    case 13042: key = @"Failed to set filewall log state"; break;
    case 13043: key = @"Failed to get filewall log state"; break;
    case 13046: key = @"No such ip or host name exist"; break;
    case 13047: key = @"No such source ip or host name exist"; break;
    case 13048: key = @"No such destination ip or host name exist"; break;
    case 13049: key = @"Invalid src port for setting"; break;
    case 13050: key = @"Invalid dest port for setting"; break;
    case 13052: key = @"No space left to add rule"; break;
    case FW_RULE_NAME_BLANK: key = @"Rule Name cannot be blank"; break;
    case FW_ADDRESS_IN_GROUP: key = @"The address is already in the group"; break;
    default: key = @"unknown error"; break;
    }
    [FWPCurrentPresenter() showPanelWithTitle:[self retriveLocalisedStringForFile:key]
                                       button:[self retriveLocalisedStringForFile:@"OK"]];
}

// ---- state ---------------------------------------------------------------

- (void)setIsPreferenceEnabled:(BOOL)v
{
    [self setTextColor:v];
    isPreferenceEnabled = v;
}
- (BOOL)isPreferenceEnabled { return isPreferenceEnabled; }
- (void)setTextColor:(BOOL)v
{
    NSColor *old = textColor;
    textColor = [(v ? [NSColor blackColor] : [NSColor lightGrayColor]) retain];
    [old release];
}
- (NSColor *)textColor { return textColor; }
- (void)setTextField:(BOOL)v
{
    NSColor *old = textField;
    textField = [(v ? [NSColor blackColor] : [NSColor lightGrayColor]) retain];
    [old release];
}
- (NSColor *)textField { return textField; }

/// A change the user made (not the controller showing what it read).
- (BOOL)userChange
{
    return gIsUIDenySelection && sendSuppressed == 0;
}

// The pane's one lock check: every change a user (or a script, or a stray
// event) asks for passes here, whatever the view shows enabled.
- (BOOL)changesAllowed
{
    return isPreferenceEnabled;
}

/// A user's change refused by the lock: the value stays, and the setter's
/// change notice makes bound controls show it again.
- (BOOL)refusedWhileLocked
{
    return [self userChange] && ![self changesAllowed];
}

- (void)setAllowDenyCustom:(int)tag
{
    if ([self refusedWhileLocked])
        return;
    const BOOL fromUser = [self userChange];
    ++sendSuppressed;
    if (tag == 1000) {
        [self setIsCustomRulesEabled:NO];
        [self setIsDenySelected:NO];
        [self setIsOutBoundSelected:NO];
        [self setIsInBoundSelected:NO];
    } else if (tag == 1001) {
        [self setIsDenySelected:YES];
        if (gIsUIDenySelection) {
            [self setIsCustomRulesEabled:YES];
            [self setIsOutBoundSelected:NO];
            [self setIsInBoundSelected:YES];
        } else {
            [self setIsCustomRulesEabled:NO];
        }
    }
    --sendSuppressed;
    allowDenyCustom = tag;
    if (fromUser) {
        modeChosen = YES;
        [self sendOptions];
    }
}
- (int)allowDenyCustom { return allowDenyCustom; }

/// Sends the mode and options chosen; the service's are shown again when
/// it did not store them.
- (void)sendOptions
{
    const int rc = SetBasicFWPrefs();
    // Put back once the control's own event is over: the mode's radio
    // selects the clicked button again when its click ends.
    if (rc != 0)
        [self performSelector:@selector(putBackOptionsFor:) withObject:[NSNumber numberWithInt:rc] afterDelay:0];
}

- (void)putBackOptionsFor:(NSNumber *)rc
{
    [self putBackOptions:[rc intValue]];
}

- (void)putBackOptions:(int)rc
{
    if (optionsRead) {
        FWService::FWOptionalData o;
        o.isLogging(readLogging ? 1 : 0);
        o.isStealth(readStealth);
        o.isUnknownTrafficBlocked(readBlockUnknown);
        o.setBasicRuleOpt(static_cast<FWService::BasicRuleOpt>(readMode));
        [self showOptions:o];
    }
    // A failure without a code of the service's (no service, no reply).
    [self handleErrorCode:rc > 0 ? rc : FirewallSDK::FW_SET_FIREWALL_STATE_FAILED];
}

- (void)showReadFailure
{
    [self handleErrorCode:FirewallSDK::FW_GET_FIREWALL_STATE_FAILED];
}

/// A direction the user ticks while the mode is not deny: the directions
/// belong to deny, so the value stays.
- (BOOL)directionRefused
{
    return [self refusedWhileLocked] || ([self userChange] && allowDenyCustom != 1001);
}

- (void)setIsInBoundSelected:(BOOL)v
{
    if ([self directionRefused])
        return;
    isInBoundSelected = v;
    if ([self userChange]) {
        modeChosen = YES;
        [self sendOptions];
    }
}
- (BOOL)isInBoundSelected { return isInBoundSelected; }
- (void)setIsOutBoundSelected:(BOOL)v
{
    if ([self directionRefused])
        return;
    isOutBoundSelected = v;
    if ([self userChange]) {
        modeChosen = YES;
        [self sendOptions];
    }
}
- (BOOL)isOutBoundSelected { return isOutBoundSelected; }
- (void)setIsLoggingSelected:(BOOL)v
{
    if (![self refusedWhileLocked])
        isLoggingSelected = v;
}
- (BOOL)isLoggingSelected { return isLoggingSelected; }
- (void)setIsStealthSelected:(BOOL)v
{
    if (![self refusedWhileLocked])
        isStealthSelected = v;
}
- (BOOL)isStealthSelected { return isStealthSelected; }
- (void)setIsBlockUnknownSelected:(BOOL)v
{
    if (![self refusedWhileLocked])
        isBlockUnknownSelected = v;
}
- (BOOL)isBlockUnknownSelected { return isBlockUnknownSelected; }
- (void)setIsDenySelected:(BOOL)v { isDenySelected = v; }
- (BOOL)isDenySelected { return isDenySelected; }
- (void)setIsCustomRulesEabled:(BOOL)v
{
    isCustomRulesEabled = v;
    [fireWallRulesArrayContr setSelectionIndexes:[NSIndexSet indexSet]];
    [self showRows];
}
- (BOOL)isCustomRulesEabled { return isCustomRulesEabled; }
- (void)setIsDeleteEnabled:(BOOL)v { isDeleteEnabled = v; }
- (BOOL)isDeleteEnabled { return isDeleteEnabled; }
- (void)setIsUpArrowEnabled:(BOOL)v { isUpArrowEnabled = v; }
- (BOOL)isUpArrowEnabled { return isUpArrowEnabled; }
- (void)setIsDownArrowEnabled:(BOOL)v { isDownArrowEnabled = v; }
- (BOOL)isDownArrowEnabled { return isDownArrowEnabled; }
- (void)setIsTiger:(BOOL)v { isTiger = v; }
- (BOOL)isTiger { return isTiger; }
- (RulesContainer *)rulesObject { return rulesObject; }
- (NSArrayController *)rulesController { return fireWallRulesArrayContr; }

/// Shows the options read; sends nothing.
- (void)showOptions:(const FWService::FWOptionalData &)o
{
    ++sendSuppressed;
    [self setIsLoggingSelected:o.isLogging() == 1];
    [self setIsStealthSelected:o.isStealth()];
    [self setIsBlockUnknownSelected:o.isUnknownTrafficBlocked()];
    gIsUIDenySelection = NO;
    const int mode = o.getBasicRuleOpt();
    switch (mode) {
    case 0:
        [self setAllowDenyCustom:1000];
        [self setIsCustomRulesEabled:NO];
        break;
    case 1: case 2: case 3: case 4: case 5:
        [self setAllowDenyCustom:1001];
        [self setIsOutBoundSelected:mode == 2 || mode == 3];
        [self setIsInBoundSelected:mode == 1 || mode == 3];
        [self setIsCustomRulesEabled:YES];
        break;
    default:
        NSLog(@"Error no Option");
        break;
    }
    gIsUIDenySelection = YES;
    --sendSuppressed;
    optionsRead = YES;
    readMode = mode;
    readLogging = o.isLogging() == 1;
    readStealth = o.isStealth();
    readBlockUnknown = o.isUnknownTrafficBlocked();
    modeChosen = NO;
}

// ---- Advanced sheet --------------------------------------------------------

- (IBAction)AdvancedButtonClicked:(id)sender
{
    try {
        if (![self changesAllowed])
            return;
        GetBasicFWPrefs();
        [FWPCurrentPresenter() beginSheet:advancedWindow];
    } catch (...) {
        NSLog(@"FireWall: generic occured in AdvancedButtonClicked Clicked");
    }
}

- (IBAction)applyAdvancedRules:(id)sender
{
    try {
        const int rc = [self changesAllowed] ? SetBasicFWPrefs() : 0;
        [FWPCurrentPresenter() endSheet:advancedWindow];
        if (rc != 0)
            [self putBackOptions:rc];
    } catch (...) {
        NSLog(@"FireWall: generic occured in applyAdvancedRules Clicked");
    }
}

- (IBAction)CancelAdvancedRules:(id)sender
{
    try {
        GetBasicFWPrefs();
        [FWPCurrentPresenter() endSheet:advancedWindow];
    } catch (...) {
        NSLog(@"FireWall: generic occured in CancelAdvancedRules Clicked");
    }
}

// ---- rows --------------------------------------------------------------------

- (void)stopObserving:(RulesContainer *)row
{
    [row removeObserver:self forKeyPath:@"rulesActionAsInt"];
    [row removeObserver:self forKeyPath:@"directionAsInt"];
}

/// The table shows the controller's rows and selection (GNUstep's table
/// follows no selectionIndexes binding).
- (void)showRows
{
    // GNUstep's table selects a row of its own when rows go (the last one,
    // once the selected ones are past the end): the controller's selection
    // is the one shown.
    ++showingRows;
    [rulesTable reloadData];
    FWPShowSelection(rulesTable, fireWallRulesArrayContr);
    --showingRows;
}

- (void)removeAllRows
{
    NSArray *rows = [NSArray arrayWithArray:[fireWallRulesArrayContr arrangedObjects]];
    for (NSUInteger i = 0; i < [rows count]; ++i)
        [self stopObserving:[rows objectAtIndex:i]];
    if ([rows count] > 0)
        [fireWallRulesArrayContr removeObjects:rows];
    // GNUstep keeps a stale selection over removed rows.
    [fireWallRulesArrayContr setSelectionIndexes:[NSIndexSet indexSet]];
}

- (int)refreshUI
{
    [self removeAllRows];
    int rc = GetBasicFWPrefs();
    const int rules = GetAllFWRules();
    [fireWallRulesArrayContr setSelectionIndexes:[NSIndexSet indexSet]];
    [self showRows];
    return rc != 0 ? rc : rules;
}

- (void)AddRules:(int)number Withname:(NSString *)name allow:(int)action direction:(int)direction
{
    try {
        RulesContainer *row = [[[RulesContainer alloc] init] autorelease];
        [row setRulesNameAsString:name];
        [row setRulesActionAsInt:action];
        [row setDirectionAsInt:direction];
        [row setRulesNumber:number];
        [fireWallRulesArrayContr addObject:row];
        NSKeyValueObservingOptions options = NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld;
        [row addObserver:self forKeyPath:@"rulesActionAsInt" options:options context:NULL];
        [row addObserver:self forKeyPath:@"directionAsInt" options:options context:NULL];
    } catch (...) {
        NSLog(@"FireWall: generic occured in AddRules rules Button Clicked");
    }
}

- (void)observeValueForKeyPath:(NSString *)keyPath
                      ofObject:(id)object
                        change:(NSDictionary *)change
                       context:(void *)context
{
    const BOOL action = [keyPath isEqualToString:@"rulesActionAsInt"];
    if (!action && ![keyPath isEqualToString:@"directionAsInt"])
        return;
    if (observingSuppressed > 0)
        return;
    NSLog(action ? @"Received the notification for Acton change" : @"Received the notification for Direction change");
    if ([self changesAllowed] && ChangeFireWallRule(object) == 0)
        return;
    // Refused: the row shows what the service still has.
    id old = [change objectForKey:NSKeyValueChangeOldKey];
    if (old == nil || old == [NSNull null])
        return;
    ++observingSuppressed;
    if (action)
        [object setRulesActionAsInt:[old intValue]];
    else
        [object setDirectionAsInt:[old intValue]];
    --observingSuppressed;
    [rulesTable reloadData];
}

- (BOOL)tableView:(NSTableView *)table shouldSelectRow:(NSInteger)row
{
    return isCustomRulesEabled;
}

- (void)tableViewSelectionDidChange:(NSNotification *)note
{
    if (showingRows > 0)
        return;
    // The user's selection reaches the controller here.
    if (note != nil && [note object] == rulesTable && rulesTable != nil)
        [fireWallRulesArrayContr setSelectionIndexes:[rulesTable selectedRowIndexes]];
    [self rulesTableViewChanged];
}

// The rows' cells: the name as text, action and direction as the index of
// their tag in the column's pop-up cell.
- (NSInteger)numberOfRowsInTableView:(NSTableView *)table
{
    return (NSInteger)[[fireWallRulesArrayContr arrangedObjects] count];
}

- (RulesContainer *)rowAt:(NSInteger)row
{
    NSArray *rows = [fireWallRulesArrayContr arrangedObjects];
    return row >= 0 && (NSUInteger)row < [rows count] ? [rows objectAtIndex:row] : nil;
}

- (id)tableView:(NSTableView *)table objectValueForTableColumn:(NSTableColumn *)column row:(NSInteger)row
{
    RulesContainer *r = [self rowAt:row];
    NSString *key = [column identifier];
    if (r == nil || key == nil)
        return nil;
    if ([key isEqualToString:@"rulesActionAsInt"] || [key isEqualToString:@"directionAsInt"]) {
        id cell = [column dataCell];
        int tag = [[r valueForKey:key] intValue];
        if ([cell isKindOfClass:[NSPopUpButtonCell class]])
            return [NSNumber numberWithInteger:[cell indexOfItemWithTag:tag]];
        return [NSNumber numberWithInt:tag];
    }
    return [r valueForKey:key];
}

/// An action or direction chosen in the row's pop-up: the row takes the tag
/// and the change goes to the service (observeValueForKeyPath:). Names are
/// edited in the sheet only.
- (void)tableView:(NSTableView *)table
   setObjectValue:(id)value
   forTableColumn:(NSTableColumn *)column
              row:(NSInteger)row
{
    RulesContainer *r = [self rowAt:row];
    NSString *key = [column identifier];
    if (r == nil || ![self changesAllowed] || !isCustomRulesEabled || ![value respondsToSelector:@selector(intValue)])
        return;
    id cell = [column dataCell];
    int tag = [value intValue];
    if ([cell isKindOfClass:[NSPopUpButtonCell class]]) {
        NSInteger index = [value integerValue];
        if (index < 0 || index >= [cell numberOfItems])
            return;
        tag = (int)[(NSMenuItem *)[cell itemAtIndex:index] tag];
    }
    if ([key isEqualToString:@"rulesActionAsInt"] && tag != [r rulesActionAsInt])
        [r setRulesActionAsInt:tag];
    else if ([key isEqualToString:@"directionAsInt"] && tag != [r directionAsInt])
        [r setDirectionAsInt:tag];
    [table reloadData];
}

- (BOOL)tableView:(NSTableView *)table shouldEditTableColumn:(NSTableColumn *)column row:(NSInteger)row
{
    return [self changesAllowed] && isCustomRulesEabled && ![[column identifier] isEqualToString:@"rulesNameAsString"];
}

- (void)rulesTableViewChanged
{
    try {
        NSUInteger n = [[fireWallRulesArrayContr selectedObjects] count];
        [self setIsDeleteEnabled:n > 0];
        [self setIsUpArrowEnabled:n == 1];
        [self setIsDownArrowEnabled:n == 1];
    } catch (...) {
        NSLog(@"FireWall: genereicExp occcured in table view selection did change");
    }
}

/// Exchanges the selected row with its neighbour once the service did.
- (void)moveSelectedBy:(int)step
{
    // Moves take exactly one selected row, as the buttons' state says.
    if (![self changesAllowed] || [[fireWallRulesArrayContr selectedObjects] count] != 1)
        return;
    NSArray *rows = [fireWallRulesArrayContr arrangedObjects];
    NSUInteger i = [fireWallRulesArrayContr selectionIndex];
    if (i == NSNotFound)
        return;
    if (step < 0 && i == 0)
        return;
    if (step > 0 && i + 1 >= [rows count])
        return;
    RulesContainer *selected = [[[rows objectAtIndex:i] retain] autorelease];
    RulesContainer *neighbour = [rows objectAtIndex:i + step];
    int rc = SwapFWRule([selected rulesNumber], [neighbour rulesNumber]);
    if (rc != 0) {
        [self handleErrorCode:rc];
        [self refreshUI];
        return;
    }
    int n = [selected rulesNumber];
    [selected setRulesNumber:[neighbour rulesNumber]];
    [neighbour setRulesNumber:n];
    // The rows again in their new order (GNUstep's index-based insertion
    // raises here).
    NSMutableArray *order = [NSMutableArray arrayWithArray:rows];
    [order exchangeObjectAtIndex:i withObjectAtIndex:i + step];
    [fireWallRulesArrayContr removeObjects:[NSArray arrayWithArray:rows]];
    [fireWallRulesArrayContr addObjects:order];
    [fireWallRulesArrayContr setSelectionIndex:i + step];
    [self showRows];
}

- (IBAction)MoveSelectedRulesUp:(id)sender
{
    [self moveSelectedBy:-1];
}

- (IBAction)MoveSelectedRulesDown:(id)sender
{
    [self moveSelectedBy:1];
}

- (IBAction)DeleteRulesButtonClicked:(id)sender
{
    try {
        NSArray *selected = [NSArray arrayWithArray:[fireWallRulesArrayContr selectedObjects]];
        if ([selected count] == 0 || ![self changesAllowed])
            return;
        NSMutableArray *numbers = [NSMutableArray array];
        for (NSUInteger i = 0; i < [selected count]; ++i)
            [numbers addObject:[NSNumber numberWithInt:[[selected objectAtIndex:i] rulesNumber]]];
        int rc = DeleteFWRule(numbers);
        if (rc != 0) {
            [self handleErrorCode:rc];
            [self refreshUI];
            return;
        }
        for (NSUInteger i = 0; i < [selected count]; ++i)
            [self stopObserving:[selected objectAtIndex:i]];
        [fireWallRulesArrayContr removeObjects:selected];
        [fireWallRulesArrayContr setSelectionIndexes:[NSIndexSet indexSet]];
        [self showRows];
        [self rulesTableViewChanged];
    } catch (...) {
        NSLog(@"FireWall: generic occured in delete rules Button Clicked");
    }
}

// Rows are reordered with the buttons only.
- (BOOL)tableView:(NSTableView *)table writeRows:(NSArray *)rows toPasteboard:(NSPasteboard *)pboard
{
    NSData *data = [NSArchiver archivedDataWithRootObject:rows];
    [pboard declareTypes:[NSArray arrayWithObject:kFWZRmPrivateRowPBType] owner:self];
    [pboard setData:data forType:kFWZRmPrivateRowPBType];
    return YES;
}

- (NSDragOperation)tableView:(NSTableView *)table
                validateDrop:(id<NSDraggingInfo>)info
                 proposedRow:(NSInteger)row
       proposedDropOperation:(NSTableViewDropOperation)op
{
    if (op == NSTableViewDropAbove &&
        [[[info draggingPasteboard] types] containsObject:kFWZRmPrivateRowPBType])
        return NSDragOperationMove;
    return NSDragOperationNone;
}

- (BOOL)tableView:(NSTableView *)table
       acceptDrop:(id<NSDraggingInfo>)info
              row:(NSInteger)row
    dropOperation:(NSTableViewDropOperation)op
{
    return NO; // nothing is moved
}

// ---- editor sheet -------------------------------------------------------------

- (IBAction)AddRulesButtonClicked:(id)sender
{
    try {
        if (![self changesAllowed])
            return;
        [rulesObject resetToInitState];
        int rc = FWPGetInterfaceList(rulesObject);
        if (rc != 0) {
            [self handleErrorCode:rc];
            return;
        }
        [self populateNetworkInterface:[rulesObject listOfNetworkInterfaces]];
        editedRulesObject = nil;
        [FWPCurrentPresenter() beginSheet:addRulesWindow];
    } catch (...) {
        NSLog(@"FireWall: generic occured in addrules Button Clicked");
    }
}

- (void)editRow:(NSInteger)row
{
    try {
        if (row < 0 || ![self changesAllowed] || !isCustomRulesEabled)
            return;
        if (static_cast<NSUInteger>(row) >= [[fireWallRulesArrayContr arrangedObjects] count])
            return;
        [fireWallRulesArrayContr setSelectionIndex:row];
        [self showRows];
        editedRulesObject = [[fireWallRulesArrayContr selectedObjects] objectAtIndex:0];
        [rulesObject copyRulesFromContainer:editedRulesObject];
        int rc = FWPGetDetailedRule(rulesObject, [editedRulesObject rulesNumber]);
        if (rc != 0) {
            [self handleErrorCode:rc];
            return;
        }
        [FWPCurrentPresenter() beginSheet:addRulesWindow];
    } catch (...) {
        NSLog(@"genericExp:nsexception occured in edit rule");
    }
}

- (IBAction)EditRules:(id)sender
{
    [self editRow:[rulesTable clickedRow]];
}

- (IBAction)AddNewCreatlyRules:(id)sender
{
    try {
        [[NSApp keyWindow] makeFirstResponder:nil];
        if (![self changesAllowed]) {
            // Locked while the sheet was open: nothing goes out.
            [FWPCurrentPresenter() endSheet:addRulesWindow];
            return;
        }
        NSString *name = [rulesObject rulesNameAsString];
        if (name == nil ||
            [[name stringByTrimmingCharactersInSet:[NSCharacterSet whitespaceAndNewlineCharacterSet]] length] == 0) {
            [self handleErrorCode:FW_RULE_NAME_BLANK];
            return;
        }
        // A reversed port range is refused here, with the port's own text.
        int ports = FWPCheckPortRanges(rulesObject);
        if (ports != 0) {
            [self handleErrorCode:ports];
            return;
        }
        if (editedRulesObject != nil) {
            // The row takes the sheet's values without a command of its own;
            // one change goes to the service, and the row goes back if refused.
            RulesContainer *old = [[[RulesContainer alloc] initWithContentsOfContainer:editedRulesObject] autorelease];
            ++observingSuppressed;
            [editedRulesObject copyRulesFromContainer:rulesObject];
            --observingSuppressed;
            int rc = FWPModifyRule(rulesObject);
            if (rc != 0) {
                ++observingSuppressed;
                [editedRulesObject copyRulesFromContainer:old];
                --observingSuppressed;
                [self handleErrorCode:rc];
                return;
            }
        } else {
            int rc = FWPAddRule(rulesObject);
            if (rc != 0) {
                [self handleErrorCode:rc];
                return;
            }
            [self removeAllRows];
            GetAllFWRules();
        }
        [self showRows];
        [FWPCurrentPresenter() endSheet:addRulesWindow];
    } catch (...) {
        NSLog(@"FireWall: generic occured in addnewcreatlyrules Clicked");
    }
}

- (IBAction)CancelAddRules:(id)sender
{
    try {
        [[NSApp keyWindow] makeFirstResponder:nil];
        [FWPCurrentPresenter() endSheet:addRulesWindow];
    } catch (...) {
        NSLog(@"FireWall: generic occured in CancelAddRules Clicked");
    }
}

- (IBAction)SourceIPMenuChanged:(id)sender
{
    if ([[sender selectedItem] tag] == FWP_TAG_TYPED)
        [addRulesWindow makeFirstResponder:sourceIpTextField];
}

- (IBAction)DestinationIPMenuChanged:(id)sender
{
    if ([[sender selectedItem] tag] == FWP_TAG_TYPED)
        [addRulesWindow makeFirstResponder:destinationIpTextField];
}

- (void)populateNetworkInterface:(NSArray *)names
{
    [networkPopUpButton removeAllItems];
    if (names != nil)
        [networkPopUpButton addItemsWithTitles:names];
}

@end
