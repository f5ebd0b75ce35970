// What the model needs of the toolkit, the file system, the run loop and its
// bundle, as protocols in one ports object: AppKit's are in view/, tests
// record them.
#import <Foundation/Foundation.h>

/// Asked by an open panel for each entry it could show.
@protocol AppProOpenPanelFilter
- (BOOL)panel:(id)sender shouldShowFilename:(NSString *)filename;
@end

@protocol AppProToolkit
/// A modal informational panel; returns when the user closed it.
- (void)showInformationalPanel:(NSString *)title button:(NSString *)button;
/// Begins `window` as a sheet on the application's key window.
- (void)beginSheet:(id)window;
/// Ends the sheet and orders `window` out.
- (void)endSheet:(id)window;
/// Runs an open panel starting in `folder`; `filter` decides which entries
/// show. Answers the chosen paths in the panel's order, or nil when the
/// user cancelled.
- (NSArray *)runOpenPanelIn:(NSString *)folder
                      title:(NSString *)title
                     prompt:(NSString *)prompt
                      files:(BOOL)files
                    folders:(BOOL)folders
                   multiple:(BOOL)multiple
                     filter:(id<AppProOpenPanelFilter>)filter;
/// The text colour of the tables: black unlocked, gray locked.
- (id)textColorForUnlocked:(BOOL)unlocked;
@end

@protocol AppProPathInfo
/// What the file system shows for the path.
- (NSString *)displayNameAtPath:(NSString *)path;
/// The workspace's icon for the path; nil without a display.
- (id)iconForPath:(NSString *)path;
@end

@protocol AppProTimerPort
/// Once, after `seconds`: [target selector] with an object whose `userInfo`
/// is `info`. Main thread.
- (void)scheduleAfter:(NSTimeInterval)seconds target:(id)target selector:(SEL)selector userInfo:(id)info;
@end

@protocol AppProMainThreadPort
/// Runs [target selector:argument] on the main thread and returns when it
/// has run.
- (void)runOnMainThread:(id)target selector:(SEL)selector argument:(id)argument;
@end

/// Everything the model reaches outside itself, in one object: its
/// controllers are singletons and nib objects no caller builds, so the
/// pane has this one installer instead of passing it in.
@protocol AppProPorts <NSObject>
/// nil: panels and sheets show nothing.
- (id<AppProToolkit>)toolkit;
- (id<AppProPathInfo>)pathInfo;
- (id<AppProTimerPort>)timer;
- (id<AppProMainThreadPort>)mainThread;
/// The attributes of a panel's titles (white; centred for buttons).
- (NSDictionary *)titleAttributes:(BOOL)centred;
/// The bundle the texts and nibs come from.
- (NSBundle *)resourceBundle;
@end

/// The model's own ports, the default: no toolkit, names without icons,
/// NSTimer, the main thread, plain titles and the bundle holding the pane's
/// classes. Subclasses replace what they have of their own.
@interface AppProFoundationPorts : NSObject <AppProPorts>
/// The one instance used while nothing is installed.
+ (AppProFoundationPorts *)sharedPorts;
@end

/// The modes a panel's timers and hand-overs run in: the default mode, modal
/// panels and event tracking (an alert arriving under a sheet still counts
/// down and still reaches the main thread).
NSArray *AppProPanelRunLoopModes(void);

/// The installed ports, else the default's.
id<AppProPorts> AppProPortsInUse(void);
/// Installs `ports` for the whole model; nil restores the default. The
/// caller keeps it alive until it is replaced. Returns what it replaced
/// (the default's when none was installed).
id<AppProPorts> AppProSetPorts(id<AppProPorts> ports);

/// The pane's display name of an application path: its last component
/// without ".app" ("/Applications/Mail.app" gives "Mail").
NSString *AppProDisplayNameOfPath(NSString *path);
