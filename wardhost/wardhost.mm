// wardhost [--bundle PATH]... [--script FILE] [--record FILE] [--headless]
//          [--trace FILE]
//
// The suite's host: loads pane bundles by their principal classes, is
// module 102 on the broker, hands alerts (60001) and notifications (60000)
// to the pane, shows them one slot at a time, shows recent events, the
// preference view and about lines. --script runs one command per line on
// the main thread; --record appends one JSON line per event; --headless
// runs without NSApplication (the views stay nil).
#import <AppKit/AppKit.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <ctime>
#include <string>
#include <vector>

#include "AuthorizeUser.h"
#include "CommandData.h"
#include "HVOCommBroker.h"
#include "HubSocket.h"
#include "LogRequest.h"
#include "ModuleIds.h"
#include "ReportRecords.h"
#include "Trace.h"
#import "UIRecentEventsData.h"
#import "WardHost.h"

// The trace file of every library in the process.
FILE *logFilePtr = nullptr;
int traceInited = 0;

using namespace wardhost;

namespace {

constexpr int CMD_APP_PROT_NOTIFICATION = 60000;
constexpr int CMD_APP_PROT_ALERT = 60001;
constexpr int CMD_ABOUT_BOX = 1004;
/// Recent-event lines kept (and shown).
constexpr NSUInteger kRecentLines = 50;

std::string utf8(NSString *s)
{
    const char *c = [s UTF8String];
    return c != nullptr ? c : "";
}

void trace(const char *what)
{
    if (wardtrace::fileOpen())
        wardtrace::writeLine(L"wardhost - %s\n", what);
}

/// Answers of `authorize yes|no`, oldest first; no answer pending: refused.
std::mutex authorizeMutex;
std::deque<int> authorizeAnswers;
bool scriptedAuthorize = false;
id<AuthorizeUserHandler> panelAuthorize = nil; // the library's panel

int hostAuthorize(void)
{
    int answer = 0;
    if (scriptedAuthorize) {
        std::lock_guard<std::mutex> lock(authorizeMutex);
        if (!authorizeAnswers.empty()) {
            answer = authorizeAnswers.front();
            authorizeAnswers.pop_front();
        }
    } else if (panelAuthorize != nil) {
        answer = [panelAuthorize authorizeUser];
    }
    answer = answer == 1 ? 1 : 0;
    record.write("AuthorizeUser", {{"answer", num(answer)}});
    return answer;
}

} // namespace

namespace wardhost {

Record record;

std::string js(NSString *s) { return jsonString(utf8(s)); }
std::string num(long n) { return std::to_string(n); }

NSArray *panelModes()
{
    return [NSArray arrayWithObjects:NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode, nil];
}

void queueAuthorizeAnswer(int answer)
{
    std::lock_guard<std::mutex> lock(authorizeMutex);
    authorizeAnswers.push_back(answer);
}

} // namespace wardhost

/// The host's answer to AuthorizeUser: the script's, or the library's panel.
@interface WardHostAuthorize : NSObject <AuthorizeUserHandler>
@end

@implementation WardHostAuthorize
- (int)authorizeUser
{
    return hostAuthorize();
}
@end

namespace {

WardHost *host = nil;

/// The broker's side: commands and log records for module 102.
class HostInterfaces : public HVO::CommandInterface, public HVO::LogInterface {
public:
    bool handleCommand(HVO::CommandData &command) override
    {
        int cmd = command.getCommandId();
        if (cmd != CMD_APP_PROT_ALERT && cmd != CMD_APP_PROT_NOTIFICATION)
            return false;
        // Only the daemon's: hvod names the sender's module in the second
        // broker word and its socket's uid in the envelope, and lets only
        // root register module 3. Anyone else's is answered as not taken.
        const HVO::SenderCredentials &sender = command.getSender();
        if (command.getBrokerWord2() != APP_PROTECTION_HVK_ID || !sender.known || sender.uid != 0) {
            record.write("ignored", {{"command", num(cmd)},
                                     {"module", num(command.getBrokerWord2())},
                                     {"uid", sender.known ? num(static_cast<long>(sender.uid)) : "-1"}});
            return false;
        }
        NSAutoreleasePool *pool = [NSAutoreleasePool new];
        id pane = cmd == CMD_APP_PROT_ALERT ? host->alertPane : host->notificationPane;
        bool taken = pane != nil;
        if (cmd == CMD_APP_PROT_ALERT)
            [pane addAlertFromHvo:&command];
        else
            [pane addNotificationFromHvo:&command];
        [pool release];
        return taken;
    }
    void handleCommandResponse(HVO::CommandResult &) override {}
    void handleLog(HVO::LogRequest &log) override
    {
        // Only the daemon's recent events: hvod passes on root's records
        // only (and module 3 registers only as root).
        if (log.getLogType() != HVO::LOG_TYPE_RECENT_EVENT || log.getSender() != APP_PROTECTION_HVK_ID)
            return;
        std::unique_ptr<DetailReportData> detail(new DetailReportData());
        try {
            auto stream = HVO::newWideStream(log.getMessage(), std::ios::in);
            HVO::bounded_wiarchive ar(*stream);
            ar >> *detail;
        } catch (const std::exception &e) {
            trace(e.what());
            return;
        } catch (...) {
            trace("unreadable recent event");
            return;
        }
        NSAutoreleasePool *pool = [NSAutoreleasePool new];
        NSValue *box = [NSValue valueWithPointer:detail.release()];
        [host performSelectorOnMainThread:@selector(showRecentEvent:) withObject:box waitUntilDone:NO modes:panelModes()];
        [pool release];
    }
};

HostInterfaces interfaces;

} // namespace

@implementation WardHostArea
- (id)init
{
    self = [super init];
    pending = [[NSMutableArray alloc] init];
    return self;
}
@end

/// The host's own window (alerts, notifications, recent events): a pane's
/// sheet blocks only the window it is on, so this one takes clicks while a
/// sheet's modal session runs.
@interface WardHostWindow : NSWindow
@end

@implementation WardHostWindow
- (BOOL)worksWhenModal { return YES; }
@end

@implementation WardHost
- (id)init
{
    self = [super init];
    panes = [[NSMutableArray alloc] init];
    alerts = [[WardHostArea alloc] init];
    notifications = [[WardHostArea alloc] init];
    recentLines = [[NSMutableArray alloc] init];
    return self;
}

// Slots.

- (void)showArea:(WardHostArea *)area alert:(BOOL)isAlert
{
    NSArray *first = [area->pending count] > 0 ? [area->pending objectAtIndex:0] : nil;
    [area->shown removeFromSuperview];
    area->shown = nil;
    if (first == nil)
        return;
    NSString *identifier = [first objectAtIndex:1];
    id pane = isAlert ? alertPane : notificationPane;
    NSView *view = isAlert ? [pane viewForAlert:identifier] : [pane viewForNotification:identifier];
    record.write(isAlert ? "viewForAlert" : "viewForNotification",
                 {{"id", js(identifier)}, {"view", view != nil ? "true" : "false"}});
    if (isAlert) {
        id controller = [NSClassFromString(@"AppProAlert") sharedAppProAlert];
        record.write("alertString", {{"id", js(identifier)}, {"text", js([controller alertString])}});
    } else {
        id controller = [NSClassFromString(@"AppProNotifier") sharedAppProNotifier];
        record.write("notificationString", {{"id", js(identifier)}, {"text", js([controller notificationString])}});
    }
    if (view != nil && area->container != nil) {
        [view setFrameOrigin:NSMakePoint(0, 0)];
        [area->container addSubview:view];
        area->shown = view;
        [window display];
        [self recordFramesOf:view];
    }
}

- (void)add:(WardHostArea *)area module:(int)moduleId identifier:(NSString *)identifier alert:(BOOL)isAlert
{
    record.write(isAlert ? "AddAlert" : "AddNotification", {{"module", num(moduleId)}, {"id", js(identifier)}});
    [area->pending addObject:[NSArray arrayWithObjects:[NSNumber numberWithInt:moduleId], identifier, nil]];
    if ([area->pending count] == 1)
        [self showArea:area alert:isAlert];
}

- (void)remove:(WardHostArea *)area module:(int)moduleId identifier:(NSString *)identifier alert:(BOOL)isAlert
{
    record.write(isAlert ? "DeleteAlert" : "DeleteNotification", {{"module", num(moduleId)}, {"id", js(identifier)}});
    NSUInteger i = 0;
    for (; i < [area->pending count]; i++) {
        NSArray *slot = [area->pending objectAtIndex:i];
        if ([[slot objectAtIndex:0] intValue] == moduleId && [[slot objectAtIndex:1] isEqualToString:identifier])
            break;
    }
    if (i < [area->pending count])
        [area->pending removeObjectAtIndex:i];
    // The pane has one view for all: ask again for the slot shown now.
    [self showArea:area alert:isAlert];
}

- (void)AddAlert:(int)moduleId viewIdentifier:(NSString *)identifier
{
    [self add:alerts module:moduleId identifier:identifier alert:YES];
}
- (void)DeleteAlert:(int)moduleId viewIdentifier:(NSString *)identifier
{
    [self remove:alerts module:moduleId identifier:identifier alert:YES];
}
- (void)AddNotification:(int)moduleId viewIdentifier:(NSString *)identifier
{
    [self add:notifications module:moduleId identifier:identifier alert:NO];
}
- (void)DeleteNotification:(int)moduleId viewIdentifier:(NSString *)identifier
{
    [self remove:notifications module:moduleId identifier:identifier alert:NO];
}

// What a control is recorded by: a pop-up's item, a button's title, a
// field's text; nil for other views.
static NSString *titleOf(NSView *v)
{
    if ([v isKindOfClass:[NSPopUpButton class]])
        return [(NSPopUpButton *)v titleOfSelectedItem];
    if ([v isKindOfClass:[NSButton class]])
        return [(NSButton *)v title];
    if ([v isKindOfClass:[NSTextField class]])
        return [(NSTextField *)v stringValue];
    return nil;
}

// The root-window frame of `rect` (in `v`'s coordinates), by title.
- (void)recordFrame:(NSRect)rect of:(NSView *)v title:(NSString *)title editable:(BOOL)editable
{
    NSRect r = [v convertRect:rect toView:nil];
    NSRect w = [[v window] frame];
    double screenHeight = [[[v window] screen] frame].size.height;
    double x = w.origin.x + r.origin.x;
    double top = screenHeight - (w.origin.y + r.origin.y + r.size.height);
    record.write("frame", {{"title", js(title)},
                           {"x", num((long)x)},
                           {"y", num((long)top)},
                           {"w", num((long)r.size.width)},
                           {"h", num((long)r.size.height)},
                           {"window", num((long)[[v window] windowNumber])},
                           {"editable", editable ? "true" : "false"},
                           {"enabled", ![v isKindOfClass:[NSControl class]] || [(NSControl *)v isEnabled] ? "true" : "false"}});
}

// A tab view's tabs: each item's run along the strip above the content.
- (void)recordTabsOf:(NSTabView *)tabs
{
    NSRect bounds = [tabs bounds];
    NSRect content = [tabs contentRect];
    BOOL above = NSMaxY(bounds) - NSMaxY(content) >= NSMinY(content) - NSMinY(bounds);
    double low = above ? NSMaxY(content) : NSMinY(bounds);
    double high = above ? NSMaxY(bounds) : NSMinY(content);
    double y = (low + high) / 2;
    NSTabViewItem *item = nil;
    double start = 0;
    for (double x = NSMinX(bounds); x <= NSMaxX(bounds); x += 1) {
        NSTabViewItem *at = x < NSMaxX(bounds) ? [tabs tabViewItemAtPoint:NSMakePoint(x, y)] : nil;
        if (at == item)
            continue;
        if (item != nil)
            [self recordFrame:NSMakeRect(start, low, x - start, high - low) of:tabs title:[item label] editable:NO];
        item = at;
        start = x;
    }
}

// A table as a frame titled "table", for clicks on its cells and for what
// it shows: the top left of its first row, the distance from one row to the
// next, each column's run by header, each row's cells as drawn (a pop-up's
// item title, a check box's state 0 or 1, else the text) and the selected
// rows.
- (void)recordTableOf:(NSTableView *)table
{
    NSWindow *w = [table window];
    if (w == nil)
        return;
    const double pitch = [table rowHeight] + [table intercellSpacing].height;
    NSRect first = [table convertRect:NSMakeRect(0, 0, [table bounds].size.width, pitch) toView:nil];
    NSRect frame = [w frame];
    double screenHeight = [[w screen] frame].size.height;
    NSArray *all = [table tableColumns];
    std::string columns = "[";
    for (NSUInteger i = 0; i < [all count]; i++) {
        NSRect c = [table convertRect:[table rectOfColumn:(NSInteger)i] toView:nil];
        NSString *title = [[[all objectAtIndex:i] headerCell] stringValue];
        columns += (i > 0 ? "," : "") + std::string("{\"title\":") + js(title != nil ? title : @"") +
                   ",\"x\":" + num((long)(frame.origin.x + c.origin.x)) + ",\"w\":" + num((long)c.size.width) + "}";
    }
    columns += "]";
    std::string rows = "[";
    id source = [table dataSource];
    for (NSInteger r = 0; r < [table numberOfRows]; r++) {
        rows += (r > 0 ? ",[" : "[");
        for (NSUInteger i = 0; i < [all count]; i++) {
            NSTableColumn *column = [all objectAtIndex:i];
            id value = [source respondsToSelector:@selector(tableView:objectValueForTableColumn:row:)]
                           ? [source tableView:table objectValueForTableColumn:column row:r]
                           : nil;
            NSCell *cell = [[[column dataCellForRow:r] copy] autorelease];
            [cell setObjectValue:value];
            NSString *text;
            if ([cell isKindOfClass:[NSPopUpButtonCell class]])
                text = [(NSPopUpButtonCell *)cell titleOfSelectedItem];
            else if ([cell isKindOfClass:[NSButtonCell class]])
                text = [NSString stringWithFormat:@"%ld", (long)[(NSButtonCell *)cell state]];
            else
                text = [cell stringValue];
            rows += (i > 0 ? "," : "") + js(text != nil ? text : @"");
        }
        rows += "]";
    }
    rows += "]";
    std::string selected = "[";
    NSIndexSet *chosen = [table selectedRowIndexes];
    for (NSUInteger r = [chosen firstIndex]; r != NSNotFound; r = [chosen indexGreaterThanIndex:r])
        selected += (selected.size() > 1 ? "," : "") + num((long)r);
    selected += "]";
    record.write("frame", {{"title", "\"table\""},
                           {"x", num((long)(frame.origin.x + first.origin.x))},
                           {"y", num((long)(screenHeight - (frame.origin.y + first.origin.y + first.size.height)))},
                           {"w", num((long)first.size.width)},
                           {"h", num((long)[table bounds].size.height)},
                           {"window", num((long)[w windowNumber])},
                           {"editable", "false"},
                           {"pitch", std::to_string(pitch)},
                           {"columns", columns},
                           {"rows", rows},
                           {"selected", selected}});
}

// A matrix's cells (a radio group) as frames by title, each with its state.
- (void)recordCellsOf:(NSMatrix *)matrix
{
    NSWindow *w = [matrix window];
    if (w == nil)
        return;
    NSRect frame = [w frame];
    double screenHeight = [[w screen] frame].size.height;
    for (NSInteger r = 0; r < [matrix numberOfRows]; r++) {
        for (NSInteger c = 0; c < [matrix numberOfColumns]; c++) {
            NSCell *cell = [matrix cellAtRow:r column:c];
            NSRect rect = [matrix convertRect:[matrix cellFrameAtRow:r column:c] toView:nil];
            record.write("frame", {{"title", js([cell title])},
                                   {"x", num((long)(frame.origin.x + rect.origin.x))},
                                   {"y", num((long)(screenHeight - (frame.origin.y + rect.origin.y + rect.size.height)))},
                                   {"w", num((long)rect.size.width)},
                                   {"h", num((long)rect.size.height)},
                                   {"window", num((long)[w windowNumber])},
                                   {"editable", "false"},
                                   {"state", num((long)[cell state])}});
        }
    }
}

// A table's first rows, by "cell COLUMN ROW", whether or not they hold a
// row yet: rows added later are clicked at the same places.
- (void)recordTableCellsOf:(NSTableView *)t
{
    NSArray *columns = [t tableColumns];
    double step = [t rowHeight] + [t intercellSpacing].height;
    for (NSUInteger c = 0; c < [columns count]; c++) {
        NSRect column = [t rectOfColumn:(NSInteger)c];
        for (int row = 0; row < 4; row++) {
            NSString *title = [NSString stringWithFormat:@"cell %@ %d", [[columns objectAtIndex:c] identifier], row];
            [self recordFrame:NSMakeRect(column.origin.x, row * step, column.size.width, [t rowHeight])
                           of:t
                        title:title
                     editable:NO];
        }
    }
}

// `frames`: the shown preference view's controls again (a tab the user
// switched to shows others).
- (void)recordPrefsFrames
{
    if (prefsWindow != nil)
        [self recordFramesOf:[prefsWindow contentView]];
    // And the panels shown now (a sheet as it is after its last change).
    NSArray *windows = headless ? nil : [NSApp windows];
    for (NSUInteger i = 0; i < [windows count]; i++) {
        NSWindow *w = [windows objectAtIndex:i];
        if (w != prefsWindow && [w isKindOfClass:[NSPanel class]] && [w isVisible])
            [self recordFramesOf:[w contentView]];
    }
    record.write("frames", {{"focus", [self focusFrame]}});
}

// The key window's first responder as {"title","x","y","w","h"} on the root
// window (a field being typed in: its text field; "tabs" a tab strip, "table"
// a table), or null.
- (std::string)focusFrame
{
    NSWindow *key = headless ? nil : [NSApp keyWindow];
    id responder = [key firstResponder];
    if ([responder isKindOfClass:[NSText class]] && [(NSText *)responder isFieldEditor] &&
        [[(NSText *)responder delegate] isKindOfClass:[NSView class]])
        responder = [(NSText *)responder delegate];
    if (![responder isKindOfClass:[NSView class]] || [responder window] != key)
        return "null";
    NSView *v = responder;
    NSRect r = [v convertRect:[v bounds] toView:nil];
    NSRect w = [key frame];
    double top = [[key screen] frame].size.height - (w.origin.y + r.origin.y + r.size.height);
    NSString *title = [v isKindOfClass:[NSTabView class]] ? @"tabs"
                      : [v isKindOfClass:[NSTableView class]] ? @"table"
                                                               : titleOf(v);
    return "{\"title\":" + js(title != nil ? title : @"") + ",\"x\":" + num((long)(w.origin.x + r.origin.x)) + ",\"y\":" + num((long)top) +
           ",\"w\":" + num((long)r.size.width) + ",\"h\":" + num((long)r.size.height) + "}";
}

// The root-window frame of each control under `view`, by title.
- (void)recordFramesOf:(NSView *)view
{
    NSArray *subs = [view subviews];
    for (NSUInteger i = 0; i < [subs count]; i++) {
        NSView *v = [subs objectAtIndex:i];
        NSString *title = titleOf(v);
        if ([v isKindOfClass:[NSTabView class]])
            [self recordTabsOf:(NSTabView *)v];
        else if ([v isKindOfClass:[NSTableView class]]) {
            [self recordTableOf:(NSTableView *)v];
            [self recordTableCellsOf:(NSTableView *)v];
        } else if ([v isKindOfClass:[NSMatrix class]])
            [self recordCellsOf:(NSMatrix *)v];
        if (title != nil)
            [self recordFrame:[v bounds] of:v title:title
                     editable:[v isKindOfClass:[NSTextField class]] && [(NSTextField *)v isEditable]];
        [self recordFramesOf:v];
    }
}

// Recent events (main thread): the pane's row becomes a line.
/// An event's time (seconds since 1970) as a local date and time.
static NSString *eventTime(int seconds)
{
    const time_t t = seconds;
    struct tm parts;
    char text[32];
    if (localtime_r(&t, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return [NSString stringWithFormat:@"%d", seconds];
    return [NSString stringWithUTF8String:text];
}

- (void)showRecentEvent:(NSValue *)box
{
    DetailReportData *detail = static_cast<DetailReportData *>([box pointerValue]);
    for (NSUInteger i = 0; i < [panes count]; i++) {
        id pane = [panes objectAtIndex:i];
        if (![pane respondsToSelector:@selector(dataForRecentEvents:)])
            continue;
        UIRecentEventsData *row = [pane dataForRecentEvents:detail];
        if (row == nil)
            continue;
        NSString *subject = [row subjectString];
        record.write("recent", {{"header", js([row headerString])},
                                {"time", num([row timeOfEvent])},
                                {"subject", subject != nil ? js(subject) : "null"}});
        // The latest kRecentLines only: what each event costs stays the same
        // however many came before.
        if ([recentLines count] >= kRecentLines)
            [recentLines removeObjectAtIndex:0];
        [recentLines addObject:[NSString stringWithFormat:@"%@  %@  %@", [row headerString], eventTime([row timeOfEvent]),
                                                          subject != nil ? subject : @""]];
        [recentList setStringValue:[recentLines componentsJoinedByString:@"\n"]];
        [row release];
    }
    delete detail;
}

/// A pane's about array is handed over owned unless the pane's contract
/// says autoreleased (the firewall pane's does).
static bool aboutArrayOwned(id pane)
{
    return ![NSStringFromClass([pane class]) isEqualToString:@"FirewallPrincipleClass"];
}

// The about box: 1004 to module 3, every pane's lines.
- (void)about
{
    AboutBoxData data;
    try {
        HVO::CommandData command(CMD_ABOUT_BOX, 3, false);
        HVO::CommandResult reply;
        HVO::HVOCommBroker *broker = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
        if (broker == nullptr)
            return;
        broker->sendCommand(command, &reply, true, 10);
        reply.getCustomData(data);
    } catch (const std::exception &e) {
        trace(e.what());
        record.write("about-failed", {{"reason", wardhost::jsonString(e.what())}});
        return;
    }
    NSMutableArray *shown = [NSMutableArray array];
    for (NSUInteger p = 0; p < [panes count]; p++) {
        id pane = [panes objectAtIndex:p];
        if (![pane respondsToSelector:@selector(arrayForAboutBox:)])
            continue;
        NSArray *lines = [pane arrayForAboutBox:&data];
        for (NSUInteger i = 0; i < [lines count]; i++)
            record.write("about", {{"line", js([lines objectAtIndex:i])}, {"pane", js([pane hvkNameDisplayString])}});
        [shown addObjectsFromArray:lines];
        if (aboutArrayOwned(pane))
            [lines release];
    }
    [aboutList setStringValue:[shown componentsJoinedByString:@"\n"]];
}

// The first pane that has a view for the identifier.
- (void)showPreferenceView:(NSString *)identifier
{
    NSView *view = nil;
    for (NSUInteger i = 0; i < [panes count] && view == nil; i++) {
        id pane = [panes objectAtIndex:i];
        if (![pane respondsToSelector:@selector(viewForStringIdentifier:)])
            continue;
        view = [pane viewForStringIdentifier:identifier];
        if (view != nil)
            prefsPane = pane;
    }
    record.write("view", {{"id", js(identifier)}, {"view", view != nil ? "true" : "false"}});
    if (view == nil || headless)
        return;
    if (prefsWindow == nil) {
        prefsWindow = [[NSWindow alloc] initWithContentRect:[view frame]
                                                  styleMask:NSTitledWindowMask
                                                    backing:NSBackingStoreBuffered
                                                      defer:NO];
        [prefsWindow setReleasedWhenClosed:NO];
    }
    [prefsWindow setTitle:[prefsPane hvkNameDisplayString]];
    [prefsWindow setContentSize:[view frame].size]; // views differ in size
    [prefsWindow setContentView:view];
    [prefsWindow makeKeyAndOrderFront:nil];
    [prefsWindow display];
    [self recordFramesOf:view];
}

// A sheet or panel coming up: where its controls are, for clicks.
- (void)panelBecameKey:(NSNotification *)note
{
    NSWindow *w = [note object];
    if (![w isKindOfClass:[NSPanel class]])
        return;
    record.write("panel", {{"title", js([w title])}, {"window", num((long)[w windowNumber])}});
    [self recordFramesOf:[w contentView]];
}

- (void)shot:(NSString *)path
{
    if (window == nil) {
        record.write("shot", {{"file", js(path)}, {"written", "false"}});
        return;
    }
    NSView *content = [window contentView];
    [content display];
    NSBitmapImageRep *rep = [content bitmapImageRepForCachingDisplayInRect:[content bounds]];
    [content cacheDisplayInRect:[content bounds] toBitmapImageRep:rep];
    NSData *png = [rep representationUsingType:NSPNGFileType properties:[NSDictionary dictionary]];
    BOOL written = png != nil && [png writeToFile:path atomically:YES];
    record.write("shot", {{"file", js(path)}, {"written", written ? "true" : "false"}});
}

- (void)quit
{
    quitting = YES;
    if (!headless)
        [NSApp terminate:nil];
}

// The main window: the alert area, the notification area, recent events
// and about lines.
- (void)buildWindow
{
    window = [[WardHostWindow alloc] initWithContentRect:NSMakeRect(0, 0, 400, 420)
                                         styleMask:NSTitledWindowMask
                                           backing:NSBackingStoreBuffered
                                             defer:NO];
    [window setTitle:@"wardhost"];
    [window setReleasedWhenClosed:NO];
    NSView *content = [window contentView];
    alerts->container = [[NSView alloc] initWithFrame:NSMakeRect(10, 280, 380, 130)];
    notifications->container = [[NSView alloc] initWithFrame:NSMakeRect(10, 180, 380, 90)];
    [content addSubview:alerts->container];
    [content addSubview:notifications->container];
    recentList = [[NSTextField alloc] initWithFrame:NSMakeRect(10, 70, 380, 100)];
    aboutList = [[NSTextField alloc] initWithFrame:NSMakeRect(10, 10, 380, 50)];
    NSTextField *lists[] = {recentList, aboutList};
    for (NSTextField *f : lists) {
        [f setEditable:NO];
        [f setSelectable:NO];
        [content addSubview:f];
    }
    [window setFrameTopLeftPoint:NSMakePoint(0, [[window screen] frame].size.height)];
    [window makeKeyAndOrderFront:nil];
}

- (void)applicationDidFinishLaunching:(NSNotification *)n
{
    (void)n;
    [self buildWindow];
    [[NSNotificationCenter defaultCenter] addObserver:self
                                             selector:@selector(panelBecameKey:)
                                                 name:NSWindowDidBecomeKeyNotification
                                               object:nil];
    [self showArea:alerts alert:YES];
    [self showArea:notifications alert:NO];
    if (script != nil)
        [self scheduleNext:0];
}

- (BOOL)application:(NSApplication *)app openFile:(NSString *)file
{
    (void)app;
    (void)file;
    return YES;
}

- (void)applicationWillTerminate:(NSNotification *)n
{
    (void)n;
    HVO::HVOCommBroker::releaseInstance();
    record.close();
    std::exit(exitCode);
}
@end

static int usage()
{
    std::fprintf(stderr, "usage: wardhost [--bundle PATH]... [--script FILE] [--record FILE] [--headless] [--trace FILE]\n");
    return 2;
}

int main(int argc, char **argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    NSAutoreleasePool *pool = [NSAutoreleasePool new];
    std::vector<std::string> bundles;
    std::string scriptPath, recordPath, tracePath;
    bool headless = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--bundle" && more)
            bundles.push_back(argv[++i]);
        else if (a == "--script" && more)
            scriptPath = argv[++i];
        else if (a == "--record" && more)
            recordPath = argv[++i];
        else if (a == "--trace" && more)
            tracePath = argv[++i];
        else if (a == "--headless")
            headless = true;
        else if (a.size() > 1 && a[0] == '-' && a[1] != '-' && more)
            ++i; // a user default and its value (argument domain)
        else
            return usage();
    }
    if (!tracePath.empty())
        wardtrace::openLogFile(tracePath.c_str());
    if (!recordPath.empty() && !record.open(recordPath)) {
        std::fprintf(stderr, "wardhost: cannot write %s\n", recordPath.c_str());
        return 1;
    }

    host = [[WardHost alloc] init];
    host->headless = headless;
    if (!scriptPath.empty()) {
        NSString *text = [NSString stringWithContentsOfFile:[NSString stringWithUTF8String:scriptPath.c_str()]
                                                   encoding:NSUTF8StringEncoding
                                                      error:NULL];
        if (text == nil) {
            std::fprintf(stderr, "wardhost: cannot read %s\n", scriptPath.c_str());
            return 1;
        }
        host->script = [[text componentsSeparatedByString:@"\n"] retain];
        scriptedAuthorize = true;
    }
    panelAuthorize = SetAuthorizeUserHandler([[WardHostAuthorize alloc] init]);
    // Before the panes load: what they build at start (their texts' fonts)
    // needs the backend that the application object loads.
    if (!headless)
        [NSApplication sharedApplication];

    for (const std::string &path : bundles) {
        NSBundle *bundle = [NSBundle bundleWithPath:[NSString stringWithUTF8String:path.c_str()]];
        Class principal = [bundle principalClass];
        if (principal == Nil) {
            std::fprintf(stderr, "wardhost: cannot load %s\n", path.c_str());
            return 1;
        }
        id pane = [[principal alloc] init];
        if (pane == nil) {
            std::fprintf(stderr, "wardhost: %s made no principal object\n", path.c_str());
            return 1;
        }
        [host->panes addObject:pane];
        if ([pane conformsToProtocol:@protocol(ZRMUIBundleAlertingProtocol)]) {
            [pane setAlerter:host];
            if (host->alertPane == nil)
                host->alertPane = pane;
        }
        if ([pane conformsToProtocol:@protocol(ZRMUIBundleNotificationProtocol)]) {
            [pane setNotifier:host];
            if (host->notificationPane == nil)
                host->notificationPane = pane;
        }
        record.write("bundle", {{"path", wardhost::jsonString(path)}, {"title", js([pane hvkNameDisplayString])}});
    }

    HVO::HVOCommBroker *broker = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
    broker->setHVKId(REPORTER_HVK_ID);
    broker->setCommandInterface(&interfaces);
    broker->setLogInterface(&interfaces);
    broker->start(true);
    record.write("started", {});

    if (headless) {
        // The main thread runs the run loop itself; a timer keeps it waiting.
        [NSTimer scheduledTimerWithTimeInterval:3600 target:host selector:@selector(description) userInfo:nil repeats:YES];
        if (host->script != nil)
            [host scheduleNext:0];
        while (!host->quitting) {
            NSAutoreleasePool *turn = [NSAutoreleasePool new];
            [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.2]];
            [turn release];
        }
        HVO::HVOCommBroker::releaseInstance();
        record.close();
        wardtrace::endTracing();
        [pool release];
        return host->exitCode;
    }

    [NSApplication sharedApplication];
    [NSApp setDelegate:host];
    [NSApp run];
    HVO::HVOCommBroker::releaseInstance();
    record.close();
    [pool release];
    return host->exitCode;
}
