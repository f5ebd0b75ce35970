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
    cancelButton = cancel; // a subview of the panel: lives as long as it
    [self setDefaultButtonCell:[ok cell]];
}

/// Whether the first responder uses Return itself: a table's cell editor.
static BOOL returnTakenBy(NSResponder *responder)
{
    return [responder isKindOfClass:[NSText class]] && [[(NSText *)responder delegate] isKindOfClass:[NSTableView class]];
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
    NSButtonCell *ok = [self defaultButtonCell];
    if ((key == NSCarriageReturnCharacter || key == NSEnterCharacter) && ok != nil && [ok isEnabled] &&
        !returnTakenBy([self firstResponder])) {
        // A field being typed in hands its text on first, as a click
        // elsewhere would.
        if ([self makeFirstResponder:self])
            [ok performClick:self];
        return;
    }
    [super sendEvent:event];
}
@end
