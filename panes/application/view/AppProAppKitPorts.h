// The model's ports on AppKit: panels, sheets, icons and title fonts.
#import <AppKit/AppKit.h>

#import "AppProPorts.h"

@interface AppProAppKitToolkit : NSObject <AppProToolkit>
@end

@interface AppProAppKitPathInfo : NSObject <AppProPathInfo>
@end

/// The toolkit, the path information with icons and the panels' title
/// attributes of AppKit; the rest as the model's defaults.
@interface AppProAppKitPorts : AppProFoundationPorts {
    AppProAppKitToolkit *toolkit;
    AppProAppKitPathInfo *pathInfo;
}
@end

/// Installs AppKit's ports (kept for the process's life) while the model
/// has the default ones; a host or test that installed its own keeps them.
void AppProInstallAppKitPorts(void);
