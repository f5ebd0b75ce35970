#import "FWPPrefsView.h"
#import "PaneControls.h"
#import "FirewallPreferencesStrings.h"
#import "PreferenceRules.h"
#import "RulesContainer.h"
#import "TrustedSources.h"

#include <cstring>

/// A pop-up cell whose choice the table takes: GNUstep's pop-up cell tracks
/// the mouse through its menu and then answers NO, and a table sets a cell's
/// new value only after a YES.
@interface FWPTablePopUpCell : PaneTablePopUpCell
@end

@implementation FWPTablePopUpCell
- (BOOL)trackMouse:(NSEvent *)event inRect:(NSRect)frame ofView:(NSView *)view untilMouseUp:(BOOL)untilMouseUp
{
    [super trackMouse:event inRect:frame ofView:view untilMouseUp:untilMouseUp];
    return YES;
}
@end

/// Shows a text that is wider than its column cut with an ellipsis, and
/// hands the editor the whole text (GNUstep's cells ignore the line-break
/// mode when they draw one line). The column's cell owns the formatter.
@interface FWPEllipsisFormatter : NSFormatter {
    NSTableColumn *column; // not retained: the column owns its cell, the cell this
}
- (id)initWithColumn:(NSTableColumn *)owner;
@end

@implementation FWPEllipsisFormatter
- (id)initWithColumn:(NSTableColumn *)owner
{
    self = [super init];
    column = owner;
    return self;
}

- (NSString *)editingStringForObjectValue:(id)value
{
    return value == nil ? @"" : [value description];
}

- (NSString *)stringForObjectValue:(id)value
{
    NSString *text = [self editingStringForObjectValue:value];
    NSFont *font = [[column dataCell] font];
    // The cell draws its text inset from the column's edges.
    const CGFloat room = [column width] - 8;
    if (font == nil || [text length] == 0)
        return text;
    NSDictionary *attributes = [NSDictionary dictionaryWithObject:font forKey:NSFontAttributeName];
    if ([text sizeWithAttributes:attributes].width <= room)
        return text;
    // The longest run of whole characters that fits with the ellipsis.
    NSMutableArray *ends = [NSMutableArray array];
    for (NSUInteger i = 0; i < [text length];) {
        i = NSMaxRange([text rangeOfComposedCharacterSequenceAtIndex:i]);
        [ends addObject:[NSNumber numberWithUnsignedInteger:i]];
    }
    NSString *ellipsis = [NSString stringWithFormat:@"%C", (unichar)0x2026];
    NSUInteger low = 0, high = [ends count]; // prefixes of `low` characters fit
    while (low < high) {
        const NSUInteger mid = (low + high + 1) / 2;
        NSString *shown = [[text substringToIndex:[[ends objectAtIndex:mid - 1] unsignedIntegerValue]]
            stringByAppendingString:ellipsis];
        if ([shown sizeWithAttributes:attributes].width <= room)
            low = mid;
        else
            high = mid - 1;
    }
    NSString *kept = low == 0 ? @"" : [text substringToIndex:[[ends objectAtIndex:low - 1] unsignedIntegerValue]];
    return [kept stringByAppendingString:ellipsis];
}

- (BOOL)getObjectValue:(id *)value forString:(NSString *)text errorDescription:(NSString **)error
{
    if (value != NULL)
        *value = text;
    return YES;
}
@end

/// A table whose Return ends a cell's edit there: GNUstep's table goes on
/// to edit the next editable cell, wrapping to the first row, which selects
/// another group than the one just named. Keys without a move leave the
/// selection alone too (GNUstep's table selects again the row it selected
/// last).
@interface FWPTableView : NSTableView
@end

@implementation FWPTableView
- (void)textDidEndEditing:(NSNotification *)note
{
    NSNumber *movement = [[note userInfo] objectForKey:@"NSTextMovement"];
    if ([movement intValue] == NSReturnTextMovement) {
        NSMutableDictionary *info = [NSMutableDictionary dictionaryWithDictionary:[note userInfo]];
        [info setObject:[NSNumber numberWithInt:NSOtherTextMovement] forKey:@"NSTextMovement"];
        note = [NSNotification notificationWithName:[note name] object:[note object] userInfo:info];
    }
    [super textDidEndEditing:note];
}

- (void)keyDown:(NSEvent *)event
{
    NSString *keys = [event characters];
    if ([keys length] == 0)
        return;
    switch ([keys characterAtIndex:0]) {
    // Tab and Shift-Tab leave the table for the next control and back.
    case NSTabCharacter:
        [[self window] selectNextKeyView:self];
        break;
    case NSBackTabCharacter:
        [[self window] selectPreviousKeyView:self];
        break;
    // Return on one selected row opens its editor, as a double click does.
    case NSCarriageReturnCharacter:
    case NSEnterCharacter:
        if ([self numberOfSelectedRows] == 1 && [[self delegate] respondsToSelector:@selector(editRow:)])
            [(id)[self delegate] editRow:[self selectedRow]];
        break;
    case NSUpArrowFunctionKey:
    case NSDownArrowFunctionKey:
    case NSPageUpFunctionKey:
    case NSPageDownFunctionKey:
    case NSHomeFunctionKey:
    case NSEndFunctionKey:
        [super keyDown:event];
        break;
    default:
        break;
    }
}
@end

/// GNUstep's window sets up the key view loop of a view without one by the
/// controls' places when it is shown; each tab's own order is set again
/// after it.
@interface NSView (FWPKeyViewLoop)
- (void)_setUpKeyViewLoopWithNextKeyView:(NSView *)next;
@end

/// A tab view whose strip takes the keyboard: left and right choose the
/// tab, Tab goes to the shown tab's first control and from its last back to
/// the strip (GNUstep's tab view hands its next key view to the shown tab's
/// last control instead, and its strip never has the keyboard).
@interface FWPTabView : NSTabView {
    NSMutableDictionary *keyViews; ///< a tab's controls in Tab order, by identifier
}
- (void)setKeyViews:(NSArray *)views forItemAtIndex:(NSInteger)index;
@end

@implementation FWPTabView
- (void)dealloc
{
    [keyViews release];
    [super dealloc];
}

- (BOOL)acceptsFirstResponder { return YES; }

- (void)setNextKeyView:(NSView *)next
{
    // NSView's own: the strip's next key view is the shown tab's first control.
    typedef void (*Setter)(id, SEL, NSView *);
    IMP plain = [NSView instanceMethodForSelector:_cmd];
    Setter set;
    memcpy(&set, &plain, sizeof set);
    set(self, _cmd, next);
}

/// Each tab's controls in their order, the last back to the strip; the
/// strip to the shown tab's first. The shown tab comes last: a view's
/// previous key view is the last that named it next.
- (void)chainKeyViews
{
    NSMutableArray *items = [NSMutableArray arrayWithArray:[self tabViewItems]];
    if ([self selectedTabViewItem] != nil) {
        [items removeObjectIdenticalTo:[self selectedTabViewItem]];
        [items addObject:[self selectedTabViewItem]];
    }
    for (NSUInteger t = 0; t < [items count]; ++t) {
        NSTabViewItem *item = [items objectAtIndex:t];
        NSArray *views = [keyViews objectForKey:[item identifier]];
        if (views == nil)
            continue;
        [item setInitialFirstResponder:[views objectAtIndex:0]];
        for (NSUInteger i = 0; i + 1 < [views count]; ++i)
            [[views objectAtIndex:i] setNextKeyView:[views objectAtIndex:i + 1]];
        [[views lastObject] setNextKeyView:self];
        if (item == [self selectedTabViewItem])
            [self setNextKeyView:[views objectAtIndex:0]];
    }
}

- (void)setKeyViews:(NSArray *)views forItemAtIndex:(NSInteger)index
{
    if (keyViews == nil)
        keyViews = [[NSMutableDictionary alloc] init];
    [keyViews setObject:views forKey:[[self tabViewItemAtIndex:index] identifier]];
    [self chainKeyViews];
}

- (void)_setUpKeyViewLoopWithNextKeyView:(NSView *)next
{
    [super _setUpKeyViewLoopWithNextKeyView:next];
    [self chainKeyViews];
}

- (void)selectTabViewItem:(NSTabViewItem *)item
{
    [super selectTabViewItem:item];
    [self chainKeyViews];
}

- (void)keyDown:(NSEvent *)event
{
    NSString *keys = [event characters];
    // Keys its controls leave pass by here on their way to the window.
    if ([keys length] == 0 || [[self window] firstResponder] != self) {
        [super keyDown:event];
        return;
    }
    switch ([keys characterAtIndex:0]) {
    case NSLeftArrowFunctionKey:
    case NSRightArrowFunctionKey: {
        NSInteger at = [self indexOfTabViewItem:[self selectedTabViewItem]];
        at += [keys characterAtIndex:0] == NSLeftArrowFunctionKey ? -1 : 1;
        if (at >= 0 && at < [self numberOfTabViewItems])
            [self selectTabViewItemAtIndex:at];
        [[self window] makeFirstResponder:self]; // the strip keeps the keyboard
        break;
    }
    case NSTabCharacter:
    case NSBackTabCharacter: {
        // The shown tab's first control that takes the keyboard, or its
        // last (the window's own loop ends at the strip's parent).
        NSArray *views = [keyViews objectForKey:[[self selectedTabViewItem] identifier]];
        NSEnumerator *e = [keys characterAtIndex:0] == NSTabCharacter ? [views objectEnumerator]
                                                                       : [views reverseObjectEnumerator];
        for (NSView *v = [e nextObject]; v != nil; v = [e nextObject]) {
            if ([v canBecomeKeyView]) {
                [[self window] makeFirstResponder:v];
                break;
            }
        }
        break;
    }
    default:
        [super keyDown:event];
        break;
    }
}
@end

namespace {

const CGFloat kWidth = 640, kHeight = 440;

/// Tab goes through `views` in this order and round, Shift-Tab back; a
/// hidden or disabled one is passed over.
void chainKeyViews(NSArray *views)
{
    const NSUInteger n = [views count];
    for (NSUInteger i = 0; i < n; ++i)
        [[views objectAtIndex:i] setNextKeyView:[views objectAtIndex:(i + 1) % n]];
}

NSButton *checkBox(NSView *parent, NSRect frame, NSString *title, id object, NSString *keyPath)
{
    NSButton *b = [[[NSButton alloc] initWithFrame:frame] autorelease];
    [b setButtonType:NSSwitchButton];
    [b setTitle:title];
    [b bind:@"value" toObject:object withKeyPath:keyPath options:nil];
    [parent addSubview:b];
    return b;
}

NSTextField *label(NSView *parent, NSRect frame, NSString *text)
{
    NSTextField *t = [[[NSTextField alloc] initWithFrame:frame] autorelease];
    [t setStringValue:text];
    [t setEditable:NO];
    [t setBordered:NO];
    [t setBezeled:NO];
    [t setDrawsBackground:NO];
    [parent addSubview:t];
    return t;
}

NSTextField *field(NSView *parent, NSRect frame, id object, NSString *keyPath)
{
    NSTextField *t = [[[NSTextField alloc] initWithFrame:frame] autorelease];
    // GNUstep hands typed text to the binding when the field sends its
    // action: also when editing ends by a click elsewhere.
    [[t cell] setSendsActionOnEndEditing:YES];
    [t bind:@"value" toObject:object withKeyPath:keyPath options:nil];
    [parent addSubview:t];
    return t;
}

/// A table whose cells come from `controller` (its data source and
/// delegate): GNUstep's tables neither carry a selectionIndexes binding to
/// an array controller nor commit edits through column bindings. `columns`
/// holds header, identifier and cell (NSNull: text) per column; a column
/// with `width` 0 shares what is left.
NSTableView *table(NSView *parent, NSRect frame, id controller, NSArray *columns)
{
    NSScrollView *scroll = [[[NSScrollView alloc] initWithFrame:frame] autorelease];
    [scroll setHasVerticalScroller:YES];
    NSTableView *t = [[[FWPTableView alloc] initWithFrame:[[scroll contentView] bounds]] autorelease];
    const NSUInteger n = [columns count] / 4;
    CGFloat fixed = 0;
    NSUInteger shared = 0;
    for (NSUInteger i = 0; i < n; ++i) {
        CGFloat w = [[columns objectAtIndex:4 * i + 3] doubleValue];
        fixed += w;
        shared += w == 0;
    }
    for (NSUInteger i = 0; i < n; ++i) {
        NSTableColumn *c = [[[NSTableColumn alloc] initWithIdentifier:[columns objectAtIndex:4 * i + 1]] autorelease];
        [[c headerCell] setStringValue:[columns objectAtIndex:4 * i]];
        id cell = [columns objectAtIndex:4 * i + 2];
        if (cell != [NSNull null])
            [c setDataCell:cell];

        CGFloat w = [[columns objectAtIndex:4 * i + 3] doubleValue];
        [c setWidth:w > 0 ? w : (frame.size.width - 20 - fixed) / (shared > 0 ? shared : 1)];
        [c setEditable:YES];
        [t addTableColumn:c];
    }
    [t setAllowsMultipleSelection:YES];
    [t setRowHeight:20];
    [t setDelegate:controller];
    [t setDataSource:controller];
    [scroll setDocumentView:t];
    [parent addSubview:scroll];
    return t;
}

/// A column's pop-up cell of titles and tags.
NSPopUpButtonCell *popUpCell(NSArray *titlesAndTags)
{
    NSPopUpButtonCell *cell = [FWPTablePopUpCell tableCell];
    for (NSUInteger i = 0; i + 1 < [titlesAndTags count]; i += 2) {
        [cell addItemWithTitle:[titlesAndTags objectAtIndex:i]];
        [[cell lastItem] setTag:[[titlesAndTags objectAtIndex:i + 1] intValue]];
    }
    return cell;
}

NSButtonCell *checkBoxCell()
{
    NSButtonCell *cell = [[[NSButtonCell alloc] init] autorelease];
    [cell setButtonType:NSSwitchButton];
    [cell setTitle:@""];
    return cell;
}

/// A tab of `tabs` headed by `heading`; answers its view.
NSView *tab(NSTabView *tabs, NSString *identifier, NSString *title, NSString *heading, NSMutableArray *texts)
{
    NSTabViewItem *item = [[[NSTabViewItem alloc] initWithIdentifier:identifier] autorelease];
    [item setLabel:title];
    NSView *v = [[[NSView alloc] initWithFrame:NSMakeRect(0, 0, kWidth - 20, kHeight - 40)] autorelease];
    [item setView:v];
    [tabs addTabViewItem:item];
    [texts addObject:label(v, NSMakeRect(10, 370, 600, 20), heading)];
    return v;
}

/// A sheet's panel whose content is drawn inside a visible border: GNUstep
/// draws a sheet over the pane without a frame of its own.
PaneSheet *sheet(NSRect frame)
{
    PaneSheet *p = [[PaneSheet alloc] initWithContentRect:frame
                                            styleMask:NSTitledWindowMask
                                              backing:NSBackingStoreBuffered
                                                defer:YES];
    NSBox *box = [[[NSBox alloc] initWithFrame:NSMakeRect(0, 0, frame.size.width, frame.size.height)] autorelease];
    [box setTitlePosition:NSNoTitle];
    [box setBorderType:NSLineBorder];
    [box setContentViewMargins:NSMakeSize(0, 0)];
    [p setContentView:box];
    return p;
}

/// Where a sheet's controls go.
NSView *sheetContent(NSPanel *p)
{
    return [(NSBox *)[p contentView] contentView];
}

NSPopUpButton *popUp(NSView *parent, NSRect frame, NSArray *titlesAndTags, id object, NSString *keyPath)
{
    NSPopUpButton *p = [[[NSPopUpButton alloc] initWithFrame:frame pullsDown:NO] autorelease];
    for (NSUInteger i = 0; i + 1 < [titlesAndTags count]; i += 2) {
        [p addItemWithTitle:[titlesAndTags objectAtIndex:i]];
        [[p lastItem] setTag:[[titlesAndTags objectAtIndex:i + 1] intValue]];
    }
    [p bind:@"selectedTag" toObject:object withKeyPath:keyPath options:nil];
    [parent addSubview:p];
    return p;
}

NSNumber *tag(int t)
{
    return [NSNumber numberWithInt:t];
}

} // namespace

/// Shows an address field only while its pop-up is at the typed address
/// (the model's sourceTextVisible / destinationTextVisible).
@interface FWPFieldShower : NSObject {
    NSView *shownField;
    NSString *key;
}
- (id)initWithField:(NSView *)f key:(NSString *)k of:(id)model;
@end

@implementation FWPFieldShower
- (id)initWithField:(NSView *)f key:(NSString *)k of:(id)model
{
    self = [super init];
    shownField = f;
    key = [k copy];
    [model addObserver:self forKeyPath:key options:NSKeyValueObservingOptionNew context:NULL];
    [shownField setHidden:![[model valueForKey:key] boolValue]];
    return self;
}

- (void)observeValueForKeyPath:(NSString *)keyPath
                      ofObject:(id)object
                        change:(NSDictionary *)change
                       context:(void *)context
{
    [shownField setHidden:![[object valueForKey:key] boolValue]];
}
@end

/// The mode radio: sends the chosen tag to the rules controller and shows
/// the controller's mode, chosen or read (GNUstep's matrix has no
/// selectedTag binding).
@interface FWPModeTarget : NSObject {
    NSMatrix *matrix;
}
- (void)showModeIn:(NSMatrix *)m;
- (void)modeChosen:(id)sender;
@end

@implementation FWPModeTarget
- (void)showModeIn:(NSMatrix *)m
{
    PreferenceRules *rules = [PreferenceRules sharedPreferenceRules];
    if (matrix == nil)
        [rules addObserver:self forKeyPath:@"allowDenyCustom" options:NSKeyValueObservingOptionNew context:NULL];
    matrix = m; // the newest view's; views live as long as the pane
    [self observeValueForKeyPath:@"allowDenyCustom" ofObject:rules change:nil context:NULL];
}

- (void)observeValueForKeyPath:(NSString *)keyPath
                      ofObject:(id)object
                        change:(NSDictionary *)change
                       context:(void *)context
{
    // No mode yet (or an unknown one): neither button.
    if (![matrix selectCellWithTag:[object allowDenyCustom]])
        [matrix deselectAllCells];
}

- (void)modeChosen:(id)sender
{
    [[PreferenceRules sharedPreferenceRules] setAllowDenyCustom:(int)[[sender selectedCell] tag]];
}
@end

/// Greys and disables the pane's controls as the controllers' states say:
/// everything while locked (texts light grey), and otherwise the buttons
/// and fields whose state is off (the direction boxes outside deny, moves
/// unless one row is selected, a read-only group's delete, the ports of a
/// protocol without ports).
@interface FWPControlStates : NSObject {
@public
    NSMutableArray *texts;       // labels drawn in the controllers' text colour
    NSMutableArray *lockedOnly;  // enabled exactly while unlocked
    NSMutableArray *tables;      // their cells grey while locked
    NSMatrix *mode;
    NSButton *inbound, *outbound, *removeRules, *up, *down;
    NSButton *removeGroup, *addAddress, *removeAddress;
    NSTextField *sourcePort, *destinationPort;
}
- (void)watch;
- (void)update;
@end

@implementation FWPControlStates
- (id)init
{
    self = [super init];
    texts = [[NSMutableArray alloc] init];
    lockedOnly = [[NSMutableArray alloc] init];
    tables = [[NSMutableArray alloc] init];
    return self;
}

- (void)watch
{
    PreferenceRules *rules = [PreferenceRules sharedPreferenceRules];
    NSString *ruleKeys[] = {@"isPreferenceEnabled", @"allowDenyCustom", @"isDenySelected", @"isCustomRulesEabled",
                            @"isDeleteEnabled", @"isUpArrowEnabled", @"isDownArrowEnabled",
                            @"rulesObject.protocolAsInt"};
    for (NSString *k : ruleKeys)
        [rules addObserver:self forKeyPath:k options:0 context:NULL];
    TrustedSources *groups = [TrustedSources sharedTrustedSources];
    NSString *groupKeys[] = {@"isGroupDeleteEnabled", @"isAdressDeleteEnabled"};
    for (NSString *k : groupKeys)
        [groups addObserver:self forKeyPath:k options:0 context:NULL];
    [self update];
}

- (void)observeValueForKeyPath:(NSString *)keyPath
                      ofObject:(id)object
                        change:(NSDictionary *)change
                       context:(void *)context
{
    [self update];
}

- (void)update
{
    PreferenceRules *rules = [PreferenceRules sharedPreferenceRules];
    TrustedSources *groups = [TrustedSources sharedTrustedSources];
    const BOOL unlocked = [rules isPreferenceEnabled];
    // Locked, the texts stay readable on the grey (dark grey, not light).
    NSColor *colour = unlocked ? [NSColor blackColor] : [NSColor darkGrayColor];
    for (NSUInteger i = 0; i < [texts count]; ++i)
        [(NSTextField *)[texts objectAtIndex:i] setTextColor:colour];
    for (NSUInteger i = 0; i < [lockedOnly count]; ++i)
        [[lockedOnly objectAtIndex:i] setEnabled:unlocked];
    [mode setEnabled:unlocked];
    NSArray *radios = [mode cells]; // GNUstep's matrix does not grey its cells itself
    for (NSUInteger i = 0; i < [radios count]; ++i)
        [[radios objectAtIndex:i] setEnabled:unlocked];
    [mode setNeedsDisplay:YES];
    const BOOL deny = unlocked && [rules allowDenyCustom] == 1001;
    [inbound setEnabled:deny];
    [outbound setEnabled:deny];
    [removeRules setEnabled:unlocked && [rules isDeleteEnabled]];
    [up setEnabled:unlocked && [rules isUpArrowEnabled]];
    [down setEnabled:unlocked && [rules isDownArrowEnabled]];
    TrustedObjects *g = [groups selectedTrustedObj];
    [removeGroup setEnabled:unlocked && [groups isGroupDeleteEnabled]];
    // An unnamed group's "+" is refused by the controller.
    [addAddress setEnabled:unlocked && g != nil];
    [removeAddress setEnabled:unlocked && [groups isAdressDeleteEnabled]];
    const BOOL ports = [[rules rulesObject] isPortEnabled];
    [sourcePort setEnabled:ports];
    [destinationPort setEnabled:ports];
    for (NSUInteger i = 0; i < [tables count]; ++i) {
        NSTableView *t = [tables objectAtIndex:i];
        NSArray *columns = [t tableColumns];
        for (NSUInteger c = 0; c < [columns count]; ++c) {
            NSCell *cell = [[columns objectAtIndex:c] dataCell];
            [cell setEnabled:unlocked];
            if ([cell isKindOfClass:[NSTextFieldCell class]])
                [(NSTextFieldCell *)cell setTextColor:colour];
        }
        [t setNeedsDisplay:YES];
    }
}
@end

NSView *FWPBuildPreferencesView(id tabDelegate)
{
    FWPControlStates *states = [[FWPControlStates alloc] init]; // lives as long as the pane's view
    FirewallPreferencesStrings *s = [[[FirewallPreferencesStrings alloc] init] autorelease];
    PreferenceRules *rules = [PreferenceRules sharedPreferenceRules];
    TrustedSources *groups = [TrustedSources sharedTrustedSources];

    NSView *view = [[[NSView alloc] initWithFrame:NSMakeRect(0, 0, kWidth, kHeight)] autorelease];
    FWPTabView *tabs = [[[FWPTabView alloc] initWithFrame:NSMakeRect(0, 0, kWidth, kHeight)] autorelease];
    [view addSubview:tabs];

    // Rules tab.
    NSView *r = tab(tabs, @"rules", [s rulesTabnameString], [s rulesHeadingString], states->texts);

    NSButtonCell *radio = [[[NSButtonCell alloc] init] autorelease];
    [radio setButtonType:NSRadioButton];
    NSMatrix *mode = [[[NSMatrix alloc] initWithFrame:NSMakeRect(10, 310, 160, 50)
                                                 mode:NSRadioModeMatrix
                                            prototype:radio
                                         numberOfRows:2
                                      numberOfColumns:1] autorelease];
    [[mode cellAtRow:0 column:0] setTitle:[s allowString]];
    [[mode cellAtRow:0 column:0] setTag:1000];
    [[mode cellAtRow:1 column:0] setTitle:[s denyString]];
    [[mode cellAtRow:1 column:0] setTag:1001];
    static FWPModeTarget *modeTarget = [[FWPModeTarget alloc] init];
    [mode setAllowsEmptySelection:YES];
    [mode setTarget:modeTarget];
    [mode setAction:@selector(modeChosen:)];
    [modeTarget showModeIn:mode];
    [r addSubview:mode];
    states->mode = mode;
    states->inbound = checkBox(r, NSMakeRect(190, 335, 120, 20), [s inboundString], rules, @"isInBoundSelected");
    states->outbound = checkBox(r, NSMakeRect(320, 335, 120, 20), [s outBoundString], rules, @"isOutBoundSelected");

    // Action and direction change in place; the name opens the editor on a
    // double click (it is not edited in the table).
    NSArray *directions = [NSArray arrayWithObjects:@"incoming", tag(FWP_TAG_INCOMING), @"outgoing",
                                                    tag(FWP_TAG_OUTGOING), [s bothString], tag(FWP_TAG_BOTH), nil];
    NSArray *actions = [NSArray arrayWithObjects:[s addScreenAllowString], tag(FWP_TAG_ALLOW), [s addScreenDenyString],
                                                 tag(FWP_TAG_DENY), nil];
    rules->rulesTable = table(r, NSMakeRect(10, 60, 600, 240), rules,
                              [NSArray arrayWithObjects:[s ruleNameTableCoulmnHeaderString], @"rulesNameAsString",
                                                        [NSNull null], tag(0),
                                                        [s directionTableCoulmnHeaderString], @"directionAsInt",
                                                        popUpCell(directions), tag(150),
                                                        [s actionTableCoulmnHeaderString], @"rulesActionAsInt",
                                                        popUpCell(actions), tag(150), nil]);
    [[rules->rulesTable tableColumnWithIdentifier:@"rulesNameAsString"] setEditable:NO];
    [states->tables addObject:rules->rulesTable];
    NSButton *addRule = PaneButton(r, NSMakeRect(10, 20, 80, 28), @"+", rules, @selector(AddRulesButtonClicked:));
    [states->lockedOnly addObject:addRule];
    states->removeRules = PaneButton(r, NSMakeRect(95, 20, 80, 28), @"-", rules, @selector(DeleteRulesButtonClicked:));
    states->up = PaneButton(r, NSMakeRect(180, 20, 80, 28), @"up", rules, @selector(MoveSelectedRulesUp:));
    states->down = PaneButton(r, NSMakeRect(265, 20, 80, 28), @"down", rules, @selector(MoveSelectedRulesDown:));
    NSButton *advanced = PaneButton(r, NSMakeRect(500, 20, 110, 28), [s advancedButtonTitleString], rules,
                                    @selector(AdvancedButtonClicked:));
    [states->lockedOnly addObject:advanced];
    [tabs setKeyViews:[NSArray arrayWithObjects:mode, states->inbound, states->outbound, rules->rulesTable, addRule,
                                                states->removeRules, states->up, states->down, advanced, nil]
        forItemAtIndex:0];

    // The rule editor sheet: low enough that, centred on the pane, it leaves
    // the tab's heading clear.
    PaneSheet *add = sheet(NSMakeRect(0, 0, 440, 296));
    NSView *a = sheetContent(add);
    const CGFloat pitch = 28; // a pop-up's row
    const CGFloat top = 262;  // the name's row
    label(a, NSMakeRect(10, top, 120, 20), [s ruleNameString]);
    rules->firewallUITextField = field(a, NSMakeRect(140, top, 280, 22), rules, @"rulesObject.rulesNameAsString");
    label(a, NSMakeRect(10, top - pitch, 120, 20), [s ruleActionString]);
    NSPopUpButton *action = popUp(a, NSMakeRect(140, top - pitch - 2, 120, 24),
          [NSArray arrayWithObjects:[s addScreenAllowString], tag(FWP_TAG_ALLOW), [s addScreenDenyString],
                                    tag(FWP_TAG_DENY), nil],
          rules, @"rulesObject.rulesActionAsInt");
    label(a, NSMakeRect(10, top - 2 * pitch, 120, 20), [s protocolString]);
    NSPopUpButton *protocol = popUp(a, NSMakeRect(140, top - 2 * pitch - 2, 120, 24),
          [NSArray arrayWithObjects:@"ip", tag(FWP_TAG_IP), @"tcp", tag(FWP_TAG_TCP), @"udp", tag(FWP_TAG_UDP),
                                    @"icmp", tag(FWP_TAG_ICMP), @"igmp", tag(FWP_TAG_IGMP), nil],
          rules, @"rulesObject.protocolAsInt");
    label(a, NSMakeRect(10, top - 3 * pitch, 120, 20), [s directionString]);
    NSPopUpButton *direction = popUp(a, NSMakeRect(140, top - 3 * pitch - 2, 120, 24),
          [NSArray arrayWithObjects:@"incoming", tag(FWP_TAG_INCOMING), @"outgoing", tag(FWP_TAG_OUTGOING),
                                    [s bothString], tag(FWP_TAG_BOTH), nil],
          rules, @"rulesObject.directionAsInt");
    // Source and destination: any, me or a typed address, whose field shows
    // only then.
    NSArray *addresses = [NSArray arrayWithObjects:[s anyString], tag(FWP_TAG_ANY), [s meString], tag(FWP_TAG_ME),
                                                   [s othersString], tag(FWP_TAG_TYPED), nil];
    label(a, NSMakeRect(10, top - 4 * pitch, 120, 20), [s sourceIPString]);
    NSPopUpButton *source = popUp(a, NSMakeRect(140, top - 4 * pitch - 2, 120, 24), addresses, rules,
                                  @"rulesObject.sourcePopUp");
    [source setTarget:rules];
    [source setAction:@selector(SourceIPMenuChanged:)];
    rules->sourceIpTextField = field(a, NSMakeRect(270, top - 4 * pitch, 150, 22), rules, @"rulesObject.sourceAddress");
    [[FWPFieldShower alloc] initWithField:rules->sourceIpTextField key:@"sourceTextVisible" of:[rules rulesObject]];
    label(a, NSMakeRect(10, top - 5 * pitch, 120, 20), [s destIPString]);
    NSPopUpButton *destination = popUp(a, NSMakeRect(140, top - 5 * pitch - 2, 120, 24), addresses, rules,
                                       @"rulesObject.destinationPopUp");
    [destination setTarget:rules];
    [destination setAction:@selector(DestinationIPMenuChanged:)];
    rules->destinationIpTextField = field(a, NSMakeRect(270, top - 5 * pitch, 150, 22), rules,
                                          @"rulesObject.destinationAddress");
    [[FWPFieldShower alloc] initWithField:rules->destinationIpTextField key:@"destinationTextVisible"
                                       of:[rules rulesObject]];
    label(a, NSMakeRect(10, 76, 120, 20), [s portRangeString]);
    states->sourcePort = field(a, NSMakeRect(140, 76, 120, 22), rules, @"rulesObject.portSource");
    states->destinationPort = field(a, NSMakeRect(270, 76, 150, 22), rules, @"rulesObject.portDestination");
    // Which port field is which: the address rows' own words above them.
    [[label(a, NSMakeRect(140, 98, 120, 16), [s sourceIPString]) cell] setFont:[NSFont systemFontOfSize:10]];
    [[label(a, NSMakeRect(270, 98, 150, 16), [s destIPString]) cell] setFont:[NSFont systemFontOfSize:10]];
    label(a, NSMakeRect(10, 46, 120, 20), [s interfaceString]);
    rules->networkPopUpButton = [[[NSPopUpButton alloc] initWithFrame:NSMakeRect(140, 44, 120, 24) pullsDown:NO] autorelease];
    [a addSubview:rules->networkPopUpButton];
    NSButton *cancel = PaneButton(a, NSMakeRect(240, 8, 90, 28), [s cancelString], rules, @selector(CancelAddRules:));
    NSButton *ok = PaneButton(a, NSMakeRect(340, 8, 90, 28), [s okString], rules, @selector(AddNewCreatlyRules:));
    [add setCancelButton:cancel defaultButton:ok];
    chainKeyViews([NSArray arrayWithObjects:rules->firewallUITextField, action, protocol, direction, source,
                                            rules->sourceIpTextField, destination, rules->destinationIpTextField,
                                            states->sourcePort, states->destinationPort, rules->networkPopUpButton,
                                            cancel, ok, nil]);
    [add setInitialFirstResponder:rules->firewallUITextField];
    rules->addRulesWindow = add;

    // The Advanced sheet.
    PaneSheet *adv = sheet(NSMakeRect(0, 0, 360, 160));
    NSView *v = sheetContent(adv);
    NSButton *logging = checkBox(v, NSMakeRect(10, 120, 300, 20), [s loggingString], rules, @"isLoggingSelected");
    NSButton *stealth = checkBox(v, NSMakeRect(10, 90, 300, 20), [s StealthString], rules, @"isStealthSelected");
    NSButton *block = checkBox(v, NSMakeRect(10, 60, 300, 20), [s blockTrafficString], rules, @"isBlockUnknownSelected");
    NSButton *advancedCancel = PaneButton(v, NSMakeRect(160, 8, 90, 28), [s cancelString], rules,
                                          @selector(CancelAdvancedRules:));
    NSButton *advancedOk = PaneButton(v, NSMakeRect(260, 8, 90, 28), [s okString], rules, @selector(applyAdvancedRules:));
    [adv setCancelButton:advancedCancel defaultButton:advancedOk];
    chainKeyViews([NSArray arrayWithObjects:logging, stealth, block, advancedCancel, advancedOk, nil]);
    [adv setInitialFirstResponder:logging];
    rules->advancedWindow = adv;
    [rules awakeFromNib];

    // Trusted groups tab.
    NSView *g = tab(tabs, @"trusted", [s trustedTabNameString], [s trustedHeadingString], states->texts);
    groups->trustedGroupsTableView =
        table(g, NSMakeRect(10, 60, 290, 300), groups,
              [NSArray arrayWithObjects:@"", @"isSelect", checkBoxCell(), tag(30),
                                        [s trustedGroupTableCoulmnHeaderString], @"trustedListName", [NSNull null],
                                        tag(0), nil]);
    groups->trustedIPAddressTableView =
        table(g, NSMakeRect(320, 60, 290, 300), groups,
              [NSArray arrayWithObjects:[s trustedAddressTableCoulmnHeaderString], @"ipAddress", [NSNull null],
                                        tag(0), nil]);
    NSTableColumn *names = [groups->trustedGroupsTableView tableColumnWithIdentifier:@"trustedListName"];
    FWPEllipsisFormatter *fitted = [[[FWPEllipsisFormatter alloc] initWithColumn:names] autorelease];
    [[names dataCell] setFormatter:fitted];
    [states->tables addObject:groups->trustedGroupsTableView];
    [states->tables addObject:groups->trustedIPAddressTableView];
    NSButton *addGroup = PaneButton(g, NSMakeRect(10, 20, 60, 28), @"+", groups, @selector(AddGroup:));
    [states->lockedOnly addObject:addGroup];
    states->removeGroup = PaneButton(g, NSMakeRect(75, 20, 60, 28), @"-", groups, @selector(DeleteGroup:));
    states->addAddress = PaneButton(g, NSMakeRect(320, 20, 60, 28), @"+", groups, @selector(AddIPToGroup:));
    states->removeAddress = PaneButton(g, NSMakeRect(385, 20, 60, 28), @"-", groups, @selector(DeleteIPFromGroup:));
    // Each table with the buttons below it, left to right.
    [tabs setKeyViews:[NSArray arrayWithObjects:groups->trustedGroupsTableView, addGroup, states->removeGroup,
                                                groups->trustedIPAddressTableView, states->addAddress,
                                                states->removeAddress, nil]
        forItemAtIndex:1];
    [states watch];
    // Only the user's tab switches refresh: adding the tabs selects one.
    [tabs setDelegate:tabDelegate];
    return view;
}
