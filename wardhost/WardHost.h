// The host's application object and what its parts share: the record, the
// texts it writes, the run-loop modes a panel runs, the scripted answers to
// AuthorizeUser.
#pragma once

#import <AppKit/AppKit.h>

#include <string>

#include "CommandData.h"
#include "ReportRecords.h"
#include "WardHostRecord.h"
#import "ZRMUIAlerting.h"

namespace wardhost {

/// The host's one record (--record).
extern Record record;
/// A JSON string of `s`.
std::string js(NSString *s);
std::string num(long n);
/// The modes the host's timers and hand-overs run in: a modal panel's too.
NSArray *panelModes();
/// `authorize yes|no`: an answer for the next AuthorizeUser, in order.
void queueAuthorizeAnswer(int answer);

} // namespace wardhost

/// What the host calls on a pane's objects.
@interface NSObject (WardHostPane)
- (void)setAlerter:(id)alerter;
- (void)setNotifier:(id)notifier;
- (void)addAlertFromHvo:(HVO::CommandData *)command;
- (void)addNotificationFromHvo:(HVO::CommandData *)command;
- (NSView *)viewForAlert:(NSString *)identifier;
- (NSView *)viewForNotification:(NSString *)identifier;
- (NSView *)viewForStringIdentifier:(NSString *)identifier;
- (void)setPrefereceEnabled:(BOOL)enabled;
- (NSMutableArray *)arrayForAboutBox:(AboutBoxData *)data;
- (id)dataForRecentEvents:(DetailReportData *)data;
- (NSNumber *)SetStatusForGeneralPreferenceWithIdentifier:(NSString *)identifier value:(BOOL)value;
- (NSNumber *)statusForGeneralPreferenceWithIdentifier:(NSString *)identifier;
- (NSString *)hvkNameDisplayString;
+ (id)sharedAppProAlert;
+ (id)sharedAppProNotifier;
- (NSString *)alertString;
- (NSString *)notificationString;
- (void)allowButtonClicked:(id)sender;
- (void)denyButtonClicked:(id)sender;
- (void)okButtonClicked:(id)sender;
@end

/// One slot area: the pending identifiers in order; the first is shown.
@interface WardHostArea : NSObject {
@public
    NSMutableArray *pending; // "module id" pairs as two-element arrays
    NSView *container;       // nil headless
    NSView *shown;
}
@end

@interface WardHost : NSObject <ZRMUIFrameworkAlertingProtocol, ZRMUIFrameworkNotificationProtocol> {
@public
    NSMutableArray *panes;
    id alertPane;
    id notificationPane;
    id prefsPane; // the pane whose preference view was shown last
    WardHostArea *alerts;
    WardHostArea *notifications;
    BOOL headless;
    BOOL quitting;
    int exitCode;
    NSWindow *window;
    NSWindow *prefsWindow;
    NSTextField *recentList;
    NSMutableArray *recentLines;
    NSTextField *aboutList;
    NSArray *script;
    NSUInteger next;
    NSDate *waitLimit;
    NSString *waitFor;
    NSString *waitPath; // `wait file SECONDS PATH`
    BOOL stepRunning;   // a script step is on the stack
    NSTimer *stepTimer; // the runner's one timer, in every mode a panel runs
    NSDate *nextStepAt; // when the next step is due; nil while none is
}
- (void)recordFramesOf:(NSView *)view;
- (std::string)focusFrame;
- (void)recordPrefsFrames;
- (void)showPreferenceView:(NSString *)identifier;
- (void)about;
- (void)shot:(NSString *)path;
- (void)quit;
@end

/// The script runner (WardHostScript.mm): one command per line, one step
/// per turn of the run loop.
@interface WardHost (Script)
/// The next step is due in `delay` seconds.
- (void)scheduleNext:(NSTimeInterval)delay;
- (void)runNextCommand;
- (NSTimeInterval)runStep;
/// The pane whose lock the script works: the shown view's, else the alerts'.
- (id)lockedPane;
@end
