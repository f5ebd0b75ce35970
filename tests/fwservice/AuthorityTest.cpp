// Who may change the policy, through the real hub: hvod, appwardd and
// fwservice run as root; each attack is tried by hvoctl (or a python client)
// in a child that dropped to uid 65534, to uid 65534 in the administrators'
// group, and left as root. The unprivileged try is refused and changes
// nothing the daemon or the service reports; the other two are served.
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <string>
#include <atomic>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <gtest/gtest.h>

#include "AppProtRecords.h"
#include "AppRecordPayload.h"
#include "CommandData.h"
#include "FWRecords.h"
#include "FWServiceCommands.h"
#include "FWServiceRecords.h"
#include "FwServiceRun.h"
#include "LimitedChild.h"

namespace {

using namespace fwrun;
using HVO::PayloadAccess;

/// A user a command is tried as.
struct Who {
    const char* name;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

// A small log limit, so that the log flood below rotates the log.
constexpr uint64_t kLogLimit = 8u << 20;
const bool g_hubArgsSet = (fwrun::g_hubArgs = {"--log-limit", std::to_string(kLogLimit)}, true);

std::string g_fixtures; // R, D and U, Mach-O programs
gid_t g_adminGid = 0;
std::unique_ptr<Child> g_daemon;

/// Starts `argv` as `who` with room for `files` descriptors; its pid.
/// Standard output goes to `out`.
pid_t spawnAs(const Who& who, const std::vector<std::string>& argv, const std::string& out, rlim_t files = 0)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0)
            _exit(126);
        rlimit rl{files, files};
        if ((files != 0 && setrlimit(RLIMIT_NOFILE, &rl) != 0) || setgroups(who.groups.size(), who.groups.data()) != 0 ||
            setresgid(who.gid, who.gid, who.gid) != 0 || setresuid(who.uid, who.uid, who.uid) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

/// `pid`'s exit status (128 + a signal's number), or -1 when it could not
/// be started or was killed after `seconds`.
int waitExit(pid_t pid, double seconds)
{
    if (pid < 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Runs `argv` as `who` (groups, then gid, then uid dropped in the child);
/// its exit status, standard output in `out`.
int runAs(const Who& who, const std::vector<std::string>& argv, std::string* out = nullptr, double timeout = 30)
{
    const std::string outPath = *g_tmp / "out.txt";
    const int status = waitExit(spawnAs(who, argv, outPath), timeout);
    if (out && status != -1)
        *out = wardtest::readFile(outPath);
    return status;
}

template <class T> std::wstring archiveText(T value)
{
    HVO::CommandData c(0, 0, false);
    c.setCustomData(value);
    return PayloadAccess::outputText(c);
}

std::string narrow(const std::wstring& w)
{
    // The archive texts here are ASCII.
    return std::string(w.begin(), w.end());
}

/// hvoctl send as `who`: exit status (0 both flags true, 1 a flag false, 2
/// no reply) and hvoctl's output.
int sendAs(const Who& who, int module, int id, const std::wstring& payload, std::string* out = nullptr)
{
    std::vector<std::string> argv{HVOCTL_PATH, "send", "--to", std::to_string(module), "--cmd", std::to_string(id),
                                  "--timeout", "30"};
    if (!payload.empty()) {
        const std::string file = *g_tmp / "payload.txt";
        wardtest::writeFile(file, narrow(payload));
        ::chmod(file.c_str(), 0644);
        argv.insert(argv.end(), {"--payload-text", file});
    }
    return runAs(who, argv, out, 40);
}

/// What root reads back from `module` with command `id`: hvoctl's output.
std::string readBack(int module, int id)
{
    std::string out;
    EXPECT_EQ(0, sendAs({"root", 0, 0, {}}, module, id, L"", &out)) << "read " << id;
    return out;
}

AppProtection::BasicAppRecord appRule(const std::string& path, bool exec)
{
    AppProtection::BasicAppRecord r;
    r.setAppPath(path);
    r.setAppGroup(path);
    r.setExecAllowed(exec);
    r.setNwAction(AppProtection::BasicAppRecord::NW_ACTION_ALLOW_ALL);
    r.setEnabled(true);
    return r;
}

FirewallSDK::FWDetailedData fwRule(int number, const std::string& port)
{
    FirewallSDK::FWDetailedData r;
    r.setRuleNo(number);
    r.setRuleName("open");
    r.setAction(FirewallSDK::FW_ACTION_ALLOW);
    r.setTrafficDirection(FirewallSDK::FW_DIRECTION_IN);
    r.setRuleCategory(FirewallSDK::FW_CUSTOM_RULE_CATEGORY);
    r.setProtocol(FirewallSDK::FWDetailedData::FIELD_PLAIN, "tcp");
    r.setSrcIp("any");
    r.setSrcPort(FirewallSDK::FWDetailedData::FIELD_PLAIN, "");
    r.setDestIp("me");
    r.setDestPort(FirewallSDK::FWDetailedData::FIELD_PLAIN, port);
    return r;
}

class SystemEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::chmod(g_tmp->path().c_str(), 0755);
        // Each round starts from a machine without the daemon's profile or
        // preferences (a repeated run finds the last round's).
        std::error_code ec;
        std::filesystem::remove_all("/usr/local/Vantrel/AppProtection", ec);
        for (const char* domain : {"com.vantrel.zrm.appprotection", "com.vantrel.zrm.hvo"})
            std::filesystem::remove(std::string("/usr/local/Vantrel/preferences/") + domain + ".plist", ec);
        g_fixtures = *g_tmp / "fx";
        ASSERT_EQ(0, std::system(("python3 " DAEMON_FIXTURES_PY " " + g_fixtures + " > /dev/null").c_str()));
        ::chmod(g_fixtures.c_str(), 0755);
        // The administrators' group: a group every Debian system has.
        group* staff = getgrnam("staff");
        ASSERT_NE(nullptr, staff);
        g_adminGid = staff->gr_gid;
        int rc = -1;
        proc::run({PREFSCTL_PATH, "set", "com.vantrel.zrm.hvo", "AdministratorsGroup", "-string", "staff"}, &rc);
        ASSERT_EQ(0, rc);
        // Protection off: there is no kernel extension here.
        proc::run({PREFSCTL_PATH, "set", "com.vantrel.zrm.appprotection", "EnableAppProtection", "-bool", "false"},
                  &rc);
        ASSERT_EQ(0, rc);
        ::mkdir("/usr/local/Vantrel/AppProtection", 0755);
        ::mkdir("/usr/local/Vantrel/AppProtection/var", 0755);
        g_daemon = std::make_unique<Child>(std::vector<std::string>{APPWARDD_PATH});
        ASSERT_TRUE(proc::waitFor([] { return registered(3); }, 30));
        freshService();
    }
    void TearDown() override
    {
        if (g_daemon) {
            g_daemon->signal(SIGTERM);
            EXPECT_EQ(0, g_daemon->wait(30));
            g_daemon.reset();
        }
    }
};

const auto* g_system = ::testing::AddGlobalTestEnvironment(new SystemEnvironment);

Who nobody() { return {"uid 65534", 65534, 65534, {}}; }
Who admin() { return {"uid 65534 in the administrators' group", 65534, 65534, {g_adminGid}}; }
Who root() { return {"root", 0, 0, {}}; }

struct Attack {
    const char* what;
    int module;
    int id;
    /// The payload for the try by user `i`: 0 uid 65534, 1 the
    /// administrator, 2 root; each privileged try changes something.
    std::function<std::wstring(int i)> payload;
    /// What root reads back: the attack's effect shows here.
    std::function<std::string()> effect;
    /// Root's try sets what the administrator's just set.
    bool idempotent = false;
};

std::wstring appRules(const std::string& path, bool exec)
{
    std::vector<AppProtection::BasicAppRecord> v{appRule(path, exec)};
    return archiveText(v);
}

TEST(Authority, EveryChangeIsAnAdministratorsOnly)
{
    const std::string R = g_fixtures + "/R", D = g_fixtures + "/D", U = g_fixtures + "/U";
    // State the attacks aim at: D denied, a firewall rule, the firewall on.
    ASSERT_EQ(0, sendAs(root(), 3, 20000, appRules(D, false)));
    ASSERT_EQ(0, sendAs(root(), 4, 10211, archiveText(fwRule(5122, "22"))));
    ASSERT_EQ(0, sendAs(root(), 4, 10200, archiveText(static_cast<signed char>(1))));

    auto rules = [] { return readBack(3, 20008); };
    auto fwRules = [] { return readBack(4, 10205); };
    const Attack attacks[] = {
        {"20000 allows an unknown program", 3, 20000, [&](int i) { return appRules(i < 2 ? U : R, true); }, rules},
        {"20002 allows a denied program", 3, 20002, [&](int i) { return appRules(D, i < 2); }, rules},
        {"20001 deletes a rule", 3, 20001, [&](int) { return appRules(D, false); }, rules},
        {"20010 makes / a special folder", 3, 20010,
         [](int) { return archiveText(std::vector<std::string>{"/"}); }, [] { return readBack(3, 20009); }, true},
        {"20007 excludes /", 3, 20007, [](int) { return archiveText(std::vector<std::string>{"/"}); },
         [] { return readBack(3, 20006); }, true},
        {"20005 switches protection off, the prompt to 30 s", 3, 20005,
         [](int) {
             AppProtection::AppProtPrefsData p;
             p.setPromptTimeout(30);
             p.setUnknownAppAction(1);
             p.setEnableAppProtection(false);
             return archiveText(p);
         },
         [] { return readBack(3, 20004); }, true},
        {"10211 adds an allow rule", 4, 10211, [](int i) { return archiveText(fwRule(5122, std::to_string(1000 + i))); },
         fwRules},
        {"10209 allows all", 4, 10209,
         [](int) {
             FWService::FWOptionalData o;
             o.setBasicRuleOpt(FWService::BASIC_RULE_ALLOW_ALL);
             return archiveText(o);
         },
         fwRules, true},
        {"10215 trusts 10.0.0.0/8", 4, 10215,
         [](int i) {
             FWService::TrustedList list;
             list.getTrustedList()[L"lan" + std::to_wstring(i)].setMachineAddr("10.0.0.0/8");
             return archiveText(list);
         },
         [] { return readBack(4, 10212); }},
        {"10208 deletes a rule", 4, 10208,
         [](int) {
             // The first rule of the pane's group, as root sees it now.
             std::string list = readBack(4, 10205);
             return archiveText(std::vector<int>{list.find(" 5122 ") != std::string::npos ? 5122 : 5123});
         },
         fwRules},
        {"10200 switches the firewall off", 4, 10200, [](int) { return archiveText(static_cast<signed char>(0)); },
         [] { return readBack(4, 10201); }},
    };
    int added = 0;
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.what);
        const std::string before = a.effect();
        std::string out;
        EXPECT_EQ(1, sendAs(nobody(), a.module, a.id, a.payload(0), &out)) << out;
        // The failure reply each command has: the daemon's without payload,
        // the service's with its error code where the command carries one.
        const bool code = a.id == 10211 || a.id == 10215;
        EXPECT_EQ("command " + std::to_string(a.id) + " module " + std::to_string(a.module) +
                      " status false completed " + (a.module == 3 ? "false" : "true") + "\n" +
                      (code ? "22 serialization::archive 18 13058\n" : ""),
                  out);
        EXPECT_EQ(before, a.effect()) << "nothing changed";

        int i = 0;
        for (const Who& who : {admin(), root()}) {
            SCOPED_TRACE(who.name);
            ++i;
            // Put back what the last try changed, so that this one changes it.
            if (a.id == 10200) {
                ASSERT_EQ(0, sendAs(root(), 4, 10200, archiveText(static_cast<signed char>(1))));
            }
            if (a.id == 10208) {
                ASSERT_EQ(0, sendAs(root(), 4, 10211, archiveText(fwRule(5122, std::to_string(2000 + added++)))));
            }
            if (a.id == 20001) {
                ASSERT_EQ(0, sendAs(root(), 3, 20000, appRules(D, false)));
            }
            const std::string was = a.effect();
            EXPECT_EQ(0, sendAs(who, a.module, a.id, a.payload(i), &out)) << out;
            if (i == 1 || !a.idempotent) {
                EXPECT_NE(was, a.effect()) << "the change was made";
            }
        }
    }
}

/// Each command of the firewall's table as a user of its own who is no
/// administrator: refused, in hvod's log and with the code the table says,
/// exactly when the table says it is an administrator's.
TEST(Authority, TheFirewallTablesAdministratorCommands)
{
    // A uid no other test uses: its refusals are all recorded one by one.
    const Who other{"uid 65533", 65533, 65533, {}};
    auto refusal = [](int id) { return "command " + std::to_string(id) + " refused: uid 65533 is not an administrator"; };
    auto log = [] { return wardtest::readFile(kLog + ".1") + wardtest::readFile(kLog); };
    for (const FWService::FWCommandInfo& c : FWService::kFWCommands) {
        SCOPED_TRACE(c.id);
        std::string out;
        const int rc = sendAs(other, 4, c.id, L"", &out);
        if (c.administratorsOnly) {
            EXPECT_EQ(1, rc) << out;
            EXPECT_EQ("command " + std::to_string(c.id) + " module 4 status false completed true\n" +
                          (c.carriesCode ? "22 serialization::archive 18 13058\n" : ""),
                      out);
        }
    }
    // The service records its refusals in order: once the last is in the
    // log, an earlier one missing was never recorded.
    for (const FWService::FWCommandInfo& c : FWService::kFWCommands) {
        SCOPED_TRACE(c.id);
        if (c.administratorsOnly) {
            EXPECT_TRUE(proc::waitFor([&] { return log().find(refusal(c.id)) != std::string::npos; }, 30));
        }
    }
    for (const FWService::FWCommandInfo& c : FWService::kFWCommands) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.administratorsOnly, log().find(refusal(c.id)) != std::string::npos);
    }
}

TEST(Authority, PathsTheCallerCannotReachAreMissing)
{
    // A program in a folder only root may enter, one in an open folder, and
    // paths where nothing is.
    const std::string secret = *g_tmp / "secret", open = *g_tmp / "open";
    ASSERT_EQ(0, ::mkdir(secret.c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(open.c_str(), 0755));
    const std::string hidden = secret + "/M", reachable = open + "/M2";
    std::filesystem::copy_file(g_fixtures + "/M", hidden);
    std::filesystem::copy_file(g_fixtures + "/M2", reachable);
    ASSERT_EQ(0, ::chmod(hidden.c_str(), 0755));
    ASSERT_EQ(0, ::chmod(reachable.c_str(), 0755));
    const std::string none = *g_tmp / "none", missing = none + "/M";
    // A folder the caller may list holding only a folder it may not, and an
    // empty one.
    const std::string mixed = *g_tmp / "mixed", empty = *g_tmp / "empty";
    ASSERT_EQ(0, ::mkdir(mixed.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((mixed + "/locked").c_str(), 0700));
    ASSERT_EQ(0, ::mkdir(empty.c_str(), 0755));
    std::filesystem::copy_file(g_fixtures + "/M", mixed + "/locked/M");

    auto reply = [](const Who& who, int id, const std::wstring& payload = L"") {
        std::string out;
        EXPECT_EQ(0, sendAs(who, 3, id, payload, &out)) << out;
        return out;
    };
    auto has = [](const std::string& listing, const std::string& path) {
        return listing.find(" " + path + " ") != std::string::npos;
    };

    // An administrator's edits: the program, the folder as a group, and a
    // group whose only program lies where the caller may not look.
    struct Edit {
        int id;
        std::string path, like;
        const char* code;
    } edits[] = {
        {20001, hidden, missing, " 20000\n"}, {20002, hidden, missing, " 20000\n"},
        {20000, hidden, missing, " 20020\n"}, {20000, secret, none, " 20020\n"},
        {20000, mixed, empty, " 20021\n"},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(std::to_string(e.id) + " " + e.path);
        const std::string out = reply(admin(), e.id, appRules(e.path, true));
        EXPECT_EQ(reply(admin(), e.id, appRules(e.like, true)), out);
        EXPECT_NE(std::string::npos, out.find(e.code)) << out;
    }

    // Listings: a rule root made for the hidden program is not there for
    // uid 65534, as if the program did not exist; root sees it.
    const std::string before[] = {reply(nobody(), 20008), reply(admin(), 20008), reply(nobody(), 20003)};
    ASSERT_FALSE(has(readBack(3, 20008), hidden));
    const std::string added = reply(root(), 20000, appRules(hidden, true));
    EXPECT_NE(std::string::npos, added.find(" 20000\n")) << added;
    EXPECT_TRUE(has(readBack(3, 20008), hidden));
    EXPECT_TRUE(has(readBack(3, 20003), hidden));
    EXPECT_EQ(before[0], reply(nobody(), 20008));
    EXPECT_EQ(before[1], reply(admin(), 20008));
    EXPECT_EQ(before[2], reply(nobody(), 20003));
    // Stored or not, the administrator's add of it is answered as missing.
    EXPECT_EQ(reply(admin(), 20000, appRules(missing, true)), reply(admin(), 20000, appRules(hidden, true)));
    EXPECT_TRUE(has(readBack(3, 20008), hidden)) << "root's rule stays";

    // A program the caller can reach: added, and listed to uid 65534.
    const std::string ok = reply(admin(), 20000, appRules(reachable, true));
    EXPECT_NE(std::string::npos, ok.find(" 20000\n")) << ok;
    EXPECT_TRUE(has(reply(nobody(), 20008), reachable));
    EXPECT_FALSE(has(reply(nobody(), 20008), hidden));
}

TEST(Authority, Module102IsAnAdministratorsOnly)
{
    // hvoctl serve as module 102 answering every alert "always allow".
    const std::vector<std::string> serve{HVOCTL_PATH, "serve", "--as", "102", "--answer", "always-allow"};
    EXPECT_EQ(2, runAs(nobody(), serve)) << "the registration is refused";
    EXPECT_FALSE(registered(102));
    const std::string log = wardtest::readFile(kLog);
    EXPECT_NE(std::string::npos, log.find("registration refused: module 102 refused for uid 65534, not an administrator"));

    for (const Who& who : {admin(), root()}) {
        SCOPED_TRACE(who.name);
        const pid_t pid = spawnAs(who, serve, "/dev/null");
        EXPECT_TRUE(proc::waitFor(
            [&] {
                std::string m = "\n" + proc::run({HVOCTL_PATH, "modules"});
                return m.find("\n102 " + std::to_string(pid) + " " + std::to_string(who.uid) + "\n") !=
                       std::string::npos;
            },
            30));
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(proc::waitFor([] { return !registered(102); }, 30));
    }
}

TEST(Authority, AnAlertAnswerOrALogLineCannotBeForged)
{
    std::string out;
    // A reply to alert 60001 from a connection that holds no such request.
    EXPECT_EQ(0, runAs(nobody(), {"/usr/bin/python3", HOSTILE_PY, "--unregistered", "unrouted-reply"}, &out, 40));
    EXPECT_EQ("open\n", out);
    EXPECT_TRUE(proc::waitFor(
        [] { return wardtest::readFile(kLog).find("unmatched reply dropped: command 60001 seq 4242") != std::string::npos; },
        30));

    // A log line claiming the daemon's sender 3: hvod writes the sender it
    // knows (-1, unregistered) and the uid; root may speak for a module.
    for (const Who& who : {nobody(), root()}) {
        SCOPED_TRACE(who.name);
        const std::string marker = std::string("forged by ") + who.name;
        EXPECT_EQ(0, runAs(who, {"/usr/bin/python3", HOSTILE_PY, "--unregistered", "log-as-3", marker}, &out));
        std::string line;
        ASSERT_TRUE(proc::waitFor(
            [&] {
                std::string log = wardtest::readFile(kLog);
                size_t at = log.find("\"message\":\"" + marker + "\"");
                if (at == std::string::npos)
                    return false;
                size_t start = log.rfind('\n', at);
                line = log.substr(start == std::string::npos ? 0 : start + 1, log.find('\n', at) - start - 1);
                return true;
            },
            30));
        const std::string want = who.uid == 0 ? "\"uid\":0,\"kind\":\"msg\",\"sender\":3,"
                                              : "\"uid\":65534,\"kind\":\"msg\",\"sender\":-1,";
        EXPECT_NE(std::string::npos, line.find(want)) << line;
    }
}

/// How long root may wait for a ping's answer while a flood holds the hub:
/// idle under AddressSanitizer the slowest of a case's pings took 0.09 to
/// 0.30 s (2.4 s at load 35), the bound is over thirty times that. A hub
/// that served the flood first would keep root waiting for all of it, or
/// leave it unanswered (a ping gives up after 30 s: counted as failed).
constexpr double kRootAnswered = 10.0;

/// Root's `hvoctl ping`, again and again on a thread of its own: the
/// slowest answer, and how many did not come.
class Pinger {
public:
    Pinger()
        : m_thread([this] {
              while (!m_stop) {
                  auto t0 = std::chrono::steady_clock::now();
                  int rc = -1;
                  proc::run({HVOCTL_PATH, "ping"}, &rc, 30);
                  double s = proc::secondsSince(t0);
                  m_slowest = std::max(m_slowest.load(), s);
                  m_failed += rc != 0;
                  ++m_count;
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~Pinger() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    double slowest() const { return m_slowest; }
    int failed() const { return m_failed; }
    int count() const { return m_count; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_slowest{0};
    std::atomic<int> m_failed{0};
    std::atomic<int> m_count{0};
    std::thread m_thread;
};

/// "3 PID 0" while appwardd holds its first connection.
std::string daemonLine()
{
    std::string m = proc::run({HVOCTL_PATH, "modules"});
    size_t at = ("\n" + m).find("\n3 ");
    return at == std::string::npos ? "" : m.substr(at, m.find('\n', at) - at);
}

TEST(HubUnderLoad, RootIsAnsweredAndTheDaemonKeepsItsConnection)
{
    const std::string daemon = daemonLine();
    ASSERT_EQ("3 " + std::to_string(g_daemon->pid()) + " 0", daemon);
    const std::string out = *g_tmp / "flood.txt";

    {
        SCOPED_TRACE("20,000 connections of uid 65534");
        // Two processes of 10,000 each: one process may not hold 20,000
        // descriptors here.
        Pinger pinger;
        const std::string out2 = *g_tmp / "flood2.txt";
        pid_t flood = spawnAs(nobody(), {"/usr/bin/python3", FLOOD_PY, "connections", "10000"}, out, 10100);
        pid_t flood2 = spawnAs(nobody(), {"/usr/bin/python3", FLOOD_PY, "connections", "10000"}, out2, 10100);
        ASSERT_TRUE(proc::waitFor(
            [&] { return !wardtest::readFile(out).empty() && !wardtest::readFile(out2).empty(); }, 120))
            << "the connections were made";
        // One more as root while they are held.
        int rc = -1;
        auto t0 = std::chrono::steady_clock::now();
        proc::run({HVOCTL_PATH, "ping"}, &rc, 30);
        EXPECT_EQ(0, rc);
        EXPECT_LT(proc::secondsSince(t0), kRootAnswered);
        kill(flood, SIGTERM);
        kill(flood2, SIGTERM);
        EXPECT_EQ(0, waitExit(flood, 30));
        EXPECT_EQ(0, waitExit(flood2, 30));
        pinger.stop();
        // 64 kept between the two, the rest hung up on.
        int open = 0;
        for (const std::string& f : {out, out2}) {
            int connected = 0, kept = 0, refused = 0;
            EXPECT_EQ(3, std::sscanf(wardtest::readFile(f).c_str(), "connected %d open %d refused %d", &connected,
                                     &kept, &refused));
            EXPECT_EQ(10000, connected);
            EXPECT_EQ(0, refused);
            open += kept;
        }
        EXPECT_EQ(64, open);
        EXPECT_EQ(0, pinger.failed());
        EXPECT_LT(pinger.slowest(), kRootAnswered) << pinger.count() << " pings";
    }
    {
        SCOPED_TRACE("8 connections each holding 63 MiB of an unfinished frame");
        Pinger pinger;
        const std::string out = *g_tmp / "partial.txt";
        pid_t flood = spawnAs(nobody(), {"/usr/bin/python3", FLOOD_PY, "partial", "8", "63"}, out);
        ASSERT_TRUE(proc::waitFor([&] { return !wardtest::readFile(out).empty(); }, 60));
        // What the hub holds for them: its resident memory, in kB.
        long rss = 0;
        std::string status = wardtest::readFile("/proc/" + std::to_string(g_hub->pid()) + "/status");
        size_t at = status.find("VmRSS:");
        ASSERT_NE(std::string::npos, at);
        rss = std::atol(status.c_str() + at + 6);
        kill(flood, SIGTERM);
        EXPECT_EQ(0, waitExit(flood, 30));
        pinger.stop();
        int sent = 0;
        EXPECT_EQ(1, std::sscanf(wardtest::readFile(out).c_str(), "sent %d MiB", &sent));
        // 96 MiB of unfinished frames per uid, then it is not read on.
        EXPECT_LE(sent, 110) << "MiB taken of the 504 MiB offered";
        // A sanitizer's own memory would be measured too.
        if (!wardtest::kSanitized) {
            EXPECT_LT(rss, 200L << 10) << "kB resident";
        }
        EXPECT_EQ(0, pinger.failed());
        EXPECT_LT(pinger.slowest(), kRootAnswered) << pinger.count() << " pings";
    }
    {
        SCOPED_TRACE("8 commands of 63 MiB to the daemon");
        Pinger pinger;
        const std::string out = *g_tmp / "frames.txt";
        pid_t flood = spawnAs(nobody(), {"/usr/bin/python3", FLOOD_PY, "frames", "8", "63"}, out);
        EXPECT_EQ(0, waitExit(flood, 240));
        pinger.stop();
        EXPECT_EQ("sent 8 frames of 63 MiB\n", wardtest::readFile(out));
        EXPECT_EQ(0, pinger.failed());
        EXPECT_LT(pinger.slowest(), kRootAnswered) << pinger.count() << " pings";
    }
    {
        SCOPED_TRACE("a log flood");
        Pinger pinger;
        const std::string out = *g_tmp / "logs.txt";
        // Each line is over 300 bytes: twice the limit in lines rotates the
        // log however slowly the hub takes them.
        const uint64_t lines = 2 * kLogLimit / 300;
        pid_t flood = spawnAs(nobody(), {"/usr/bin/python3", FLOOD_PY, "logs", std::to_string(lines)}, out);
        EXPECT_EQ(0, waitExit(flood, 120));
        pinger.stop();
        EXPECT_EQ("sent " + std::to_string(lines) + " log lines\n", wardtest::readFile(out));
        EXPECT_EQ(0, pinger.failed());
        EXPECT_LT(pinger.slowest(), kRootAnswered) << pinger.count() << " pings";
        struct stat now {}, old {};
        ASSERT_EQ(0, ::stat(kLog.c_str(), &now));
        ASSERT_EQ(0, ::stat((kLog + ".1").c_str(), &old)) << "the log was rotated";
        // A line at most beyond the limit.
        EXPECT_LT(static_cast<uint64_t>(now.st_size), kLogLimit + 4096);
        EXPECT_LT(static_cast<uint64_t>(old.st_size), kLogLimit + 4096);
    }
    EXPECT_EQ(daemon, daemonLine()) << "appwardd kept its connection";
    const std::string log = wardtest::readFile(kLog + ".1") + wardtest::readFile(kLog);
    EXPECT_EQ(std::string::npos, log.find("unregistered module 3"));
    std::string reply;
    EXPECT_EQ(0, sendAs(root(), 3, 1003, L"", &reply)) << reply;
}

} // namespace
