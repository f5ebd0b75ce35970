#import "AppProPorts.h"

@interface AppProRunLoopTimer : NSObject <AppProTimerPort>
@end

@implementation AppProRunLoopTimer
- (void)scheduleAfter:(NSTimeInterval)seconds target:(id)target selector:(SEL)selector userInfo:(id)info
{
    NSTimer *timer = [NSTimer timerWithTimeInterval:seconds
                                             target:target
                                           selector:selector
                                           userInfo:info
                                            repeats:NO];
    NSRunLoop *loop = [NSRunLoop currentRunLoop];
    NSArray *modes = AppProPanelRunLoopModes();
    for (NSUInteger i = 0; i < [modes count]; i++)
        [loop addTimer:timer forMode:[modes objectAtIndex:i]];
}
@end

@interface AppProPerformOnMain : NSObject <AppProMainThreadPort>
@end

@implementation AppProPerformOnMain
- (void)runOnMainThread:(id)target selector:(SEL)selector argument:(id)argument
{
    [target performSelectorOnMainThread:selector
                             withObject:argument
                          waitUntilDone:YES
                                  modes:AppProPanelRunLoopModes()];
}
@end

@interface AppProDefaultPathInfo : NSObject <AppProPathInfo>
@end

@implementation AppProDefaultPathInfo
- (NSString *)displayNameAtPath:(NSString *)path { return AppProDisplayNameOfPath(path); }
- (id)iconForPath:(NSString *)path
{
    (void)path;
    return nil;
}
@end

NSArray *AppProPanelRunLoopModes(void)
{
    return [NSArray arrayWithObjects:NSDefaultRunLoopMode, @"NSModalPanelRunLoopMode",
                                     @"NSEventTrackingRunLoopMode", nil];
}

// The default pieces, made before any thread asks (the runtime runs
// +initialize once, before the class's first message).
static AppProFoundationPorts *defaultPorts = nil;
static id<AppProPathInfo> defaultPathInfo = nil;
static id<AppProTimerPort> defaultTimer = nil;
static id<AppProMainThreadPort> defaultMainThread = nil;

@implementation AppProFoundationPorts
+ (void)initialize
{
    if (self != [AppProFoundationPorts class])
        return;
    defaultPathInfo = [[AppProDefaultPathInfo alloc] init];
    defaultTimer = [[AppProRunLoopTimer alloc] init];
    defaultMainThread = [[AppProPerformOnMain alloc] init];
    defaultPorts = [[AppProFoundationPorts alloc] init];
}

+ (AppProFoundationPorts *)sharedPorts { return defaultPorts; }
- (id<AppProToolkit>)toolkit { return nil; }
- (id<AppProPathInfo>)pathInfo { return defaultPathInfo; }
- (id<AppProTimerPort>)timer { return defaultTimer; }
- (id<AppProMainThreadPort>)mainThread { return defaultMainThread; }

- (NSDictionary *)titleAttributes:(BOOL)centred
{
    (void)centred;
    return [NSDictionary dictionary];
}

- (NSBundle *)resourceBundle { return [NSBundle bundleForClass:[AppProFoundationPorts class]]; }
@end

static id<AppProPorts> installed = nil;

id<AppProPorts> AppProPortsInUse(void)
{
    id<AppProPorts> ports = installed;
    return ports != nil ? ports : [AppProFoundationPorts sharedPorts];
}

id<AppProPorts> AppProSetPorts(id<AppProPorts> ports)
{
    id<AppProPorts> old = AppProPortsInUse();
    installed = ports;
    return old;
}

NSString *AppProDisplayNameOfPath(NSString *path)
{
    if (path == nil)
        return nil;
    NSString *name = [path lastPathComponent];
    if ([[name pathExtension] isEqualToString:@"app"])
        name = [name stringByDeletingPathExtension];
    return name;
}
