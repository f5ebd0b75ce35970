// kextsim as a real process beside this program, which holds the daemon's
// end of the link through the transport: the JSON lines of `serve`, --fail
// and --delay, `send` and its answers by cookie, `drop` and `wait-option`.
// The log is read back with python's json module.
#include <chrono>
#include <map>
#include <sys/stat.h>

#include "KctlTestSupport.h"
#include "ProcessSupport.h"

using namespace kctl;
using kctltest::hexOf;
using proc::Child;
using Clock = std::chrono::steady_clock;

namespace {

// kextsim serve writes its JSON lines here. startServer removes the file first, so the "listening"
// and "\"link\"" checks below only ever match the current server's lines.
const std::string kLog = "/usr/local/Vantrel/kextsim.jsonl";
/// How long kextsim and this program wait for what will come, in seconds:
/// long, since a loaded machine delays every process; a passing test never
/// waits it out.
constexpr int kEventually = 30;
// The same bound as text, passed to kextsim's --wait and --timeout arguments.
const std::string kWait = std::to_string(kEventually);

using Fields = std::map<std::string, std::string>;

/// JSON lines as python's json module reads them (jsonl_fields.py).
std::vector<Fields> jsonLines(const std::string& path)
{
    // This stays -1 unless proc::run reports python's exit status, and anything but 0 fails the
    // check below.
    int rc = -1;
    // The python output is read back as words of the form key=value, one text line per JSON line.
    // String values come hex-encoded (see events), so a blank or quote in a value never splits a
    // word.
    std::istringstream in(proc::run({"/usr/bin/python3", JSONL_PY, path}, &rc));
    EXPECT_EQ(0, rc) << path << " is not JSON lines";
    std::vector<Fields> out;
    std::string line;
    while (std::getline(in, line)) {
        Fields f;
        std::istringstream words(line);
        std::string w;
        while (words >> w) {
            // For a word without '=', eq is npos. substr(0, npos) makes the whole word the key,
            // and npos + 1 wraps to 0, so the value is the whole word too.
            const size_t eq = w.find('=');
            f[w.substr(0, eq)] = w.substr(eq + 1);
        }
        out.push_back(f);
    }
    return out;
}

/// Every field of `want` is in `got` with that value.
void expectFields(const Fields& want, const Fields& got)
{
    // Only the fields named in want are checked. Extra fields in got are ignored, so each case
    // lists just what it tests.
    for (const auto& w : want) {
        auto it = got.find(w.first);
        if (it == got.end())
            ADD_FAILURE() << "no field " << w.first;
        else
            EXPECT_EQ(w.second, it->second) << "field " << w.first;
    }
}

// Uses the steady clock, so a change of the system clock during a test cannot skew the timing
// checks.
double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Builds an answer option payload of answer::kSize bytes: the 4-byte answer::kWord in host byte
// order, then the record encoded at answer::kRecord. The log below shows length 1076 and word 1
// for it.
std::vector<uint8_t> answerBytes(const RequestRecord& r)
{
    // The vector starts zero-filled, so any byte that neither the word nor encode() writes goes
    // out as 0.
    std::vector<uint8_t> a(answer::kSize);
    const int32_t word = answer::kWord;
    std::memcpy(a.data(), &word, 4);
    r.encode(a.data() + answer::kRecord);
    return a;
}

// Each test runs its own kextsim serve as a child process and holds the daemon's end through
// SocketKernelControl. TearDown closes that end before resetting the Child.
class KextsimTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ctl.close();
        server.reset();
    }

    // Any earlier link and server are closed first, so a test can restart the server with other
    // flags, as FailAndDelayChooseTheReplies does for each case.
    void startServer(const std::vector<std::string>& extra = {})
    {
        ctl.close();
        server.reset();
        ::unlink(kLog.c_str());
        std::vector<std::string> argv = {KEXTSIM, "serve", "--log", kLog};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server = std::make_unique<Child>(argv);
        // Readiness is read from the log rather than assumed after a sleep; waitFor polls for up
        // to 30 s.
        ASSERT_TRUE(proc::waitFor([] { return proc::readFile(kLog).find("listening") != std::string::npos; }, 30));
    }

    void startAndOpen(const std::vector<std::string>& extra = {})
    {
        startServer(extra);
        // strerror tells the failures apart: ENOENT for no socket, ECONNREFUSED, or ETIMEDOUT.
        ASSERT_EQ(0, ctl.open(kAppProtectionControlName)) << std::strerror(errno);
        // open returns once this side's hellos are done. Waiting for the link event also makes
        // sure the server has logged it, so events("link") counts are settled.
        ASSERT_TRUE(proc::waitFor([] { return proc::readFile(kLog).find("\"link\"") != std::string::npos; }, 30));
    }

    // The event field is compared against hexOf(event), since jsonLines carries string values
    // hex-encoded.
    std::vector<Fields> events(const std::string& event)
    {
        std::vector<Fields> out;
        for (auto& f : jsonLines(kLog))
            if (f["event"] == hexOf(event))
                out.push_back(f);
        return out;
    }

    /// The requests `send` passed on: one datagram, read here as the daemon.
    std::vector<uint8_t> receiveDatagram()
    {
        // Room for 64 records. A larger SOCK_SEQPACKET datagram would be cut to this size.
        std::vector<uint8_t> buf(64 * record::kSize);
        // waitReadable takes microseconds: kEventually seconds times 1,000,000.
        EXPECT_EQ(1, ctl.waitReadable(kEventually * 1000000));
        const ssize_t n = ctl.receive(buf.data(), buf.size());
        EXPECT_GE(n, 0) << std::strerror(errno);
        // A failed receive yields an empty vector, instead of a resize to (size_t)-1.
        buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return buf;
    }

    // Only cookie, result and networkAction are set. Every other field is as a default-constructed
    // RequestRecord has it.
    void answer(int32_t cookie, int16_t result, int32_t networkAction)
    {
        RequestRecord r;
        r.cookie = cookie;
        r.result = result;
        r.networkAction = networkAction;
        const auto a = answerBytes(r);
        ASSERT_EQ(0, ctl.setOption(KEXT_OPT_RESPONSE, a.data(), static_cast<socklen_t>(a.size())));
    }

    // This is null between a server's end and the next start.
    // SendFailsOnAMissingOrUnexpectedAnswer checks it to know when to start a new one.
    std::unique_ptr<Child> server;
    SocketKernelControl ctl;
};

// Every option, accepted or refused, adds exactly one log line, and that line is already written
// when setOption returns.
TEST_F(KextsimTest, EachOptionIsLoggedAsOneJsonLineBeforeItsReply)
{
    startAndOpen();
    const std::string pid = std::to_string(getpid());
    ASSERT_EQ(1u, events("link").size());
    EXPECT_EQ(pid, events("link")[0]["pid"]);

    RequestRecord r;
    r.pid = 4242;
    // Sign and width checks: -1 must come back as -1, 0x01020304 is logged as 16909060, and 0xbeef
    // as 48879.
    r.reserved1 = -1;
    r.reserved2 = 0x01020304;
    r.requestType = 103;
    r.result = 2;
    r.padding = 0xbeef;
    r.protocol = 1;
    r.cookie = 77;
    // The quote tests the log's escaping; the path is logged as the hex of its raw bytes.
    r.path = "/usr/bin/tr\"ue";
    r.peer.sin_family = AF_INET;
    // The port is stored as the plain number 8080, not htons(8080), and logged as 8080. The
    // address is in network order and logged as the text 10.1.2.3.
    r.peer.sin_port = 8080;
    r.peer.sin_addr.s_addr = htonl(0x0a010203);
    r.networkAction = 4;
    const std::vector<uint8_t> answer = answerBytes(r);
    const std::string answerHex = hexOf(std::string(answer.begin(), answer.end()));
    // One byte over the 1,024 bytes that an exclusion path may have.
    const std::string longPath(1025, 'p');

    struct Case {
        const char* name;
        int option;
        std::vector<uint8_t> payload;
        int wantErrno; // 0: accepted
        Fields want;
    };
    const Case cases[] = {
        {"flush", 7, {}, 0, {{"option", "7"}, {"length", "0"}, {"rc", "0"}, {"errno", "0"}, {"bytes", ""}}},
        {"exclusion", 8, kctltest::bytesOf("/opt/ex"), 0,
         {{"length", "7"}, {"path", hexOf("/opt/ex")}, {"bytes", hexOf("/opt/ex")}}},
        {"exclusion with a blank", 8, kctltest::bytesOf("/tmp/e x"), 0, {{"path", hexOf("/tmp/e x")}}},
        {"exclusion with a quote and UTF-8", 8, kctltest::bytesOf("/tmp/\"\xc3\xa9\\"), 0,
         {{"path", hexOf("/tmp/\"\xc3\xa9\\")}}},
        {"prompt time-out", 5, {0x3c, 0, 0, 0}, 0, {{"timeout", "60"}, {"bytes", "3c000000"}}},
        {"start hooking", 1, {}, 0, {{"option", "1"}, {"rc", "0"}}},
        {"ping", 6, {}, 0, {{"option", "6"}}},
        {"answer", 4, answer, 0,
         {{"length", "1076"},
          {"word", "1"},
          {"record.pid", "4242"},
          {"record.reserved1", "-1"},
          {"record.reserved2", "16909060"},
          {"record.requestType", "103"},
          {"record.result", "2"},
          {"record.padding", "48879"},
          {"record.protocol", "1"},
          {"record.cookie", "77"},
          {"record.path", hexOf("/usr/bin/tr\"ue")},
          {"record.peer.family", "2"},
          {"record.peer.port", "8080"},
          {"record.peer.addr", hexOf("10.1.2.3")},
          {"record.networkAction", "4"},
          {"bytes", answerHex}}},
        {"purge", 9, {}, 0, {{"option", "9"}}},
        {"stop hooking", 2, {}, 0, {{"option", "2"}}},
        {"unused option 3", 3, {}, ENOPROTOOPT, {{"rc", "-1"}, {"errno", std::to_string(ENOPROTOOPT)}}},
        {"time-out of 2 bytes", 5, {60, 0}, EINVAL, {{"rc", "-1"}, {"errno", std::to_string(EINVAL)}}},
        {"exclusion over 1,024 bytes", 8, kctltest::bytesOf(longPath), EINVAL, {{"length", "1025"}, {"rc", "-1"}}},
        {"answer one byte short", 4, std::vector<uint8_t>(answer.begin(), answer.end() - 1), EINVAL,
         {{"length", "1075"}, {"rc", "-1"}}},
    };
    // Counts the lines already present (the link event), so each case can check that exactly one
    // line was added.
    size_t lines = jsonLines(kLog).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rc = ctl.setOption(c.option, c.payload.data(), static_cast<socklen_t>(c.payload.size()));
        // Accepted options return 0. Refused ones return -1 with the errno that kextsim chose.
        EXPECT_EQ(c.wantErrno == 0 ? 0 : -1, rc);
        if (rc != 0) {
            EXPECT_EQ(c.wantErrno, errno);
        }
        // Already there when the reply came.
        const auto log = jsonLines(kLog);
        // ASSERT ends the loop at the first miscount, since every later case would be off by the
        // same amount.
        ASSERT_EQ(lines + 1, log.size());
        lines = log.size();
        expectFields({{"event", hexOf("option")}, {"pid", pid}}, log.back());
        expectFields(c.want, log.back());
    }
    // Decoded fields appear only on accepted options of their kind: path for 8, timeout for 5, the
    // record for 4. The refused too-long or too-short ones carry none.
    for (auto& f : events("option")) {
        EXPECT_EQ(f.count("path") != 0, f["option"] == "8" && f["rc"] == "0");
        EXPECT_EQ(f.count("timeout") != 0, f["option"] == "5" && f["rc"] == "0");
        EXPECT_EQ(f.count("record.cookie") != 0, f["option"] == "4" && f["rc"] == "0");
    }
}

TEST_F(KextsimTest, FailAndDelayChooseTheReplies)
{
    struct Step {
        int option;
        int wantErrno; // 0: accepted
        // Seconds setOption takes; below 0: no bound but the transport's
        // own 5 s time-out, which an answer (or EBUSY) shows it came within.
        double atLeast, below;
    };
    // A reply not held: under AddressSanitizer an option took at most 7 ms
    // (load 10 to 18 on 8 cores); this is two hundred times that, and under
    // the 2 s of the held one below.
    constexpr double kNotHeld = 1.5;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<Step> steps;
    };
    // --fail OPT[:COUNT[:ERRNO]]: without COUNT the option fails every time, and without ERRNO it
    // fails with EINVAL. Here 5 is EIO and 16 is EBUSY. --delay OPT:SECONDS holds the reply.
    const Case cases[] = {
        {"--fail OPT:COUNT:ERRNO, once with EIO", {"--fail", "7:1:5"}, {{7, EIO, 0, kNotHeld}, {7, 0, 0, kNotHeld}}},
        {"--fail OPT: every time with EINVAL",
         {"--fail", "6"},
         {{6, EINVAL, 0, kNotHeld}, {6, EINVAL, 0, kNotHeld}, {1, 0, 0, kNotHeld}}},
        {"--fail OPT:COUNT",
         {"--fail", "8:2"},
         {{8, EINVAL, 0, kNotHeld}, {8, EINVAL, 0, kNotHeld}, {8, 0, 0, kNotHeld}}},
        {"two rules",
         {"--fail", "7:1", "--fail", "1:1:16"},
         {{1, EBUSY, 0, kNotHeld}, {7, EINVAL, 0, kNotHeld}, {1, 0, 0, kNotHeld}}},
        // Another option is not held.
        {"--delay holds the reply", {"--delay", "1:2"}, {{1, 0, 1.99, -1}, {6, 0, 0, kNotHeld}, {1, 0, 1.99, -1}}},
        {"a delayed failure", {"--fail", "2:1:16", "--delay", "2:0.3"}, {{2, EBUSY, 0.29, -1}}},
        // The transport's own five seconds: the late reply is then dropped,
        // and the next option waits behind it for its own.
        {"a delay past the time-out", {"--delay", "1:6"}, {{1, ETIMEDOUT, 4.9, -1}, {6, 0, 0.5, -1}}},
    };
    // Each case restarts kextsim with its own flags, so rule counts start afresh.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAndOpen(c.args);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.option);
            // The timer spans only setOption, so a held reply shows up as at least its delay.
            const auto t0 = Clock::now();
            const int rc = ctl.setOption(s.option, nullptr, 0);
            const double took = secondsSince(t0);
            EXPECT_EQ(s.wantErrno == 0 ? 0 : -1, rc);
            if (rc != 0) {
                EXPECT_EQ(s.wantErrno, errno) << std::strerror(errno);
            }
            // In the last case the server holds option 1 for 6 s while the transport gives up
            // after 5. Ping's reply then queues about 6 - 5 = 1 s behind the held one, hence its
            // lower bound of 0.5.
            EXPECT_GE(took, s.atLeast);
            // A negative bound means no upper check, leaving only the transport's 5 s.
            if (s.below >= 0) {
                EXPECT_LT(took, s.below);
            }
        }
    }
}

TEST_F(KextsimTest, SendPassesOneDatagramAndPrintsTheAnswersByCookie)
{
    startAndOpen();
    // send's printed answers land in this file and are read back below.
    const std::string out = kLog + ".send";
    Child send({KEXTSIM, "send", "--wait", kWait, "pid=4242", "type=100", "cookie=7", "path=/usr/bin/true",
                "networkAction=7", "+", "type=103", "pid=43", "cookie=8", "protocol=1", "addr=10.1.2.3",
                "port=8080", "reserved1=-5", "padding=65535", "+", "type=105", "cookie=9", "path=/x"},
               out);
    const std::vector<uint8_t> datagram = receiveDatagram();
    // The request event logs length 3216 for three records, so a record is 1072 bytes. The
    // answer's 1076 is those 1072 plus the 4-byte word.
    ASSERT_EQ(3 * record::kSize, datagram.size());
    const RequestRecord launch = RequestRecord::decode(datagram.data());
    EXPECT_EQ(4242, launch.pid);
    EXPECT_EQ(100, launch.requestType);
    EXPECT_EQ(7, launch.cookie);
    EXPECT_EQ("/usr/bin/true", launch.path);
    EXPECT_EQ(7, launch.networkAction);
    // The record was given no addr, yet its family still decodes as AF_INET.
    EXPECT_EQ(AF_INET, launch.peer.sin_family);
    const RequestRecord connection = RequestRecord::decode(datagram.data() + record::kSize);
    EXPECT_EQ(103, connection.requestType);
    EXPECT_EQ(1, connection.protocol);
    EXPECT_EQ(-5, connection.reserved1);
    EXPECT_EQ(65535, connection.padding);
    EXPECT_EQ(8080, connection.peer.sin_port); // a plain number
    const uint8_t addr[4] = {10, 1, 2, 3};    // network order
    EXPECT_EQ(0, std::memcmp(addr, &connection.peer.sin_addr, 4));
    // A record given no path decodes with an empty one.
    EXPECT_EQ("", connection.path);
    EXPECT_EQ(9, RequestRecord::decode(datagram.data() + 2 * record::kSize).cookie);

    // Cookie 8 is answered before 7, and printed[0] is 8: send prints answers in the order they
    // arrive. Cookie 9's type, 105, gets no answer, yet send still exits 0.
    answer(8, 2, 2);
    answer(7, 1, 1);
    // Ten seconds beyond send's own --wait, so a send that waits its time out still ends within
    // this bound.
    EXPECT_EQ(0, send.wait(kEventually + 10));
    const auto printed = jsonLines(out);
    ASSERT_EQ(2u, printed.size());
    expectFields({{"cookie", "8"}, {"result", "2"}, {"networkAction", "2"}, {"word", "1"}}, printed[0]);
    expectFields({{"cookie", "7"}, {"result", "1"}, {"networkAction", "1"}, {"record.cookie", "7"}}, printed[1]);
    const auto requests = events("request");
    ASSERT_EQ(1u, requests.size());
    // The server logs the passed-on datagram as a single request event, with its cookies in record
    // order.
    expectFields({{"pid", std::to_string(getpid())}, {"length", "3216"}, {"records", "3"}, {"cookies", "7,8,9"}},
                 requests[0]);
    ::unlink(out.c_str());
}

// send exits 0 when each answer-expecting record got exactly one answer. It exits 1 for a missing
// answer, a doubled one, or any answer under --expect-none. An answer to a cookie it did not send
// is ignored.
TEST_F(KextsimTest, SendFailsOnAMissingOrUnexpectedAnswer)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<int32_t> answers; // cookies answered, in order
        bool serverEnds;              // then the server ends, and the send with it
        int wantExit;
        std::vector<std::string> printed; // cookies printed
    };
    // The short waits expect nothing to come; an answer that comes has the
    // server's end or kEventually to come in.
    const Case cases[] = {
        {"no answer", {"--wait", "0.5", "cookie=1"}, {}, false, 1, {}},
        {"one of two answered", {"--wait", kWait, "cookie=1", "+", "cookie=2"}, {2}, true, 1, {"2"}},
        {"none expected, none came", {"--expect-none", "0.5", "type=106", "cookie=3"}, {}, false, 0, {}},
        {"none expected, one came", {"--expect-none", kWait, "type=106", "cookie=3"}, {3}, false, 1, {"3"}},
        {"two answers for one cookie", {"--wait", kWait, "cookie=5", "+", "cookie=6"}, {5, 5, 6}, false, 1,
         {"5", "5", "6"}},
        {"a cookie sent twice is answered twice", {"--wait", kWait, "cookie=5", "+", "cookie=5"}, {5, 5}, false, 0,
         {"5", "5"}},
        {"another request's answer is not shown", {"--wait", kWait, "cookie=10"}, {11, 10}, false, 0, {"10"}},
        {"records that expect no answer", {"--wait", kWait, "type=101", "+", "type=105", "+", "type=104"}, {},
         false, 0, {}},
    };
    const std::string out = kLog + ".send";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one server until a case ends it; then the next case starts a fresh one.
        if (!server)
            startAndOpen();
        std::vector<std::string> argv = {KEXTSIM, "send"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child send(argv, out);
        // The daemon reads the datagram before answering; its content is checked by the previous
        // test.
        ASSERT_FALSE(receiveDatagram().empty());
        // Each answer reaches the send before its option's reply.
        for (int32_t cookie : c.answers)
            answer(cookie, 1, 1);
        // The server, ended by SIGTERM, exits 0. send, still waiting for cookie 1, then exits 1
        // before its kEventually wait runs out.
        if (c.serverEnds) {
            server->signal(SIGTERM);
            EXPECT_EQ(0, server->wait(kEventually));
            server.reset();
        }
        EXPECT_EQ(c.wantExit, send.wait(kEventually + 10));
        std::vector<std::string> printed;
        for (auto& f : jsonLines(out))
            printed.push_back(f["cookie"]);
        EXPECT_EQ(c.printed, printed);
    }
    ::unlink(out.c_str());
}

TEST_F(KextsimTest, RawDatagramsGoAsTheyAre)
{
    startAndOpen();
    kctltest::TempDir dir;
    // The 100-byte tail of 0xee after three records must arrive untouched: --raw sends the file
    // byte for byte, whole records or not.
    std::vector<uint8_t> bytes(3 * record::kSize + 100, 0xee);
    for (int i = 0; i < 3; ++i) {
        RequestRecord r;
        r.requestType = 100;
        r.cookie = 21 + i;
        r.path = std::string(1024, 'a' + i); // no NUL
        r.encode(bytes.data() + i * record::kSize);
    }
    const std::string raw = dir.path() + "/raw";
    const std::string empty = dir.path() + "/empty";
    {
        // Each ofstream is a temporary, closed and flushed at the end of its statement, before
        // send reads the file.
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::ofstream(empty, std::ios::binary);
    }
    const std::string out = dir.path() + "/out";
    Child send({KEXTSIM, "send", "--wait", kWait, "--raw", raw}, out);
    EXPECT_EQ(bytes, receiveDatagram());
    // Answered out of order, and send prints 23 first, as it came.
    for (int32_t cookie : {23, 21, 22})
        answer(cookie, 1, 1);
    EXPECT_EQ(0, send.wait(kEventually + 10));
    const auto printed = jsonLines(out);
    ASSERT_EQ(3u, printed.size());
    EXPECT_EQ("23", printed[0].at("cookie"));

    // An empty datagram: nothing to read, and no hang-up.
    int rc = -1;
    // Without --wait, the empty datagram is only sent, and send exits 0.
    proc::run({KEXTSIM, "send", "--raw", empty}, &rc);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(1, ctl.waitReadable(kEventually * 1000000));
    char b;
    // Zero bytes here is the empty datagram. The ping after it shows the link is still up.
    EXPECT_EQ(0, ctl.receive(&b, 1));
    EXPECT_EQ(0, ctl.setOption(KEXT_OPT_PING, nullptr, 0));
}

TEST_F(KextsimTest, SendNeedsAServerADaemonAndGoodFields)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int wantExit;
    };
    // Every bad argument exits 2. result=40000 is above 32767, the top of the int16_t that
    // answer() passes as a result.
    const Case cases[] = {
        {"a field that does not exist", {"colour=7"}, 2},
        {"a number that is not one", {"pid=12x"}, 2},
        {"a number out of range", {"result=40000"}, 2},
        {"a path over 1,024 bytes", {"path=" + std::string(1025, 'p')}, 2},
        {"not an address", {"addr=10.1.2"}, 2},
        {"nothing to send", {"--wait", "1"}, 2},
        {"no daemon linked", {"cookie=1"}, 2},
    };
    // A server runs but no daemon is linked, which is what the last case needs.
    startServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {KEXTSIM, "send"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        int rc = -1;
        proc::run(argv, &rc);
        EXPECT_EQ(c.wantExit, rc);
    }
    // None of the refused sends reached the server as a request.
    EXPECT_TRUE(events("request").empty());
    // With no server at all, send also exits 2.
    server.reset();
    int rc = -1;
    proc::run({KEXTSIM, "send", "cookie=1"}, &rc);
    EXPECT_EQ(2, rc);
}

TEST_F(KextsimTest, DropHangsUpOnTheDaemon)
{
    startAndOpen();
    int rc = -1;
    proc::run({KEXTSIM, "drop"}, &rc);
    EXPECT_EQ(0, rc);
    kctltest::expectHungUp(ctl);
    ASSERT_EQ(1u, events("drop").size());
    EXPECT_EQ(std::to_string(getpid()), events("drop")[0]["pid"]);
    // With the link already dropped, this drop has nothing to close and exits 1.
    proc::run({KEXTSIM, "drop"}, &rc);
    EXPECT_EQ(1, rc);

    // The daemon's own close is a hang-up.
    ctl.close();
    ASSERT_EQ(0, ctl.open(kAppProtectionControlName));
    ctl.close();
    EXPECT_TRUE(proc::waitFor([&] { return events("hangup").size() == 1; }, 30));
}

TEST_F(KextsimTest, WaitOptionReturnsOnceTheServerHasSeenTheOption)
{
    startAndOpen();
    Child waiting({KEXTSIM, "wait-option", "1", "--timeout", kWait});
    Child twice({KEXTSIM, "wait-option", "1", "--count", "2", "--timeout", kWait});
    // wait(0.3) returns -1 while the child still runs, because option 1 has not been seen yet.
    EXPECT_EQ(-1, waiting.wait(0.3));
    ASSERT_EQ(0, ctl.setOption(KEXT_OPT_START_HOOKING, nullptr, 0));
    EXPECT_EQ(0, waiting.wait(kEventually + 10));
    // One START_HOOKING is not enough for --count 2; the second one ends this waiter.
    EXPECT_EQ(-1, twice.wait(0.3));
    ASSERT_EQ(0, ctl.setOption(KEXT_OPT_START_HOOKING, nullptr, 0));
    EXPECT_EQ(0, twice.wait(kEventually + 10));

    // Option 3 is refused, yet the server logs it, so "wait-option 3" below finds it.
    ASSERT_EQ(-1, ctl.setOption(3, nullptr, 0));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int wantExit;
    };
    // Exit 0 once the option has been seen often enough, counting sightings from before the waiter
    // started; 1 on timeout; 2 for bad arguments.
    const Case cases[] = {
        {"seen before", {"1", "--timeout", kWait}, 0},
        {"seen too few times", {"1", "--count", "3", "--timeout", "0.3"}, 1},
        {"never seen", {"2", "--timeout", "0.3"}, 1},
        {"a refused option was seen too", {"3", "--timeout", kWait}, 0},
        {"no option number", {}, 2},
        {"a count of 0", {"1", "--count", "0"}, 2},
        {"a timeout that is not a number", {"1", "--timeout", "abc"}, 2},
        {"an option number with trailing text", {"1x", "--timeout", "1"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {KEXTSIM, "wait-option"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        int rc = -1;
        proc::run(argv, &rc, kEventually + 10);
        EXPECT_EQ(c.wantExit, rc);
    }
}

TEST_F(KextsimTest, OneServerAtATimeAndItsSocketGoesWithIt)
{
    startServer();
    int rc = -1;
    // A second serve exits 1 while one is running; the 30 s bound keeps the test from hanging
    // should it not.
    proc::run({KEXTSIM, "serve", "--log", kLog + ".second"}, &rc, 30);
    EXPECT_EQ(1, rc);
    ASSERT_EQ(0, ctl.open(kAppProtectionControlName));
    ctl.close();

    // The socket's own path. lstat checks that path itself, and the server removes it on SIGTERM.
    const std::string socket = controlSocketPath(kControlDirectory, kAppProtectionControlName);
    struct stat st;
    ASSERT_EQ(0, ::lstat(socket.c_str(), &st));
    ASSERT_EQ(0, ::stat(kControlDirectory, &st));
    // Only the permission bits are compared: the control directory must be 0700.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    server->signal(SIGTERM);
    EXPECT_EQ(0, server->wait(30));
    EXPECT_NE(0, ::lstat(socket.c_str(), &st));
    // There is one stop event, from the server that ran; the refused second serve had its own log,
    // removed below.
    EXPECT_EQ(1u, events("stop").size());
    ::unlink((kLog + ".second").c_str());
}

} // namespace
