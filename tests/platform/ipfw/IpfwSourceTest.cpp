/*
 * Calls ipfw::getRuleList and sysctlbyname in this process, against the same state folder the ipfw
 * program writes. getRuleList reports the list's size for a null buffer, or else copies at most
 * the offered length and reports how much it copied. A missing rules file reads as the default
 * rule alone. ServedRuleList swaps the source behind ipfw::platform() only while it is in scope.
 * Each sysctl value lives as a text file under kSysctlDir, and .fail files make calls fail only
 * while a FailFileSysctl is in scope.
 */
#include "IpfwStateHelpers.h"

#include <cerrno>
#include <cstring>

#include "FailFileSysctl.h"
#include "PlatformLayer.h"
#include "RuleListSource.h"
#include "Sysctl.h"

using IpfwSourceTest = IpfwStateTest;

TEST_F(IpfwSourceTest, AbsentListIsTheDefaultRuleAlone)
{
    // The 0xee fill would show any byte that was not overwritten.
    std::vector<uint8_t> buf(512, 0xee);
    socklen_t len = 512;
    ASSERT_EQ(ipfw::getRuleList(-1, buf.data(), &len), 0);
    ASSERT_EQ(len, 68u);
    buf.resize(len);
    EXPECT_EQ(buf, ipfwFixture("default.bin"));
}

TEST_F(IpfwSourceTest, CopiesAtMostTheOfferedBytes)
{
    const std::vector<uint8_t> list = ipfwFixture("list18.bin");
    writeState(ipfw::kRulesFile, list);
    struct Case {
        socklen_t offered;
        socklen_t reported;
    };
    // list18.bin is 1224 bytes. An offer of 100 cuts the copy at 100, and an offer of 2648 still
    // reports only the 1224 copied.
    const Case cases[] = {{0, 0}, {100, 100}, {1224, 1224}, {2648, 1224}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        // Eight spare 0xee bytes past the offer let buf[c.offered] catch a write past the limit.
        std::vector<uint8_t> buf(c.offered + 8, 0xee);
        socklen_t len = c.offered;
        ASSERT_EQ(ipfw::getRuleList(-1, buf.data(), &len), 0);
        EXPECT_EQ(len, c.reported);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + len, list.begin()));
        EXPECT_EQ(buf[c.offered], 0xee);  // nothing written past the offer
    }
}

TEST_F(IpfwSourceTest, ANullBufferAsksForTheSize)
{
    struct Case {
        const char* name;
        const char* file;  // rules.bin's fixture, or null for none
        socklen_t size;
    };
    const Case cases[] = {{"no list: the default rule", nullptr, 68}, {"18 rules", "list18.bin", 1224}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(ipfw::kRulesFile);
        if (c.file)
            writeState(ipfw::kRulesFile, ipfwFixture(c.file));
        socklen_t len = 0;
        // The size comes back in len whatever len held, here 0.
        ASSERT_EQ(ipfw::getRuleList(-1, nullptr, &len), 0);
        EXPECT_EQ(len, c.size);
    }
}

TEST_F(IpfwSourceTest, UnreadableStateFailsWithErrno)
{
    // A directory at the rules path fails both the fetch and the size query with -1 and EISDIR.
    std::filesystem::create_directories(ipfw::kRulesFile);
    std::vector<uint8_t> buf(64);
    for (void* into : {static_cast<void*>(buf.data()), static_cast<void*>(nullptr)}) {
        SCOPED_TRACE(into ? "fetch" : "size query");
        socklen_t len = into ? 64 : 0;
        errno = 0;
        EXPECT_EQ(ipfw::getRuleList(-1, into, &len), -1);
        EXPECT_EQ(errno, EISDIR);
    }
}

TEST_F(IpfwSourceTest, TestsCanReplaceTheSource)
{
    int calls = 0;
    socklen_t len = 4;
    char buf[4];
    {
        // While served is alive, each getRuleList call goes to this lambda, and errno set there
        // reaches the caller.
        ipfwtest::ServedRuleList served([&](int, void*, socklen_t*) {
            ++calls;
            errno = ENOPROTOOPT;
            return -1;
        });
        EXPECT_EQ(&ipfw::platform(), &served);
        EXPECT_EQ(ipfw::getRuleList(3, buf, &len), -1);
        EXPECT_EQ(errno, ENOPROTOOPT);
        EXPECT_EQ(calls, 1);
    }
    // Leaving the scope restores standInPlatform(). The lambda gets no more calls, and with no
    // rules file the fetch returns 0.
    EXPECT_EQ(&ipfw::platform(), &ipfw::standInPlatform());
    len = 4;
    EXPECT_EQ(ipfw::getRuleList(3, buf, &len), 0);
    EXPECT_EQ(calls, 1);
}

// ---- sysctlbyname ------------------------------------------------------------

namespace {
const char* const kEnable = "net.inet.ip.fw.enable";
const char* const kVerbose = "net.inet.ip.fw.verbose";

// Path of the file holding a value, for example the value's name plus ".fail" for its fail file.
std::string sysctlPath(const char* name, const char* suffix = "")
{
    return std::string(ipfw::kSysctlDir) + "/" + name + suffix;
}

// "<absent>" stands in for a failed read, so a missing file compares unequal to any expected text.
std::string fileText(const std::string& path)
{
    std::vector<uint8_t> b;
    if (ipfw::readWholeFile(path, b) != 0)
        return "<absent>";
    return std::string(b.begin(), b.end());
}
} // namespace

TEST_F(IpfwSourceTest, SysctlReadsAndWritesTheTwoValues)
{
    for (const char* name : {kEnable, kVerbose}) {
        SCOPED_TRACE(name);
        size_t len = 0;
        // A size query with null buffers reports 4, the size of an int.
        ASSERT_EQ(sysctlbyname(name, nullptr, &len, nullptr, 0), 0);
        EXPECT_EQ(len, 4u);

        int value = -7;
        len = sizeof value;
        ASSERT_EQ(sysctlbyname(name, &value, &len, nullptr, 0), 0);
        EXPECT_EQ(value, 0);  // absent: 0

        int set = 1;
        // A write stores the value as decimal text with a newline.
        ASSERT_EQ(sysctlbyname(name, nullptr, nullptr, &set, sizeof set), 0);
        EXPECT_EQ(fileText(sysctlPath(name)), "1\n");

        // Read the old value and write the new one in one call.
        int old = -1;
        int next = 0;
        // Offering 8 bytes for the old value still gets 4 back in len.
        len = 8;
        ASSERT_EQ(sysctlbyname(name, &old, &len, &next, sizeof next), 0);
        EXPECT_EQ(old, 1);
        EXPECT_EQ(len, 4u);
        value = -1;
        len = sizeof value;
        ASSERT_EQ(sysctlbyname(name, &value, &len, nullptr, 0), 0);
        EXPECT_EQ(value, 0);
    }
    // A value written by hand as text is read back as that number.
    writeText(sysctlPath(kVerbose), "42\n");
    int value = 0;
    size_t len = sizeof value;
    ASSERT_EQ(sysctlbyname(kVerbose, &value, &len, nullptr, 0), 0);
    EXPECT_EQ(value, 42);
}

TEST_F(IpfwSourceTest, SysctlFailuresChangeNothing)
{
    // Fail files take effect only while this object is in scope. Enable starts at "1\n" so any
    // stray write would show.
    ipfwtest::FailFileSysctl failing;
    writeText(sysctlPath(kEnable), "1\n");
    struct Case {
        const char* name;
        const char* fail;  // content of <name>.fail, or null
        bool read;
        size_t oldLen;
        bool write;
        size_t newLen;
        bool sizeOnly;
        int err;
    };
    // Unknown and empty names give ENOENT, an old-value buffer of 3 bytes gives ENOMEM, and a new
    // value of 2 or 8 bytes gives EINVAL. A fail file naming size, read or write gives EPERM for
    // that kind of call, even when it is combined with another kind.
    const Case cases[] = {
        {"net.inet.ip.fw.nope", nullptr, true, 4, false, 0, false, ENOENT},
        {"", nullptr, true, 4, false, 0, false, ENOENT},
        {kEnable, nullptr, true, 3, false, 0, false, ENOMEM},
        {kEnable, nullptr, false, 0, true, 2, false, EINVAL},
        {kEnable, nullptr, true, 4, true, 8, false, EINVAL},
        {kEnable, "size", false, 0, false, 0, true, EPERM},
        {kEnable, "read", true, 4, false, 0, false, EPERM},
        {kEnable, "read", true, 4, true, 4, false, EPERM},
        {kEnable, "write", false, 0, true, 4, false, EPERM},
        {kEnable, "write", true, 4, true, 4, false, EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " fail=" + (c.fail ? c.fail : "-") + " read=" +
                     std::to_string(c.read) + " write=" + std::to_string(c.write));
        // Removing the fail file first keeps one case's kind from leaking into the next.
        std::filesystem::remove(sysctlPath(kEnable, ".fail"));
        if (c.fail)
            writeText(sysctlPath(kEnable, ".fail"), std::string(c.fail) + "\n");
        int old = -5;
        int next = 0;
        size_t len = c.oldLen;
        errno = 0;
        // The length pointer is passed for reads and for size-only queries, and stays null
        // otherwise.
        int rc = sysctlbyname(c.name, c.read ? &old : nullptr, (c.read || c.sizeOnly) ? &len : nullptr,
                              c.write ? &next : nullptr, c.newLen);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, c.err);
        // Every failure leaves the old value, the length and the stored text as they were.
        EXPECT_EQ(old, -5);
        EXPECT_EQ(len, c.oldLen);
        EXPECT_EQ(fileText(sysctlPath(kEnable)), "1\n");
    }
    // A fail file for one kind leaves the other kinds working.
    writeText(sysctlPath(kEnable, ".fail"), "write");
    int value = 0;
    size_t len = sizeof value;
    EXPECT_EQ(sysctlbyname(kEnable, &value, &len, nullptr, 0), 0);
    EXPECT_EQ(value, 1);
}

// Fail files are the test values' own: the default reads and writes past them.
TEST_F(IpfwSourceTest, TheDefaultSysctlHasNoFailFiles)
{
    // Without a FailFileSysctl, each kind of fail file is ignored. The size query and the combined
    // read and write succeed, and old reads 1 each time because next writes 1 back.
    writeText(sysctlPath(kEnable), "1\n");
    for (const char* kind : {"size", "read", "write"}) {
        SCOPED_TRACE(kind);
        writeText(sysctlPath(kEnable, ".fail"), kind);
        int old = -5;
        int next = 1;
        size_t len = sizeof old;
        EXPECT_EQ(sysctlbyname(kEnable, nullptr, &len, nullptr, 0), 0);
        EXPECT_EQ(sysctlbyname(kEnable, &old, &len, &next, sizeof next), 0);
        EXPECT_EQ(old, 1);
    }
}
