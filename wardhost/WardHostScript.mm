// wardhost's script runner: the commands of --script, one a line, each run
// on the main thread in a turn of the run loop of its own.
#import "WardHost.h"

#include <cstring>

#include <dlfcn.h>
#include <string>
#include <utility>
#include <vector>

#include "AuthorizeUser.h"

using namespace wardhost;

/// Sheets without a modal loop and panels recorded, not run: a script goes
/// on past them.
@interface WardHostModelessPresenter : NSObject
@end

/// The sheets the modeless presenter shows now.
static NSMutableArray *modelessSheets = nil;

@implementation WardHostModelessPresenter
- (void)beginSheet:(NSWindow *)sheet
{
    if (modelessSheets == nil)
        modelessSheets = [[NSMutableArray alloc] init];
    if (sheet != nil && [modelessSheets indexOfObjectIdenticalTo:sheet] == NSNotFound)
        [modelessSheets addObject:sheet];
    [sheet orderFront:nil];
}

- (void)endSheet:(NSWindow *)sheet
{
    [sheet orderOut:nil];
    [modelessSheets removeObjectIdenticalTo:sheet];
}

- (void)showPanelWithTitle:(NSString *)title button:(NSString *)button
{
    (void)button;
    record.write("modeless-panel", {{"title", js(title)}});
}
@end

@implementation WardHost (Script)

// `panels modeless`: the host's presenter goes to each pane whose bundle
// has a presenter installer (PortWardPane's FWPSetPresenter).
- (void)installModelessPresenter
{
    static WardHostModelessPresenter *presenter = [[WardHostModelessPresenter alloc] init];
    long installed = 0;
    for (NSUInteger i = 0; i < [panes count]; i++) {
        NSString *path = [[NSBundle bundleForClass:[[panes objectAtIndex:i] class]] executablePath];
        void *bundle = path != nil ? dlopen([path fileSystemRepresentation], RTLD_LAZY | RTLD_NOLOAD) : nullptr;
        if (bundle == nullptr)
            continue;
        typedef id (*SetPresenter)(id);
        if (SetPresenter set = reinterpret_cast<SetPresenter>(dlsym(bundle, "FWPSetPresenter"))) {
            set(presenter);
            ++installed;
        }
        dlclose(bundle);
    }
    record.write("panels", {{"mode", "\"modeless\""}, {"panes", num(installed)}});
}

// A button of the shown view by title; nil headless or when absent.
- (NSButton *)buttonTitled:(NSString *)title under:(NSView *)view
{
    NSArray *subs = [view subviews];
    for (NSUInteger i = 0; i < [subs count]; i++) {
        NSView *v = [subs objectAtIndex:i];
        if ([v isKindOfClass:[NSButton class]] && ![v isKindOfClass:[NSPopUpButton class]] &&
            [[(NSButton *)v title] isEqualToString:title])
            return (NSButton *)v;
        NSButton *b = [self buttonTitled:title under:v];
        if (b != nil)
            return b;
    }
    return nil;
}

- (void)click:(NSString *)which
{
    record.write("click", {{"button", js(which)}});
    id alertController = [NSClassFromString(@"AppProAlert") sharedAppProAlert];
    id notifier = [NSClassFromString(@"AppProNotifier") sharedAppProNotifier];
    BOOL ok = [which isEqualToString:@"ok"];
    NSView *shown = ok ? notifications->shown : alerts->shown;
    NSString *key = ok ? @"okLabel" : ([which isEqualToString:@"always"] ? @"alwaysString" : @"onceString");
    NSAttributedString *title = [alertController valueForKey:key];
    NSButton *button = shown != nil ? [self buttonTitled:[title string] under:shown] : nil;
    if (button != nil) {
        [button performClick:nil];
        return;
    }
    // Without a view the buttons' actions go to the shared controllers.
    if (ok)
        [notifier okButtonClicked:nil];
    else if ([which isEqualToString:@"always"])
        [alertController allowButtonClicked:nil];
    else
        [alertController denyButtonClicked:nil];
}

- (id)lockedPane
{
    return prefsPane != nil ? prefsPane : alertPane;
}

// The shared controller of a pane's class: +shared<Class>; nil when none.
- (id)sharedInstanceOf:(NSString *)className
{
    Class c = NSClassFromString(className);
    SEL shared = NSSelectorFromString([@"shared" stringByAppendingString:className]);
    if (c == Nil || ![c respondsToSelector:shared])
        return nil;
    return [c performSelector:shared];
}

// The type of `selector`'s one argument when VALUE can be given as it (an
// object, or a number for scalars); 0 otherwise.
static char valueType(id target, SEL selector)
{
    NSMethodSignature *sig = [target respondsToSelector:selector] ? [target methodSignatureForSelector:selector] : nil;
    const char *type = sig != nil && [sig numberOfArguments] == 3 ? [sig getArgumentTypeAtIndex:2] : "";
    while (*type == 'r' || *type == 'n' || *type == 'o' || *type == 'V')
        type++; // qualifiers
    return *type != '\0' && std::strchr("@iIcCBlLqQd", *type) != nullptr ? *type : 0;
}

// Sends `selector` with VALUE converted to `type` (from valueType).
static void sendWithValue(id target, SEL selector, char type, NSString *value)
{
    IMP imp = [target methodForSelector:selector];
    switch (type) {
    case '@':
        ((void (*)(id, SEL, id))(void *)imp)(target, selector, value);
        break;
    case 'i':
    case 'I':
        ((void (*)(id, SEL, int))(void *)imp)(target, selector, [value intValue]);
        break;
    case 'c':
    case 'C':
    case 'B':
        ((void (*)(id, SEL, BOOL))(void *)imp)(target, selector, (BOOL)[value intValue]);
        break;
    case 'd':
        ((void (*)(id, SEL, double))(void *)imp)(target, selector, [value doubleValue]);
        break;
    default: // l L q Q
        ((void (*)(id, SEL, long))(void *)imp)(target, selector, (long)[value longLongValue]);
        break;
    }
}

// The words of a script line from `first` on, joined again.
static NSString *restOfLine(NSArray *words, NSUInteger first)
{
    if ([words count] <= first)
        return @"";
    return [[words subarrayWithRange:NSMakeRange(first, [words count] - first)] componentsJoinedByString:@" "];
}

// `action CLASS SELECTOR [VALUE]`: the selector with VALUE, or with a nil
// sender when it takes one and no VALUE is given.
- (void)sendActionOf:(NSArray *)words
{
    NSString *className = [words count] > 1 ? [words objectAtIndex:1] : @"";
    NSString *selectorName = [words count] > 2 ? [words objectAtIndex:2] : @"";
    NSString *value = restOfLine(words, 3);
    id target = [self sharedInstanceOf:className];
    SEL action = NSSelectorFromString(selectorName);
    BOOL withValue = [words count] > 3;
    char type = target != nil && withValue ? valueType(target, action) : 0;
    BOOL sent = target != nil && [selectorName length] > 0 && [target respondsToSelector:action] &&
                (!withValue || type != 0);
    std::vector<std::pair<std::string, std::string>> fields = {{"class", js(className)}, {"selector", js(selectorName)}};
    if (withValue)
        fields.push_back({"value", js(value)});
    fields.push_back({"sent", sent ? "true" : "false"});
    record.write("action", fields); // before the call: it may run a modal loop
    if (!sent)
        return;
    if (withValue)
        sendWithValue(target, action, type, value);
    else if ([selectorName hasSuffix:@":"])
        [target performSelector:action withObject:nil];
    else
        [target performSelector:action];
    record.write("returned", {{"class", js(className)}, {"selector", js(selectorName)}});
}

// The object at the end of PATH's keys but the last, from CLASS's shared
// controller; nil when a getter is missing.
- (id)ownerOf:(NSArray *)keys inClass:(NSString *)className
{
    id owner = [self sharedInstanceOf:className];
    for (NSUInteger i = 0; i + 1 < [keys count] && owner != nil; i++) {
        SEL getter = NSSelectorFromString([keys objectAtIndex:i]);
        owner = [owner respondsToSelector:getter] ? [owner performSelector:getter] : nil;
    }
    return owner;
}

// `set CLASS KEY[.KEY]... VALUE`: the getters along the path, then the last
// key's setter; VALUE is the rest of the line, a number for scalar setters.
- (void)setKeyPathOf:(NSArray *)words
{
    NSString *className = [words count] > 1 ? [words objectAtIndex:1] : @"";
    NSString *path = [words count] > 2 ? [words objectAtIndex:2] : @"";
    NSString *value = restOfLine(words, 3);
    NSArray *keys = [path componentsSeparatedByString:@"."];
    id owner = [self ownerOf:keys inClass:className];
    NSString *key = [keys lastObject];
    BOOL done = NO;
    if (owner != nil && [key length] > 0) {
        NSString *name = [NSString stringWithFormat:@"set%@%@:", [[key substringToIndex:1] uppercaseString],
                                                    [key substringFromIndex:1]];
        SEL setter = NSSelectorFromString(name);
        char type = valueType(owner, setter);
        done = type != 0;
        if (done)
            sendWithValue(owner, setter, type, value);
    }
    record.write("set", {{"class", js(className)}, {"path", js(path)}, {"value", js(value)}, {"done", done ? "true" : "false"}});
}

// `get CLASS KEY[.KEY]...`: the value at the key path from CLASS's shared
// controller, recorded as text (a list of texts for an array).
- (void)getKeyPathOf:(NSArray *)words
{
    NSString *className = [words count] > 1 ? [words objectAtIndex:1] : @"";
    NSString *path = [words count] > 2 ? [words objectAtIndex:2] : @"";
    id owner = [self sharedInstanceOf:className];
    id value = nil;
    if (owner != nil && [path length] > 0) {
        try {
            value = [owner valueForKeyPath:path];
        } catch (...) {
            value = nil; // no such key
        }
    }
    std::string text = "null";
    if ([value isKindOfClass:[NSArray class]]) {
        text = "[";
        for (NSUInteger i = 0; i < [value count]; i++)
            text += (i > 0 ? "," : "") + js([[value objectAtIndex:i] description]);
        text += "]";
    } else if (value != nil) {
        text = js([value description]);
    }
    record.write("get", {{"class", js(className)}, {"path", js(path)}, {"value", text}});
}

// The script: one step per turn of the run loop, the next due only when
// the step has returned. A step may run a nested run loop (a modal panel, a
// sheet), in which the runner's timer fires too: no step is due then, so
// none runs under the panel and a `wait` is not passed by. One repeating
// timer serves the whole script: a timer made per step stays in the run
// loop's list of each mode it was added to until that mode runs again, so
// the lists of the panel modes would grow with every step.
- (void)scheduleNext:(NSTimeInterval)delay
{
    [nextStepAt release];
    nextStepAt = [[NSDate dateWithTimeIntervalSinceNow:delay] retain];
    if (stepTimer != nil)
        return;
    stepTimer = [[NSTimer timerWithTimeInterval:0.02
                                         target:self
                                       selector:@selector(stepTimerFired:)
                                       userInfo:nil
                                        repeats:YES] retain];
    NSArray *modes = panelModes();
    for (NSUInteger i = 0; i < [modes count]; i++)
        [[NSRunLoop currentRunLoop] addTimer:stepTimer forMode:[modes objectAtIndex:i]];
}

- (void)stepTimerFired:(NSTimer *)timer
{
    (void)timer;
    if (nextStepAt == nil || [nextStepAt timeIntervalSinceNow] > 0)
        return;
    [nextStepAt release];
    nextStepAt = nil;
    [self runNextCommand];
    if (quitting || nextStepAt == nil) {
        [stepTimer invalidate];
        [stepTimer release];
        stepTimer = nil;
    }
}

- (BOOL)slotShown:(NSString *)kind
{
    if ([kind isEqualToString:@"file"])
        return waitPath != nil && [[NSFileManager defaultManager] fileExistsAtPath:waitPath];
    WardHostArea *area = [kind isEqualToString:@"alert"] ? alerts : notifications;
    return [area->pending count] > 0;
}

- (void)runNextCommand
{
    if (stepRunning) {
        // Fired by a nested run loop inside a step: that step schedules the
        // next turn when it returns.
        record.write("step-deferred", {{"line", num((long)next)}});
        return;
    }
    NSAutoreleasePool *pool = [NSAutoreleasePool new];
    stepRunning = YES;
    NSTimeInterval delay = 0;
    if (waitFor != nil) {
        if ([self slotShown:waitFor]) {
            [waitFor release];
            waitFor = nil;
        } else if ([waitLimit timeIntervalSinceNow] > 0) {
            delay = 0.1;
        } else {
            record.write("wait-timeout", {{"for", js(waitFor)}});
            exitCode = 1;
            [waitFor release];
            waitFor = nil;
        }
    }
    if (waitFor == nil)
        delay = [self runStep];
    stepRunning = NO;
    if (quitting) {
        [pool release];
        return;
    }
    if (next >= [script count] && waitFor == nil && delay <= 0)
        [self quit];
    else
        [self scheduleNext:delay];
    [pool release];
}

// Runs the next script line that is a command; answers the pause before the
// line after it.
- (NSTimeInterval)runStep
{
    NSString *line = nil;
    while (next < [script count] && line == nil) {
        line = [[script objectAtIndex:next++]
            stringByTrimmingCharactersInSet:[NSCharacterSet whitespaceAndNewlineCharacterSet]];
        if ([line length] == 0 || [line hasPrefix:@"#"])
            line = nil;
    }
    if (line == nil)
        return 0;
    NSArray *words = [line componentsSeparatedByString:@" "];
    NSString *cmd = [words objectAtIndex:0];
    NSString *arg = [words count] > 1 ? [words objectAtIndex:1] : @"";
    NSString *arg2 = [words count] > 2 ? [words objectAtIndex:2] : @"";
    if ([cmd isEqualToString:@"wait"]) {
        waitFor = [arg copy];
        [waitLimit release];
        waitLimit = [[NSDate dateWithTimeIntervalSinceNow:[arg2 doubleValue]] retain];
        [waitPath release];
        waitPath = [restOfLine(words, 3) copy];
    } else if ([cmd isEqualToString:@"sleep"]) {
        return [arg doubleValue];
    } else if ([cmd isEqualToString:@"choose"]) {
        // The view's pop-up sets the shared controller's choice.
        id controller = [NSClassFromString(@"AppProAlert") sharedAppProAlert];
        typedef void (*SetChoice)(id, SEL, int);
        SetChoice set = (SetChoice)(void *)[controller methodForSelector:@selector(setAction:)];
        if (set != nullptr)
            set(controller, @selector(setAction:), [arg intValue]);
        record.write("choose", {{"choice", num([arg intValue])}});
    } else if ([cmd isEqualToString:@"click"]) {
        [self click:arg];
    } else if ([cmd isEqualToString:@"authorize"]) {
        queueAuthorizeAnswer([arg isEqualToString:@"yes"] ? 1 : 0);
    } else if ([cmd isEqualToString:@"about"]) {
        [self about];
    } else if ([cmd isEqualToString:@"protection"]) {
        if ([arg isEqualToString:@"status"]) {
            NSNumber *n = [alertPane statusForGeneralPreferenceWithIdentifier:@"AppProtection"];
            record.write("protection", {{"op", "\"status\""}, {"answer", num([n intValue])}});
        } else {
            BOOL on = [arg isEqualToString:@"on"];
            NSNumber *n = [alertPane SetStatusForGeneralPreferenceWithIdentifier:@"AppProtection" value:on];
            record.write("protection", {{"op", js(arg)}, {"answer", num([n intValue])}});
        }
    } else if ([cmd isEqualToString:@"lock"]) {
        [[self lockedPane] setPrefereceEnabled:NO];
        record.write("lock", {});
    } else if ([cmd isEqualToString:@"unlock"]) {
        BOOL granted = AuthorizeUser() == 1;
        if (granted)
            [[self lockedPane] setPrefereceEnabled:YES];
        record.write("unlock", {{"granted", granted ? "true" : "false"}});
    } else if ([cmd isEqualToString:@"view"]) {
        // A pane's sheet is the pane's until the pane ends it: another view
        // would cover it (and its modal session would take every event).
        if ((!headless && [NSApp modalWindow] != nil) || [modelessSheets count] > 0)
            record.write("view", {{"id", js(arg)}, {"view", "false"}, {"refused", "true"}});
        else
            [self showPreferenceView:arg];
    } else if ([cmd isEqualToString:@"frames"]) {
        [self recordPrefsFrames];
    } else if ([cmd isEqualToString:@"shot"]) {
        [self shot:arg];
    } else if ([cmd isEqualToString:@"action"]) {
        [self sendActionOf:words];
    } else if ([cmd isEqualToString:@"get"]) {
        [self getKeyPathOf:words];
    } else if ([cmd isEqualToString:@"set"]) {
        [self setKeyPathOf:words];
    } else if ([cmd isEqualToString:@"panels"] && [arg isEqualToString:@"modeless"]) {
        [self installModelessPresenter];
    } else if ([cmd isEqualToString:@"quit"]) {
        [self quit];
    } else {
        record.write("unknown-command", {{"line", js(line)}});
        exitCode = 2;
    }
    return 0;
}

@end
