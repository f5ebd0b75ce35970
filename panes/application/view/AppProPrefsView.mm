#import "AppProPrefsView.h"
#import "PaneControls.h"
#import "AppProAppKitPorts.h"
#import "AppProExclusionController.h"
#import "AppProPortCheck.h"
#import "AppProPrefsController.h"
#import "AppProRule.h"
#import "AppProStrings.h"
#import "ImageTextCell.h"
#import "ZRMCustomTableView.h"

@interface AppProPrefsView (Refresh)
- (void)refreshAll;
@end

static AppProPrefsView *sharedView = nil;

// The time-out field checks each edit with its formatter before the field
// editor applies it, as the formatter's full check expects: the text before
// the edit and both selections are known here, so a refused character never
// reaches the field and a value above the maximum is replaced by it.
@interface AppProTimeOutField : NSTextField
@end

@implementation AppProTimeOutField
- (BOOL)textView:(NSTextView *)textView
    shouldChangeTextInRange:(NSRange)range
          replacementString:(NSString *)replacement
{
    NSFormatter *formatter = [[self cell] formatter];
    NSString *original = [textView string];
    if (formatter == nil || replacement == nil || NSMaxRange(range) > [original length])
        return YES;
    NSString *proposed = [original stringByReplacingCharactersInRange:range withString:replacement];
    NSString *checked = proposed;
    NSRange selection = NSMakeRange(range.location + [replacement length], 0);
    NSString *error = nil;
    if ([formatter isPartialStringValid:&checked
                  proposedSelectedRange:&selection
                         originalString:original
                  originalSelectedRange:[textView selectedRange]
                       errorDescription:&error])
        return YES;
    if (checked != nil && ![checked isEqualToString:proposed] && ![checked isEqualToString:original])
        [textView setString:checked];
    return NO;
}

// The view leaving its window (the host shows another pane, or closes the
// view) ends an edit in progress the way Tab or a click elsewhere does: the
// typed number goes through the field's action.
- (void)viewWillMoveToWindow:(NSWindow *)window
{
    if (window != [self window] && [self currentEditor] != nil) {
        [self validateEditing];
        [self sendAction:[self action] to:[self target]];
        [[self window] endEditingFor:self];
    }
    [super viewWillMoveToWindow:window];
}
@end

static NSTextField *label(NSView *parent, NSRect frame, NSString *text)
{
    NSTextField *l = [[[NSTextField alloc] initWithFrame:frame] autorelease];
    [l setStringValue:text != nil ? text : @""];
    [l setEditable:NO];
    [l setSelectable:NO];
    [l setBezeled:NO];
    [l setDrawsBackground:NO];
    [parent addSubview:l];
    return l;
}

static NSPopUpButtonCell *popUpCell(NSArray *titles, int firstTag)
{
    NSPopUpButtonCell *cell = [PaneTablePopUpCell tableCell];
    for (NSUInteger i = 0; i < [titles count]; i++) {
        [cell addItemWithTitle:[titles objectAtIndex:i]];
        [[cell lastItem] setTag:firstTag + (int)i];
    }
    return cell;
}

// A sub-rule text column: the ready-made choices in a list, any other text
// typed in place.
static NSComboBoxCell *choiceCell(NSArray *choices)
{
    NSComboBoxCell *cell = [[[NSComboBoxCell alloc] initTextCell:@""] autorelease];
    [cell setEditable:YES];
    [cell setCompletes:YES];
    [cell setUsesDataSource:NO];
    if ([choices count] > 0) {
        [cell addItemsWithObjectValues:choices];
        [cell setNumberOfVisibleItems:(NSInteger)MIN([choices count], (NSUInteger)10)];
    }
    return cell;
}

static NSTableView *table(NSView *parent, NSRect frame, id owner)
{
    NSScrollView *scroll = [[[NSScrollView alloc] initWithFrame:frame] autorelease];
    [scroll setHasVerticalScroller:YES];
    [scroll setBorderType:NSBezelBorder];
    ZRMCustomTableView *t =
        [[[ZRMCustomTableView alloc] initWithFrame:NSMakeRect(0, 0, frame.size.width, frame.size.height)] autorelease];
    [t setRowHeight:20];
    [t setDataSource:owner];
    [t setDelegate:owner];
    [t setAllowsMultipleSelection:YES];
    [scroll setDocumentView:t];
    [parent addSubview:scroll];
    return t;
}

static NSTableColumn *column(NSTableView *t, NSString *identifier, NSString *title, float width)
{
    NSTableColumn *c = [[[NSTableColumn alloc] initWithIdentifier:identifier] autorelease];
    [[c headerCell] setStringValue:title != nil ? title : @""];
    [c setWidth:width];
    [t addTableColumn:c];
    return c;
}

@implementation AppProPrefsView

+ (AppProPrefsView *)sharedView
{
    if (sharedView == nil)
        sharedView = [[AppProPrefsView alloc] init];
    return sharedView;
}

- (NSString *)s:(NSString *)field { return [strings valueForKey:field]; }

- (void)buildRulesTab:(NSView *)v
{
    label(v, NSMakeRect(10, 380, 560, 20), [self s:@"rulesTabHeadingString"]);
    appleSigned = [[[NSButton alloc] initWithFrame:NSMakeRect(10, 352, 300, 22)] autorelease];
    [appleSigned setButtonType:NSSwitchButton];
    [appleSigned setTitle:[self s:@"appleSignedBinariesString"]];
    [appleSigned setTarget:self];
    [appleSigned setAction:@selector(appleSignedChanged:)];
    [v addSubview:appleSigned];

    label(v, NSMakeRect(10, 322, 210, 22), [self s:@"unknownModifiedApplicationString"]);
    unknownOption = [[[NSPopUpButton alloc] initWithFrame:NSMakeRect(220, 320, 110, 24) pullsDown:NO] autorelease];
    NSArray *options = [NSArray arrayWithObjects:[self s:@"allowString"], [self s:@"denyString"],
                                                 [self s:@"promptString"], nil];
    for (NSUInteger i = 0; i < [options count]; i++) {
        [unknownOption addItemWithTitle:[options objectAtIndex:i]];
        [[unknownOption lastItem] setTag:100 + (int)i];
    }
    [unknownOption setTarget:self];
    [unknownOption setAction:@selector(optionChanged:)];
    [v addSubview:unknownOption];
    forLabel = label(v, NSMakeRect(340, 322, 30, 22), [self s:@"forString"]);
    promptTimeout = [[[AppProTimeOutField alloc] initWithFrame:NSMakeRect(372, 322, 50, 22)] autorelease];
    [promptTimeout setTarget:self];
    [promptTimeout setAction:@selector(timeOutChanged:)];
    // Tab or a click elsewhere ends the edit as Return does: the number is
    // stored through the same action.
    [[promptTimeout cell] setSendsActionOnEndEditing:YES];
    [v addSubview:promptTimeout];
    secondsLabel = label(v, NSMakeRect(426, 322, 80, 22), [self s:@"secondsString"]);

    rulesTable = table(v, NSMakeRect(10, 50, 560, 260), self);
    [[column(rulesTable, @"enabled", @"", 24) dataCell] setAllowsMixedState:YES];
    NSButtonCell *check = [[[NSButtonCell alloc] init] autorelease];
    [check setButtonType:NSSwitchButton];
    [check setAllowsMixedState:YES];
    [check setTitle:@""];
    [[rulesTable tableColumnWithIdentifier:@"enabled"] setDataCell:check];
    // The status column fits its longest choice ("...restricted network access").
    column(rulesTable, @"name", [self s:@"applicationNameString"], 200);
    NSTableColumn *status = column(rulesTable, @"status", [self s:@"statusString"], 320);
    [status setDataCell:popUpCell([NSArray arrayWithObjects:[self s:@"allowExecutionWithNWAccessString"],
                                                            [self s:@"allowExecutionWithoutNWAccessString"],
                                                            [self s:@"allowExecutionWithRestrictedAccessString"],
                                                            [self s:@"denyExecutionWithString"], nil],
                                  100)];
    [rulesTable setDoubleAction:@selector(rulesDoubleClicked:)];
    [rulesTable setTarget:self];

    addRuleButton = PaneButton(v, NSMakeRect(10, 12, 40, 28), @"+", rules, @selector(AddNewRule:));
    deleteRuleButton = PaneButton(v, NSMakeRect(54, 12, 40, 28), @"-", rules, @selector(DeleteRule:));
    enableRulesButton = PaneButton(v, NSMakeRect(100, 12, 120, 28), [self s:@"allowString"], rules, @selector(EnableRules:));
}

- (void)buildExclusionsTab:(NSView *)v
{
    label(v, NSMakeRect(10, 380, 560, 20), [self s:@"exclusionTabHeadingString"]);
    exclusionsTable = table(v, NSMakeRect(10, 50, 560, 320), self);
    column(exclusionsTable, @"path", [self s:@"pathString"], 540);
    addExclusionButton = PaneButton(v, NSMakeRect(10, 12, 40, 28), @"+", exclusions, @selector(AddExclusion:));
    removeExclusionButton = PaneButton(v, NSMakeRect(54, 12, 40, 28), @"-", exclusions, @selector(RemoveExclusion:));
    [exclusions setAppProExclusionTabView:v];
}

- (void)buildSheet
{
    addRuleWindow = [[PaneSheet alloc] initWithContentRect:NSMakeRect(0, 0, 560, 380)
                                               styleMask:NSTitledWindowMask
                                                 backing:NSBackingStoreBuffered
                                                   defer:NO];
    [addRuleWindow setTitle:@"Rule"];
    // The controls inside a visible border of the sheet's own: GNUstep
    // shows a sheet over the pane without a frame. The sheet is tall enough
    // to cover the pane's heading, which would run into its top edge.
    NSBox *box = [[[NSBox alloc] initWithFrame:NSMakeRect(0, 0, 560, 380)] autorelease];
    [box setTitlePosition:NSNoTitle];
    [box setBorderType:NSLineBorder];
    [box setContentViewMargins:NSMakeSize(0, 0)];
    [addRuleWindow setContentView:box];
    NSView *v = [[[NSView alloc] initWithFrame:NSMakeRect(0, 25, 560, 330)] autorelease];
    [[box contentView] addSubview:v];
    label(v, NSMakeRect(10, 295, 100, 22), [self s:@"applicationNameString"]);
    appName = [[[NSTextField alloc] initWithFrame:NSMakeRect(110, 295, 390, 22)] autorelease];
    [appName setEditable:NO];
    [v addSubview:appName];
    browseButton = PaneButton(v, NSMakeRect(506, 293, 40, 26), @"", rules, @selector(ChooseApplication:));
    NSString *iconPath = [[NSBundle bundleForClass:[AppProPrefsView class]] pathForResource:@"Browse_icon"
                                                                                     ofType:@"png"];
    if (iconPath != nil)
        [browseButton setImage:[[[NSImage alloc] initWithContentsOfFile:iconPath] autorelease]];
    label(v, NSMakeRect(10, 262, 100, 22), [self s:@"statusString"]);
    sheetStatus = [[[NSPopUpButton alloc] initWithFrame:NSMakeRect(110, 260, 330, 24) pullsDown:NO] autorelease];
    NSArray *statuses = [NSArray arrayWithObjects:[self s:@"allowExecutionWithNWAccessString"],
                                                  [self s:@"allowExecutionWithoutNWAccessString"],
                                                  [self s:@"allowExecutionWithRestrictedAccessString"],
                                                  [self s:@"denyExecutionWithString"], nil];
    for (NSUInteger i = 0; i < [statuses count]; i++) {
        [sheetStatus addItemWithTitle:[statuses objectAtIndex:i]];
        [[sheetStatus lastItem] setTag:100 + (int)i];
    }
    [sheetStatus setTarget:self];
    [sheetStatus setAction:@selector(sheetStatusChanged:)];
    [v addSubview:sheetStatus];

    detailTable = table(v, NSMakeRect(10, 80, 540, 170), self);
    NSArray *protocols = [NSArray arrayWithObjects:[self s:@"tcpString"], [self s:@"udpString"], [self s:@"bothString"], nil];
    [column(detailTable, @"protocol", [self s:@"protocolString"], 80) setDataCell:popUpCell(protocols, 100)];
    [column(detailTable, @"address", [self s:@"ipsubnetString"], 150)
        setDataCell:choiceCell([strings valueForKey:@"IpDropDownItem"])];
    [column(detailTable, @"port", [self s:@"portrangeString"], 110)
        setDataCell:choiceCell([strings valueForKey:@"portDropDownItem"])];
    NSArray *directions =
        [NSArray arrayWithObjects:[self s:@"incomingString"], [self s:@"outgoingString"], [self s:@"bothString"], nil];
    [column(detailTable, @"direction", [self s:@"directionString"], 100) setDataCell:popUpCell(directions, 100)];
    NSArray *actions = [NSArray arrayWithObjects:[self s:@"allowString"], [self s:@"denyString"], nil];
    [column(detailTable, @"action", [self s:@"actionString"], 80) setDataCell:popUpCell(actions, 100)];

    PaneButton(v, NSMakeRect(10, 44, 30, 26), @"+", rules, @selector(AddDetailedRule:));
    PaneButton(v, NSMakeRect(44, 44, 30, 26), @"-", rules, @selector(DeleteDetailedRule:));
    PaneButton(v, NSMakeRect(78, 44, 30, 26), @"^", rules, @selector(MoveUpDetailedRule:));
    PaneButton(v, NSMakeRect(112, 44, 30, 26), @"v", rules, @selector(MoveDownDetailedRule:));
    sheetCancel = PaneButton(v, NSMakeRect(360, 8, 90, 28), [self s:@"cancelString"], rules, @selector(AddNewRuleCancel:));
    sheetOK = PaneButton(v, NSMakeRect(460, 8, 90, 28), [self s:@"okString"], rules, @selector(AddNewRuleOK:));
    [(PaneSheet *)addRuleWindow setCancelButton:sheetCancel defaultButton:sheetOK];
    [rules setAddRuleWindow:addRuleWindow];
}

- (id)init
{
    self = [super init];
    if (self == nil)
        return nil;
    AppProInstallAppKitPorts();
    strings = [[AppProPrefsStrings alloc] init];
    fonts = [[AppProFonts alloc] init];
    rules = [AppProPrefsController sharedAppProPrefsController];
    exclusions = [AppProExclusionController sharedAppProExclusionController];
    detailController = [[AppProDetailRuleController alloc] init];

    preferenceView = [[NSView alloc] initWithFrame:NSMakeRect(0, 0, 600, 460)];
    tabView = [[[NSTabView alloc] initWithFrame:NSMakeRect(0, 0, 600, 460)] autorelease];
    NSTabViewItem *rulesItem = [[[NSTabViewItem alloc] initWithIdentifier:@"100"] autorelease];
    [rulesItem setLabel:[self s:@"rulesString"]];
    NSTabViewItem *exclusionItem = [[[NSTabViewItem alloc] initWithIdentifier:@"101"] autorelease];
    [exclusionItem setLabel:[self s:@"exclusionString"]];
    NSView *rv = [[[NSView alloc] initWithFrame:NSMakeRect(0, 0, 580, 410)] autorelease];
    NSView *ev = [[[NSView alloc] initWithFrame:NSMakeRect(0, 0, 580, 410)] autorelease];
    [rulesItem setView:rv];
    [exclusionItem setView:ev];
    [self buildRulesTab:rv];
    [self buildExclusionsTab:ev];
    [tabView addTabViewItem:rulesItem];
    [tabView addTabViewItem:exclusionItem];
    [tabView setDelegate:(id)rules];
    [preferenceView addSubview:tabView];
    [self buildSheet];

    [rules setRulesTable:rulesTable];
    [rules setPromptTimeout:promptTimeout];
    [detailController setDetailedRuleTable:detailTable];

    // Cells of the name and path columns, as the controllers' start-up does.
    ImageTextCell *nameCell = [[[ImageTextCell alloc] init] autorelease];
    [nameCell setDataDelegate:rules];
    [[rulesTable tableColumnWithIdentifier:@"name"] setDataCell:nameCell];
    [[rulesTable tableColumnWithIdentifier:@"name"] setEditable:NO];
    ImageTextCell *pathCell = [[[ImageTextCell alloc] init] autorelease];
    [pathCell setDataDelegate:exclusions];
    [[exclusionsTable tableColumnWithIdentifier:@"path"] setDataCell:pathCell];
    [[exclusionsTable tableColumnWithIdentifier:@"path"] setEditable:NO];

    NSString *keys[] = {@"appProRulesArray", @"selectedRuleIndexes", @"appProDetailedRulesArray",
                        @"selectedDetailIndexes", @"isPreferenceEnabled", @"textColor", @"timeOut",
                        @"unknownModifidAllowDenyPromptOption", @"isAllowAppleSignedBinaries",
                        @"isPromptTimeOutHidden", @"isDeleteEnabled", @"isEnableAll", @"rule"};
    for (NSString *k : keys)
        [rules addObserver:self forKeyPath:k options:0 context:NULL];
    [exclusions addObserver:self forKeyPath:@"appProExclusionsListArray" options:0 context:NULL];
    [exclusions addObserver:self forKeyPath:@"selectedIndexes" options:0 context:NULL];
    [exclusions addObserver:self forKeyPath:@"isDeleteEnabled" options:0 context:NULL];

    [rules awakeFromNib];
    [exclusions awakeFromNib];
    [detailController awakeFromNib];
    [detailTable setDelegate:self];
    [self refreshAll];
    return self;
}

- (NSView *)preferenceView { return preferenceView; }

- (void)syncSelection:(NSTableView *)t to:(NSIndexSet *)wanted
{
    if (![[t selectedRowIndexes] isEqualToIndexSet:wanted]) {
        syncing = YES;
        if ([wanted count] == 0)
            [t deselectAll:nil];
        else
            [t selectRowIndexes:wanted byExtendingSelection:NO];
        syncing = NO;
    }
}

- (void)refreshAll
{
    [rulesTable reloadData];
    [exclusionsTable reloadData];
    [detailTable reloadData];
    [self syncSelection:rulesTable to:[rules selectedRuleIndexes]];
    [self syncSelection:exclusionsTable to:[exclusions selectedIndexes]];
    [self syncSelection:detailTable to:[rules selectedDetailIndexes]];
    BOOL unlocked = [rules isPreferenceEnabled];
    [appleSigned setState:[rules isAllowAppleSignedBinaries] ? NSOnState : NSOffState];
    [unknownOption selectItemWithTag:[rules unknownModifidAllowDenyPromptOption]];
    [promptTimeout setFormatter:[[[AppProCustomNumberFormatter alloc] init] autorelease]];
    [promptTimeout setObjectValue:[NSNumber numberWithInt:[rules timeOut]]];
    [promptTimeout setHidden:[rules isPromptTimeOutHidden]];
    [forLabel setHidden:[rules isPromptTimeOutHidden]];
    [secondsLabel setHidden:[rules isPromptTimeOutHidden]];
    NSControl *locked[] = {appleSigned, unknownOption, promptTimeout, addRuleButton, addExclusionButton};
    for (NSControl *c : locked)
        [c setEnabled:unlocked];
    [deleteRuleButton setEnabled:unlocked && [rules isDeleteEnabled]];
    [enableRulesButton setEnabled:unlocked && [rules isEnableAll]];
    [removeExclusionButton setEnabled:unlocked && [exclusions isDeleteEnabled]];
    AppProRule *model = [rules rule];
    [appName setStringValue:[model applicationNameWithAbsPath] != nil ? [model applicationNameWithAbsPath] : @""];
    if (model != nil)
        [sheetStatus selectItemWithTag:[model statusTag]];
    [detailTable setEnabled:model != nil && [model isDetailTableEnabled]];
    [preferenceView setNeedsDisplay:YES];
}

- (void)observeValueForKeyPath:(NSString *)keyPath ofObject:(id)object change:(NSDictionary *)change
                       context:(void *)context
{
    (void)keyPath;
    (void)object;
    (void)change;
    (void)context;
    [self refreshAll];
}

// Actions of the controls bound in the nib.
- (void)appleSignedChanged:(id)sender { [rules setIsAllowAppleSignedBinaries:[sender state] == NSOnState]; }
- (void)optionChanged:(id)sender { [rules setUnknownModifidAllowDenyPromptOption:(int)[[sender selectedItem] tag]]; }
- (void)timeOutChanged:(id)sender { [rules setTimeOut:[sender intValue]]; }
- (void)sheetStatusChanged:(id)sender
{
    [[rules rule] setStatusTag:(int)[[sender selectedItem] tag]];
    [self refreshAll];
}
// Return on one selected rule opens its editor, as a double click does.
- (void)ZRMTableViewReturnPressed:(NSTableView *)t
{
    if (t != rulesTable || [t numberOfSelectedRows] != 1)
        return;
    [rules setClickedRuleRow:(int)[t selectedRow]];
    [rules EditRules:t];
}
- (void)rulesDoubleClicked:(id)sender
{
    [rules setClickedRuleRow:(int)[rulesTable clickedRow]];
    [rules EditRules:sender];
}

// Data source.
- (NSArray *)rowsOf:(NSTableView *)t
{
    if (t == rulesTable)
        return [rules appProRulesArray];
    if (t == exclusionsTable)
        return [exclusions appProExclusionsListArray];
    return [rules appProDetailedRulesArray];
}

- (NSInteger)numberOfRowsInTableView:(NSTableView *)t { return (NSInteger)[[self rowsOf:t] count]; }

- (id)tableView:(NSTableView *)t objectValueForTableColumn:(NSTableColumn *)c row:(NSInteger)row
{
    NSArray *rows = [self rowsOf:t];
    if (row < 0 || (NSUInteger)row >= [rows count])
        return nil;
    id r = [rows objectAtIndex:(NSUInteger)row];
    NSString *k = [c identifier];
    if (t == rulesTable) {
        if ([k isEqualToString:@"enabled"]) {
            int e = [r isRuleEnabled];
            return [NSNumber numberWithInt:e == -1 ? NSMixedState : (e ? NSOnState : NSOffState)];
        }
        if ([k isEqualToString:@"status"])
            return [NSNumber numberWithInt:[r statusTag] - 100];
        return r;
    }
    if (t == exclusionsTable)
        return r;
    if ([k isEqualToString:@"protocol"])
        return [NSNumber numberWithInt:[r protocolTag] - 100];
    if ([k isEqualToString:@"direction"])
        return [NSNumber numberWithInt:[r directionTag] - 100];
    if ([k isEqualToString:@"action"])
        return [NSNumber numberWithInt:[r actionTag] - 100];
    if ([k isEqualToString:@"address"])
        return [r ipSubnetString];
    return [r portRangeString];
}

- (void)tableView:(NSTableView *)t setObjectValue:(id)value forTableColumn:(NSTableColumn *)c row:(NSInteger)row
{
    NSArray *rows = [self rowsOf:t];
    if (![rules isPreferenceEnabled] || row < 0 || (NSUInteger)row >= [rows count])
        return;
    id r = [rows objectAtIndex:(NSUInteger)row];
    NSString *k = [c identifier];
    if (t == rulesTable) {
        // A rule row's change goes to the daemon and may open the sheet or
        // an error panel. Their modal loop must not run inside the table's
        // click tracking, which afterwards carries on with the panel's last
        // event as its own and may free the row under the change: apply it
        // once the click is over.
        if (value != nil)
            [self performSelector:@selector(applyRuleEdit:)
                       withObject:[NSArray arrayWithObjects:r, k, value, nil]
                       afterDelay:0
                          inModes:[NSArray arrayWithObjects:NSDefaultRunLoopMode, NSModalPanelRunLoopMode, nil]];
    } else if (t == detailTable) {
        if ([k isEqualToString:@"protocol"])
            [r setProtocolTag:100 + [value intValue]];
        else if ([k isEqualToString:@"direction"])
            [r setDirectionTag:100 + [value intValue]];
        else if ([k isEqualToString:@"action"])
            [r setActionTag:100 + [value intValue]];
        else if ([k isEqualToString:@"address"])
            [r setIpSubnetString:value];
        else if ([k isEqualToString:@"port"])
            [r setPortRangeString:value];
    }
}

// A rules-table edit: (row, column, value). Checked again, since the pane
// may have been locked or the rows fetched again since the click.
- (void)applyRuleEdit:(NSArray *)edit
{
    AppProRule *r = [edit objectAtIndex:0];
    NSString *k = [edit objectAtIndex:1];
    id value = [edit objectAtIndex:2];
    NSUInteger row = [[rules appProRulesArray] indexOfObjectIdenticalTo:r];
    if (![rules isPreferenceEnabled] || row == NSNotFound)
        return;
    [rules setClickedRuleRow:(int)row];
    if ([k isEqualToString:@"enabled"])
        [r setIsRuleEnabled:[value intValue] == NSOffState ? 0 : 1];
    else if ([k isEqualToString:@"status"])
        [r setStatusTag:100 + [value intValue]];
}

// Delegate.
- (BOOL)tableView:(NSTableView *)t shouldSelectRow:(NSInteger)row
{
    if (t == rulesTable)
        return [rules tableView:t shouldSelectRow:row];
    if (t == exclusionsTable)
        return [exclusions tableView:t shouldSelectRow:row];
    return [rules isPreferenceEnabled];
}

- (void)tableViewSelectionDidChange:(NSNotification *)n
{
    if (syncing)
        return;
    NSTableView *t = [n object];
    if (t == rulesTable) {
        [rules setSelectedRuleIndexes:[t selectedRowIndexes]];
        [rules tableViewSelectionDidChange:n];
    } else if (t == exclusionsTable) {
        [exclusions setSelectedIndexes:[t selectedRowIndexes]];
        [exclusions tableViewSelectionDidChange:n];
    } else {
        [rules setSelectedDetailIndexes:[t selectedRowIndexes]];
        [detailController tableViewSelectionDidChange:n];
    }
}

- (void)ZRMTableViewResponderChanged:(id)t
{
    if (t == rulesTable)
        [rules ZRMTableViewResponderChanged:t];
    else if (t == exclusionsTable)
        [exclusions ZRMTableViewResponderChanged:t];
    else
        [detailController ZRMTableViewResponderChanged:t];
}
@end
