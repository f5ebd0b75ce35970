#import "ZRMCustomTableView.h"

@implementation ZRMCustomTableView
- (BOOL)isTableFirstResponder { return isTableFirstResponder; }

- (void)tellDelegate
{
    id d = [self delegate];
    if (d != nil && [d respondsToSelector:@selector(ZRMTableViewResponderChanged:)])
        [d ZRMTableViewResponderChanged:self];
}

- (void)keyDown:(NSEvent *)event
{
    NSString *keys = [event charactersIgnoringModifiers];
    const unichar key = [keys length] > 0 ? [keys characterAtIndex:0] : 0;
    id d = [self delegate];
    if ((key == NSCarriageReturnCharacter || key == NSEnterCharacter) &&
        [d respondsToSelector:@selector(ZRMTableViewReturnPressed:)]) {
        [d ZRMTableViewReturnPressed:self];
        return;
    }
    [super keyDown:event];
}

- (BOOL)becomeFirstResponder
{
    BOOL took = [super becomeFirstResponder];
    if (took) {
        isTableFirstResponder = YES;
        [self tellDelegate];
    }
    return took;
}

- (BOOL)resignFirstResponder
{
    BOOL gave = [super resignFirstResponder];
    if (gave) {
        isTableFirstResponder = NO;
        [self tellDelegate];
    }
    return gave;
}
@end
