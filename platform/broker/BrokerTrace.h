// The broker client's own diagnostics, on standard error (the broker is not
// part of the system's trace file; every program that links it has one):
// failures always, each kind at most kFailureBurst lines a minute with the
// count of the rest; other lines only when the environment variable
// HVO_TRACE is set.
#pragma once

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "RateWindow.h"

namespace HVO {
namespace detail {

inline bool brokerTraceOn()
{
    static const bool on = std::getenv("HVO_TRACE") != nullptr;
    return on;
}

/// Narrow-formats an ASCII wide format; "%s" arguments pass as bytes.
inline void brokerTraceV(const wchar_t* fmt, va_list ap)
{
    char narrow[256];
    size_t i = 0;
    for (; fmt[i] != 0 && i + 1 < sizeof narrow; ++i)
        narrow[i] = static_cast<unsigned>(fmt[i]) < 0x80 ? static_cast<char>(fmt[i]) : '?';
    narrow[i] = 0;
    char line[1024];
    std::vsnprintf(line, sizeof line, narrow, ap);
    std::fputs(line, stderr);
}

inline void brokerTrace(const wchar_t* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    brokerTraceV(fmt, ap);
    va_end(ap);
}

/// A failure can repeat as often as a peer sends: lines of one kind a minute.
constexpr int kFailureBurst = 10;

/// One kind of failure line (one call site), rate-limited.
class FailureLines {
public:
    void write(const wchar_t* fmt, ...)
    {
        uint64_t dropped = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_window.admit(RateWindow::Clock::now(), dropped))
                return;
        }
        if (dropped != 0)
            std::fprintf(stderr, "HVOCommBroker - %" PRIu64 " more lines like the next one not shown\n", dropped);
        va_list ap;
        va_start(ap, fmt);
        brokerTraceV(fmt, ap);
        va_end(ap);
    }

private:
    std::mutex m_mutex;
    RateWindow m_window{kFailureBurst, std::chrono::minutes(1)};
};

} // namespace detail
} // namespace HVO

/// A line that is no failure: only under HVO_TRACE.
#define BROKER_TRACE(...)                                   \
    do {                                                    \
        if (::HVO::detail::brokerTraceOn())                 \
            ::HVO::detail::brokerTrace(__VA_ARGS__);        \
    } while (0)

/// A failure: always written, rate-limited per call site.
#define BROKER_FAILURE(...)                                 \
    do {                                                    \
        static ::HVO::detail::FailureLines failureLines_;   \
        failureLines_.write(__VA_ARGS__);                   \
    } while (0)
