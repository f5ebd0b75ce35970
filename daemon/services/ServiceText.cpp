/*
 * Converts the daemon's UTF-8 text to wide text, carrying invalid bytes as surrogates.
 */
#include "ServiceText.h"

#include "WideFormat.h"

namespace AppProtection {

std::wstring wideText(const std::string& text)
{
    return wardformat::decode(text.data(), text.size(), wardformat::InvalidByte::SurrogateEscape);
}

} // namespace AppProtection
