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

/// A table column's pop-up cell: unbordered, in an 11 pt font whose
/// descenders fit a 20 px row, and with its arrow on every row. GNUstep
/// draws the arrow as the image of the shown menu item and sets it when the
/// cell takes another item; the copy the table tracks a click with shares
/// the items and takes the arrow off the item it leaves, while the column's
/// cell, still on that item, never sets it again.
@interface PaneTablePopUpCell : NSPopUpButtonCell
/// An empty cell of this class, set up as above.
+ (id)tableCell;
@end
