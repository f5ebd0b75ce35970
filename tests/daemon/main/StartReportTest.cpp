// startbench's report: a load end that was not seen prints "n/a" and gives
// no ratio, for the reference start as for the measured one.
#include "StartReport.h"

#include <gtest/gtest.h>

namespace {

using startbench::Start;

TEST(StartReport, UnseenLoadPrintsNotAvailableAndNoRatio)
{
    // The fields, in order, are loaded, link, hooking and answer, all in seconds.
    Start seenBase{0.0166, 0.0242, 0.0253, 0.0259};
    Start unseenBase = seenBase;
    unseenBase.loaded.reset();
    Start seenStart{0.1035, 0.4805, 0.4823, 0.4832};
    Start unseenStart = seenStart;
    unseenStart.loaded.reset();
    const double read = 0.0127;

    struct Case {
        const char* name;
        // The cases hold references to the Start locals above, which outlive the loop.
        const Start& base;
        const Start& start;
        const char* baseLine;
        const char* startLine;
        const char* addition;
    };
    const char* const seenBaseLine =
        "        2 applications     0.0 MiB: loaded    16.6 ms  link    24.2 ms  hooking    25.3 ms  first answer    25.9 ms\n";
    const char* const unseenBaseLine =
        "        2 applications     0.0 MiB: loaded     n/a     link    24.2 ms  hooking    25.3 ms  first answer    25.9 ms\n";
    const char* const seenStartLine =
        "   100000 applications   245.9 MiB: loaded   103.5 ms  link   480.5 ms  hooking   482.3 ms  first answer   483.2 ms\n";
    const char* const unseenStartLine =
        "   100000 applications   245.9 MiB: loaded     n/a     link   480.5 ms  hooking   482.3 ms  first answer   483.2 ms\n";
    // Three cases share this line. The answers differ by 0.4832 - 0.0259 = 0.4573 s, printed as
    // 457.3 ms, and 0.4573 / 0.0127 gives 36.01. The load part prints n/a and its ratio is left
    // out.
    const char* const noLoad = "      added by the profile   457.3 ms, of which the load     n/a   ; chunked read   12.7 ms; "
                               "added/read 36.01\n";
    // When both load ends are seen, the load part is 0.1035 - 0.0166 = 0.0869 s, printed as 86.9
    // ms, and 0.0869 / 0.0127 gives 6.84.
    const Case cases[] = {
        {"both seen", seenBase, seenStart, seenBaseLine, seenStartLine,
         "      added by the profile   457.3 ms, of which the load    86.9 ms; chunked read   12.7 ms; "
         "added/read 36.01, load added/read  6.84\n"},
        {"reference not seen", unseenBase, seenStart, unseenBaseLine, seenStartLine, noLoad},
        {"measured not seen", seenBase, unseenStart, seenBaseLine, unseenStartLine, noLoad},
        {"neither seen", unseenBase, unseenStart, unseenBaseLine, unseenStartLine, noLoad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0.01 MiB prints as 0.0 with one decimal place.
        EXPECT_EQ(startbench::stepsLine(2, 0.01, c.base), c.baseLine);
        EXPECT_EQ(startbench::stepsLine(100000, 245.9, c.start), c.startLine);
        EXPECT_EQ(startbench::additionLine(c.start, c.base, read), c.addition);
    }
}

} // namespace
