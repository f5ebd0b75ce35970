// agentctl against the agent stand-in at the system's socket path (run in a
// private /usr/local/Vantrel): its outputs and exit statuses, the socket's
// owner-only access, hostile frames, stale and live sockets.
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AgentControl.h"
#include "AgentFailure.h"
#include "AgentWire.h"
#include "HvoAgent.h"
#include "ProcessSupport.h"

using namespace HVOEnterprise;

namespace {

// The access value handed to createInstance is 64 characters long, and status must print it back
// unchanged after "access ".
const std::string kAccess = "qwerty" + std::string(58, '1');
/// How long to wait for what will come, in seconds: long, since a loaded
/// machine delays every process; passing tests never wait it out.
constexpr int kEventually = 30;

// Both the callbacks and the tests hold this lock: the callbacks while they record, and the tests
// while they read what was recorded.
std::mutex g_mutex;
std::vector<std::wstring> g_logs; // guarded by g_mutex

// Log callback given to createInstance. It stores each record as the category number, a space,
// then the text, so "agentctl log -1 …" shows up as "-1 agent café".
void recordLog(AgentLogCategory category, const wchar_t* text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_logs.push_back(std::to_wstring(category) + L" " + text);
}

// Section T of the delivered policy steers the result: "throw" throws its value as the message,
// "sleep" waits that many milliseconds, "false" makes it return false, and otherwise it returns
// true.
class Policy : public IHvoAgentPolicyEnforcement {
public:
    bool enforcePolicy(const std::wstring& name, const SectionsHandle& sections) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        lastName = name;
        // The name and entries are recorded before any throw or sleep, so every outcome leaves the
        // delivered lines available for inspection.
        last = sections.entries();
        std::wstring v;
        if (sections.getPropValue(L"T", L"throw", v))
            throw std::runtime_error(HvoAgentUtils::wstringToString(v));
        if (sections.getPropValue(L"T", L"sleep", v))
            ::usleep(static_cast<useconds_t>(std::stoi(v)) * 1000);
        return !sections.getPropValue(L"T", L"false", v);
    }
    bool enforcePolicy(const std::wstring&, const std::wstring&, const std::wstring&, unsigned long, LogonState,
                       const SectionsHandle&) override
    {
        return true;
    }
    std::wstring lastName;
    std::vector<SectionsHandle::Entry> last;
};

// Three General entries go in insertion order, with "all" echoing the flag, and the result is the
// negation of the flag. Plain collect yields "all 1", "false" and exit 1; "--all 0" yields "all
// 0", "true" and exit 0. The leading space of " 8.0.123" must come back unchanged.
class Collection : public IHvoAgentPropertyCollection {
public:
    bool collectProperties(bool all, SectionsHandle& sections) override
    {
        sections.insert(L"General", L"szProductVer", L" 8.0.123");
        sections.insert(L"General", L"all", all ? L"1" : L"0");
        sections.insert(L"General", L"name", L"caf\u00e9");
        return !all;
    }
    bool isSoftwareExists(const std::wstring&) override { return true; }
};

/// agentctl's output; its own waits for an answer last 30 s.
std::string agentctl(const std::vector<std::string>& args, int* rc, double timeout = kEventually + 10)
{
    // The harness limit, kEventually + 10 = 40 s, outlasts agentctl's own 30 s waits, so agentctl
    // reports its time-out before the harness gives up.
    std::vector<std::string> argv{AGENTCTL};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::run(argv, rc, timeout);
}

std::string writeTemp(const std::string& text)
{
    // mkstemp fills in the XXXXXX suffix and creates the file; every caller unlinks the returned
    // path.
    char path[] = "/tmp/agentctl-policy.XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    return path;
}

// Connects as a bare client without agentctl. It returns -1, with the socket closed, when nothing
// accepts at the path or access is refused.
int connectRaw()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, agentwire::kSocketPath);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// True when the agent closes the connection: end of stream, or a reset
/// when it closed with bytes unread.
bool closedByPeer(int fd)
{
    // A receive time-out of kEventually makes read fail with EAGAIN rather than block forever,
    // which yields false, as an answer byte does.
    timeval tv{kEventually, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b;
    const ssize_t n = ::read(fd, &b, 1);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

class AgentctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The failure injection is reset because StatusShowsTheRecordedValuesAndTheServices sets
        // Failure::POLICY. TearDown releases the agent, which removes its socket, before the
        // fixture and the services the agent points to are destroyed.
        control::setSocketPath(agentwire::kSocketPath);
        control::setFailure(control::Failure::NONE);
    }
    void TearDown() override { HvoAgent::releaseInstance(); }
    // With services false, neither service is registered; the tests expect exit 3 from policy and
    // collect in that state. Returns nullptr when createInstance fails, as when another listener
    // holds the path.
    HvoAgent* start(bool services = true)
    {
        HvoAgent* agent = HvoAgent::createInstance("QELVNMAC1100", "ZOVOVORU3700RUZA", "4242", kAccess, L"/var/tmp",
                                                   recordLog);
        if (agent != nullptr && services) {
            agent->registerPropertyCollectionService(&collection);
            agent->registerPolicyEnforcementService(&policy);
        }
        return agent;
    }
    Policy policy;
    Collection collection;
};

TEST_F(AgentctlTest, StatusShowsTheRecordedValuesAndTheServices)
{
    int rc = -1;
    // With no agent running, status exits 3.
    agentctl({"status"}, &rc);
    EXPECT_EQ(rc, 3) << "no agent";
    // Set before start: status then reports "policy refused" while the property service still
    // reads "registered".
    control::setFailure(control::Failure::POLICY);
    ASSERT_NE(start(), nullptr);
    const std::string out = agentctl({"status"}, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "software QELVNMAC1100\nagent ZOVOVORU3700RUZA\npid 4242\naccess " + kAccess +
                       "\nlogdir /var/tmp\nproperty registered\npolicy refused\n");
    struct stat st;
    ASSERT_EQ(::stat(agentwire::kSocketPath, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The 07777 mask keeps the permission and special bits, so only exactly 0600 (owner read and
    // write) passes.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    HvoAgent::releaseInstance();
    EXPECT_NE(::access(agentwire::kSocketPath, F_OK), 0) << "the socket goes with the agent";
}

TEST_F(AgentctlTest, StatusWaitsForTheAgent)
{
    int rc = -1;
    // Started before any agent exists. The 300 ms pause lets it begin waiting, so the agent
    // appears in the middle of its wait.
    proc::Child waiting({AGENTCTL, "status", "--wait", std::to_string(kEventually)}, "/dev/null");
    ::usleep(300 * 1000);
    ASSERT_NE(start(), nullptr);
    EXPECT_EQ(waiting.wait(kEventually + 10), 0);
    // A --wait value that is not a number exits 64.
    agentctl({"status", "--wait", "x"}, &rc);
    EXPECT_EQ(rc, 64);
}

TEST_F(AgentctlTest, PolicyOutcomesAndExitStatuses)
{
    ASSERT_NE(start(), nullptr);
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> options;
        int rc;
        std::string out;
    } cases[] = {
        {"true", "General\tzUV_App_1\t/a b\tc\n\nT\tk\tcaf\xc3\xa9\n", {"--name", "N1"}, 0, "true\n"},
        {"false", "T\tfalse\t1\n", {}, 1, "false\n"},
        {"threw", "T\tthrow\tbad value\n", {}, 2, "bad value\n"},
        {"time-out", "T\tsleep\t2500\n", {"--timeout", "1"}, 4, ""},
        {"not three fields", "T\tk\n", {}, 64, ""},
        {"not UTF-8", "T\tk\t\xff\n", {}, 64, ""},
    };
    // Exit statuses checked: 0 true, 1 false, 2 with the thrown message printed, 4 on time-out,
    // and 64 for a line without three tab-separated fields or bytes that are not UTF-8. The empty
    // line in the first file is accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeTemp(c.file);
        std::vector<std::string> args{"policy"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path);
        int rc = -1;
        EXPECT_EQ(agentctl(args, &rc), c.out);
        EXPECT_EQ(rc, c.rc);
        ::unlink(path.c_str());
    }
}

TEST_F(AgentctlTest, PolicyDeliversEveryLineInOrder)
{
    ASSERT_NE(start(), nullptr);
    const std::string path = writeTemp("General\tzUV_App_1\t/a b\tc\nRules\tzUV_AppName_1\tcaf\xc3\xa9\n");
    int rc = -1;
    EXPECT_EQ(agentctl({"policy", "--name", "N1", path}, &rc), "true\n");
    EXPECT_EQ(rc, 0);
    ::unlink(path.c_str());
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(policy.lastName, L"N1");
    ASSERT_EQ(policy.last.size(), 2u);
    EXPECT_EQ(policy.last[0].section, L"General");
    EXPECT_EQ(policy.last[0].key, L"zUV_App_1");
    // The line has four tab-separated parts but arrives as three: the value keeps its space and
    // the later tab.
    EXPECT_EQ(policy.last[0].value, L"/a b\tc");
    // The UTF-8 bytes c3 a9 arrive as the single wide character U+00E9.
    EXPECT_EQ(policy.last[1].value, L"caf\u00e9");
}

TEST_F(AgentctlTest, CollectLogAndCounts)
{
    HvoAgent* agent = start();
    ASSERT_NE(agent, nullptr);
    int rc = -1;
    // The entries come first, in the order the service inserted them, then the service's boolean
    // as the last line.
    EXPECT_EQ(agentctl({"collect"}, &rc),
              "General\tszProductVer\t 8.0.123\nGeneral\tall\t1\nGeneral\tname\tcaf\xc3\xa9\nfalse\n");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(agentctl({"collect", "--all", "0"}, &rc),
              "General\tszProductVer\t 8.0.123\nGeneral\tall\t0\nGeneral\tname\tcaf\xc3\xa9\ntrue\n");
    EXPECT_EQ(rc, 0);
    // log prints nothing; the record reaches recordLog and is checked below as g_logs[0].
    EXPECT_EQ(agentctl({"log", "-1", "agent caf\xc3\xa9"}, &rc), "");
    EXPECT_EQ(rc, 0);
    // Called on the agent directly: one reload and two unloads, which counts must report.
    agent->performPluginReload();
    agent->performPluginUnload();
    agent->performPluginUnload();
    EXPECT_EQ(agentctl({"counts"}, &rc), "reload 1\nunload 2\n");
    EXPECT_EQ(rc, 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_FALSE(g_logs.empty());
    EXPECT_EQ(g_logs[0], L"-1 agent caf\u00e9");
}

TEST_F(AgentctlTest, AServiceNeverRegisteredExitsThree)
{
    ASSERT_NE(start(false), nullptr);
    const std::string path = writeTemp("T\tk\tv\n");
    int rc = -1;
    agentctl({"policy", path}, &rc);
    EXPECT_EQ(rc, 3);
    agentctl({"collect"}, &rc);
    EXPECT_EQ(rc, 3);
    ::unlink(path.c_str());
}

TEST_F(AgentctlTest, HostileFramesCloseOnlyTheirConnection)
{
    ASSERT_NE(start(), nullptr);
    // Opened before any bad frame and left idle; it is served at the end, showing a bad frame
    // closes only the connection that sent it.
    const int bystander = connectRaw();
    ASSERT_GE(bystander, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool shutWrite;
    } cases[] = {
        {"length over 1 MiB", {0x01, 0x00, 0x10, 0x00, agentwire::STATUS}, false},
        {"zero length", {0, 0, 0, 0}, false},
        {"unknown request", {1, 0, 0, 0, 0x7F}, false},
        {"status with trailing bytes", {2, 0, 0, 0, agentwire::STATUS, 0}, false},
        {"text count beyond the frame", {6, 0, 0, 0, agentwire::POLICY, 0xFF, 0xFF, 0xFF, 0x7F, 0}, false},
        {"policy claiming 2^32-1 entries", {9, 0, 0, 0, agentwire::POLICY, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {"invalid UTF-8", {10, 0, 0, 0, agentwire::LOG, 0, 0, 0, 0, 1, 0, 0, 0, 0xC0}, false},
        {"truncated frame", {9, 0, 0, 0, agentwire::LOG, 0, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectRaw();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        // Only the truncated case shuts its write side. The frame claims 9 body bytes but carries
        // 3, so the agent meets end of stream with the frame still short.
        if (c.shutWrite)
            ::shutdown(fd, SHUT_WR);
        EXPECT_TRUE(closedByPeer(fd));
        ::close(fd);
        int rc = -1;
        // After each case, counts must still succeed: the agent keeps serving.
        agentctl({"counts"}, &rc);
        EXPECT_EQ(rc, 0);
    }
    // The idle connection is still served.
    const std::vector<uint8_t> counts = agentwire::Writer(agentwire::COUNTS).finish();
    ASSERT_TRUE(agentwire::sendAll(bystander, counts));
    std::vector<uint8_t> answer;
    EXPECT_EQ(agentwire::readFrame(bystander, answer), agentwire::ReadResult::Frame);
    ::close(bystander);
}

TEST_F(AgentctlTest, OnlyRootIsServed)
{
    ASSERT_NE(start(), nullptr);
    // A child that gives up root before it connects.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups and gid are dropped before the uid, since after setuid the child could no longer
        // change them. Exit 10 means the drop failed, and 11 means the agent neither refused nor
        // closed the connection.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const int fd = connectRaw();
        if (fd < 0)
            ::_exit(0); // the socket's mode refuses it
        ::_exit(closedByPeer(fd) ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // agentctl itself under uid 65534, when that user can reach the program.
    if (::system("setpriv --reuid=65534 --regid=65534 --clear-groups test -x " AGENTCTL) != 0)
        GTEST_SKIP() << "uid 65534 cannot reach " << AGENTCTL;
    int rc = -1;
    proc::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", AGENTCTL, "status"}, &rc,
              kEventually + 10);
    // agentctl under uid 65534 is expected to exit 4.
    EXPECT_EQ(rc, 4);
}

TEST_F(AgentctlTest, AStaleSocketIsReplacedALiveOneRefused)
{
    // A socket file nobody listens on.
    ::mkdir("/usr/local/Vantrel/hvo", 0755);
    ::mkdir("/usr/local/Vantrel/hvo/var", 0755);
    ::unlink(agentwire::kSocketPath);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, agentwire::kSocketPath);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding then closing leaves a socket file with no listener. start must still succeed over
    // it, and counts then reaches the new agent.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_NE(start(), nullptr);
    int rc = -1;
    agentctl({"counts"}, &rc);
    EXPECT_EQ(rc, 0);
    HvoAgent::releaseInstance();

    // Someone else listening there.
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // releaseInstance removed the agent's socket, so this bind can take the path. With a live
    // listener there, start must fail.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_EQ(start(), nullptr);
    EXPECT_EQ(::access(agentwire::kSocketPath, F_OK), 0) << "the live socket stays";
    ::close(fd);
    ::unlink(agentwire::kSocketPath);
}

TEST_F(AgentctlTest, AnAgentClosingFirstIsReportedNotFatal)
{
    // A listener that takes the connection and closes it unread, while
    // agentctl is still writing a policy larger than the socket's buffer.
    ::mkdir("/usr/local/Vantrel/hvo", 0755);
    ::mkdir("/usr/local/Vantrel/hvo/var", 0755);
    ::unlink(agentwire::kSocketPath);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, agentwire::kSocketPath);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    // Accepts a single connection and closes it without reading.
    std::thread closer([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0)
            ::close(fd);
    });
    // The file holds 921600 bytes of "x" plus the key and newline.
    const std::string policy = writeTemp("T\tbig\t" + std::string(900 * 1024, 'x') + "\n");
    int rc = -1;
    agentctl({"policy", policy}, &rc);
    // Joined before the listener is closed, so the accept has finished with it.
    closer.join();
    ::close(listener);
    ::unlink(agentwire::kSocketPath);
    ::unlink(policy.c_str());
    EXPECT_EQ(rc, agentwire::OUT_TIMEOUT) << "128 + 13 is death by SIGPIPE";
}

} // namespace
