/*
 * Sends the daemon's activity text and report events to the command broker, looked up on each call
 * by the hub socket path. Events go through sendEvent as a LogRequest under the app-protection id.
 * Plain log lines go through sendLogMessage and HVO_LOG_MSG, or straight to the broker when a
 * provoker comes with them. Each path catches and traces what the broker throws, so callers see no
 * failure.
 */
#include "AppHVOLogWrapper.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>

#include "HVOCommBroker.h"
#include "HubSocket.h"
#include "LogFormat.h"
#include "ModuleIds.h"
#include "TraceLevels.h"

#define LOGGER_TRACE(threshold, ...) WARD_TRACE(loggerFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

void AppHVOLogWrapper::sendEvent(const wchar_t* method, HVO::typeOfLog_enum type, const std::wstring& message,
                                 const std::wstring& detail, Provoker provoker)
{
    LOGGER_TRACE(2, L"AppHVOLogWrapper::%ls - Entry\n", method);
    try {
        // The broker is looked up on every call; without one the event is traced and dropped.
        HVO::HVOCommBroker* broker = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
        if (broker == nullptr) {
            LOGGER_TRACE(0, L"AppHVOLogWrapper::%ls - No command broker\n", method);
            return;
        }
        HVO::LogRequest request(APP_PROTECTION_HVK_ID, type, HVO::HVK_LOG_LEVEL_1);
        request.setMessage(message);
        request.setDetailMessage(detail);
        // An empty provoker sends the log without one.
        if (provoker)
            broker->sendLog(request, *provoker);
        else
            broker->sendLog(request);
    } catch (const HVO::HVOException& e) {
        LOGGER_TRACE(0, L"AppHVOLogWrapper::%ls - HVOException: %s\n", method, e.what());
    } catch (const std::exception& e) {
        LOGGER_TRACE(0, L"AppHVOLogWrapper::%ls - Exception: %s\n", method, e.what());
    } catch (...) {
        LOGGER_TRACE(0, L"AppHVOLogWrapper::%ls - Unknown exception\n", method);
    }
}

void AppHVOLogWrapper::sendZuvEvents(ReportData& data, DetailReportData& detail, Provoker provoker)
{
    sendEvent(L"sendZuvEvents", HVO::LOG_TYPE_ZUV_EVENT, data.toWstring(), detail.toWstring(), provoker);
}

void AppHVOLogWrapper::sendHistoryEvents(ReportData& data, DetailReportData& detail, Provoker provoker)
{
    sendEvent(L"sendHistoryEvents", HVO::LOG_TYPE_HISTORY_EVENT, data.toWstring(), detail.toWstring(), provoker);
}

void AppHVOLogWrapper::sendRecentEvents(DetailReportData& detail, Provoker provoker)
{
    sendEvent(L"sendRecentEvents", HVO::LOG_TYPE_RECENT_EVENT, detail.toWstring(), std::wstring(), provoker);
}

void AppHVOLogWrapper::logActivity(HVO::typeOfLog_enum type, HVO::hvk_logLevel_enum level, const std::string& text,
                                   Provoker provoker)
{
    // Without a provoker the text takes the formatting path as the argument of "%s", so a '%' in
    // it is printed, not interpreted.
    if (!provoker) {
        sendLogMessage(type, level, "%s", text.c_str());
        return;
    }
    try {
        HVO::HVOCommBroker* broker = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
        // A missing broker is thrown so that the same handler as the broker's own failures traces
        // it.
        if (broker == nullptr)
            throw HVO::HVOException("no command broker");
        // Decoded as HVO_LOG_MSG decodes its "%s".
        broker->sendLogMessage(APP_PROTECTION_HVK_ID, L"AppProtection", type, level,
                               HVO::detail::decodeUtf8Escaped(text), *provoker);
    } catch (const HVO::HVOException& e) {
        LOGGER_TRACE(0, L"AppHVOLogWrapper::logActivity - %s: %s\n", text.c_str(), e.what());
    } catch (...) {
        LOGGER_TRACE(0, L"AppHVOLogWrapper::logActivity - %s: unknown exception\n", text.c_str());
    }
}

void AppHVOLogWrapper::sendLogMessage(HVO::typeOfLog_enum type, HVO::hvk_logLevel_enum level, const char* format, ...)
{
    std::string text;
    va_list ap;
    va_start(ap, format);
    va_list probe;
    // vsnprintf consumes the va_list it is given, so the sizing pass runs on a copy and ap stays
    // usable for the second pass.
    va_copy(probe, ap);
    const int n = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    // Example: "%d items" with 12 gives n = 8; the buffer grows to 9 for the terminating null and
    // is then cut back to 8. A zero or negative n (empty result or encoding error) leaves the text
    // empty, and the empty text is still logged.
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, ap);
        text.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    try {
        // The text is the argument of "%s": none of its characters is taken
        // as a format directive.
        HVO_LOG_MSG(3, L"AppProtection", type, level, L"%s", text.c_str());
    } catch (const HVO::HVOException& e) {
        LOGGER_TRACE(0, L"AppHVOLogWrapper::sendLogMessage - %s: %s\n", text.c_str(), e.what());
    } catch (...) {
        LOGGER_TRACE(0, L"AppHVOLogWrapper::sendLogMessage - %s: unknown exception\n", text.c_str());
    }
}

} // namespace AppProtection
