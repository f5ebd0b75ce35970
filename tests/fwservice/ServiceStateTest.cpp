// The firewall service's state file: an unreadable one that cannot be kept
// aside is never replaced, and goes aside once a name is free.
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Files.h"
#include "ServiceState.h"

namespace {

TEST(ServiceState, AnUnreadableFileThatCannotBeKeptAsideIsNotReplaced)
{
    wardtest::TempDir dir("fwstate");
    const std::string path = dir / "FWServiceState";
    // Name n of the aside files, e.g. aside(0) is "FWServiceState.corrupt" and aside(3) is
    // "FWServiceState.corrupt.3".
    const auto aside = [&](int n) { return path + ".corrupt" + (n == 0 ? "" : "." + std::to_string(n)); };
    // Every aside name from 0 up to kKeptAsideLimit - 1 is filled first, so the unreadable file
    // has no free name to move to.
    for (int n = 0; n < wardfile::kKeptAsideLimit; ++n)
        wardtest::writeFile(aside(n), "old");
    wardtest::writeFile(path, "unreadable");

    fwservice::ServiceState state(path);
    std::string problem;
    // The load reports the file it could not move and falls back to the default options,
    // BASIC_RULE_CUSTOM.
    state.load(problem);
    EXPECT_NE(std::string::npos, problem.find("not kept aside")) << problem;
    EXPECT_EQ(FWService::BASIC_RULE_CUSTOM, state.options().getBasicRuleOpt());

    FWService::FWOptionalData deny;
    deny.setBasicRuleOpt(FWService::BASIC_RULE_DENY_INBOUND);
    struct Step {
        const char* what;
        std::function<void()> before;
        bool saved;
        int keptAs; ///< the aside name holding "unreadable", -1 none
    } steps[] = {
        {"every name taken", [] {}, false, -1},
        {"asked again, every name still taken", [] {}, false, -1},
        {"a name freed", [&] { ::unlink(aside(42).c_str()); }, true, 42},
        {"nothing held any more", [] {}, true, 42},
    };
    // The steps share one state object and run in order. The first two saves fail. The third save
    // finds name 42 free and moves the text there. The fourth save moves nothing more.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.before();
        EXPECT_EQ(s.saved, state.save(deny, FWService::TrustedList()));
        // A failed save leaves the file's bytes and the options in memory as they were.
        if (!s.saved) {
            EXPECT_EQ("unreadable", wardtest::readFile(path));
            EXPECT_EQ(FWService::BASIC_RULE_CUSTOM, state.options().getBasicRuleOpt());
        }
        // Only the freed name may hold "unreadable"; every other aside file still holds "old".
        for (int n = 0; n < wardfile::kKeptAsideLimit; ++n)
            EXPECT_EQ(n == s.keptAs ? "unreadable" : "old", wardtest::readFile(aside(n))) << n;
    }
    // A new object reads the file the last save wrote, so it must load cleanly with the deny
    // option.
    fwservice::ServiceState again(path);
    again.load(problem);
    EXPECT_EQ("", problem);
    EXPECT_EQ(FWService::BASIC_RULE_DENY_INBOUND, again.options().getBasicRuleOpt());
}

TEST(ServiceState, TemporariesOfAKilledWriterAreRemovedAtLoad)
{
    wardtest::TempDir dir("fwstate");
    const std::string path = dir / "FWServiceState";
    struct Case {
        const char* name;
        bool removed;
    };
    // Only names with "FWServiceState." followed by exactly six characters are removed. "corrupt"
    // and "abcdefg" have seven, "abc" has three, and the other prefix never matches.
    const Case cases[] = {
        {"FWServiceState.a1B2c3", true},
        {"FWServiceState.XXXXXX", true},
        {"FWServiceState.corrupt", false},
        {"FWServiceState.abc", false},
        {"FWServiceState.abcdefg", false},
        {"QyvRules.a1B2c3", false},
    };
    for (const Case& c : cases)
        wardtest::writeFile(dir / c.name, "left");
    fwservice::ServiceState state(path);
    std::string problem;
    state.load(problem);
    EXPECT_EQ("", problem);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st;
        // A failed stat means the load deleted the file.
        EXPECT_EQ(c.removed, ::stat((dir / c.name).c_str(), &st) != 0);
    }
}

TEST(ServiceState, AddressesAreCheckedAsTheGroupCommandStoresThem)
{
    // Host names by their form: a load never waits for name service.
    struct Case {
        const char* address;
        bool stored;
    } cases[] = {
        {"192.168.1.5", true},   {"10.0.0.0/8", true},     {"onehost.example", true}, {"my_host-2", true},
        {"192Z168.1.5", false},  {"292.168.1.5", false},   {"10.0.0.0/33", false},    {"host/24", false},
        {"", false},             {"dmz host", false},      {"a..b", false},           {"1.2.3", false},
        {"onehost.", true},      {".", false},             {"10.1.2.3.4", false},
    };
    // The cases accept dotted quads with parts up to 255 and prefix lengths up to 32. They also
    // accept names of letters, digits, '_' and '-' separated by single dots, with a trailing dot
    // allowed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.stored, fwservice::storableAddress(c.address));
    }
}

} // namespace
