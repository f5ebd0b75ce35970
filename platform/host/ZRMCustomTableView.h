// The table view of the panes: tells its delegate when it gains or loses
// keyboard focus, and when Return is pressed on it.
#import <AppKit/AppKit.h>

@interface NSObject (ZRMTableViewResponder)
- (void)ZRMTableViewResponderChanged:(id)table;
/// Return (or Enter) pressed while the table has the keyboard.
- (void)ZRMTableViewReturnPressed:(NSTableView *)table;
@end

@interface ZRMCustomTableView : NSTableView {
    BOOL isTableFirstResponder;
}
/// YES while the table has keyboard focus.
- (BOOL)isTableFirstResponder;
@end
