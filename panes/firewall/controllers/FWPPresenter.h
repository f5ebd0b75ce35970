// Where the pane's sheets, error panel and group-name alert appear: one seam,
// so that tests record them instead of running modal loops.
#import <AppKit/AppKit.h>

@protocol FWPPresenter
/// Shows `sheet` on the key window.
- (void)beginSheet:(NSWindow *)sheet;
/// Ends and orders out `sheet`.
- (void)endSheet:(NSWindow *)sheet;
/// An informational panel (or alert) with one button; returns when it is
/// dismissed.
- (void)showPanelWithTitle:(NSString *)title button:(NSString *)button;
@end

#ifdef __cplusplus
extern "C" {
#endif
/// The presenter in use: AppKit's sheets and panels unless one was set.
id<FWPPresenter> FWPCurrentPresenter(void);
/// The pane's one installer, with C linkage so that a host can find it in
/// the bundle; nil: back to AppKit's. Returns the presenter it replaces
/// (nil for AppKit's).
id<FWPPresenter> FWPSetPresenter(id<FWPPresenter> presenter);
#ifdef __cplusplus
}
#endif
