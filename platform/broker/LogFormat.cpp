/*
 * Formats printf-style wide log text, with invalid bytes handled in wardformat's surrogate-escape
 * mode, and sends it through the broker instance for the hub socket.
 */
#include "LogFormat.h"

#include "HVOCommBroker.h"
#include "HubSocket.h"
#include "WideFormat.h"

namespace HVO {
namespace detail {

std::wstring decodeUtf8Escaped(const std::string& s)
{
    return wardformat::decode(s.data(), s.size(), wardformat::InvalidByte::SurrogateEscape);
}

std::wstring formatLogText(const wchar_t* format, va_list ap)
{
    return wardformat::format(format, ap, wardformat::InvalidByte::SurrogateEscape);
}

} // namespace detail
} // namespace HVO

void HVO_LOG_MSG(int sender, const wchar_t* component, int type, int level, const wchar_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::wstring text = HVO::detail::formatLogText(format, ap);
    va_end(ap);
    HVO::HVOCommBroker* b = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
    // With no broker this throws HVOException; a null component goes out as an empty string.
    if (b == nullptr)
        throw HVO::HVOException("no command broker");
    b->sendLogMessage(sender, component ? component : L"", type, level, text);
}
