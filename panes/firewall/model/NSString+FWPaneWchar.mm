#import "NSString+FWPaneWchar.h"

#include <cstdlib>
#include <cwchar>
#include <optional>
#include <utility>

#include "FirewallException.h"
#include "Utf8.h"

@implementation NSString (fwpane_wchar_additions)

- (wchar_t *)wcharUsingEncoding:(NSStringEncoding)encoding
{
    // GNUstep raises, rather than answering NULL, for a string with no form
    // in the encoding: ask first.
    const char *bytes = [self canBeConvertedToEncoding:encoding] ? [self cStringUsingEncoding:encoding] : NULL;
    if (bytes == NULL) {
        NSLog(@"Failed to convert to nchar");
        return NULL;
    }
    const std::optional<std::wstring> wide = wardutf8::toWide(bytes);
    wchar_t *buffer =
        wide ? static_cast<wchar_t *>(std::malloc((wide->size() + 1) * sizeof(wchar_t))) : NULL;
    if (buffer == NULL) {
        NSLog(@"Failed to convert to nchar");
        return NULL;
    }
    std::wmemcpy(buffer, wide->c_str(), wide->size() + 1);
    return buffer;
}

@end

std::wstring FWPWideText(NSString *text, int code)
{
    wchar_t *wide = text == nil ? NULL : [text wcharUsingEncoding:NSUTF8StringEncoding];
    if (wide == NULL)
        throw FirewallSDK::FirewallException("Failed to convert a string to a wide text",
                                             static_cast<FirewallSDK::FWErrorCode>(code));
    std::wstring out(wide);
    std::free(wide);
    return out;
}

std::string FWPUtf8Text(NSString *text, int code)
{
    if (text == nil)
        return std::string();
    std::optional<std::string> utf8 = wardutf8::toUtf8(FWPWideText(text, code));
    if (!utf8)
        throw FirewallSDK::FirewallException("Failed to convert a wide text to a text",
                                             static_cast<FirewallSDK::FWErrorCode>(code));
    return std::move(*utf8);
}
