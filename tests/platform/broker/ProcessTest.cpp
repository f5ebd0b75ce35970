// The broker between real processes: hvod, a peer module (hvo_test_peer),
// hvoctl, a python client, and this program as a sender without an id.
#include <arpa/inet.h>
#include <clocale>
#include <cstring>
#include <map>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

#include "HubSocket.h"
#include "AppRecordPayload.h"

#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <gtest/gtest.h>

#include "AppProtError.h"
#include "AppProtRecords.h"
#include "HVOCommBroker.h"
#include "LimitedChild.h"
#include "ModuleIds.h"
#include "PeerCommands.h"
#include "ProcessSupport.h"
#include "ReportRecords.h"

using namespace std::chrono_literals;
using HVO::PayloadAccess;
using proc::Child;

namespace {

const std::string kSocket = kHvoSocketPath;
// The hub's log file. logRecords reads it back through a python helper, and many tests count its
// event records.
const std::string kLog = "/usr/local/Vantrel/hvo/var/hvod.jsonl";
/// How long to wait for something that will happen: long, since a loaded
/// machine delays every process; passing tests never wait it out.
constexpr double kEventually = 30;
/// The time-out of a send whose reply will come (in seconds, as the broker
/// takes it): the same reason.
constexpr int kReplyWait = 30;

/// Replies that reach this process's handleCommandResponse.
struct Recorder : HVO::CommandInterface {
    // One reply as it arrived, including the thread that delivered it. The tests use the thread to
    // check that replies never come on the test's main thread.
    struct Seen {
        int commandId;
        bool status, completed;
        std::thread::id thread;
    };
    // Guards seen and the three control fields. cv is signalled both when a reply is added and
    // when blockCommand changes.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Seen> seen;
    int blockCommand = -1;    // replies to it wait until unblocked
    int releaseCommand = -1;  // replies to it try releaseInstance
    // Counts the releaseInstance calls made on a reply thread that threw an HVOException.
    int releaseThrew = 0;
    // This process has no module id. Any command that reaches it is refused.
    bool handleCommand(HVO::CommandData&) override { return false; }
    // The reply is recorded and announced before the wait. A test can therefore see that it
    // arrived while it still holds its delivering thread.
    void handleCommandResponse(HVO::CommandResult& r) override
    {
        int id = r.getBasicCommandData().getCommandId();
        std::unique_lock<std::mutex> lock(m);
        seen.push_back({id, r.getCommandStatus(), r.getCommandCompleted(), std::this_thread::get_id()});
        cv.notify_all();
        // Holds the delivering thread, with m released, for as long as blockCommand names this
        // reply's id.
        cv.wait(lock, [&] { return id != blockCommand; });
        if (id == releaseCommand) {
            // m is released before releaseInstance is called. The catch block takes it again to
            // count the throw, and other replies are not held up meanwhile.
            lock.unlock();
            try {
                HVO::HVOCommBroker::releaseInstance();
            } catch (const HVO::HVOException&) {
                std::lock_guard<std::mutex> again(m);
                ++releaseThrew;
            }
        }
    }
    void setBlock(int id)
    {
        std::lock_guard<std::mutex> lock(m);
        // Setting -1 frees every held reply, because no command used here has id -1.
        blockCommand = id;
        cv.notify_all();
    }
    // Returns a copy taken under the lock. Callers can inspect it while new replies keep arriving.
    std::vector<Seen> of(int commandId)
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<Seen> out;
        for (auto& s : seen)
            if (s.commandId == commandId)
                out.push_back(s);
        return out;
    }
    // Tests clear the list first, so replies left from earlier tests are not counted.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m);
        seen.clear();
    }
};

// Installed in SetUp as this process's command interface. It receives replies to every send made
// without a result object.
Recorder g_recorder;
std::unique_ptr<wardtest::TempDir> g_tmp;
// Made world-writable in SetUp for the processes started under another uid.
std::string g_dir;
std::string g_peerRecord;
std::string g_peerErrors; ///< the peer's standard error
std::unique_ptr<Child> g_hub;
std::unique_ptr<Child> g_peer;

// Runs "hvoctl modules"; registered parses the output.
std::string modules()
{
    return proc::run({HVOCTL_PATH, "modules"});
}

/// What hostile_client.py says of `what`; it waits up to kEventually itself.
std::string hostile(const std::string& what)
{
    // Given ten seconds more than the script's own wait, so the script ends first.
    return proc::run({"/usr/bin/python3", HOSTILE_PY, what}, nullptr, kEventually + 10);
}

/// What `send` threw, or "" if it returned.
std::string thrownBy(const std::function<void()>& send)
{
    try {
        send();
    } catch (const HVO::HVOException& e) {
        return e.getExceptionMsg();
    }
    return "";
}

/// A waiting send that gave up at its time-out throws this.
bool timedOut(const std::string& message)
{
    // rfind at position 0 is a prefix check: only a message that starts with the text matches.
    return message.rfind("no reply to command ", 0) == 0;
}

// The leading newline makes every line start with "\n". An id then matches only at the start of a
// line and before a space, so 3 finds "3 …" but not "13 …" or "30 …".
bool registered(int id)
{
    std::string m = "\n" + modules();
    return m.find("\n" + std::to_string(id) + " ") != std::string::npos;
}

/// hvoctl ping's exit status, 0 once the hub answered; it tries again for
/// kEventually.
int ping()
{
    // Stays -1 if proc::run never sets the exit status.
    int rc = -1;
    proc::run({HVOCTL_PATH, "ping", "--wait", "30"}, &rc, kEventually + 10);
    return rc;
}

// The default "0" is the normal setting for the suite. HubDownThenRestarted passes "1" and counts
// the health calls that follow.
void startHub(const char* healthInterval = "0")
{
    g_hub = std::make_unique<Child>(std::vector<std::string>{HVOD_PATH, "--log", kLog, "--health-interval", healthInterval});
    // ASSERT inside a void helper returns only from the helper. The calling test carries on with
    // the failure recorded.
    ASSERT_EQ(0, ping());
}

void startPeer()
{
    // The peer's standard error goes to g_peerErrors, where the failure tests count the broker's
    // handler messages.
    g_peer = std::make_unique<Child>(std::vector<std::string>{PEER_PATH, "--record", g_peerRecord}, "", g_peerErrors);
    // Started peers register as module 3, so the helper waits for 3 to appear in the module list.
    ASSERT_TRUE(proc::waitFor([] { return registered(3); }, kEventually));
}

HVO::HVOCommBroker* broker()
{
    // getInstance returns the single broker of this process. No id is ever set on it, so its sends
    // arrive with sender -1.
    return HVO::HVOCommBroker::getInstance(kSocket);
}

class HubEnvironment : public ::testing::Environment {
public:
    // Runs once for the whole program. The hub must answer a ping before the peer starts.
    void SetUp() override
    {
        g_tmp = std::make_unique<wardtest::TempDir>("brokertest");
        g_dir = g_tmp->path();
        // The setpriv cases run the peer as uid 65534, and those processes must be able to reach
        // files here.
        chmod(g_dir.c_str(), 0777);
        g_peerRecord = g_dir + "/peer.txt";
        g_peerErrors = g_dir + "/peer.err";
        startHub();
        startPeer();
        // Set after the peer has registered. Replies to sends without a result object reach
        // g_recorder from then on.
        broker()->setCommandInterface(&g_recorder);
    }
    void TearDown() override
    {
        // The broker is released before the peer and the hub are torn down.
        HVO::HVOCommBroker::releaseInstance();
        g_peer.reset();
        g_hub.reset();
        g_tmp.reset();
    }
};

// Registered during static initialization, before main. gtest owns the environment and runs it
// around every test.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new HubEnvironment);

/// One record of the log, read back through python's json module.
struct LogRecord {
    std::string kind;
    int sender, type, level;
    std::string component;
    std::string message, detail; // the bytes
};

// Each pair of hex digits becomes one byte, and an odd trailing digit is dropped. For example,
// "c3a9" becomes the bytes C3 A9.
std::string unhex(const std::string& h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Rereads and parses the whole log on every call. Tests therefore poll it and compare counts taken
// before and after.
std::vector<LogRecord> logRecords()
{
    std::vector<LogRecord> out;
    std::istringstream in(proc::run({"/usr/bin/python3", LOG_PY, kLog}));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        std::string part;
        while (std::getline(ls, part, '|'))
            f.push_back(part);
        // getline drops an empty last field, so "log|3|7|1||6869|" yields six parts. The missing
        // parts are padded as empty strings before the fields are indexed.
        while (f.size() < 7)
            f.push_back("");
        out.push_back({f[0], std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3]), f[4], unhex(f[5]), unhex(f[6])});
    }
    return out;
}

// Counts only records whose kind is "event" and whose message contains the text anywhere.
size_t eventsContaining(const std::string& text)
{
    size_t n = 0;
    for (auto& r : logRecords())
        if (r.kind == "event" && r.message.find(text) != std::string::npos)
            ++n;
    return n;
}

// The peer returns the input payload unchanged, so the value is written and read back in this
// process. back starts value-initialized, and a reply without payload leaves it so.
template <class T> T echo(T value)
{
    HVO::CommandData c(peercmd::ECHO, APP_PROTECTION_HVK_ID, false);
    c.setCustomData(value);
    HVO::CommandResult r;
    broker()->sendCommand(c, &r, true, kReplyWait);
    EXPECT_TRUE(r.getCommandStatus());
    EXPECT_TRUE(r.getCommandCompleted());
    T back{};
    r.getCustomData(back);
    return back;
}

// --- texts and envelopes through the hub ---

TEST(Hub, RoundTripOfGetPrefs)
{
    HVO::CommandData c(20004, APP_PROTECTION_HVK_ID, false);
    HVO::CommandResult r;
    broker()->sendCommand(c, &r, true, kReplyWait);
    EXPECT_TRUE(r.getCommandStatus());
    EXPECT_TRUE(r.getCommandCompleted());
    EXPECT_EQ(20004, r.getBasicCommandData().getCommandId());
    EXPECT_EQ(3, r.getBasicCommandData().getDestinationId());
    AppProtection::AppProtPrefsData p;
    r.getCustomData(p);
    EXPECT_EQ(60, p.getPromptTimeout());
    EXPECT_EQ(3, p.getUnknownAppAction());
    EXPECT_FALSE(p.getAllowAppleSignedBinaries());
    EXPECT_TRUE(p.getEnableAppProtection());
    EXPECT_TRUE(p.getCustomNetworkAction());
}

TEST(Hub, EveryPayloadTypeReadsBackEqual)
{
    using namespace AppProtection;
    // Each echo is a full round trip through the hub to the peer and back.
    EXPECT_EQ(CONFLICTING_ENTRY, echo(CONFLICTING_ENTRY));
    std::vector<AppProtError> codes{SUCCESS, ENTRY_NOT_FOUND, SUCCESS};
    EXPECT_EQ(codes, echo(codes));
    // Covers narrow strings that are empty, that hold UTF-8, or that hold a byte that is not valid
    // UTF-8 on its own; all must come back as the same bytes.
    std::vector<std::string> texts{"/opt/caf\xc3\xa9", "", "\xe9 lone", "a b"};
    EXPECT_EQ(texts, echo(texts));
    AppProtPrefsData prefs;
    prefs.setPromptTimeout(12);
    EXPECT_EQ(12, echo(prefs).getPromptTimeout());
    DashBoardData dash;
    dash.setHvkId(3);
    DashBoardDispalyContents entry;
    entry.setDisplayString(L"ENABLED_STRING");
    entry.setStatus(DASHBOARD_ENABLED);
    dash.setDashBoardDispalyData({{L"APPLICATION_PROTECTION_STATUS_KEY", entry}});
    auto dashBack = echo(dash).getDashBoardDispalyData();
    ASSERT_EQ(1u, dashBack.size());
    EXPECT_EQ(L"ENABLED_STRING", dashBack.begin()->second.getDisplayString());
    AboutBoxData about;
    about.setAboutBoxDisplayContents({{L"Application_Protection_Version", L"5.0 \x00e9 (12)"}});
    EXPECT_EQ(about.getAboutBoxDisplayContents(), echo(about).getAboutBoxDisplayContents());

    BasicAppRecord rec;
    rec.setAppPath("/bin/\xc3\xa9");
    rec.setAppGroup("/bin");
    rec.setExecAllowed(true);
    NetworkRule rule;
    rule.setOrder(2);
    rule.setIpRange("10.1.2.0/24");
    rule.setPortRange("22");
    rec.setNwRules({rule});
    rec.setNwAction(BasicAppRecord::NW_ACTION_CUSTOM);
    // Includes a default-built record next to a filled one, in both a vector and a list, in both
    // orders.
    auto recs = echo(std::vector<BasicAppRecord>{rec, BasicAppRecord()});
    ASSERT_EQ(2u, recs.size());
    EXPECT_TRUE(recs[0] == rec);
    EXPECT_EQ(rec.getAppPath(), recs[0].getAppPath());
    EXPECT_EQ("22", recs[0].getNwRules().front().getPortRange());
    auto recList = echo(std::list<BasicAppRecord>{BasicAppRecord(), rec});
    ASSERT_EQ(2u, recList.size());
    EXPECT_TRUE(recList.back() == rec);
    EXPECT_EQ("/bin", recList.back().getAppGroup());

    // The firewall pane's standard types.
    EXPECT_EQ(static_cast<signed char>(-3), echo(static_cast<signed char>(-3)));
    EXPECT_EQ(13052, echo(13052));
    EXPECT_EQ((std::vector<int>{5122, 5123}), echo(std::vector<int>{5122, 5123}));
    std::vector<std::wstring> names{L"Lab", L"\x20ac", L""};
    EXPECT_EQ(names, echo(names));
    std::map<std::wstring, bool> enable{{L"Lab", true}, {L"Office", false}};
    EXPECT_EQ(enable, echo(enable));
    std::map<std::wstring, std::vector<std::wstring>> groups{{L"Lab", {L"10.0.0.0/8"}}, {L"Empty", {}}};
    EXPECT_EQ(groups, echo(groups));
}

TEST(Hub, AlertEnvelopeKeepsPathBytes)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    // A documentation address. The test compares its text form after the round trip.
    inet_pton(AF_INET, "192.0.2.7", &addr.sin_addr);
    addr.sin_port = 8080;
    AppProtection::AppProtAlert alert("/tmp/\xc3\xa9t\xc3\xa9", AppProtection::EXEC_ACTION, addr,
                                      AppProtection::NW_TCP);
    alert.setCookie(77);
    HVO::CommandData c(peercmd::ECHO, APP_PROTECTION_HVK_ID, false);
    {
        ReporterData rep;
        rep.setHvkId(3);
        rep.setAlertType(ALERT_TYPE_ALERT);
        rep.setAlertCustomData(alert);
        c.setCustomData(rep);
    }
    HVO::CommandResult r;
    broker()->sendCommand(c, &r, true, kReplyWait);
    ReporterData rep;
    r.getCustomData(rep);
    AppProtection::AppProtAlert back;
    rep.getAlertCustomData(back);
    EXPECT_EQ(std::string("/tmp/\xc3\xa9t\xc3\xa9"), back.getAppName());
    EXPECT_EQ(77, back.getCookie());
    EXPECT_EQ("192.0.2.7:8080", back.getIPDetailsString());
}

TEST(Hub, ReplyWithoutPayloadLeavesValueUntouched)
{
    HVO::CommandData c(peercmd::ECHO, APP_PROTECTION_HVK_ID, false); // nothing written
    HVO::CommandResult r;
    broker()->sendCommand(c, &r, true, kReplyWait);
    // The peer echoes no payload for a command without input, so the reply has none either.
    EXPECT_FALSE(PayloadAccess::hasInput(r));
    bool enabled = true;
    // With no payload to read, getCustomData leaves the value as it was. A wrongly read false
    // would show here.
    r.getCustomData(enabled);
    EXPECT_TRUE(enabled);
}

TEST(Hub, SocketRules)
{
    struct stat st;
    ASSERT_EQ(0, stat(kSocket.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Mode 0666 on the socket, so panes running as the user can connect.
    EXPECT_EQ(0666u, st.st_mode & 0777) << "the panes run as the user";
    Child second({HVOD_PATH, "--log", g_dir + "/second.jsonl"});
    // A second hub started while one runs exits with status 1. The first keeps its socket and its
    // registrations.
    EXPECT_EQ(1, second.wait(kEventually)) << "another hub answers";
    EXPECT_TRUE(registered(3));
}

// --- timing and threads ---

TEST(Hub, WaitingReplyBypassesBusyDispatchers)
{
    // Four replies hold all four dispatchers; a waiting send still gets its
    // reply, straight from the socket thread.
    g_recorder.clear();
    // Every ECHO reply now stays inside handleCommandResponse, each holding its delivering thread.
    g_recorder.setBlock(peercmd::ECHO);
    for (int i = 0; i < 4; ++i) {
        HVO::CommandData c(peercmd::ECHO, APP_PROTECTION_HVK_ID, false);
        broker()->sendCommand(c, nullptr, false, 2);
    }
    // All four replies have entered the handler and none can leave, so all four dispatchers are
    // taken.
    ASSERT_TRUE(proc::waitFor([] { return g_recorder.of(peercmd::ECHO).size() == 4; }, kEventually));
    // The dispatchers stay held until after the send: a reply that waited
    // for one would only come at the time-out.
    HVO::CommandData c(20004, APP_PROTECTION_HVK_ID, false);
    HVO::CommandResult r;
    // An empty string means the waiting send returned without throwing, well before kReplyWait.
    EXPECT_EQ("", thrownBy([&] { broker()->sendCommand(c, &r, true, kReplyWait); }));
    EXPECT_TRUE(r.getCommandStatus());
    g_recorder.setBlock(-1);

    // And release refuses to run on a dispatcher.
    {
        std::lock_guard<std::mutex> lock(g_recorder.m);
        // The next 20004 reply calls releaseInstance from its delivering thread. The broker is
        // expected to refuse this by throwing.
        g_recorder.releaseCommand = 20004;
    }
    HVO::CommandData a(20004, APP_PROTECTION_HVK_ID, false);
    broker()->sendCommand(a, nullptr, false, 2);
    EXPECT_TRUE(proc::waitFor(
        [] {
            std::lock_guard<std::mutex> lock(g_recorder.m);
            return g_recorder.releaseThrew == 1;
        },
        kEventually));
    {
        std::lock_guard<std::mutex> lock(g_recorder.m);
        g_recorder.releaseCommand = -1;
    }
    // The broker still works after the refused release.
    EXPECT_EQ(3, echo(3));
}


TEST(Hub, SendWithoutResultReturnsAtOnceAndTheLateReplyComesOnce)
{
    g_recorder.clear();
    HVO::CommandData c(peercmd::LATE_3S, APP_PROTECTION_HVK_ID, false);
    const std::string answering = "answering " + std::to_string(peercmd::LATE_3S);
    const size_t answered = proc::countOf(proc::readFile(g_peerRecord), answering);
    auto t0 = std::chrono::steady_clock::now();
    // The call returns without waiting, even though its time-out is one second and the peer
    // answers after three.
    broker()->sendCommand(c, nullptr, false, 1);
    // It did not wait out its one-second time-out. Under ThreadSanitizer the
    // send took 27-68 ms at load 18 on 8 cores: the bound is 13 times that.
    EXPECT_LT(proc::secondsSince(t0), 0.9);
    // Past the time-out, a reply before the peer's own is invented: the
    // peer records "answering" before it answers, so read the replies first.
    std::this_thread::sleep_for(1200ms);
    // 1.2 s after the send, past the one-second time-out. A reply seen by now counts as the peer's
    // own only if the peer has already recorded "answering".
    const bool replied = !g_recorder.of(peercmd::LATE_3S).empty();
    EXPECT_TRUE(!replied || proc::countOf(proc::readFile(g_peerRecord), answering) > answered)
        << "no reply is invented at the time-out";
    ASSERT_TRUE(proc::waitFor([] { return !g_recorder.of(peercmd::LATE_3S).empty(); }, kEventually));
    // A wait for a possible second copy of the reply before the count is checked.
    std::this_thread::sleep_for(300ms);
    auto seen = g_recorder.of(peercmd::LATE_3S);
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].status);
    EXPECT_TRUE(seen[0].completed);
    // Replies to sends without a result object never arrive on the sending thread.
    EXPECT_NE(std::this_thread::get_id(), seen[0].thread);
}

TEST(Hub, HandlersRunOnDispatchersConcurrently)
{
    // Two 1.5 s handlers: both started before either answered, so they ran
    // side by side, never on the peer's main thread.
    std::thread other([] {
        HVO::CommandData c(peercmd::LATE_1500MS, APP_PROTECTION_HVK_ID, false);
        HVO::CommandResult r;
        broker()->sendCommand(c, &r, true, kReplyWait);
    });
    HVO::CommandData c(peercmd::LATE_1500MS, APP_PROTECTION_HVK_ID, false);
    HVO::CommandResult r;
    broker()->sendCommand(c, &r, true, kReplyWait);
    other.join();
    std::string rec = proc::readFile(g_peerRecord);
    // No command line from this sender may be tagged main=1.
    EXPECT_EQ(0u, proc::countOf(rec, "command 6 from -1 main=1"));
    const size_t firstStart = rec.find("command 6 from -1 main=0");
    ASSERT_NE(std::string::npos, firstStart) << rec;
    const size_t secondStart = rec.find("command 6 from -1 main=0", firstStart + 1);
    ASSERT_NE(std::string::npos, secondStart) << rec;
    // The second start line comes before the first "answering" line: both handlers started before
    // either one answered.
    EXPECT_LT(secondStart, rec.find("answering 6", firstStart)) << rec;
}

// --- failures ---

struct FailureCase {
    const char* name;
    int commandId;
    int destination;
    int timeout;
    bool waitingThrows;    // a waiting send throws (else: failure reply)
    bool timesOut;         // ... at its time-out (else: at once)
    int asyncReplies;      // failure replies a send without result object gets
    const char* peerSays;  // on its standard error, once a send (HVO_TRACE unset)
};

TEST(Failures, WaitingAndAsyncSends)
{
    const FailureCase cases[] = {
        {"no such module", peercmd::ECHO, 77, kReplyWait, true, false, 1, nullptr},
        {"handler throws", peercmd::THROW, 3, kReplyWait, false, false, 1, "threw: handler failed"},
        {"handler returns false", peercmd::REFUSE, 3, kReplyWait, false, false, 1, nullptr},
        {"receiver silent", peercmd::SILENT, 3, 1, true, true, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string says = c.peerSays == nullptr ? ""
                                                        : "HVOCommBroker - handler of command " +
                                                              std::to_string(c.commandId) + " " + c.peerSays + "\n";
        // The count is taken first, because the error file keeps lines from earlier cases and
        // tests.
        const size_t saidBefore = says.empty() ? 0 : proc::countOf(proc::readFile(g_peerErrors), says);
        {
            HVO::CommandData cmd(c.commandId, c.destination, false);
            HVO::CommandResult r;
            auto t0 = std::chrono::steady_clock::now();
            const std::string thrown = thrownBy([&] { broker()->sendCommand(cmd, &r, true, c.timeout); });
            // What ended the send says whether it waited for its time-out.
            EXPECT_EQ(c.waitingThrows, !thrown.empty()) << thrown;
            // Only a send that gave up at its time-out throws the "no reply to command" message.
            // The other throws happen at once.
            EXPECT_EQ(c.timesOut, timedOut(thrown)) << thrown;
            if (!c.waitingThrows) {
                EXPECT_FALSE(r.getCommandStatus());
                EXPECT_FALSE(r.getCommandCompleted());
                EXPECT_EQ(c.commandId, r.getBasicCommandData().getCommandId());
                EXPECT_EQ(c.destination, r.getBasicCommandData().getDestinationId());
            }
            if (c.timesOut) {
                // A lower bound only: a time-out of one second may not end earlier than that.
                EXPECT_GE(proc::secondsSince(t0), 0.95);
            }
        }
        g_recorder.clear();
        HVO::CommandData cmd(c.commandId, c.destination, false);
        // The second half sends the same command without a result object. Failures are expected to
        // come to g_recorder as replies.
        broker()->sendCommand(cmd, nullptr, false, 1);
        ASSERT_TRUE(proc::waitFor(
            [&] { return g_recorder.of(c.commandId).size() >= static_cast<size_t>(c.asyncReplies); }, kEventually));
        // Past the send's one-second time-out: nothing more comes.
        std::this_thread::sleep_for(1500ms);
        auto seen = g_recorder.of(c.commandId);
        ASSERT_EQ(static_cast<size_t>(c.asyncReplies), seen.size());
        for (auto& s : seen) {
            EXPECT_FALSE(s.status);
            EXPECT_FALSE(s.completed);
        }
        // Written before the failure reply went out.
        if (!says.empty()) {
            // Two more lines, because each case sends twice: one waiting send and one send without
            // a result object.
            EXPECT_EQ(saidBefore + 2, proc::countOf(proc::readFile(g_peerErrors), says))
                << proc::readFile(g_peerErrors);
        }
    }
    // The receiver lives on.
    EXPECT_EQ(5, echo(5));
}

TEST(Failures, LateReplyToTimedOutSendIsDropped)
{
    g_recorder.clear();
    HVO::CommandData c(peercmd::LATE_1500MS, APP_PROTECTION_HVK_ID, false);
    HVO::CommandResult r;
    // Given up at the one-second time-out, before the reply.
    EXPECT_TRUE(timedOut(thrownBy([&] { broker()->sendCommand(c, &r, true, 1); })));
    // The peer's answer is now due. It must not arrive as a reply to this process.
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(g_recorder.of(peercmd::LATE_1500MS).empty());
    EXPECT_EQ(7, echo(7));
}

TEST(Failures, StalledWriteClosesTheConnectionAndThrows)
{
    // This send goes through before the hub is stopped.
    echo(1);
    // A stopped hub reads nothing, so a large enough write fills the socket buffers and stalls.
    g_hub->signal(SIGSTOP);
    HVO::CommandData big(peercmd::SILENT, APP_PROTECTION_HVK_ID, false);
    // Four million wide characters make the write far larger than any socket buffer.
    PayloadAccess::setOutputText(big, std::wstring(4 * 1024 * 1024, L'x'));
    auto t0 = std::chrono::steady_clock::now();
    std::string message;
    try {
        broker()->sendCommand(big, nullptr, false, 1);
    } catch (const HVO::HVOException& e) {
        message = e.getExceptionMsg();
    }
    double took = proc::secondsSince(t0);
    // The hub is resumed before any check, so the tests that follow find it running even when this
    // one fails.
    g_hub->signal(SIGCONT);
    EXPECT_EQ("write to hvod stalled for 5 s; connection closed", message);
    // No upper bound: the hub stays stopped until the send returns, so only
    // the stall check ends it (else the test's time-out does). The write
    // before the stall varies widely with the machine's load.
    EXPECT_GE(took, 4.5);
    // The next send opens a new connection.
    EXPECT_EQ(4, echo(4));
}

TEST(Failures, OutstandingRequestsAreBounded)
{
    // The script reports "open": the flood closes nothing, and exactly one dropped request is
    // logged.
    EXPECT_EQ("open\n", hostile("flood"));
    EXPECT_TRUE(proc::waitFor([] { return eventsContaining("outstanding request dropped: command 60000 seq 1") == 1; },
                              kEventually));
    EXPECT_EQ(1u, eventsContaining("outstanding request dropped"));
}

TEST(Failures, SecondAndUnroutedRepliesAreDroppedAndLogged)
{
    g_recorder.clear();
    size_t before = eventsContaining("unmatched reply dropped: command 8 ");
    HVO::CommandData c(peercmd::TWICE, APP_PROTECTION_HVK_ID, false);
    HVO::CommandResult r;
    // The first reply ends the waiting send. The second has nothing left to match.
    broker()->sendCommand(c, &r, true, kReplyWait);
    EXPECT_TRUE(r.getCommandStatus());
    ASSERT_TRUE(proc::waitFor([&] { return eventsContaining("unmatched reply dropped: command 8 ") == before + 1; },
                              kEventually));
    // The dropped second reply never reaches g_recorder.
    EXPECT_TRUE(g_recorder.of(peercmd::TWICE).empty());

    EXPECT_EQ("open\n", hostile("unrouted-reply"));
    EXPECT_TRUE(proc::waitFor([] { return eventsContaining("unmatched reply dropped: command 60001 seq 4242") == 1; },
                              kEventually));
}

// --- log sink ---

TEST(LogSink, SendLogWritesOneLine)
{
    HVO::LogRequest rec(3, HVO::LOG_TYPE_RECENT_EVENT, HVO::HVK_LOG_LEVEL_1);
    // Holds characters beyond ASCII, one outside the Basic Multilingual Plane, a quote and a
    // backslash. The leading archive-like words must come back as plain text.
    std::wstring message = L"22 serialization::archive 18 caf\x00e9 \x20ac \U0001F600 \"q\" \\";
    rec.setMessage(message);
    broker()->sendLog(rec);
    // The same message as UTF-8 bytes, as the python helper returns it.
    std::string want = "22 serialization::archive 18 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \"q\" \\";
    ASSERT_TRUE(proc::waitFor(
        [&] {
            for (auto& r : logRecords())
                if (r.kind == "log" && r.message == want)
                    return true;
            return false;
        },
        kEventually));
    size_t n = 0;
    for (auto& r : logRecords()) {
        if (r.kind == "log" && r.message == want) {
            ++n;
            EXPECT_EQ(3, r.sender);
            EXPECT_EQ(7, r.type);
            EXPECT_EQ(1, r.level);
            EXPECT_EQ("", r.detail);
        }
    }
    EXPECT_EQ(1u, n);
    // ASCII only, one record a line.
    std::string raw = proc::readFile(kLog);
    for (unsigned char ch : raw)
        ASSERT_LT(ch, 0x80);
}

TEST(LogSink, LogMsgKeepsBytesInBothLocales)
{
    struct Case {
        const char* locale;
        const char* text;
    };
    // The same texts under both locales. One contains %s and %n, which are passed as data through
    // "%s". The last two hold a byte that is not valid UTF-8 on its own.
    const Case cases[] = {
        {"C", "Denied /tmp/a%s%n/\xc3\xa9 from executing"},
        {"C.UTF-8", "Denied /tmp/a%s%n/\xc3\xa9 from executing"},
        {"C", "Denied /tmp/caf\xe9 from executing"},
        {"C.UTF-8", "Denied /tmp/caf\xe9 from executing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        std::setlocale(LC_CTYPE, c.locale);
        size_t before = 0;
        for (auto& r : logRecords())
            before += r.kind == "msg" && r.message == c.text;
        HVO_LOG_MSG(3, L"AppProtection", 1, 3, L"%s", c.text);
        // The locale is restored before the wait, so later code runs under C.UTF-8 again.
        std::setlocale(LC_CTYPE, "C.UTF-8");
        ASSERT_TRUE(proc::waitFor(
            [&] {
                size_t n = 0;
                for (auto& r : logRecords())
                    if (r.kind == "msg" && r.message == c.text) {
                        EXPECT_EQ("AppProtection", r.component);
                        EXPECT_EQ(3, r.sender);
                        EXPECT_EQ(1, r.type);
                        EXPECT_EQ(3, r.level);
                        ++n;
                    }
                return n == before + 1;
            },
            kEventually));
    }
}

// --- health, registration, lifecycle ---

TEST(Lifecycle, HealthOnRequest)
{
    // The count is taken first, because earlier tests may have written health lines.
    size_t before = proc::countOf(proc::readFile(g_peerRecord), "health main=0");
    int rc = -1;
    EXPECT_EQ("true\n", proc::run({HVOCTL_PATH, "health", "3"}, &rc));
    EXPECT_EQ(0, rc);
    std::string rec = proc::readFile(g_peerRecord);
    EXPECT_EQ(before + 1, proc::countOf(rec, "health main=0"));
    EXPECT_EQ(0u, proc::countOf(rec, "health main=1"));
    // A health request for an unregistered id gets "no such module" back.
    EXPECT_EQ("no such module\n", proc::run({HVOCTL_PATH, "health", "55"}, &rc));
}

TEST(Lifecycle, StopBeforeStartAndReleaseWithoutBroker)
{
    std::string rec = g_dir + "/stopfirst.txt";
    // "1" fills the value slot that --stop-first needs under the peer's pairwise argument loop.
    Child c({PEER_PATH, "--record", rec, "--id", "9", "--stop-first", "1"});
    EXPECT_EQ(0, c.wait(kEventually));
    std::string text = proc::readFile(rec);
    // Returned at once: before it registered (the hub logs a registration
    // before it answers it).
    EXPECT_NE(std::string::npos, text.find("start returned after ")) << text;
    // The hub logs a registration before answering it. With no such event, start returned before
    // module 9 registered.
    EXPECT_EQ(0u, eventsContaining("registered module 9 ("));
    EXPECT_NE(std::string::npos, text.find("second start: command broker already started")) << text;
    EXPECT_NE(std::string::npos, text.find("released")) << text;
}

TEST(Lifecycle, RegistrationRefusals)
{
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        const char* reason;
    };
    std::string rec = g_dir + "/refused.txt";
    { std::ofstream(rec).flush(); }
    chmod(rec.c_str(), 0666);
    const Case cases[] = {
        {"second module 3", {PEER_PATH, "--record", rec}, "module 3 already registered"},
        {"module 3 as uid 65534",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", PEER_PATH, "--record", rec},
         "module 3 refused for uid 65534"},
        {"module 4 as uid 65534",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", PEER_PATH, "--record", rec, "--id",
          "4"},
         "module 4 refused for uid 65534"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Child child(c.argv);
        // Exit status 3 is what the peer returns when start throws.
        EXPECT_EQ(3, child.wait(kEventually));
        EXPECT_NE(std::string::npos, proc::readFile(rec).find(std::string("registration refused: ") + c.reason));
        EXPECT_EQ(1u, eventsContaining(std::string("registration refused: ") + c.reason));
    }
    // The refusals left the original module 3 registered and working.
    EXPECT_TRUE(registered(3));
    EXPECT_EQ(9, echo(9));
}

TEST(Lifecycle, AlertToReporterAndItsAnswer)
{
    std::string served = g_dir + "/served.jsonl";
    // A reporter registered as 102 that answers always-deny after a two-second delay and writes
    // what it receives to served.
    Child serve({HVOCTL_PATH, "serve", "--as", "102", "--answer", "always-deny", "--delay", "2", "--reply-file", served});
    ASSERT_TRUE(proc::waitFor([] { return registered(102); }, kEventually));
    // The reporter cannot answer while stopped: the peer's send without a
    // result returns (and the peer answers this command) all the same.
    serve.signal(SIGSTOP);
    HVO::CommandData c(peercmd::SEND_ALERT, APP_PROTECTION_HVK_ID, false);
    HVO::CommandResult r;
    // The peer's alert send does not wait, so this reply comes even while the reporter is stopped.
    broker()->sendCommand(c, &r, true, kReplyWait);
    EXPECT_TRUE(r.getCommandStatus());
    EXPECT_NE(std::string::npos, proc::readFile(g_peerRecord).find("alert sent in "));
    serve.signal(SIGCONT);
    // The answer reaches the peer's response handler on a non-main thread, with cookie 77 and the
    // path bytes intact.
    const std::string want = "response 60001 status 1 completed 1 cookie 77 always 1 action false app /opt/x/\xc3\xa9 main=0";
    ASSERT_TRUE(proc::waitFor([&] { return proc::countOf(proc::readFile(g_peerRecord), want) == 1; }, kEventually));
    HVO::LogRequest history(3, HVO::LOG_TYPE_HISTORY_EVENT, HVO::HVK_LOG_LEVEL_1);
    history.setMessage(L"history \x00e9");
    history.setDetailMessage(L"detail");
    broker()->sendLog(history);
    const std::string logLine =
        "{\"log\":{\"sender\":3,\"type\":3,\"level\":1,\"message\":\"history \\u00e9\",\"detail\":\"detail\"}}";
    EXPECT_TRUE(proc::waitFor([&] { return proc::readFile(served).find(logLine) != std::string::npos; }, kEventually))
        << proc::readFile(served);
    std::string line = proc::readFile(served);
    EXPECT_NE(std::string::npos, line.find("\"reporter\":{\"hvkId\":3,\"alertType\":32}")) << line;
    EXPECT_NE(std::string::npos, line.find("\"appName\":\"/opt/x/\\u00e9\"")) << line;
    EXPECT_NE(std::string::npos, line.find("\"cookie\":77")) << line;
    EXPECT_NE(std::string::npos, line.find("\"address\":\"192.0.2.7\",\"protocol\":1")) << line;
    serve.signal(SIGTERM);
    EXPECT_EQ(0, serve.wait(kEventually));
    // After the reporter has exited, the response line must still appear only once.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(1u, proc::countOf(proc::readFile(g_peerRecord), want));
}

TEST(Lifecycle, ReceiverExitsBeforeAnswering)
{
    HVO::CommandData c(peercmd::EXIT, APP_PROTECTION_HVK_ID, false);
    HVO::CommandResult r;
    // Told of the receiver's end, not left to the time-out.
    const std::string thrown = thrownBy([&] { broker()->sendCommand(c, &r, true, kReplyWait); });
    EXPECT_NE("", thrown);
    EXPECT_FALSE(timedOut(thrown)) << thrown;
    // The EXIT handler ends the peer with status 0, and a new peer is started for the rest of the
    // test.
    EXPECT_EQ(0, g_peer->wait(kEventually));
    startPeer();

    g_recorder.clear();
    HVO::CommandData a(peercmd::EXIT, APP_PROTECTION_HVK_ID, false);
    // The same command without a result object must bring exactly one failure reply.
    broker()->sendCommand(a, nullptr, false, 1);
    ASSERT_TRUE(proc::waitFor([] { return !g_recorder.of(peercmd::EXIT).empty(); }, kEventually));
    std::this_thread::sleep_for(200ms);
    auto seen = g_recorder.of(peercmd::EXIT);
    ASSERT_EQ(1u, seen.size());
    EXPECT_FALSE(seen[0].status);
    EXPECT_EQ(0, g_peer->wait(kEventually));
    startPeer();
}

TEST(Lifecycle, HubDownThenRestarted)
{
    g_hub->signal(SIGTERM);
    EXPECT_EQ(0, g_hub->wait(kEventually));
    struct stat st;
    // The hub removes its socket path when it ends.
    EXPECT_NE(0, stat(kSocket.c_str(), &st)) << "hvod unlinks its socket";
    std::this_thread::sleep_for(200ms);
    const std::vector<std::pair<const char*, std::function<void()>>> sends = {
        {"waiting send",
         [] {
             HVO::CommandData c(peercmd::ECHO, 3, false);
             HVO::CommandResult r;
             broker()->sendCommand(c, &r, true, kReplyWait);
         }},
        {"send without result", [] {
             HVO::CommandData c(peercmd::ECHO, 3, false);
             broker()->sendCommand(c, nullptr, false, 2);
         }},
        {"sendLog", [] {
             HVO::LogRequest rec(3, HVO::LOG_TYPE_ACTIVITY, HVO::HVK_LOG_LEVEL_3);
             broker()->sendLog(rec);
         }},
        {"HVO_LOG_MSG", [] { HVO_LOG_MSG(3, L"AppProtection", 1, 3, L"%s", "x"); }},
    };
    for (const auto& s : sends) {
        SCOPED_TRACE(s.first);
        // Refused at the connect, with no time-out or retry.
        const std::string thrown = thrownBy(s.second);
        // Every kind of send fails at the connect and throws at once.
        EXPECT_EQ(0u, thrown.rfind("cannot reach hvod at ", 0)) << thrown;
    }
    // A stale socket is removed; this time the hub pokes every second.
    {
        // Binding creates the socket file, and closing without unlink leaves it behind. The new
        // hub must cope with this stale path.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, kSocket.c_str());
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        close(fd);
    }
    startHub("1");
    // The peer registers again (it retries every second).
    EXPECT_TRUE(proc::waitFor([] { return registered(3); }, kEventually));
    EXPECT_EQ(11, echo(11));
    // A poke a second: four more take over two seconds (the first may have
    // been on its way already), and a busy machine only makes them later.
    size_t before = proc::countOf(proc::readFile(g_peerRecord), "health main=0");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(proc::waitFor(
        [&] { return proc::countOf(proc::readFile(g_peerRecord), "health main=0") >= before + 4; }, kEventually));
    EXPECT_GE(proc::secondsSince(t0), 2.0);
}

TEST(Hvoctl, SendAndExitCodes)
{
    std::string payload = g_dir + "/payload.txt";
    // Archive text in UTF-8: the narrow bytes C3 A9 are the characters
    // U+00C3 U+00A9, written "\xc3\x83\xc2\xa9".
    std::ofstream(payload) << "22 serialization::archive 18 0 0 1 0 4 \xc3\x83\xc2\xa9/x\n";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int rc;
        const char* out;
    };
    // Each reply comes: hvoctl waits as long as this program would.
    const std::string replyWait = std::to_string(kReplyWait);
    // Exit status 0 for a completed reply, 1 for status false and 2 for an unknown module.
    const Case cases[] = {
        {"echo with payload",
         {HVOCTL_PATH, "send", "--to", "3", "--cmd", "1", "--payload-text", payload, "--timeout", replyWait}, 0,
         "4 \xc3\x83\xc2\xa9/x"},
        {"no wait", {HVOCTL_PATH, "send", "--to", "3", "--cmd", "1", "--no-wait", "--timeout", replyWait}, 0,
         "status true completed true"},
        {"refused", {HVOCTL_PATH, "send", "--to", "3", "--cmd", "4", "--timeout", replyWait}, 1, "status false"},
        {"no such module", {HVOCTL_PATH, "send", "--to", "77", "--cmd", "1", "--timeout", replyWait}, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int rc = -1;
        std::string out = proc::run(c.argv, &rc, kReplyWait + 10);
        EXPECT_EQ(c.rc, rc);
        EXPECT_NE(std::string::npos, out.find(c.out)) << out;
    }
    // What the peer received: the narrow text holds the bytes C3 A9.
    HVO::CommandData c(peercmd::ECHO, 3, false);
    // The wide characters U+00C3 and U+00A9 become the narrow bytes C3 A9 when the peer reads the
    // payload.
    PayloadAccess::setOutputText(c, L"22 serialization::archive 18 0 0 1 0 4 \x00c3\x00a9/x");
    HVO::CommandResult r;
    broker()->sendCommand(c, &r, true, kReplyWait);
    std::vector<std::string> v;
    r.getCustomData(v);
    EXPECT_EQ(std::vector<std::string>{"\xc3\xa9/x"}, v);
}

TEST(Hvoctl, BadNumbersAreUsageErrors)
{
    // Each is refused before anything is sent or bound: the running hub
    // keeps its socket.
    const std::vector<std::vector<std::string>> cases = {
        {HVOD_PATH, "--health-interval", "abc"},
        {HVOD_PATH, "--health-interval", "-5"},
        {HVOD_PATH, "--connections", "12x"},
        {HVOCTL_PATH, "ping", "--wait", "soon"},
        {HVOCTL_PATH, "health", "3x"},
        {HVOCTL_PATH, "send", "--to", "three", "--cmd", "1"},
        {HVOCTL_PATH, "send", "--to", "3", "--cmd", "1", "--timeout", "2s"},
        {HVOCTL_PATH, "serve", "--as", "102", "--delay", "-1"},
    };
    for (const auto& argv : cases) {
        // Every case has at least three elements, so argv[2] always exists.
        SCOPED_TRACE(argv[1] + " " + argv[2]);
        int rc = -1;
        proc::run(argv, &rc);
        EXPECT_EQ(2, rc);
    }
    // The running hub still answers: no bad argument took over its socket.
    EXPECT_EQ(0, ping());
}

// --- hostile frames ---

/// A field of /proc/PID/status in KiB ("VmHWM:", "VmRSS:"), -1 if unreadable.
long statusKb(const Child& c, const std::string& field)
{
    std::ifstream f("/proc/" + std::to_string(c.pid()) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return -1;
}

long hubHighWaterKb()
{
    return statusKb(*g_hub, "VmHWM:");
}

/// Restarts the high-water mark of `c` at its current resident memory,
/// which it returns (KiB).
long resetHighWater(const Child& c)
{
    // On Linux, writing 5 to clear_refs resets the peak resident set size, so the VmHWM read next
    // starts from the current VmRSS.
    std::ofstream("/proc/" + std::to_string(c.pid()) + "/clear_refs") << "5";
    return statusKb(c, "VmRSS:");
}

TEST(HostileFrames, HubClosesThatConnectionAndServesTheOthers)
{
    const char* cases[] = {"huge-length", "truncated", "unknown-kind", "text-count", "zero-length"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        size_t before = eventsContaining("bad frame");
        // The hostile client sees its own connection closed, while ping and echo still work.
        EXPECT_EQ("closed\n", hostile(c));
        EXPECT_TRUE(proc::waitFor([&] { return eventsContaining("bad frame") == before + 1; }, kEventually));
        EXPECT_EQ(0, ping());
        EXPECT_EQ(12, echo(12));
    }
    long kb = hubHighWaterKb();
    EXPECT_GT(kb, 0);
    // Checked after all five cases: no frame made the hub's peak memory reach 100 MiB.
    EXPECT_LT(kb, 100 * 1024) << "hvod allocated for a frame it never got";
}

TEST(HostileFrames, LargePayloadCostsHubAndModuleTwiceItsSize)
{
    // A 64 MB command whose collection count equals the characters left:
    // hvod routes it, the module's reader refuses it, and neither process
    // grows by more than twice the frame and 8 MiB.
    std::vector<std::wstring> one{L"caf\x00e9"};
    HVO::CommandData command(peercmd::READ_STRINGS, APP_PROTECTION_HVK_ID, false);
    command.setCustomData(one);
    std::wstring text = PayloadAccess::outputText(command);
    size_t begin = 0;
    // Skips five space-separated words, landing on the vector's element count, which must be 1.
    for (int skip = 0; skip < 5; ++skip) // header and the vector's class information
        begin = text.find(L' ', begin) + 1;
    const size_t end = text.find(L' ', begin);
    ASSERT_EQ(L"1", text.substr(begin, end - begin));
    const size_t frameBytes = (64u << 20) - 4096;
    // 64 MiB less 4096 is 67104768 bytes, or 16776192 characters at 4 bytes each.
    const size_t chars = frameBytes / 4;
    const std::wstring rest = text.substr(end);
    // The 8-digit count, the padding and the rest add up to exactly that character count. The
    // declared count, pad plus rest, then equals all the characters after it.
    const size_t pad = chars - begin - 8 - rest.size();
    const std::wstring count = std::to_wstring(pad + rest.size());
    ASSERT_EQ(8u, count.size());
    PayloadAccess::setOutputText(command, text.substr(0, begin) + count + std::wstring(pad, L' ') + rest);
    // The long copy is freed before the high-water marks are reset.
    text.clear();
    text.shrink_to_fit();

    const long hubBase = resetHighWater(*g_hub);
    const long peerBase = resetHighWater(*g_peer);
    HVO::CommandResult r;
    // A 60 s time-out, giving room to move 64 MB through the hub.
    broker()->sendCommand(command, &r, true, 60);
    EXPECT_TRUE(r.getCommandCompleted());
    // The reply completed, but the peer's reader refused the payload.
    EXPECT_FALSE(r.getCommandStatus()) << "the module read it";
    // AddressSanitizer keeps freed memory in quarantine: no budget there.
    if (!wardtest::kSanitized) {
        // Twice the frame is 131064 KiB; adding 8 MiB gives a budget of 139256 KiB for each
        // process.
        const long budget = long(2 * frameBytes / 1024) + (8 << 10);
        EXPECT_LE(statusKb(*g_hub, "VmHWM:") - hubBase, budget);
        EXPECT_LE(statusKb(*g_peer, "VmHWM:") - peerBase, budget);
    }
    EXPECT_NE(std::string::npos, proc::readFile(g_peerRecord).find("refused input stream error"));

    EXPECT_EQ(0, ping());
    EXPECT_EQ(12, echo(12));
}

TEST(ZLast, SigtermEndsThePeer)
{
    // Counted from here: the cases run before it differ from shard to shard.
    const size_t before = eventsContaining("unregistered module 3");
    g_peer->signal(SIGTERM);
    EXPECT_EQ(0, g_peer->wait(kEventually));
    std::string rec = proc::readFile(g_peerRecord);
    // After SIGTERM, start returns and the release runs, both on the peer's main thread.
    EXPECT_NE(std::string::npos, rec.find("start returned main=1"));
    EXPECT_NE(std::string::npos, rec.find("released main=1"));
    EXPECT_TRUE(proc::waitFor([&] { return eventsContaining("unregistered module 3") == before + 1; }, kEventually));
}

} // namespace
