// Administrator authorisation for the panes' lock.
#import <Foundation/Foundation.h>

/// Who answers AuthorizeUser: the library's one seam. The default shows a
/// modal panel with the buttons "Authorize" and "Cancel"; the host installs
/// its own dialog, tests their answers.
@protocol AuthorizeUserHandler <NSObject>
/// 1 when the user granted administrator authorisation; anything else is a
/// refusal.
- (int)authorizeUser;
@end

#ifdef __cplusplus
extern "C" {
#endif

/// 1 when the user granted administrator authorisation, else 0. Asks the
/// installed handler.
int AuthorizeUser(void);
/// Installs the handler AuthorizeUser asks; nil restores the default. The
/// caller keeps it alive until it is replaced. Returns the handler it
/// replaced (the default's when none was installed).
id<AuthorizeUserHandler> SetAuthorizeUserHandler(id<AuthorizeUserHandler> handler);

#ifdef __cplusplus
}
#endif
