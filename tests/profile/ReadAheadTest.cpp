// A large profile file is read ahead on a thread of its own only when a CPU
// is free to run it; read either way it loads whole. The machine's state is
// given through /proc/loadavg, bound over in the test's own mount namespace.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ApplicationStore.h"
#include "DependentStore.h"
#include "ProfileArchive.h"
#include "ProfileFile.h"
#include "SyntheticProfile.h"
#include "TestFiles.h"

using namespace AppProtection;
using testfiles::TempDir;

namespace {

TEST(ReadAhead, CpuToSpareFromTheRunnableCount)
{
    struct Case {
        const char* loadavg;
        unsigned cpus;
        bool spare;
    } cases[] = {
        {"0.52 0.58 0.59 1/465 12345\n", 8, true},
        {"0.52 0.58 0.59 7/465 12345\n", 8, true},
        {"0.52 0.58 0.59 8/465 12345\n", 8, false}, // every CPU taken, this thread's among them
        {"9.01 9.00 8.70 9/465 12345\n", 8, false},
        {"0.00 0.00 0.00 1/90 7\n", 1, false},
        {"0.00 0.00 0.00 1/90 7\n", 2, true},
        {"0.00 0.00 0.00 99999999999999999999999/90 7\n", 8, false},
        // Nothing against it: a text not of that form.
        {"", 8, true},
        {"0.52 0.58 0.59", 8, true},
        {"0.52 0.58 0.59 ", 8, true},
        {"0.52 0.58 0.59 x/465 12345\n", 8, true},
        {"0.52 0.58 0.59 9", 8, true},
        {"0.52 0.58 0.59 9 465", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.loadavg) + " on " + std::to_string(c.cpus));
        EXPECT_EQ(cpuToSpare(c.loadavg, c.cpus), c.spare);
    }
}

size_t threadsOfThisProcess()
{
    using std::filesystem::directory_iterator;
    return static_cast<size_t>(std::distance(directory_iterator("/proc/self/task"), directory_iterator()));
}

std::string written(const ApplicationStore& apps, const DependentStore& deps)
{
    std::ostringstream out;
    writeProfile(out, apps, deps);
    return out.str();
}

TEST(ReadAhead, ThreadOnlyWithACpuToSpare)
{
    if (getenv("WARD_NS_INSIDE") == nullptr)
        GTEST_SKIP() << "needs tests/ns-run.sh";
    ApplicationStore apps;
    DependentStore deps;
    for (unsigned i = 0; i < 6000; ++i) {
        DetailedAppRecord r = syntheticprofile::recordOf(i);
        ASSERT_TRUE(apps.addApp(r));
    }
    TempDir dir;
    const std::string file = dir / "profile";
    const std::string bytes = written(apps, deps);
    testfiles::writeFile(file, bytes);
    // More blocks than are read on the parser's thread, and than the thread
    // reads ahead before it waits for the parser.
    ASSERT_GT(bytes.size(), 33u * 256 * 1024);

    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const bool manyCpus = CPU_COUNT(&all) > 1;
    struct Case {
        const char* name;
        const char* loadavg;
        bool oneCpu; ///< this thread may run on one CPU only
        bool thread;
    } cases[] = {
        {"idle machine", "0.01 0.02 0.03 1/120 999\n", false, manyCpus},
        {"every CPU busy", "8.00 8.00 8.00 4096/4200 999\n", false, false},
        {"one CPU of its own", "0.01 0.02 0.03 1/120 999\n", true, false},
        {"a text of another form", "unreadable\n", false, true},
    };
    const std::string fake = dir / "loadavg";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testfiles::writeFile(fake, c.loadavg);
        ASSERT_EQ(mount(fake.c_str(), "/proc/loadavg", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        EXPECT_EQ(testfiles::readFile("/proc/loadavg"), c.loadavg);
        if (c.oneCpu) {
            cpu_set_t one;
            CPU_ZERO(&one);
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &all)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        }
        int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The reading thread lives as long as the archive.
        size_t during = 0;
        {
            ProfileIArchive ar(fd, bytes.size());
            during = threadsOfThisProcess();
        }
        EXPECT_EQ(during - threadsOfThisProcess(), c.thread ? 1u : 0u);
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        ApplicationStore apps2;
        DependentStore deps2;
        readProfile(fd, bytes.size(), apps2, deps2);
        ::close(fd);
        EXPECT_EQ(written(apps2, deps2), bytes);
        EXPECT_EQ(apps2.getAllProfileRules().size(), 6000u);
        ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
        ASSERT_EQ(umount2("/proc/loadavg", 0), 0) << std::strerror(errno);
    }
}

} // namespace
