// Controls the panes' views built in code share.
#import <AppKit/AppKit.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A rounded push button sending `action` to `target`, added to `parent`.
NSButton *PaneButton(NSView *parent, NSRect frame, NSString *title, id target, SEL action);

#ifdef __cplusplus
}
#endif

/// A sheet's panel that answers the keyboard as a sheet does: Escape clicks
/// its cancel button, Return (or Enter) its default button, unless the
/// focused control is a table cell being edited, which ends its edit on
/// Return itself.
@interface PaneSheet : NSPanel {
    NSButton *cancelButton;
    NSButton *okButton;
}
/// The buttons Escape and Return click.
- (void)setCancelButton:(NSButton *)cancel defaultButton:(NSButton *)ok;
@end
