#import "PaneControls.h"

NSButton *PaneButton(NSView *parent, NSRect frame, NSString *title, id target, SEL action)
{
    NSButton *b = [[[NSButton alloc] initWithFrame:frame] autorelease];
    [b setTitle:title];
    [b setBezelStyle:NSRoundedBezelStyle];
    [b setTarget:target];
    [b setAction:action];
    [parent addSubview:b];
    return b;
}

@implementation PaneSheet
- (void)setCancelButton:(NSButton *)cancel defaultButton:(NSButton *)ok
{
    // Subviews of the panel: they live as long as it. No default button
    // cell: GNUstep gives it Return as key equivalent, which the key window
    // is asked for before a table's cell editor sees the key.
    cancelButton = cancel;
    okButton = ok;
}

/// Whether the first responder uses Return itself: the editor of a table's
/// cell (a combo box cell's editor answers to the cell, not the table).
static BOOL returnTakenBy(NSResponder *responder)
{
    NSView *v;
    if (![responder isKindOfClass:[NSText class]])
        return NO;
    for (v = [(NSView *)responder superview]; v != nil; v = [v superview])
        if ([v isKindOfClass:[NSTableView class]])
            return YES;
    return NO;
}

- (void)sendEvent:(NSEvent *)event
{
    const NSUInteger chords = NSCommandKeyMask | NSAlternateKeyMask | NSControlKeyMask;
    NSString *keys = [event type] == NSKeyDown && ([event modifierFlags] & chords) == 0 ? [event charactersIgnoringModifiers]
                                                                                        : nil;
    const unichar key = [keys length] > 0 ? [keys characterAtIndex:0] : 0;
    if (key == 0x1b && cancelButton != nil && [cancelButton isEnabled]) {
        [cancelButton performClick:self];
        return;
    }
    if ((key == NSCarriageReturnCharacter || key == NSEnterCharacter) && okButton != nil && [okButton isEnabled] &&
        !returnTakenBy([self firstResponder])) {
        // A field being typed in hands its text on first, as a click
        // elsewhere would.
        if ([self makeFirstResponder:self])
            [okButton performClick:self];
        return;
    }
    [super sendEvent:event];
}
@end

@implementation PaneTablePopUpCell
+ (id)tableCell
{
    PaneTablePopUpCell *cell = [[[self alloc] initTextCell:@"" pullsDown:NO] autorelease];
    [cell setBordered:NO];
    [cell setFont:[NSFont systemFontOfSize:11]];
    return cell;
}

// The arrow is put back before drawing, and only when it is gone: setting
// an item's image redraws the table.
- (void)drawInteriorWithFrame:(NSRect)frame inView:(NSView *)view
{
    NSMenuItem *shown = [self menuItem];
    if (shown != nil && [shown image] == nil && [self arrowPosition] != NSPopUpNoArrow) {
        [[shown retain] autorelease];
        [self setMenuItem:nil];
        [self setMenuItem:shown];
    }
    [super drawInteriorWithFrame:frame inView:view];
}
@end
