// How often one kind of line is written: the first `burst` of a window one
// by one, the rest of the window counted, and that count handed over with
// the first line written after the window ends.
#pragma once

#include <chrono>
#include <cstdint>

namespace HVO {
namespace detail {

/// Not thread-safe: the owner holds its own lock around it.
class RateWindow {
public:
    using Clock = std::chrono::steady_clock;

    RateWindow(int burst, Clock::duration length) : m_burst(burst), m_length(length) {}

    /// Whether the line of `now` is written. `dropped` receives the number
    /// of lines counted and not written in the window that ended before it
    /// (0 when none), to be reported once, before this line.
    bool admit(Clock::time_point now, uint64_t& dropped)
    {
        dropped = 0;
        if (m_written == 0 || now - m_start >= m_length) {
            dropped = m_counted;
            m_start = now;
            m_written = 0;
            m_counted = 0;
        }
        if (m_written >= m_burst) {
            ++m_counted;
            return false;
        }
        ++m_written;
        return true;
    }
    /// The window ended with nothing counted: the owner may forget it.
    bool endedQuiet(Clock::time_point now) const { return now - m_start >= m_length && m_counted == 0; }

private:
    const int m_burst;
    const Clock::duration m_length;
    Clock::time_point m_start{};
    int m_written = 0;
    uint64_t m_counted = 0;
};

} // namespace detail
} // namespace HVO
