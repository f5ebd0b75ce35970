// The firewall service as a process: hvod, fwservice --record and the ipfw
// stand-in first on PATH, in a private /usr/local/Vantrel. Commands go
// through the broker client and hvoctl; the kernel list is read from
// rules.bin by a python script of its own.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <gtest/gtest.h>

#include "CommandData.h"
#include "FWRecords.h"
#include "FWServiceRecords.h"
#include "HVOCommBroker.h"
#include "FwServiceRun.h"
#include "FwServiceCommands.h"
#include "ModuleIds.h"
#include "ProcessSupport.h"
#include "Utf8.h"

using FirewallSDK::FWDetailedData;
using HVO::PayloadAccess;
using proc::Child;

namespace {

using namespace fwrun;

// Builds a TrustedList with one group per name, each given the same enable flag and passed every
// address in order through setMachineAddr. A name listed twice yields one group, because the map
// entry is created on first use and reused after that.
FWService::TrustedList groupsNamed(std::vector<std::wstring> names, std::vector<std::string> addresses = {},
                                   bool enable = true)
{
    FWService::TrustedList list;
    for (auto& n : names) {
        auto& g = list.getTrustedList()[n];
        g.isGroupEnable(enable);
        for (auto& a : addresses)
            g.setMachineAddr(a);
    }
    return list;
}

// Queries the trusted groups with command 10212. A failed status is only a non-fatal expectation
// failure, so the reply text is still decoded and returned, which may give an empty map.
std::map<std::wstring, FWService::TrustedGroupInfo> groups()
{
    Reply r = send(10212);
    EXPECT_TRUE(r.status);
    return r.as<FWService::TrustedList>().getTrustedList();
}

// ---- rules --------------------------------------------------------------

TEST(FwServiceRules, ThePanesStepsReachTheKernel)
{
    // A fresh service stores exactly one row, 5002, with an empty name and direction 0. The kernel
    // list shows it ahead of the default 65535.
    freshService();
    EXPECT_EQ((std::vector<Row>{{5002, "", 0}}), rows());
    EXPECT_EQ("5002 allow -\n65535 allow -\n", kernelList());

    // Each step runs one command and then checks its status, its code and the whole kernel list.
    // The steps share one service and run in order, so every expected kernel list builds on the
    // one before it.
    struct Step {
        const char* what;
        std::function<Reply()> command;
        bool status;
        int code;
        std::string kernel;
    } steps[] = {
        {"add web, tcp, destination port 80", [] { return send(10211, rule("web", "tcp", "80")); }, true, 0,
         "5002 allow -\n5122 allow 80\n65535 allow -\n"},
        {"add Caf\xC3\xA9, tcp, port 22", [] { return send(10211, rule("Caf\xC3\xA9", "tcp", "22")); }, true, 0,
         "5002 allow -\n5122 allow 80\n5123 allow 22\n65535 allow -\n"},
        {"move Caf\xC3\xA9 up", [] { return send(10207, std::vector<int>{5123, 5122}); }, true, 0,
         "5002 allow -\n5122 allow 22\n5123 allow 80\n65535 allow -\n"},
        {"edit web: deny, port 8080",
         [] { return send(10210, rule("web", "tcp", "8080", FirewallSDK::FW_ACTION_DENY, 5123)); }, true, 0,
         "5002 allow -\n5122 allow 22\n5123 deny 8080\n65535 allow -\n"},
        {"add with port 70000", [] { return send(10211, rule("bad", "tcp", "70000")); }, false, 13050,
         "5002 allow -\n5122 allow 22\n5123 deny 8080\n65535 allow -\n"},
        {"delete Caf\xC3\xA9", [] { return send(10208, std::vector<int>{5122}); }, true, 0,
         "5002 allow -\n5123 deny 8080\n65535 allow -\n"},
    };
    // The second addition also carries rule()'s default number 5122 but lands at 5123, so the
    // service picks the number itself. The swap {5123, 5122} then exchanges the two rules'
    // contents, which moves web to 5123; that is why the edit step targets 5123.
    for (auto& s : steps) {
        SCOPED_TRACE(s.what);
        // Checked just before the delete step. The 5 ahead of the name is its length in UTF-8
        // bytes: C, a, f and the two bytes of é. Both added rules report direction 2 in the query.
        if (std::string(s.what) == "delete Caf\xC3\xA9") {
            // Before the delete: the name's UTF-8 bytes in the rule file and
            // in the rule query's reply.
            EXPECT_NE(std::string::npos, wardtest::readFile(kRuleFile).find("5 Caf\xC3\xA9"));
            EXPECT_EQ((std::vector<Row>{{5002, "", 0}, {5122, "Caf\xC3\xA9", 2}, {5123, "web", 2}}), rows());
        }
        Reply r = s.command();
        EXPECT_EQ(s.status, r.status);
        // The code is compared only for a failed reply. A successful one must expect 0 whatever
        // its payload holds.
        EXPECT_EQ(s.code, r.status ? 0 : r.code());
        EXPECT_EQ(s.kernel, kernelList());
    }

    // After all the steps, the detail query (10206) of 5123 must show web as the edit left it, not
    // as it was added.
    Reply detail = send(10206, 5123);
    ASSERT_TRUE(detail.status);
    auto web = detail.as<FWDetailedData>();
    EXPECT_EQ("web", web.getRuleName());
    EXPECT_EQ("deny", web.getActionAsString());
    EXPECT_EQ("8080", web.getDestPort());
}

// Every case must fail and carry its listed code. The kernel list and the rule file must stay
// byte-equal to their state after the single addition.
TEST(FwServiceRules, RefusalsChangeNothing)
{
    freshService();
    ASSERT_TRUE(send(10211, rule("web", "tcp", "80")).status);
    const std::string kernel = kernelList();
    const std::string file = wardtest::readFile(kRuleFile);

    // A code of 0 means the reply text is empty, since Reply::code() decodes an int only from a
    // non-empty text.
    struct Case {
        const char* what;
        std::function<Reply()> command;
        int code; // for the four that carry one
    } cases[] = {
        {"detail of a rule not stored", [] { return send(10206, 4000); }, 0},
        {"detail of the kernel's default rule", [] { return send(10206, 65535); }, 0},
        {"swap with one number", [] { return send(10207, std::vector<int>{5122}); }, 0},
        {"swap with a rule not stored", [] { return send(10207, std::vector<int>{5122, 4000}); }, 0},
        {"delete with one number not stored", [] { return send(10208, std::vector<int>{5122, 4000}); }, 0},
        {"modify a number not stored", [] { return send(10210, rule("x", "tcp", "81", FirewallSDK::FW_ACTION_ALLOW, 4000)); },
         13035},
        {"modify with a bad source port",
         [] {
             // The source port held by reference is emptied first; then 99999 is set, which is
             // above the 16-bit port range (at most 65535).
             FWDetailedData r = rule("web", "tcp", "80");
             r.getSrcPortByRef().clear();
             r.setSrcPort(FWDetailedData::FIELD_PLAIN, "99999");
             return send(10210, r);
         },
         13049},
        {"add without a payload", [] { return send(10211); }, 13058},
        {"add a rule of another group",
         [] {
             FWDetailedData r = rule("other", "tcp", "81");
             // 0x20000000 differs from the FW_CUSTOM_RULE_CATEGORY that rule() sets. An addition
             // carrying it is refused with 13015.
             r.setRuleCategory(0x20000000u);
             return send(10211, r);
         },
         13015},
        {"move a rule into another group",
         [] {
             // Targets 5122, where web is stored, while changing its category. The modification is
             // refused with the same 13015 as the foreign addition.
             FWDetailedData r = rule("web", "tcp", "80");
             r.setRuleNo(5122);
             r.setRuleCategory(0x20000000u);
             return send(10210, r);
         },
         13015},
        {"swap without a payload", [] { return send(10207); }, 0},
    };
    // A refusal must not touch the kernel or the rule file, so both are compared after every case
    // and not just at the end.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = c.command();
        EXPECT_FALSE(r.status);
        EXPECT_EQ(c.code, r.code());
        EXPECT_EQ(kernel, kernelList());
        EXPECT_EQ(file, wardtest::readFile(kRuleFile));
    }
}

// One successful addition first, so the kernel list holds a rule that the failed addition must not
// disturb.
TEST(FwServiceRules, AnIpfwExitStatusIsRepliedAsAFirewallCode)
{
    freshService();
    ASSERT_TRUE(send(10211, rule("web", "tcp", "80")).status);
    const std::string kernel = kernelList();
    // EX_OSERR (71) is no firewall code: the pane gets 13058 instead.
    wardtest::writeFile("/usr/local/Vantrel/ipfw/inject", "exit 71");
    // Here ipfw exits with 71. The addition must fail and the kernel list must stay as it was
    // before.
    Reply r = send(10211, rule("ssh", "tcp", "22"));
    EXPECT_FALSE(r.status);
    EXPECT_EQ(FirewallSDK::FW_UNKNOWN_ERROR, r.code());
    EXPECT_EQ(kernel, kernelList());
}

// Each round kills the service while additions may be half done, restarts it, and requires the
// stored numbers to equal the kernel numbers in the same order.
TEST(FwServiceRules, KilledDuringAdditionsStoreAndKernelAgreeAfterRestart)
{
    // WARD_FW_KILL_ROUNDS sets the rounds (300 for the long run).
    const char* env = std::getenv("WARD_FW_KILL_ROUNDS");
    // Defaults to 40 rounds. A value that atoi cannot read gives 0, and then the loop does not
    // run.
    const int rounds = env != nullptr ? std::atoi(env) : 40;
    freshService();
    ASSERT_EQ((std::vector<Row>{{5002, "", 0}}), rows());
    // The payload file is written once as UTF-8 archive text, and every sender in every round
    // reuses it.
    const std::string payload = *g_tmp / "add.txt";
    wardtest::writeFile(payload, utf8(archiveText(rule("r", "tcp", "80"))));
    // A fixed seed of 33 makes the kill delays repeat from run to run.
    std::mt19937 random(33);
    int diverged = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        {
            // Three additions in flight, the service killed a random while
            // after they were sent.
            std::vector<std::unique_ptr<Child>> senders;
            // Three hvoctl senders with --no-wait and a 5 s timeout. Their output goes to
            // /dev/null, and they are destroyed at the end of the block.
            for (int i = 0; i < 3; ++i)
                senders.push_back(std::make_unique<Child>(std::vector<std::string>{
                    HVOCTL_PATH, "send", "--to", "4", "--cmd", "10211", "--payload-text", payload, "--no-wait",
                    "--timeout", "5"}, "/dev/null"));
            ::usleep(static_cast<useconds_t>(random() % 40000));
            // SIGKILL allows no clean-up. The restart below waits until registered(4) turns false,
            // so the new service does not meet the old registration.
            g_service->signal(SIGKILL);
            g_service->wait(30);
            g_service.reset();
            proc::waitFor([] { return !registered(4); }, 30);
        }
        startService();
        std::vector<int> stored;
        for (const Row& r : rows())
            stored.push_back(r.number);
        // kernelNumbers() drops 65535, so the comparison covers only rules the service owns.
        const std::vector<int> kernel = kernelNumbers();
        EXPECT_EQ(stored, kernel);
        // diverged is counted only on a mismatch, because && short-circuits. The loop stops at the
        // fourth divergent round so the log does not flood.
        if (stored != kernel && ++diverged > 3)
            break;
    }
}

/// The children of every thread of process `pid`.
std::vector<pid_t> childrenOf(pid_t pid)
{
    // Reads /proc/<pid>/task/<tid>/children for every thread, because each file lists only the
    // children that one thread started. This is Linux-only.
    std::vector<pid_t> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    // The process may already be gone. opendir then fails and the result is empty, which waitFor
    // callers treat as "no child yet".
    if (dir == nullptr)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        // Skips "." and "..", which are not thread ids.
        if (e->d_name[0] == '.')
            continue;
        std::istringstream in(wardtest::readFile(tasks + "/" + e->d_name + "/children"));
        for (pid_t child; in >> child;)
            out.push_back(child);
    }
    ::closedir(dir);
    return out;
}

// Rule numbers in the order the query returns them, for comparison with kernelNumbers().
std::vector<int> storedNumbers()
{
    std::vector<int> out;
    for (const Row& r : rows())
        out.push_back(r.number);
    return out;
}

// A service killed while its ipfw child sleeps must not let that child change the kernel after the
// next start. The test adopts the orphan and reaps it before comparing.
TEST(FwServiceRules, AnIpfwChildDoesNotOutliveAKilledService)
{
    freshService();
    ASSERT_EQ((std::vector<Row>{{5002, "", 0}}), rows());
    // This process adopts the service's orphans, so that it can wait for them.
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
    // An ipfw outliving its service would add well after the next service's
    // start-up check.
    wardtest::writeFile("/usr/local/Vantrel/ipfw/inject", "add: sleep 5");
    // Written as UTF-8 archive text for hvoctl, which reads the payload from this file.
    const std::string payload = *g_tmp / "add80.txt";
    wardtest::writeFile(payload, utf8(archiveText(rule("web", "tcp", "80"))));
    // The sender blocks for up to 60 s, since the injected sleep holds the reply back.
    Child sender({HVOCTL_PATH, "send", "--to", "4", "--cmd", "10211", "--payload-text", payload, "--timeout", "60"},
                 "/dev/null");
    std::vector<pid_t> ipfw;
    // Polls until the service has any child. The pids seen at that moment are the ones to reap
    // after the restart.
    ASSERT_TRUE(proc::waitFor([&] { return !(ipfw = childrenOf(g_service->pid())).empty(); }, 60));
    // Same kill and restart sequence as the kill-rounds test: wait for the exit, then for the
    // registration to drop, then start again.
    g_service->signal(SIGKILL);
    g_service->wait(30);
    g_service.reset();
    proc::waitFor([] { return !registered(4); }, 30);
    startService();
    // As subreaper, this process inherits the orphaned children. A blocking waitpid returns each
    // pid only once that child has ended, so the comparison below sees the final kernel.
    for (pid_t p : ipfw) {
        int status = 0;
        EXPECT_EQ(p, ::waitpid(p, &status, 0));
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(storedNumbers(), kernelNumbers());
}

/// The rule file's numbers, read with the library's own archive.
std::vector<int> fileNumbers()
{
    // Decodes the rule file as a map from 16-bit rule number to its record. A malformed file makes
    // the boost archive throw, which fails the test.
    std::map<uint16_t, FirewallSDK::FWExtDetailedData> table;
    std::istringstream in(wardtest::readFile(kRuleFile));
    boost::archive::text_iarchive ar(in, 0);
    ar >> table;
    std::vector<int> out;
    // std::map iterates in ascending key order, so the numbers come out sorted.
    for (const auto& e : table)
        out.push_back(e.first);
    return out;
}

TEST(FwServiceRules, SigtermDuringARenumberingEndsTheServiceAtOnce)
{
    // Rules the start-up check puts into an empty kernel under their own
    // numbers (their group is never renumbered at an addition), the last
    // automatic number among them: the next addition renumbers the table.
    stopService();
    // The seeded table is written straight to the rule file while the service is stopped.
    std::map<uint16_t, FirewallSDK::FWExtDetailedData> table;
    // Few: the start-up check adds them one ipfw run each, before the
    // service registers (slow under the sanitizers).
    for (int k = 0; k < 20; ++k) {
        // k = 0..18 gives 5200..5218, and k = 19 gives 65531, for 20 rules in all.
        const int number = k == 19 ? 65531 : 5200 + k;
        FirewallSDK::FWExtDetailedData r;
        r.setRuleNo(number);
        // Every seeded rule carries category 0x80000001, not the custom category that rule() uses.
        r.setRuleCategory(0x80000001u);
        r.setRuleName("r" + std::to_string(number));
        r.setAction(FirewallSDK::FW_ACTION_ALLOW);
        r.setProtocol(FirewallSDK::FW_PROTOCOL_IP);
        r.setSrcIp("any");
        r.setDestIp("any");
        r.setSrcIp(FirewallSDK::FWDetailedData::FIELD_PLAIN, "any");
        r.setDestIp(FirewallSDK::FWDetailedData::FIELD_PLAIN, "any");
        table.emplace(static_cast<uint16_t>(number), r);
    }
    {
        std::ostringstream out;
        {
            // Whole only once the archive is closed: it ends the text.
            boost::archive::text_oarchive ar(out, 0);
            // Written while the inner scope is open; the archive's end is written as it closes,
            // before out.str() is read.
            ar << table;
        }
        ::unlink(kRulesBin.c_str());
        // std::system returns 0 only if mkdir -p succeeded, so a missing directory stops the test.
        ASSERT_EQ(0, std::system("mkdir -p /usr/local/Vantrel/Firewall/var"));
        wardtest::writeFile(kRuleFile, out.str());
    }
    // After start-up the kernel must hold exactly the file's numbers, with 65531 last, because
    // kernelNumbers() leaves out 65535.
    startService();
    ASSERT_EQ(fileNumbers(), kernelNumbers());
    ASSERT_EQ(65531, kernelNumbers().back());

    // The renumbering's ipfw run held up; the service stopped meanwhile.
    wardtest::writeFile("/usr/local/Vantrel/ipfw/inject", "-q: sleep 30");
    const std::string payload = *g_tmp / "add443.txt";
    wardtest::writeFile(payload, utf8(archiveText(rule("web", "tcp", "443"))));
    Child sender({HVOCTL_PATH, "send", "--to", "4", "--cmd", "10211", "--payload-text", payload, "--timeout", "60"},
                 "/dev/null");
    // Any child of the service counts as the held-up ipfw run having started.
    ASSERT_TRUE(proc::waitFor([&] { return !childrenOf(g_service->pid()).empty(); }, 60));
    const auto signalled = std::chrono::steady_clock::now();
    g_service->signal(SIGTERM);
    // The service must exit with status 0 within 30 s.
    EXPECT_EQ(0, g_service->wait(30));
    // Seconds between sending SIGTERM and the end of the wait, as a double.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    // The service ends a quarter of a second after the signal, whatever it
    // was doing: a second is four times that, the most the issue allows.
    EXPECT_LT(took, 1.0);
    g_service.reset();
    // The inject file is removed after the stop, so the next start runs ipfw without the delay.
    proc::waitFor([] { return !registered(4); }, 30);
    ::unlink("/usr/local/Vantrel/ipfw/inject");

    // The next start leaves the file and the kernel equal, and the addition
    // goes through then.
    startService();
    // The first check covers the start-up check alone. The next ones cover the addition that had
    // been interrupted, now repeated, after which the lowest kernel number is 5001, below every
    // seeded 5200 and up.
    EXPECT_EQ(fileNumbers(), kernelNumbers());
    EXPECT_TRUE(send(10211, rule("web", "tcp", "443")).status);
    EXPECT_EQ(fileNumbers(), kernelNumbers());
    EXPECT_EQ(5001, kernelNumbers().front());
}

// The rule file is deleted while the kernel still holds 5122 and 5123. After a restart and one
// more addition, the store and the kernel must agree without any number twice.
TEST(FwServiceRules, ALostRuleFileGetsTheStartUpCheck)
{
    freshService();
    ASSERT_EQ((std::vector<Row>{{5002, "", 0}}), rows());
    ASSERT_TRUE(send(10211, rule("ssh", "tcp", "22")).status);
    ASSERT_TRUE(send(10211, rule("smtp", "tcp", "25")).status);
    ASSERT_EQ((std::vector<int>{5002, 5122, 5123}), kernelNumbers());
    stopService();
    ::unlink(kRuleFile.c_str());
    startService();
    ASSERT_TRUE(send(10211, rule("web", "tcp", "80")).status);
    const std::vector<int> kernel = kernelNumbers();
    EXPECT_EQ(storedNumbers(), kernel);
    // A set built from the numbers is as large as the list only if no number repeats.
    EXPECT_EQ(std::set<int>(kernel.begin(), kernel.end()).size(), kernel.size());
}

// ---- options and switches ---------------------------------------------------

TEST(FwServiceOptions, KeptAcrossRestartsWithTheLogLevel)
{
    freshService();
    FWService::CompleteFWData data;
    // rows() also fills the options from the same 10205 reply and checks its status.
    rows(&data);
    EXPECT_EQ(FWService::BASIC_RULE_CUSTOM, data.getOptions().getBasicRuleOpt());
    EXPECT_EQ(0, data.getOptions().isLogging());

    FWService::FWOptionalData deny;
    deny.isLogging(1);
    deny.isStealth(true);
    deny.setBasicRuleOpt(FWService::BASIC_RULE_DENY_INBOUND);
    EXPECT_TRUE(send(10209, deny).status);
    // Logging on must write "1" to the verbose sysctl file.
    EXPECT_EQ("1", wardtest::readFile(kSysctl + "net.inet.ip.fw.verbose").substr(0, 1));

    // A plain stop and start; the options must be read back from the state.
    stopService();
    startService();
    rows(&data);
    EXPECT_EQ(FWService::BASIC_RULE_DENY_INBOUND, data.getOptions().getBasicRuleOpt());
    EXPECT_EQ(1, data.getOptions().isLogging());
    EXPECT_TRUE(data.getOptions().isStealth());

    // Seeded by hand as the demo does: mode 4, logging off.
    EXPECT_TRUE(hvoctlSend(10209, L"22 serialization::archive 18 0 0 0 0 0 4"));
    rows(&data);
    EXPECT_EQ(FWService::BASIC_RULE_CUSTOM, data.getOptions().getBasicRuleOpt());
    // The hand-made archive turns logging off, so the sysctl file goes back to "0".
    EXPECT_EQ("0", wardtest::readFile(kSysctl + "net.inet.ip.fw.verbose").substr(0, 1));
}

// A log level the kernel refuses: false, and the options kept are the old ones.
TEST(FwServiceOptions, ARefusedLogLevelKeepsTheOptions)
{
    freshService();
    const std::string verbose = kSysctl + "net.inet.ip.fw.verbose";
    for (const char *failing : {"read", "write"}) {
        SCOPED_TRACE(failing);
        // A ".fail" file beside the sysctl file names the operation that is to fail.
        wardtest::writeFile(verbose + ".fail", failing);
        FWService::FWOptionalData deny;
        deny.isLogging(1);
        deny.setBasicRuleOpt(FWService::BASIC_RULE_DENY_INBOUND);
        EXPECT_FALSE(send(10209, deny).status);
        // Removed before the query, so that only the refused change is under test.
        std::remove((verbose + ".fail").c_str());
        FWService::CompleteFWData data;
        rows(&data);
        EXPECT_EQ(FWService::BASIC_RULE_CUSTOM, data.getOptions().getBasicRuleOpt());
        EXPECT_EQ(0, data.getOptions().isLogging());
        // The sysctl value must not have become "1".
        EXPECT_NE("1", wardtest::readFile(verbose).substr(0, 1));
    }
}

// The archive text ends early. The service must start with the default options and no groups, and
// must move the bytes unchanged to ".corrupt".
TEST(FwServiceOptions, AnUnreadableStateFileIsKeptAside)
{
    stopService();
    wardtest::writeFile(kState, "22 serialization::archive 18 0 0 1 0 0");
    startService();
    FWService::CompleteFWData data;
    rows(&data);
    EXPECT_EQ(FWService::BASIC_RULE_CUSTOM, data.getOptions().getBasicRuleOpt());
    EXPECT_EQ("22 serialization::archive 18 0 0 1 0 0", wardtest::readFile(kState + ".corrupt"));
    EXPECT_TRUE(groups().empty());
}

TEST(FwServiceOptions, AStateFileThatCouldNotBeWrittenBackIsKeptAside)
{
    // A group named with a U+0000: read, it could never be saved again, and
    // every later change of the options or groups would fail.
    HVO::CommandData c(0, 4, false);
    FWService::FWOptionalData options;
    options.setBasicRuleOpt(FWService::BASIC_RULE_DENY_INBOUND);
    // The length 3 is needed: without it the wstring constructor would stop at the NUL and give
    // just "a".
    FWService::TrustedList held = groupsNamed({std::wstring(L"a\0b", 3)}, {"10.0.0.1"});
    // Options first, then groups, in one payload. The service reads this as its state file below.
    c.setCustomData(options);
    c.setCustomData(held);
    const std::string bytes = utf8(PayloadAccess::outputText(c));
    // Checks that the encoded bytes really carry a NUL byte.
    ASSERT_NE(std::string::npos, bytes.find('\0'));
    stopService();
    ::unlink((kState + ".corrupt").c_str());
    wardtest::writeFile(kState, bytes);
    startService();
    EXPECT_TRUE(groups().empty());
    EXPECT_EQ(bytes, wardtest::readFile(kState + ".corrupt"));
    // A later group change must succeed, and the new group is the only one stored.
    EXPECT_TRUE(send(10215, groupsNamed({L"office"}, {"10.0.0.2"})).status);
    EXPECT_EQ(1u, groups().size());
}

TEST(FwServiceOptions, FirewallSwitchAndInterfaceList)
{
    freshService();
    // 10200 takes a signed char, 1 for on and 0 for off, and 10201 answers with a bool.
    EXPECT_TRUE(send(10200, static_cast<signed char>(1)).status);
    Reply on = send(10201);
    ASSERT_TRUE(on.status);
    EXPECT_TRUE(on.as<bool>());
    EXPECT_TRUE(send(10200, static_cast<signed char>(0)).status);
    EXPECT_FALSE(send(10201).as<bool>());

    Reply list = send(10204);
    ASSERT_TRUE(list.status);
    // Trailing newlines are cut before comparing. A text made only of newlines gives npos + 1 = 0
    // and so an empty string.
    EXPECT_EQ(L"22 serialization::archive 18 0 0 -1 0 0 0 0", list.text.substr(0, list.text.find_last_not_of(L"\n") + 1));
}

// ---- trusted groups -------------------------------------------------------------

TEST(FwServiceGroups, ChangesAndRefusals)
{
    // Office is added through the broker client. Fixed is added as raw archive text through
    // hvoctl, and the query reports it as read-only.
    freshService();
    ASSERT_TRUE(send(10215, groupsNamed({L"Office"})).status);
    ASSERT_TRUE(hvoctlSend(10215, L"22 serialization::archive 18 0 0 0 0 1 0 0 0 5 Fixed 0 0 0 1 1 0 0 1 0 8 10.0.0.1"));
    auto before = groups();
    ASSERT_EQ(2u, before.size());
    EXPECT_TRUE(before.at(L"Fixed").isReadOnly());

    // 31 names g0..g30. With Office and Fixed stored, that makes 33, over the limit of 32, which
    // is refused with 13038.
    std::vector<std::wstring> many;
    for (int i = 0; i < 31; ++i)
        many.push_back(L"g" + std::to_wstring(i));

    struct Case {
        const char* what;
        std::function<Reply()> command;
        int code;
    } refused[] = {
        {"a name that exists", [] { return send(10215, groupsNamed({L"New", L"Office"})); }, 13037},
        {"over 32 groups", [&] { return send(10215, groupsNamed(many)); }, 13038},
        {"an address refused", [] { return send(10215, groupsNamed({L"New"}, {"10.1.1.1", "10.1.1.999"})); }, 13046},
        {"an untrimmed address",
         [] { return send(10214, std::map<std::wstring, std::vector<std::wstring>>{{L"Office", {L" 10.1.1.1 "}}}); },
         13046},
        {"addresses of an unknown group",
         [] {
             return send(10214, std::map<std::wstring, std::vector<std::wstring>>{
                                    {L"Office", {L"10.1.1.1"}}, {L"Nowhere", {L"10.1.1.2"}}});
         },
         13058},
        {"enable an unknown group",
         [] { return send(10213, std::map<std::wstring, bool>{{L"Nowhere", false}, {L"Office", false}}); }, 0},
        {"delete an unknown group", [] { return send(10216, std::vector<std::wstring>{L"Office", L"Nowhere"}); }, 0},
        {"delete a read-only group", [] { return send(10216, std::vector<std::wstring>{L"Office", L"Fixed"}); }, 0},
    };
    // Every refusal must leave the state file byte-equal. A request mixing a valid and an invalid
    // entry changes nothing, not even the valid one.
    const std::string state = wardtest::readFile(kState);
    for (auto& c : refused) {
        SCOPED_TRACE(c.what);
        Reply r = c.command();
        EXPECT_FALSE(r.status);
        EXPECT_EQ(c.code, r.code());
        EXPECT_EQ(state, wardtest::readFile(kState));
    }

    // Sets Office's addresses, disables it and adds Café. The query must then show three groups
    // with exactly these values.
    EXPECT_TRUE(send(10214, std::map<std::wstring, std::vector<std::wstring>>{{L"Office", {L"10.1.1.1", L"10.2.0.0/16"}}})
                    .status);
    EXPECT_TRUE(send(10213, std::map<std::wstring, bool>{{L"Office", false}}).status);
    EXPECT_TRUE(send(10215, groupsNamed({L"Caf\u00e9"}, {"10.3.3.3"})).status);
    auto after = groups();
    ASSERT_EQ(3u, after.size());
    EXPECT_EQ((std::vector<std::string>{"10.1.1.1", "10.2.0.0/16"}), after.at(L"Office").getMachineAddr());
    EXPECT_FALSE(after.at(L"Office").isGroupEnable());
    EXPECT_EQ(std::vector<std::string>{"10.3.3.3"}, after.at(L"Caf\u00e9").getMachineAddr());

    // Deletes both, leaving only the read-only Fixed.
    EXPECT_TRUE(send(10216, std::vector<std::wstring>{L"Office", L"Caf\u00e9"}).status);
    EXPECT_EQ(1u, groups().size());

    // Kept across a restart.
    stopService();
    startService();
    EXPECT_EQ(1u, groups().count(L"Fixed"));
}

// A repeated address must be stored once, both when replacing addresses (10214) and when adding a
// group (10215).
TEST(FwServiceGroups, AnAddressRepeatedIsStoredOnce)
{
    freshService();
    ASSERT_TRUE(send(10215, groupsNamed({L"Office"})).status);
    struct Case {
        const char* what;
        std::function<Reply()> command;
        std::wstring group;
        std::vector<std::string> stored;
    } cases[] = {
        {"10214, one address twice",
         [] {
             return send(10214, std::map<std::wstring, std::vector<std::wstring>>{
                                    {L"Office", {L"10.1.1.1", L"10.2.0.0/16", L"10.1.1.1"}}});
         },
         L"Office", {"10.1.1.1", "10.2.0.0/16"}},
        {"10215, a new group's address twice",
         [] { return send(10215, groupsNamed({L"Lab"}, {"10.3.3.3", "10.3.3.3"})); }, L"Lab", {"10.3.3.3"}},
    };
    // The cases run in order on one service. Lab is created by the second case, and Office's
    // addresses stay as the first case set them.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.command().status);
        EXPECT_EQ(c.stored, groups().at(c.group).getMachineAddr());
    }
    // The state file holds them once too.
    stopService();
    startService();
    EXPECT_EQ(cases[0].stored, groups().at(L"Office").getMachineAddr());
}

// ---- the record -----------------------------------------------------------------

// ---- damaged and unreadable stores ----------------------------------------

/// The rule file and the state as the service writes them: 5002, web (tcp
/// 80) and db (tcp 5432 to 192.168.1.5); group dmz with 192.168.1.5 and
/// 10.0.0.0/8. The service is stopped after.
void seedStores()
{
    // Uses ASSERT inside a void function, so a failure only leaves this function early, and the
    // caller goes on with the stores as they are.
    freshService();
    ASSERT_TRUE(send(10211, rule("web", "tcp", "80")).status);
    FWDetailedData db = rule("db", "tcp", "5432");
    db.setDestIp("192.168.1.5");
    ASSERT_TRUE(send(10211, db).status);
    ASSERT_TRUE(send(10215, groupsNamed({L"dmz"}, {"192.168.1.5", "10.0.0.0/8"})).status);
    stopService();
}

/// `text` with its first `from` after `after` replaced by `to`; empty when
/// there is none.
std::string replaced(const std::string& text, const std::string& from, const std::string& to,
                     const std::string& after = "")
{
    // With an empty `after` the search starts at 0. A missing `after` gives npos, which also makes
    // the result empty.
    const size_t start = after.empty() ? 0 : text.find(after);
    // For example, replaced(rules, "3 tcp", "3 tcZ", "3 web") changes the first "3 tcp" that
    // follows web's name, not one that comes earlier.
    const size_t at = start == std::string::npos ? start : text.find(from, start);
    if (at == std::string::npos)
        return "";
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// Returns `text` with byte `at` set to `c`. It gives an empty string if `at` is past the end or
// the byte is already `c`, so a damage that changes nothing fails the ASSERT_FALSE below.
std::string withByte(const std::string& text, size_t at, char c)
{
    std::string out = text;
    if (at >= out.size() || out[at] == c)
        return "";
    out[at] = c;
    return out;
}

TEST(FwServiceStores, ADamagedFileIsKeptAsideWithTheKernelAndTheGroupsUntouched)
{
    seedStores();
    const std::string rules = wardtest::readFile(kRuleFile);
    const std::string state = wardtest::readFile(kState);
    const std::string kernel = kernelList();
    // The seeded kernel list: 5002 plus web at 5122 and db at 5123.
    ASSERT_EQ("5002 allow -\n5122 allow 80\n5123 allow 5432\n65535 allow -\n", kernel);
    // Where the honest texts put the fields changed below.
    ASSERT_EQ("22 serialization::archive 18 0 0 3 ", rules.substr(0, 35));
    // Prefix of the seeded state, used for the byte offsets below. In both texts index 29 is the
    // first "0" after "18"; in the rule file index 33 is the count 3; in the state index 41 is the
    // field after "4".
    ASSERT_EQ(0u, state.find("22 serialization::archive 18 0 0 0 0 0 4 0 0 0 0 1 0 0 0 3 dmz ")) << state;

    enum File { Rules, State };
    struct Case {
        const char* what;
        File file;
        std::string damaged;
    } cases[] = {
        {"rule file: header field 0 -> 1", Rules, withByte(rules, 29, '1')},
        {"rule file: name length + 1", Rules, replaced(rules, "3 web", "4 web")},
        {"rule file: protocol tcZ", Rules, replaced(rules, "3 tcp", "3 tcZ", "3 web")},
        {"rule file: address 292.168.1.5", Rules,
         replaced(replaced(rules, "192.168.1.5", "292.168.1.5"), "192.168.1.5", "292.168.1.5")},
        {"rule file: bytes after the archive", Rules, rules + "5124\n"},
        {"rule file: count 3 -> 2", Rules, withByte(rules, 33, '2')},
        {"state: header field 0 -> 1", State, withByte(state, 29, '1')},
        {"state: the groups' header field 0 -> 1", State, withByte(state, 41, '1')},
        {"state: name length + 1", State, replaced(state, "3 dmz", "4 dmz")},
        {"state: address 192Z168.1.5", State, replaced(state, "192.168.1.5", "192Z168.1.5")},
        {"state: address 292.168.1.5", State, replaced(state, "192.168.1.5", "292.168.1.5")},
        {"state: bytes after the archive", State, state + "0\n"},
        {"state: address count 2 -> 1", State, replaced(state, " 2 0 11 192.168.1.5", " 1 0 11 192.168.1.5")},
    };
    // Every case starts from the honest pair of files, with old ".corrupt" copies removed, and
    // overwrites only the damaged one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.damaged.empty());
        const std::string& path = c.file == Rules ? kRuleFile : kState;
        for (const std::string& f : {kRuleFile + ".corrupt", kState + ".corrupt"})
            ::unlink(f.c_str());
        wardtest::writeFile(kRuleFile, rules);
        wardtest::writeFile(kState, state);
        wardtest::writeFile(path, c.damaged);
        // Starting must succeed despite the damage, since the checks below query the service.
        startService();
        // Kept aside as it was; the other file, the kernel list unchanged.
        EXPECT_EQ(c.damaged, wardtest::readFile(path + ".corrupt"));
        EXPECT_EQ(kernel, kernelList());
        // A damaged rule file leaves the groups in place and only 5002 shown, while the kernel
        // keeps its rules. A damaged state leaves the rules and drops the groups.
        if (c.file == Rules) {
            EXPECT_EQ(state, wardtest::readFile(kState));
            EXPECT_EQ(1u, groups().count(L"dmz"));
            EXPECT_EQ((std::vector<Row>{{5002, "", 0}}), rows());
        } else {
            EXPECT_EQ(rules, wardtest::readFile(kRuleFile));
            EXPECT_TRUE(groups().empty());
            EXPECT_EQ((std::vector<Row>{{5002, "", 0}, {5122, "web", 2}, {5123, "db", 2}}), rows());
        }
        // The next change does not put the file back.
        EXPECT_TRUE(send(10215, groupsNamed({L"lab"}, {"10.1.1.1"})).status);
        EXPECT_EQ(c.damaged, wardtest::readFile(path + ".corrupt"));
        stopService();
    }
}

TEST(FwServiceStores, AReadErrorIsRetriedAndRefusesChangesUntilTheFileReads)
{
    // EIO through the preloaded reader: "<path>.eio" holds how many reads
    // still fail, or "always".
    struct Case {
        const char* what;
        std::string path;
        const char* failing; // at start
        bool readable;       // at start, within the retries
    } cases[] = {
        {"state: two reads fail", kState, "2", true},
        {"rule file: two reads fail", kRuleFile, "2", true},
        {"state: every read fails", kState, "always", false},
        {"rule file: every read fails", kRuleFile, "always", false},
    };
    // Every service started from here until the clear below runs with the read-failing library
    // preloaded.
    g_preload = READ_FAIL_LIB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Seeding runs before the ".eio" file exists, so its reads succeed.
        seedStores();
        const std::string rules = wardtest::readFile(kRuleFile);
        const std::string state = wardtest::readFile(kState);
        const std::string kernel = kernelList();
        const std::vector<Row> seeded{{5002, "", 0}, {5122, "web", 2}, {5123, "db", 2}};
        wardtest::writeFile(c.path + ".eio", c.failing);
        startService();
        const bool isState = c.path == kState;
        // While a store cannot be read, commands that need it fail without showing empty data, and
        // the other store still answers.
        if (!c.readable) {
            // Nothing shown as empty, nothing changed, nothing kept aside;
            // the other store answers.
            EXPECT_FALSE(send(10205).status);
            if (isState) {
                EXPECT_FALSE(send(10212).status);
                EXPECT_FALSE(send(10215, groupsNamed({L"lab"}, {"10.1.1.1"})).status);
                EXPECT_TRUE(send(10206, 5123).status);
            } else {
                EXPECT_FALSE(send(10211, rule("mail", "tcp", "25")).status);
                EXPECT_FALSE(send(10206, 5123).status);
                EXPECT_EQ(1u, groups().count(L"dmz"));
            }
            EXPECT_EQ(state, wardtest::readFile(kState));
            EXPECT_EQ(rules, wardtest::readFile(kRuleFile));
            EXPECT_EQ(kernel, kernelList());
            ::unlink((c.path + ".eio").c_str());
        }
        // Read now: nothing lost after the next change.
        EXPECT_EQ(1u, groups().count(L"dmz"));
        EXPECT_EQ(seeded, rows());
        EXPECT_EQ(kernel, kernelList());
        EXPECT_TRUE(send(10215, groupsNamed({L"lab"}, {"10.1.1.1"})).status);
        EXPECT_TRUE(send(10211, rule("mail", "tcp", "25")).status);
        const auto after = groups();
        EXPECT_EQ(1u, after.count(L"dmz"));
        EXPECT_EQ(1u, after.count(L"lab"));
        EXPECT_EQ((std::vector<Row>{{5002, "", 0}, {5122, "web", 2}, {5123, "db", 2}, {5124, "mail", 2}}), rows());
        // A read error must never move a file aside, unlike the damaged texts above.
        for (const std::string& f : {kRuleFile, kState}) {
            struct stat st;
            EXPECT_NE(0, ::stat((f + ".corrupt").c_str(), &st)) << f;
        }
        ::unlink((c.path + ".eio").c_str());
        stopService();
    }
    // Cleared so later tests start their services without the preloaded library.
    g_preload.clear();
}

TEST(FwServiceRecord, OneLinePerCommand)
{
    freshService();
    // A default options change, an addition refused for port 70000, and a delete of an unknown
    // group.
    const std::wstring sent[] = {archiveText(FWService::FWOptionalData()), archiveText(rule("bad", "tcp", "70000")),
                                 archiveText(std::vector<std::wstring>{L"Caf\u00e9"})};
    // The replies are ignored; only the record written by the service is checked.
    sendText(10209, sent[0]);
    sendText(10211, sent[1]);
    sendText(10216, sent[2]);
    // python's json module reads each line; the payload comes back as UTF-8.
    std::string script =
        "import json,sys\n"
        "for l in open(sys.argv[1], encoding='utf-8'):\n"
        "    r = json.loads(l)\n"
        "    sys.stdout.buffer.write(('%d %s %s %s\\n' % (r['id'], r['status'], r['code'], r['payload'])).encode())\n";
    std::string py = *g_tmp / "record.py";
    wardtest::writeFile(py, script);
    // Python prints the status as True or False and a missing code as None. Each payload must come
    // back as the UTF-8 of the text that was sent.
    EXPECT_EQ("10209 True None " + utf8(sent[0]) + "\n" +
              "10211 False 13050 " + utf8(sent[1]) + "\n" +
              "10216 False None " + utf8(sent[2]) + "\n",
              proc::run({"/usr/bin/python3", py, g_record}));
}

} // namespace
