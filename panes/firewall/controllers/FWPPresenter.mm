#import "FWPPresenter.h"

@interface FWPAppKitPresenter : NSObject <FWPPresenter>
@end

@implementation FWPAppKitPresenter

- (void)beginSheet:(NSWindow *)sheet
{
    [NSApp beginSheet:sheet modalForWindow:[NSApp keyWindow] modalDelegate:nil didEndSelector:NULL contextInfo:NULL];
}

- (void)endSheet:(NSWindow *)sheet
{
    [NSApp endSheet:sheet];
    [sheet orderOut:nil];
}

- (void)showPanelWithTitle:(NSString *)title button:(NSString *)button
{
    NSRunInformationalAlertPanel(title, @"", button, nil, nil);
}

@end

static id<FWPPresenter> currentPresenter = nil;

id<FWPPresenter> FWPCurrentPresenter(void)
{
    if (currentPresenter == nil)
        currentPresenter = [[FWPAppKitPresenter alloc] init];
    return currentPresenter;
}

id<FWPPresenter> FWPSetPresenter(id<FWPPresenter> presenter)
{
    id<FWPPresenter> old = currentPresenter;
    [(id)presenter retain];
    currentPresenter = presenter;
    if ([(id)old isKindOfClass:[FWPAppKitPresenter class]]) {
        [(id)old release];
        return nil;
    }
    return [(id)old autorelease];
}
