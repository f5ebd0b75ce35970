// wardmacho on files whose headers claim far more load commands and section
// records than the file holds: every printer option ends soon, in little
// memory, and says where the file ended.
#include "DriverRun.h"
#include "LimitedChild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using machotest::fixture;

namespace {

const std::vector<std::string> kDamaged = {
    "runaway_exe",          // sizeofcmds 0xffffffff, the last segment's nsects 0xffffffff
    "nsects_past_file",     // the file ends inside the section records nsects claims
    "sizeofcmds_past_file", // sizeofcmds and ncmds 0xffffffff
};

const std::vector<std::vector<std::string>> kOptionSets = {
    {"-hv"}, {"-lv"}, {"-rv"}, {"-Iv"}, {"-ov"}, {"-tvV"}, {"-TMRv"}, {"-Hv"}, {"-iv"}, {"-dv"}, {"-cv"},
    {"-v", "-s", "__TEXT", "__cstring"}, {"-v", "-s", "__DATA", "__objc_selrefs"}, {"-L"}, {"-aSfv"},
    {"-hlrTMRIHtidocvV"},
};

// The headers claim up to 4 GiB of records: a walk bounded by the claim
// rather than the file runs for minutes and grows by gigabytes. Idle, each
// run takes under 0.5 s of CPU under AddressSanitizer (so the CPU bound is
// twenty times that) and 2 MB of memory in a plain build (under a sanitizer
// its shadow memory is most of it, and the memory bound is not checked).
constexpr rlim_t kCpuSeconds = 10;
constexpr long kMaxRssKiB = 64 * 1024;

TEST(DamagedFile, EveryOptionEndsInBoundedTimeAndMemory)
{
    for (const std::string& name : kDamaged) {
        for (const std::vector<std::string>& options : kOptionSets) {
            std::vector<std::string> argv{WARDMACHO};
            argv.insert(argv.end(), options.begin(), options.end());
            argv.push_back(fixture("print/" + name));
            SCOPED_TRACE(name + " " + options[0] + (options.size() > 1 ? " " + options[2] : ""));
            const wardtest::ProgramRun run =
                wardtest::runProgramLimited(argv, rlim_t(kMaxRssKiB) * 1024, kCpuSeconds);
            EXPECT_EQ(run.status, 0);
            if (!wardtest::kSanitized) {
                EXPECT_LT(run.maxRssKiB, kMaxRssKiB);
            }
        }
    }
}

TEST(DamagedFile, TheWalkSaysWhereTheFileEnded)
{
    for (const std::string& name : kDamaged) {
        SCOPED_TRACE(name);
        const machotest::DriverResult r =
            machotest::runProgramStreams({WARDMACHO, "-lv", fixture("print/" + name)});
        EXPECT_EQ(r.status, 0);
        const std::string end = "load commands extend past the end of the file\n";
        ASSERT_GE(r.out.size(), end.size());
        EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    }
}

} // namespace
