// wardmacho on files whose headers claim far more load commands and section
// records than the file holds: every printer option ends soon, in little
// memory, prints what is there and then says on stderr that the file ended
// (exit 1).
#include "DriverRun.h"
#include "LimitedChild.h"

#include "Files.h"

#include <gtest/gtest.h>

#include <fstream>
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
            EXPECT_EQ(run.status, 1);
            if (!wardtest::kSanitized) {
                EXPECT_LT(run.maxRssKiB, kMaxRssKiB);
            }
        }
    }
}

TEST(DamagedFile, TheFileEndIsNamedOnStderr)
{
    for (const std::string& name : kDamaged) {
        SCOPED_TRACE(name);
        const std::string path = fixture("print/" + name);
        const machotest::DriverResult r = machotest::runProgramStreams({WARDMACHO, "-lv", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "wardmacho: " + path + ": load commands extend past the end of the file\n");
        EXPECT_NE(r.out.find("Load command 0\n"), std::string::npos);
        EXPECT_EQ(r.out.find("extend past the end"), std::string::npos);
    }
}

// A clang object cut inside its load commands (its first 100 bytes): what
// is there is printed, then the cut is named on stderr and the exit is 1,
// under every option and none.
TEST(DamagedFile, ObjectCutInsideItsLoadCommands)
{
    const std::string whole = wardtest::readFile(fixture("print/a_x64.o"));
    ASSERT_GT(whole.size(), 100u);
    wardtest::TempDir tmp("cutcommands");
    const std::string path = tmp / "cut100.o";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(whole.data(), 100);
    }
    const std::string err = "wardmacho: " + path + ": load commands extend past the end of the file\n";
    struct Case {
        std::vector<std::string> options;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{}, "", err},
        {{"-L"}, path + ":\n", "load command 1 size zero (can't advance to other load commands)\n" + err},
        {{"-tv"}, "(__TEXT,__text) section\n", err},
        {{"-h"},
         "Mach header\n      magic cputype cpusubtype  caps    filetype ncmds sizeofcmds      flags\n"
         " 0xfeedfacf 16777223          3  0x00          1     4        672 0x00002000\n",
         err},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "none" : c.options[0]);
        std::vector<std::string> argv{WARDMACHO};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(path);
        const machotest::DriverResult r = machotest::runProgramStreams(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
