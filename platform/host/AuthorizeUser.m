#import <AppKit/AppKit.h>

#import "AuthorizeUser.h"

@interface AuthorizeUserPanel : NSObject <AuthorizeUserHandler>
@end

@implementation AuthorizeUserPanel
- (int)authorizeUser
{
    NSInteger answer = NSRunAlertPanel(@"Authorization", @"Administrator authorization is needed to make changes.",
                                       @"Authorize", @"Cancel", nil);
    return answer == NSAlertDefaultReturn ? 1 : 0;
}
@end

static id<AuthorizeUserHandler> defaultHandler(void)
{
    static AuthorizeUserPanel *panel = nil;
    if (panel == nil)
        panel = [[AuthorizeUserPanel alloc] init];
    return panel;
}

static id<AuthorizeUserHandler> currentHandler = nil;

int AuthorizeUser(void)
{
    id<AuthorizeUserHandler> handler = currentHandler != nil ? currentHandler : defaultHandler();
    return [handler authorizeUser] == 1 ? 1 : 0;
}

id<AuthorizeUserHandler> SetAuthorizeUserHandler(id<AuthorizeUserHandler> handler)
{
    id<AuthorizeUserHandler> old = currentHandler != nil ? currentHandler : defaultHandler();
    currentHandler = handler;
    return old;
}
