// The windows that bound the broker's repeated lines: the client's failure
// lines and a module's refusal records.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandData.h"
#include "RateWindow.h"
#include "Refusals.h"

namespace {

using Clock = HVO::detail::RateWindow::Clock;
using std::chrono::seconds;

// Each admit reports whether a line may be written and, through its second argument, how many
// lines were held back before it; the count rides on the first written line of the next window. In
// the third case the two lines at 0 s fill the burst, those at 1 s and 2 s are dropped, and the
// line at 10 s opens a new window carrying 2.
TEST(RateWindow, BurstThenCountedUntilTheWindowEnds)
{
    struct Event {
        int at;          // seconds from the start
        bool written;
        uint64_t dropped; // reported before it
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    // Burst 2, window 10 s.
    const Case cases[] = {
        {"within the burst", {{0, true, 0}, {1, true, 0}}},
        {"past the burst", {{0, true, 0}, {1, true, 0}, {2, false, 0}, {9, false, 0}}},
        {"the count comes with the next window's first line",
         {{0, true, 0}, {0, true, 0}, {1, false, 0}, {2, false, 0}, {10, true, 2}, {10, true, 0}, {11, false, 0}}},
        {"a window starts at its first line, not at a multiple",
         {{5, true, 0}, {6, true, 0}, {14, false, 0}, {15, true, 1}}},
        {"a quiet window reports nothing", {{0, true, 0}, {30, true, 0}, {31, true, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HVO::detail::RateWindow window(2, seconds(10));
        const Clock::time_point start{};
        for (const Event& e : c.events) {
            SCOPED_TRACE(e.at);
            // Seeded with 99 so that a call which reports nothing must still write 0.
            uint64_t dropped = 99;
            EXPECT_EQ(e.written, window.admit(start + seconds(e.at), dropped));
            EXPECT_EQ(e.dropped, dropped);
        }
    }
}

// The window is kept per uid, not per command: after kBurst lines for uid 1000, refusals of
// commands 7 and 8 are both silent, and the first line once the window has passed reports those 2
// before its own line.
TEST(RateWindow, RefusalsOfOneUidCountedAfterTheBurst)
{
    HVO::RefusalLog log(4, L"fw");
    HVO::SenderCredentials user;
    user.known = true;
    user.uid = 1000;
    const Clock::time_point start{};
    for (int i = 0; i < HVO::RefusalLog::kBurst; ++i)
        EXPECT_EQ(L"command 7 refused: uid 1000 is not an administrator\n", log.linesFor(7, user, start));
    EXPECT_EQ(L"", log.linesFor(7, user, start + seconds(1)));
    EXPECT_EQ(L"", log.linesFor(8, user, start + seconds(2)));
    // Another uid has its own window.
    HVO::SenderCredentials other = user;
    other.uid = 0;
    EXPECT_EQ(L"command 7 refused: uid 0 is not an administrator\n", log.linesFor(7, other, start + seconds(3)));
    EXPECT_EQ(L"2 more commands of uid 1000 refused\ncommand 9 refused: uid 1000 is not an administrator\n",
              log.linesFor(9, user, start + seconds(60)));
}

} // namespace
