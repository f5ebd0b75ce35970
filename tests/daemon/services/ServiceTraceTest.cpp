// The services' one trace of a swallowed failure: each kind of exception
// named as the catch ladders named it.
#include <stdexcept>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <gtest/gtest.h>

#include "AppProtError.h"
#include "HVOCommBroker.h"
#include "ServiceTrace.h"
#include "TraceCapture.h"

namespace {

// The trace level that TraceCapture sets for each scope and traceCaughtException is given.
int g_level = 0;

TEST(ServiceTrace, EachKindOfFailureIsNamed)
{
    struct Case {
        const char* name;
        void (*raise)();
        std::string line;
    };
    // Each case throws one kind of exception from inside a catch-all. The expected last line names
    // the kind after the "S::m - " prefix; an AppProtException is named only as "Exception".
    const Case cases[] = {
        {"archive",
         [] { throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error); },
         "S::m - Archive exception: input stream error\n"},
        {"broker", [] { throw HVO::HVOException("no hub"); }, "S::m - HVOException: no hub\n"},
        {"profile", [] { throw AppProtection::AppProtException("Entry not found", AppProtection::UNEXPECTED_EXCEPTION); },
         "S::m - Exception: Entry not found\n"},
        {"standard", [] { throw std::runtime_error("bad"); }, "S::m - Exception: bad\n"},
        {"anything else", [] { throw 7; }, "S::m - Unknown exception\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets g_level to 1 for this case alone and collects what is traced meanwhile.
        wardtest::TraceCapture trace({{&g_level, 1}});
        try {
            c.raise();
        } catch (...) {
            AppProtection::traceCaughtException(g_level, "S::m");
        }
        const std::string text = trace.text();
        // Only the end of the captured text is compared, so lines traced before the failure's own
        // line do not matter.
        ASSERT_GE(text.size(), c.line.size()) << text;
        EXPECT_EQ(c.line, text.substr(text.size() - c.line.size()));
    }
    // Below level 1 nothing is written.
    wardtest::TraceCapture quiet({{&g_level, 0}});
    try {
        throw std::runtime_error("bad");
    } catch (...) {
        AppProtection::traceCaughtException(g_level, "S::m");
    }
    EXPECT_EQ("", quiet.text());
}

} // namespace
