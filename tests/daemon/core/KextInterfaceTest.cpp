// The kernel link: its wire against a real kernel-side socket, and its
// passes, options and failures against a kernel control in memory.
#include <condition_variable>
#include <deque>
#include <stdexcept>

#include "AppProtError.h"
#include "CoreTestSupport.h"
#include "FakeKernelControl.h"
#include "KctlTestSupport.h"
#include "KernelSide.h"
#include "KextInterface.h"
#include "SocketKernelControl.h"
#include "TraceCapture.h"
#include "TraceLevels.h"

using AppProtection::AppProtException;
using AppProtection::KextInterface;
using coretest::FakeKernelControl;

namespace {

/// Collects requests; answers what the test gives it.
class Sink : public AppProtection::KextRequestSink {
public:
    // Single requests are added without recording a batch, so batches() shows only the record
    // counts of whole receives.
    void addtoRequestQueue(ScanRequest& request) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        m_cv.notify_all();
    }
    /// A receive's records arrive together: their count is kept.
    void addtoRequestQueue(ScanRequest* requests, size_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.insert(m_requests.end(), requests, requests + count);
        m_batches.push_back(count);
        m_cv.notify_all();
    }
    std::vector<size_t> batches()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_batches;
    }
    std::vector<ScanRequest> popAllFromResponseQueue() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // With nothing to hand over, this waits at most 20 ms, so the link's answer loop polls
        // instead of blocking. m_woken is never reset, so after wakeResponseQueue it never waits
        // again.
        if (m_answers.empty() && !m_woken)
            m_cv.wait_for(lock, std::chrono::milliseconds(20));
        std::vector<ScanRequest> out(m_answers.begin(), m_answers.end());
        m_answers.clear();
        return out;
    }
    void wakeResponseQueue() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
        m_cv.notify_all();
    }
    // Called on the link's thread while the test reads the count, which is why m_linkLost is
    // atomic.
    void kextLinkLost() override { ++m_linkLost; }

    void answer(const ScanRequest& r)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(r);
        m_cv.notify_all();
    }
    std::vector<ScanRequest> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    bool waitRequests(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Gives up after 30 s; false means fewer than `n` requests arrived by then.
        return m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_requests.size() >= n; });
    }
    // Public so tests can compare it directly, for example to require exactly one loss report.
    std::atomic<int> m_linkLost{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ScanRequest> m_requests;
    std::vector<size_t> m_batches;
    std::deque<ScanRequest> m_answers;
    bool m_woken = false;
};

class KextFakeTest : public coretest::CoreTest {
protected:
    void SetUp() override
    {
        coretest::CoreTest::SetUp();
        auto control = std::make_unique<FakeKernelControl>();
        // The link owns the fake; this raw pointer stays valid only until `link` is reset in
        // TearDown or by the next SetUp.
        fake = control.get();
        link.reset(new KextInterface(std::move(control), sink, *m_config));
    }
    void TearDown() override
    {
        // The link is destroyed first, so its request thread stops before the base fixture tears
        // down the configuration it was given.
        link.reset();
        coretest::CoreTest::TearDown();
    }
    // Returns the waitReadable count recorded at each send of `option`, in send order.
    std::vector<long long> passesOf(int option)
    {
        std::vector<long long> out;
        for (const auto& o : fake->options())
            if (o.option == option)
                out.push_back(o.pass);
        return out;
    }

    std::vector<std::vector<uint8_t>> payloadsOf(int option)
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& o : fake->options())
            if (o.option == option)
                out.push_back(o.payload);
        return out;
    }

    Sink sink;
    FakeKernelControl* fake = nullptr;
    std::unique_ptr<KextInterface> link;
};

TEST_F(KextFakeTest, PingsAreCountedInPasses)
{
    // Instant waits make every waitReadable return at once and count one pass, so pass numbers
    // measure loop turns rather than time.
    struct Case {
        const char* name;
        int interval;
        int failures; // option 6 fails this many times first
        std::vector<long long> first;
    };
    const Case cases[] = {
        {"KextHCInterval 30: passes 0, 3000, 6000", 30, 0, {0, 3000, 6000}},
        {"KextHCInterval 0: every pass", 0, 0, {0, 1, 2, 3, 4}},
        {"a failing ping is tried again on the next pass", 30, 3, {0, 1, 2, 3, 3003}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds and tears down its own fixture, and the SetUp after the loop leaves a
        // link for the fixture's own TearDown. In the third case, pings fail at passes 0, 1 and 2
        // and succeed at 3; the next one is then due 3000 passes later, at 3003.
        SetUp();
        putInt("KextHCInterval", c.interval);
        fake->setInstantWaits(true);
        if (c.failures)
            fake->failOption(kctl::KEXT_OPT_PING, EIO, c.failures);
        link->connectToKext();
        link->startHooking();
        ASSERT_TRUE(proc::waitFor([&] { return passesOf(6).size() >= c.first.size(); }, 30));
        link->stopHooking();
        std::vector<long long> pings = passesOf(6);
        // More pings may have been sent before stopHooking returned, so only the first expected
        // ones are compared.
        pings.resize(c.first.size());
        EXPECT_EQ(c.first, pings);
        TearDown();
    }
    SetUp();
}

TEST_F(KextFakeTest, PromptTimeoutGoesOnceAndAfterEachChange)
{
    fake->setInstantWaits(true);
    link->connectToKext();
    link->startHooking();
    ASSERT_TRUE(fake->waitFor([&] { return fake->count(kctl::KEXT_OPT_PROMPT_TIMEOUT) == 1; }, 30));
    // Going on for more than 300 passes with a count of 1 shows that an unchanged time-out is not
    // sent again.
    ASSERT_TRUE(proc::waitFor([&] { return fake->passes() > 300; }, 30));
    EXPECT_EQ(1u, fake->count(kctl::KEXT_OPT_PROMPT_TIMEOUT));
    // The value sent before any setPromptTimeout call, 60, as four little-endian bytes, the same
    // layout as the 91 checked later.
    EXPECT_EQ((std::vector<uint8_t>{0x3c, 0, 0, 0}), payloadsOf(kctl::KEXT_OPT_PROMPT_TIMEOUT).front());
    // A refused time-out is not sent again until the preference changes.
    fake->failOption(kctl::KEXT_OPT_PROMPT_TIMEOUT, EINVAL, 1);
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setPromptTimeout(90));
    ASSERT_TRUE(fake->waitFor([&] { return fake->count(kctl::KEXT_OPT_PROMPT_TIMEOUT) == 2; }, 30));
    // The refusal is the second send, for 90. The next 300 passes must not bring a third send;
    // only the change to 91 does.
    const long long refused = fake->passes();
    ASSERT_TRUE(proc::waitFor([&] { return fake->passes() > refused + 300; }, 30));
    EXPECT_EQ(2u, fake->count(kctl::KEXT_OPT_PROMPT_TIMEOUT));
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setPromptTimeout(91));
    ASSERT_TRUE(fake->waitFor([&] { return fake->count(kctl::KEXT_OPT_PROMPT_TIMEOUT) == 3; }, 30));
    EXPECT_EQ((std::vector<uint8_t>{91, 0, 0, 0}), payloadsOf(kctl::KEXT_OPT_PROMPT_TIMEOUT).back());
    link->stopHooking();
}

// Renders flushes as "7:" plus the payload size and additions as "8:" plus the path, in send
// order, so sequences compare as strings.
std::vector<std::string> exclusionOptions(FakeKernelControl& fake)
{
    std::vector<std::string> out;
    for (const auto& o : fake.options()) {
        if (o.option == kctl::KEXT_OPT_FLUSH_EXCLUSIONS)
            out.push_back("7:" + std::to_string(o.payload.size()));
        else if (o.option == kctl::KEXT_OPT_ADD_EXCLUSION)
            out.push_back("8:" + std::string(o.payload.begin(), o.payload.end()));
    }
    return out;
}

TEST_F(KextFakeTest, ExclusionsGoWithoutEmptyEntriesAndAgainWhenChanged)
{
    // The empty entry must not be sent, and the 1,023-character path must arrive whole.
    std::vector<std::string> list{"/opt/ex", "", "/tmp/e x", std::string(1023, 'l')};
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setExclusionsList(list));
    link->connectToKext();
    link->pushExclusions();
    EXPECT_EQ((std::vector<std::string>{"7:0", "8:/opt/ex", "8:/tmp/e x", "8:" + std::string(1023, 'l')}),
              exclusionOptions(*fake));

    link->startHooking();
    std::vector<std::string> changed{"/new"};
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setExclusionsList(changed));
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setExclusionsChanged(true));
    // Six means the first push's four, plus one flush and one addition for the changed list.
    ASSERT_TRUE(fake->waitFor([&] { return exclusionOptions(*fake).size() == 6; }, 30));
    EXPECT_EQ("7:0", exclusionOptions(*fake)[4]);
    EXPECT_EQ("8:/new", exclusionOptions(*fake)[5]);
    // The link clears the changed flag once it has sent the new list.
    EXPECT_TRUE(proc::waitFor([&] { return !m_config->getExclusionsChanged(); }, 30));
    link->stopHooking();
}

TEST_F(KextFakeTest, FailedOptionsThrowTheirCodes)
{
    struct Case {
        const char* name;
        int option;
        std::function<void(KextInterface&)> call;
        AppProtection::AppProtError code;
        std::string message;
    };
    // Each case makes one option fail with EINVAL, or makes open fail, and checks the exception's
    // id and message.
    const Case cases[] = {
        {"flush", 7, [](KextInterface& k) { k.pushExclusions(); }, AppProtection::KEXT_FLUSH_EXCLUSIONS_FAILED,
         "Error in flushing kext exclusions"},
        {"add exclusion", 8, [](KextInterface& k) { k.pushExclusions(); }, AppProtection::KEXT_SET_EXCLUSIONS_FAILED,
         "Error in setting kext exclusions"},
        {"ping", 6, [](KextInterface& k) { k.pingKext(); }, AppProtection::KEXT_PING_FAILED, "Unable to ping kext"},
        {"purge", 9, [](KextInterface& k) { k.purgeKextCache(); }, AppProtection::KEXT_PING_FAILED,
         "Unable to purge kext cache "},
        {"start hooking", 1, [](KextInterface& k) { k.startHooking(); }, AppProtection::KEXT_START_HOOKING_FAILED,
         "Unable to start hooking"},
        {"stop hooking", 2,
         [](KextInterface& k) {
             k.startHooking();
             k.stopHooking();
         },
         AppProtection::KEXT_STOP_HOOKING_FAILED, "Unable to stop hooking"},
        {"connect", 0, [](KextInterface& k) { k.connectToKext(); }, AppProtection::KEXT_CONNECT_FAILED,
         "Unable to connect to kext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<std::string> list{"/a", "/b"};
        m_config->setExclusionsList(list);
        link->connectToKext();
        // Option 0 stands for open. The first connect has already succeeded, so only the case's
        // own connect meets the refusal.
        if (c.option == 0)
            fake->failOpen(true);
        else
            fake->failOption(c.option, EINVAL);
        try {
            c.call(*link);
            ADD_FAILURE() << "no exception";
        } catch (const AppProtException& e) {
            EXPECT_EQ(c.code, e.getExceptionId());
            EXPECT_EQ(c.message, e.getExceptionMsg());
        }
        // Nothing after the first refused exclusion; no thread left running.
        EXPECT_LE(fake->count(kctl::KEXT_OPT_ADD_EXCLUSION), 1u);
        EXPECT_FALSE(link->isHooking());
        const long long passes = fake->passes();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // A pass count that stays the same for 30 ms shows that no request thread is still calling
        // waitReadable.
        EXPECT_EQ(passes, fake->passes());
        TearDown();
    }
    // A fresh link for the fixture's TearDown, since the last case already tore its own down.
    SetUp();
}

TEST_F(KextFakeTest, HangUpHandsTheDisableOnAndEndsTheRequestThread)
{
    link->connectToKext();
    link->startHooking();
    // After a hang-up, waitReadable reports readable and receive fails with EBADF, which the
    // request thread must treat as a lost link.
    fake->hangUp();
    ASSERT_TRUE(proc::waitFor([&] { return sink.m_linkLost == 1; }, 30));
    const long long passes = fake->passes();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(passes, fake->passes());
    EXPECT_THROW(link->stopHooking(), AppProtException); // option 2 on a link that is gone
    link->disconnectFromKext();
    // Disconnecting after the loss must not report it a second time.
    EXPECT_EQ(1, sink.m_linkLost);
}

TEST_F(KextFakeTest, FailedWaitsAreTriedAgainAndRequestsStillAnswered)
{
    // Each error gets its own sink and link, independent of the fixture's. The first three waits
    // fail, so more than three passes show the loop kept going.
    for (const int err : {EINTR, EIO, ENOMEM}) {
        SCOPED_TRACE(std::strerror(err));
        Sink requests;
        auto control = std::make_unique<FakeKernelControl>();
        FakeKernelControl* kernel = control.get();
        KextInterface kext(std::move(control), requests, *m_config);
        kernel->failWaits(err, 3);
        ScanRequest first{};
        first.cookie = 71;
        // Pushed before connecting, so the request is read only once the request thread starts.
        kernel->pushDatagram(&first, sizeof first);
        kext.connectToKext();
        kext.startHooking();
        ASSERT_TRUE(requests.waitRequests(1));
        EXPECT_GT(kernel->passes(), 3);
        // Still reading after the failures: a later request arrives too.
        ScanRequest second{};
        second.cookie = 72;
        kernel->pushDatagram(&second, sizeof second);
        ASSERT_TRUE(requests.waitRequests(2));
        // Taken by value, so setting the result does not change the sink's stored copies.
        for (ScanRequest r : requests.requests()) {
            r.result = 1;
            requests.answer(r);
        }
        ASSERT_TRUE(kernel->waitFor([&] { return kernel->count(kctl::KEXT_OPT_RESPONSE) == 2; }, 30));
        std::vector<int> cookies;
        for (const auto& o : kernel->options()) {
            if (o.option != kctl::KEXT_OPT_RESPONSE)
                continue;
            ScanRequest r;
            ASSERT_EQ(kctl::answer::kSize, o.payload.size());
            // Each response payload is kctl::answer::kSize bytes with the record at kRecord. The
            // cookies must come back in arrival order, 71 then 72.
            std::memcpy(&r, o.payload.data() + kctl::answer::kRecord, sizeof r);
            cookies.push_back(r.cookie);
        }
        EXPECT_EQ((std::vector<int>{71, 72}), cookies);
        EXPECT_EQ(0, requests.m_linkLost);
        kext.stopHooking();
        kext.disconnectFromKext();
    }
}

/// Refuses the first `refusals` batches as a full or failing queue does.
class RefusingSink : public Sink {
public:
    explicit RefusingSink(int refusals) : m_refusals(refusals) {}
    void addtoRequestQueue(ScanRequest* requests, size_t count) override
    {
        // Decremented on every call. With one refusal, the first batch throws (1 > 0) and every
        // later one passes (0, -1, ... not > 0).
        if (m_refusals-- > 0)
            throw std::runtime_error("queue full");
        Sink::addtoRequestQueue(requests, count);
    }

private:
    std::atomic<int> m_refusals;
};

TEST_F(KextFakeTest, RefusedRequestsAreAnsweredOnceAndCountedAndTraced)
{
    // Captures the link's trace output for the ordered line checks at the end.
    wardtest::TraceCapture trace({{&kextIfFlowvalue, 1}});
    RefusingSink refusing(1);
    auto control = std::make_unique<FakeKernelControl>();
    FakeKernelControl* kernel = control.get();
    KextInterface kext(std::move(control), refusing, *m_config);
    // Two failed receives come first, then the refused three: a launch, a
    // file change (never answered) and a connection.
    kernel->failReceives(EIO, 2);
    ScanRequest refused[3] = {};
    const int32_t types[3] = {AppProtection::EXEC_ACTION, AppProtection::MODIFY_ACTION,
                              AppProtection::OUTGOING_CONNECTION};
    for (int i = 0; i < 3; ++i) {
        refused[i].cookie = 81 + i;
        refused[i].requestType = types[i];
        refused[i].pid = 900 + i;
        refused[i].networkAction = kctl::NETWORK_UNSETTLED;
        std::snprintf(refused[i].path, sizeof refused[i].path, "/opt/p%d", i);
    }
    // All three records go in one datagram, so they form one batch and are refused together, which
    // makes the dropped count 3.
    kernel->pushDatagram(refused, sizeof refused);
    kext.connectToKext();
    kext.startHooking();
    // Waiting on the dropped count alone is enough, because the refusal comes after both failed
    // receives.
    ASSERT_TRUE(proc::waitFor([&] { return kext.droppedRequests() == 3; }, 30));
    // The link reads on after both.
    ScanRequest later{};
    later.cookie = 85;
    later.requestType = AppProtection::EXEC_ACTION;
    kernel->pushDatagram(&later, sizeof later);
    ASSERT_TRUE(refusing.waitRequests(1));
    EXPECT_EQ(85, refusing.requests().front().cookie);
    kext.stopHooking();
    kext.disconnectFromKext();
    EXPECT_EQ(2u, kext.failedReceives());
    EXPECT_EQ(3u, kext.droppedRequests());

    // The launch and the connection are answered allow, each once and as
    // they came otherwise; the file change is not; the queued one is left
    // to its worker.
    std::vector<ScanRequest> answers;
    for (const auto& option : kernel->options()) {
        if (option.option != kctl::KEXT_OPT_RESPONSE)
            continue;
        const std::vector<uint8_t>& payload = option.payload;
        ASSERT_EQ(kctl::answer::kSize, payload.size());
        int32_t word;
        std::memcpy(&word, payload.data(), sizeof word);
        EXPECT_EQ(kctl::answer::kWord, word);
        answers.emplace_back();
        std::memcpy(&answers.back(), payload.data() + kctl::answer::kRecord, sizeof(ScanRequest));
    }
    ASSERT_EQ(2u, answers.size());
    // The first answer must be the launch and the second the connection, byte for byte as sent
    // except result set to RESULT_ALLOW; the file change gets no answer.
    for (const auto& [got, sent] : {std::pair{answers[0], refused[0]}, std::pair{answers[1], refused[2]}}) {
        SCOPED_TRACE(sent.cookie);
        ScanRequest want = sent;
        want.result = kctl::RESULT_ALLOW;
        EXPECT_EQ(0, std::memcmp(&want, &got, sizeof want));
    }

    const std::string t = trace.text();
    const char* const lines[] = {
        "KextInterface::getRequestsFromKext - Receive failed (1 so far): Input/output error\n",
        "KextInterface::getRequestsFromKext - Receive failed (2 so far): Input/output error\n",
        "KextInterface::getRequestsFromKext - 3 requests from cookie 81 dropped (3 so far): queue full\n",
        "KextInterface::getRequestsFromKext - 3 requests dropped, 2 receives failed\n",
    };
    // Each search starts at the previous match, so the four lines must appear in this order, with
    // any other text between them.
    size_t at = 0;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const size_t found = t.find(line, at);
        ASSERT_NE(std::string::npos, found) << t;
        at = found;
    }
}

TEST_F(KextFakeTest, PendingAnswersGoOutBeforeTheLinkCloses)
{
    link->connectToKext();
    // An answer already queued in the sink before disconnect; sendPendingResponses must send it as
    // option 4 between open and close, with nothing else in between.
    ScanRequest r{};
    r.cookie = 41;
    r.result = 1;
    sink.answer(r);
    link->sendPendingResponses();
    link->disconnectFromKext();
    EXPECT_EQ((std::vector<std::string>{"open", "option 4", "close"}), fake->events());
}

TEST(KextLoad, MissingKextloadFails)
{
    // Where /sbin/kextload exists, loadKext could succeed, so the failure cannot be checked.
    if (std::filesystem::exists("/sbin/kextload"))
        GTEST_SKIP() << "/sbin/kextload exists here";
    try {
        KextInterface::loadKext();
        FAIL() << "no exception";
    } catch (const AppProtException& e) {
        EXPECT_EQ(AppProtection::KEXT_LOAD_FAILED, e.getExceptionId());
        EXPECT_EQ("Unable to load kext", e.getExceptionMsg());
    }
}

// ---------------------------------------------------------------------------
// The wire, against the kernel side's own socket code.

class KextWireTest : public coretest::CoreTest {
protected:
    void SetUp() override
    {
        coretest::CoreTest::SetUp();
        std::string error;
        // A real listening socket in a temporary directory stands in for the kernel side of the
        // control.
        ASSERT_TRUE(listener.listen(kctl::controlSocketPath(dir.path(), kctl::kAppProtectionControlName), error))
            << error;
        link.reset(new KextInterface(std::make_unique<kctl::SocketKernelControl>(dir.path()), sink, *m_config));
        // connectToKext blocks until the test thread accepts, so it runs on its own thread while
        // acceptLink waits up to 30 s.
        std::thread connect([&] { link->connectToKext(); });
        ASSERT_TRUE(kctl::acceptLink(listener.fd(), kernel, 30000, error)) << error;
        connect.join();
        // Answers every option with the pair (0, 0) and records it in seen().
        server.reset(new kctltest::OptionServer(kernel.control, [](const kctltest::SeenOption&) {
            return std::make_pair(0, 0);
        }));
        link->startHooking();
    }
    void TearDown() override
    {
        link.reset();
        server.reset();
        kernel.close();
        coretest::CoreTest::TearDown();
    }
    /// Sends `count` records in one datagram, plus `tail` bytes.
    std::vector<kctl::RequestRecord> send(int count, size_t tail, int firstCookie)
    {
        std::vector<kctl::RequestRecord> records;
        // Filled with 0xee, so the tail and any bytes encode does not write are non-zero.
        std::vector<uint8_t> datagram(count * kctl::record::kSize + tail, 0xee);
        for (int i = 0; i < count; ++i) {
            kctl::RequestRecord r;
            r.pid = 4000 + i;
            r.reserved1 = 0x11223344;
            r.reserved2 = -7 - i;
            r.requestType = 100;
            r.padding = 0x5a5a;
            r.protocol = 2;
            r.cookie = firstCookie + i;
            // The first path fills all 1,024 bytes with no NUL, so the receiving side must stop at
            // the field's end.
            r.path = i == 0 ? std::string(1024, 'p') : "/usr/bin/true";
            r.peer.sin_family = AF_INET;
            r.peer.sin_port = 8080;
            r.peer.sin_addr.s_addr = htonl(0x0a010203);
            r.networkAction = 7;
            r.encode(datagram.data() + i * kctl::record::kSize);
            records.push_back(r);
        }
        // Sent in one message with a 5 s deadline, so a full socket fails the test instead of
        // hanging.
        EXPECT_EQ(0, kctl::sendMessage(kernel.data, datagram.data(), datagram.size(), kctl::monotonicMs() + 5000));
        return records;
    }

    testfiles::TempDir dir;
    Sink sink;
    kctl::KernelListener listener;
    kctl::Link kernel;
    std::unique_ptr<kctltest::OptionServer> server;
    std::unique_ptr<KextInterface> link;
};

TEST_F(KextWireTest, AnswersAreTheirRequestsWithResultAndNetworkActionFilledIn)
{
    const std::vector<kctl::RequestRecord> sent = send(3, 100, 1);
    ASSERT_TRUE(sink.waitRequests(3));
    std::vector<ScanRequest> got = sink.requests();
    // Three records plus 100 tail bytes arrive, and the partial record must be dropped.
    ASSERT_EQ(3u, got.size()); // the 100-byte tail is dropped
    EXPECT_EQ((std::vector<size_t>{3}), sink.batches()) << "one receive, handed over at once";
    EXPECT_EQ(1024u, requestPath(got[0]).size()); // a path without NUL: all 1,024 bytes
    EXPECT_EQ("/usr/bin/true", requestPath(got[1]));
    for (ScanRequest& r : got) {
        // Cookies 1, 2 and 3 get results 2, 1, 2 and network actions 101, 102, 103, which shows
        // each answer keeps its own values.
        r.result = static_cast<int16_t>(1 + r.cookie % 2);
        r.networkAction = 100 + r.cookie;
        sink.answer(r);
    }
    ASSERT_TRUE(proc::waitFor(
        [&] {
            size_t n = 0;
            for (const auto& o : server->seen())
                n += o.option == kctl::KEXT_OPT_RESPONSE;
            return n == 3;
        },
        30));
    size_t i = 0;
    for (const auto& o : server->seen()) {
        if (o.option != kctl::KEXT_OPT_RESPONSE)
            continue;
        SCOPED_TRACE(i);
        ASSERT_EQ(1076u, o.payload.size());
        // Each response is a 4-byte word equal to 1 followed by the encoded record with result and
        // network action filled in.
        EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), std::vector<uint8_t>(o.payload.begin(), o.payload.begin() + 4));
        uint8_t want[kctl::record::kSize];
        kctl::RequestRecord expected = sent[i];
        expected.result = static_cast<int16_t>(1 + expected.cookie % 2);
        expected.networkAction = 100 + expected.cookie;
        expected.encode(want);
        EXPECT_EQ(0, std::memcmp(want, o.payload.data() + 4, sizeof want));
        ++i;
    }
}

TEST_F(KextWireTest, OneReceiveTakesAtMostTenRecords)
{
    // Twelve records go in one datagram, and only the first ten, cookies 100 to 109, may be
    // delivered.
    send(12, 0, 100);
    ASSERT_TRUE(sink.waitRequests(10));
    // The 50 ms pause lets records 110 and 111 show up if the link wrongly passed them on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<ScanRequest> got = sink.requests();
    ASSERT_EQ(10u, got.size());
    EXPECT_EQ(100, got.front().cookie);
    EXPECT_EQ(109, got.back().cookie);
    EXPECT_EQ((std::vector<size_t>{10}), sink.batches());
}

} // namespace
