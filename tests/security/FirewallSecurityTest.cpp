// The firewall service against a local user and a failing ipfw: hvod,
// fwservice --record and the test build of ipfw first on PATH, in a private
// /usr/local/Vantrel. Commands as uid 65534 go through hvoctl run with
// setpriv; the kernel list is read from rules.bin by a python script.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FwServiceRun.h"
#include "FwServiceCommands.h"

namespace {

using namespace fwrun;

/// What the test build of ipfw reads before its next run.
const std::string kInject = "/usr/local/Vantrel/ipfw/inject";

/// Stored rule numbers, in order.
std::vector<int> storedNumbers()
{
    std::vector<int> out;
    for (const Row& r : rows())
        out.push_back(r.number);
    return out;
}

// Every addition whose ipfw run is killed or fails is answered only once the
// kernel holds what the store holds: 50 kills, after and before the tool's
// work, between additions that succeed.
TEST(FirewallSecurity, KilledIpfwChildLeavesKernelEqualToStore)
{
    struct Case {
        const char* name;
        const char* inject; // the next ipfw run's failure; empty: none
        bool status;        // the reply's
    };
    const Case cases[] = {
        {"killed after changing the kernel list", "killed", false},
        {"killed before its work", "signal", false},
        {"killed after changing the kernel list, again", "killed", false},
        {"exits 70 before its work", "exit 70", false},
        {"killed after changing the kernel list, a third time", "killed", false},
        {"succeeds", "", true},
    };
    freshService();
    int kills = 0;
    for (int round = 0; kills < 50; ++round) {
        const Case& c = cases[round % (sizeof cases / sizeof cases[0])];
        SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
        // Read first: the next ipfw run, whatever starts it, takes the failure.
        const std::vector<int> before = storedNumbers();
        if (*c.inject != '\0') {
            ::mkdir("/usr/local/Vantrel/ipfw", 0755);
            wardtest::writeFile(kInject, c.inject);
            ASSERT_EQ(c.inject, wardtest::readFile(kInject));
        }
        Reply r = send(10211, rule("r" + std::to_string(round), "tcp", std::to_string(1000 + round)));
        EXPECT_EQ(c.status, r.status);
        const std::vector<int> stored = storedNumbers();
        EXPECT_EQ(stored, kernelNumbers());
        if (!c.status) {
            EXPECT_EQ(before, stored) << "a failed addition stores nothing";
        }
        kills += std::string(c.inject) == "killed" || std::string(c.inject) == "signal";
        if (HasFailure())
            break;
    }
}

// A modify deletes the old rule, then adds the new one: whichever of the two
// ipfw runs is killed or fails, the kernel ends with the old rule, once.
TEST(FirewallSecurity, AModifysKilledIpfwLeavesTheOldRule)
{
    const char* const injections[] = {
        "delete: killed", "delete: signal", "delete: exit 70", "add: killed", "add: signal", "add: exit 70",
    };
    for (const char* inject : injections) {
        SCOPED_TRACE(inject);
        freshService();
        ASSERT_TRUE(send(10211, rule("web", "tcp", "80")).status);
        const std::string kernel = kernelList();
        const std::vector<Row> stored = rows();
        ASSERT_NE(std::string::npos, kernel.find("5122 allow 80\n")) << kernel;
        ::mkdir("/usr/local/Vantrel/ipfw", 0755);
        wardtest::writeFile(kInject, inject);
        Reply r = send(10210, rule("web", "tcp", "8080", FirewallSDK::FW_ACTION_DENY, 5122));
        EXPECT_FALSE(r.status);
        EXPECT_EQ(kernel, kernelList());
        EXPECT_EQ(stored, rows());
        EXPECT_NE(0, ::access(kInject.c_str(), F_OK)) << "the run it was for took it";
    }
    ASSERT_TRUE(send(10210, rule("web", "tcp", "8080", FirewallSDK::FW_ACTION_DENY, 5122)).status);
    const std::string changed = kernelList();
    EXPECT_NE(std::string::npos, changed.find("5122 deny 8080\n")) << changed;
    EXPECT_EQ(std::string::npos, changed.find("5122 allow")) << changed;
}

/// hvoctl send as uid 65534 (no groups): its exit status.
int sendAsNobody(int id)
{
    int rc = -1;
    proc::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", HVOCTL_PATH, "send", "--to", "4",
               "--cmd", std::to_string(id), "--timeout", "30"},
              &rc, 60);
    return rc;
}

// The trusted groups are an administrator's to read as to change, and each
// refusal is recorded in hvod's log with the caller's uid and the command.
TEST(FirewallSecurity, RefusalsOfAnotherUserAreRecordedInTheHubLog)
{
    freshService();
    ASSERT_TRUE(send(10212).status) << "root reads the trusted groups";
    for (int id : {10212, 10200, 10211, 10215}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(1, sendAsNobody(id)) << "a failure reply";
        const std::string line = "command " + std::to_string(id) + " refused: uid 65534 is not an administrator";
        EXPECT_TRUE(proc::waitFor([&] { return wardtest::readFile(kLog).find(line) != std::string::npos; }, 30))
            << line;
    }
    // The line is module 4's, written by root: root's own log keeps it.
    const std::string root = wardtest::readFile(kLog + ".root");
    EXPECT_NE(std::string::npos, root.find("\"sender\":4,\"component\":\"FirewallService\",\"type\":1,\"level\":1,"
                                           "\"message\":\"command 10212 refused: uid 65534 is not an administrator\""))
        << root.substr(0, 2000);
}

/// What attacker.py locks printed so far.
std::string lockerSaid(const std::string& out) { return wardtest::readFile(out); }

// A read lock of uid 65534 on the rule file's or ipfw's lock file holds up
// no one: lock files an earlier version left 0644 (which the user opened
// while it could) are replaced, and the ones made now only root can open.
// The user lets go only when the case ends: a caller its lock held up would
// wait to the end of its own time-out and fail, whatever the machine's pace.
TEST(FirewallSecurity, AUsersReadLockOnALockFileHoldsUpNoOne)
{
    const std::vector<std::string> lockFiles = {kRuleFile + ".lock", "/usr/local/Vantrel/ipfw/rules.lock"};
    struct Case {
        const char* name;
        bool earlier; // the files as an earlier version left them
        const char* said; // what the user got, per file
    };
    const Case cases[] = {
        {"left 0644 by an earlier version", true, "held"},
        {"as the service and ipfw make them", false, "refused"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshService();
        ASSERT_TRUE(send(10211, rule("first", "tcp", "81")).status) << "makes both lock files";
        for (const std::string& f : lockFiles) {
            if (c.earlier) {
                ::unlink(f.c_str());
                wardtest::writeFile(f, "");
                ASSERT_EQ(0, ::chmod(f.c_str(), 0644));
            }
        }
        const std::string out = *g_tmp / ("locks" + std::to_string(round++));
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         "/usr/bin/python3", ATTACKER_PY, "locks"};
        argv.insert(argv.end(), lockFiles.begin(), lockFiles.end());
        proc::Child user(argv, out);
        ASSERT_TRUE(proc::waitFor(
            [&] {
                const std::string said = lockerSaid(out);
                return said.find("opened\n") != std::string::npos &&
                       proc::countOf(said, c.said) == lockFiles.size();
            },
            30))
            << lockerSaid(out);

        EXPECT_TRUE(send(10211, rule("second", "tcp", "82")).status) << "root's 10211";
        EXPECT_EQ(0, sendAsNobody(10201)) << "uid 65534's 10201";
        int rc = -1;
        proc::run({IPFW_PATH, "add", "100", "allow", "all", "from", "any", "to", "any"}, &rc, 60);
        EXPECT_EQ(0, rc) << "ipfw add";
        for (const std::string& f : lockFiles) {
            struct stat st;
            ASSERT_EQ(0, ::stat(f.c_str(), &st)) << f;
            EXPECT_EQ(0600u, st.st_mode & 07777) << f;
            EXPECT_EQ(0u, st.st_uid) << f;
        }
        if (HasFailure())
            break;
    }
}

} // namespace
