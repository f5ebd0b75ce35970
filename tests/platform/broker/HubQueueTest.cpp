// The hub's caps on what it keeps for peers that do not read, driven through
// Hub::handleFrame over socket pairs: another user's unread bytes never get
// root's modules dropped or refused, and that user's share is bounded. Then
// its passes (Hub::serve) over what peers wrote: root's frames first, a
// budget of frames per connection and uid, and the log's lines and files.
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Files.h"
#include "Frame.h"
#include "Hub.h"

namespace {

struct Peer {
    int fd = -1; // the client's end, never read unless a test reads it
    int id = -1; // the hub's connection id
};

class HubQueues : public ::testing::Test {
protected:
    HubQueues()
    {
        limits.queuedPerConnection = 8u << 20;
        limits.queuedPerUid = 2u << 20;
        limits.queuedTotal = 3u << 20;
        hub = std::make_unique<hvohub::Hub>("/nonexistent/hvodsocket", "/dev/null", 0, limits);
        EXPECT_TRUE(hub->openLog());
    }
    ~HubQueues() override
    {
        hub.reset();
        for (const Peer& p : peers)
            close(p.fd);
    }

    Peer& connect(uint32_t uid, int module, uint8_t flags = hvoframe::HAS_COMMAND)
    {
        int sv[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        // A small socket buffer, so that what the peer leaves unread stays
        // in the hub's queue.
        int small = 4096;
        if (smallBuffers) {
            setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        Peer p;
        p.fd = sv[1];
        p.id = hub->adopt(sv[0], 100 + static_cast<int>(peers.size()), {uid, uid, {}});
        EXPECT_GT(p.id, 0);
        frame(p, hvoframe::Writer(hvoframe::HELLO).i32(module).u8(flags).finish());
        peers.push_back(p);
        return peers.back();
    }

    void frame(const Peer& p, const std::vector<uint8_t>& bytes)
    {
        // Frame bytes: a little-endian length, then the body the hub handles.
        hub->handleFrame(p.id, hvoframe::Span{bytes.data() + 4, bytes.size() - 4});
        hub->reap();
    }

    /// A command of about `size` characters from `from` to `module`.
    void command(const Peer& from, int module, size_t size)
    {
        hvoframe::Header h;
        h.commandId = 20003;
        h.destinationId = module;
        frame(from, hvoframe::Writer(hvoframe::COMMAND).header(h).u8(0).u8(1).text(std::wstring(size, L'x')).finish());
    }

    /// A log record of about `size` characters in module `sender`'s name.
    void logRecord(const Peer& from, int sender, size_t size)
    {
        hvoframe::LogFields log;
        log.sender = sender;
        log.message = std::wstring(size, L'x');
        frame(from, hvoframe::Writer(hvoframe::LOG).log(log).finish());
    }

    /// Whether the hub still has `p` open: its end reads no hang-up.
    bool open(const Peer& p)
    {
        char c;
        return recv(p.fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) != 0;
    }

    /// How many frames of `kind` the hub has written to `p` so far.
    int framesOf(const Peer& p, uint8_t kind)
    {
        int count = 0;
        for (const std::vector<uint8_t>& body : bodies(p))
            count += !body.empty() && body[0] == kind;
        return count;
    }

    /// The frame bodies the hub has written to `p` so far.
    std::vector<std::vector<uint8_t>> bodies(const Peer& p)
    {
        hvoframe::Assembler in;
        uint8_t buf[65536];
        ssize_t n;
        while ((n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            in.append(buf, static_cast<size_t>(n));
        std::vector<std::vector<uint8_t>> out;
        hvoframe::Span body;
        while (in.next(body) == hvoframe::Assembler::FRAME)
            out.emplace_back(body.data, body.data + body.size);
        return out;
    }

    /// A new hub with its logs gone, and no peers.
    void restart(const std::string& log)
    {
        hub.reset();
        for (const Peer& p : peers)
            close(p.fd);
        peers.clear();
        for (const char* f : {"", ".1", ".root", ".root.1"})
            unlink((log + f).c_str());
        hub = std::make_unique<hvohub::Hub>("/nonexistent/hvodsocket", log, 0, limits);
        EXPECT_TRUE(hub->openLog());
    }

    hvohub::Limits limits;
    std::unique_ptr<hvohub::Hub> hub;
    std::vector<Peer> peers;
    bool smallBuffers = true;
};

TEST_F(HubQueues, AnotherUsersUnreadBytesNeverHoldBackRootsModules)
{
    peers.reserve(8);
    Peer& daemon = connect(0, 3);
    Peer& sender = connect(65534, -1);
    // Two receivers of uid 65534 that never read, given more than the
    // shared total between them.
    Peer& sinkA = connect(65534, 60);
    Peer& sinkB = connect(65534, 61);
    for (int i = 0; i < 8; ++i) {
        command(sender, 60, 256 * 1024);
        command(sender, 61, 256 * 1024);
    }
    // uid 65534's share stopped at its cap: some of its commands were
    // refused as busy.
    EXPECT_GT(framesOf(sender, hvoframe::NO_ROUTE), 0);
    // Root's own commands to the daemon, which does not read either for
    // now, are all queued whatever uid 65534 left unread: none comes back
    // refused, and the daemon keeps its connection.
    Peer& root = connect(0, -1);
    for (int i = 0; i < 8; ++i)
        command(root, 3, 256 * 1024);
    EXPECT_EQ(0, framesOf(root, hvoframe::NO_ROUTE));
    EXPECT_TRUE(open(daemon));
    EXPECT_TRUE(open(sinkA) || open(sinkB));
}

TEST_F(HubQueues, AUserAtItsShareOfALaggingReceiverIsRefusedNewCommands)
{
    // Module 3 reads nothing: what is delivered to it stays queued. A
    // user's commands beyond its share of the module's pending requests
    // are refused as busy (their own sequence numbers), rather than
    // pushing out older ones whose deliveries would stay queued anyway.
    constexpr uint32_t kShare = hvohub::PendingRequests::kPerUid;
    constexpr uint32_t kOver = 100;
    peers.reserve(4);
    connect(0, 3);
    // The senders' buffers take every answer they get.
    smallBuffers = false;
    Peer& user = connect(65534, -1);
    Peer& root = connect(0, -1);
    hvoframe::Header h;
    h.commandId = 20003;
    h.destinationId = 3;
    for (uint32_t seq = 1; seq <= kShare + kOver; ++seq) {
        h.sequence = seq;
        frame(user, hvoframe::Writer(hvoframe::COMMAND).header(h).u8(1).u8(0).text(L"x").finish());
    }
    std::vector<uint32_t> busy;
    for (const std::vector<uint8_t>& body : bodies(user)) {
        hvoframe::Reader r(body.data(), body.size());
        if (r.u8() != hvoframe::NO_ROUTE)
            continue;
        const uint32_t seq = r.header().sequence;
        EXPECT_EQ(hvoframe::RECEIVER_BUSY, r.u8());
        busy.push_back(seq);
    }
    ASSERT_EQ(kOver, busy.size());
    for (uint32_t i = 0; i < kOver; ++i)
        EXPECT_EQ(kShare + 1 + i, busy[i]) << "a new command refused, not an old one pushed out";
    // Root's commands to the same module still go on.
    h.sequence = 1;
    frame(root, hvoframe::Writer(hvoframe::COMMAND).header(h).u8(1).u8(0).text(L"x").finish());
    EXPECT_EQ(0, framesOf(root, hvoframe::NO_ROUTE));
}

TEST_F(HubQueues, AUsersLogRecordsNeverCrowdOutRootsAtTheReporter)
{
    peers.reserve(4);
    // The reporter (root's host) does not read for now.
    Peer& reporter = connect(0, 102, hvoframe::HAS_COMMAND | hvoframe::HAS_LOG);
    Peer& user = connect(65534, -1);
    // More than the hub keeps for one connection.
    for (int i = 0; i < 48; ++i)
        logRecord(user, -1, 64 * 1024);
    Peer& daemon = connect(0, 3);
    logRecord(daemon, 3, 16);
    // The reporter gets root's record and nothing of the user's, which it
    // has no use for (the log file keeps them).
    EXPECT_EQ(1, framesOf(reporter, hvoframe::LOG));
    EXPECT_TRUE(open(reporter));
}

// The same hub with its log in a folder of its own, fed through its
// sockets and served a pass at a time.
class HubPasses : public HubQueues {
protected:
    HubPasses()
    {
        // Replies stay in the socket, where the test counts them.
        smallBuffers = false;
        limits.logLimit = 64 * 1024;
        restart(log);
    }

    /// Writes `bytes` into p's socket, for the hub to read.
    void put(const Peer& p, const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(p.fd, bytes.data(), bytes.size()));
    }

    std::vector<uint8_t> commandTo(int module)
    {
        hvoframe::Header h;
        h.commandId = 20004;
        h.destinationId = module;
        return hvoframe::Writer(hvoframe::COMMAND).header(h).u8(0).u8(0).text(L"").finish();
    }

    /// One pass over `ready`, each as readable.
    void pass(const std::vector<Peer>& ready)
    {
        std::vector<std::pair<int, short>> r;
        for (const Peer& p : ready)
            r.emplace_back(p.id, POLLIN);
        hub->serve(r);
        hub->reap();
    }

    /// The log's lines that hold `text`.
    std::vector<std::string> lines(const std::string& path, const std::string& text = "")
    {
        std::vector<std::string> out;
        std::istringstream in(wardtest::readFile(path));
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }

    wardtest::TempDir dir;
    const std::string log = dir / "hvod.jsonl";
};

TEST_F(HubPasses, RootGoesFirstAndAUserHandlesItsBudgetAPass)
{
    constexpr int kEach = 300;
    struct Case {
        const char* name;
        int userConns;   // of uid 65534, each with kEach commands to no module
        int firstPass;   // the user's frames handled in the first pass
    };
    const Case cases[] = {
        {"one connection", 1, hvohub::Hub::kFramesPerConnection},
        {"five connections", 5, hvohub::Hub::kFramesPerUid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(log);
        peers.reserve(8);
        std::vector<Peer> users;
        for (int i = 0; i < c.userConns; ++i) {
            users.push_back(connect(65534, -1));
            std::vector<uint8_t> all;
            for (int k = 0; k < kEach; ++k) {
                const std::vector<uint8_t> one = commandTo(999);
                all.insert(all.end(), one.begin(), one.end());
            }
            put(users.back(), all);
        }
        Peer root = connect(0, -1);
        put(root, commandTo(998));
        std::vector<Peer> ready = users;
        ready.push_back(root); // listed last, served first
        const size_t before = lines(log, "no route").size();
        pass(ready);
        EXPECT_EQ(1, framesOf(root, hvoframe::NO_ROUTE));
        int handled = 0;
        for (const Peer& u : users) {
            const int got = framesOf(u, hvoframe::NO_ROUTE);
            EXPECT_LE(got, hvohub::Hub::kFramesPerConnection);
            handled += got;
        }
        EXPECT_EQ(c.firstPass, handled);
        const std::vector<std::string> noRoute = lines(log, "no route");
        ASSERT_GT(noRoute.size(), before);
        EXPECT_NE(std::string::npos, noRoute[before].find("to module 998")) << "root's line first";
        // What a pass left is handled in the next ones, every frame once.
        EXPECT_TRUE(hub->backlog());
        for (int i = 0; i < 100 && handled < c.userConns * kEach; ++i) {
            pass(ready);
            for (const Peer& u : users)
                handled += framesOf(u, hvoframe::NO_ROUTE);
        }
        EXPECT_EQ(c.userConns * kEach, handled);
        EXPECT_FALSE(hub->backlog());
        // The user's events are written up to its share of a window (the
        // test takes well under the window's 10 s).
        EXPECT_LE(lines(log, "\"uid\":65534").size(), static_cast<size_t>(hvohub::Hub::kEventsPerWindow));
        EXPECT_EQ(1u, lines(log + ".root", "to module 998").size()) << "root's event is in its own file";
        EXPECT_EQ(0u, lines(log + ".root", "to module 999").size());
    }
}

// Root's daemon tells an absent module of every user's denial: each
// command is answered, but its lines in root's own log stop at a burst.
TEST_F(HubPasses, NoRouteLinesOfAConnectionStopAtABurst)
{
    constexpr int kSent = 3 * hvohub::Hub::kNoRouteBurst;
    restart(log);
    peers.reserve(4);
    Peer root = connect(0, -1);
    std::vector<uint8_t> all;
    for (int k = 0; k < kSent; ++k) {
        const std::vector<uint8_t> one = commandTo(998);
        all.insert(all.end(), one.begin(), one.end());
    }
    put(root, all);
    int answered = 0;
    for (int i = 0; i < 100 && answered < kSent; ++i) {
        pass({root});
        answered += framesOf(root, hvoframe::NO_ROUTE);
    }
    EXPECT_EQ(kSent, answered);
    // The test takes well under the window's minute.
    EXPECT_EQ(static_cast<size_t>(hvohub::Hub::kNoRouteBurst), lines(log + ".root", "no route").size());
    // Another connection has a burst of its own.
    Peer other = connect(0, -1);
    put(other, commandTo(997));
    pass({other});
    EXPECT_EQ(1, framesOf(other, hvoframe::NO_ROUTE));
    EXPECT_EQ(1u, lines(log + ".root", "to module 997").size());
}

TEST_F(HubPasses, HealthAnswersAreRootsOwnOnlyWhenRootAsked)
{
    struct Case {
        const char* name;
        uint32_t asker;
        bool inRoots;
    };
    const Case cases[] = {
        {"asked by uid 65534", 65534, false},
        {"asked by root", 0, true},
    };
    peers.reserve(8);
    Peer module = connect(0, 50, hvoframe::HAS_COMMAND | hvoframe::HAS_HEALTH);
    bodies(module); // its hello's answer
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer asker = connect(c.asker, -1);
        bodies(asker); // its hello's answer
        const size_t shared = lines(log, "health answer").size();
        const size_t roots = lines(log + ".root", "health answer").size();
        frame(asker, hvoframe::Writer(hvoframe::CONTROL).u8(hvoframe::HEALTH_REQUEST).i32(50).finish());
        const std::vector<std::vector<uint8_t>> got = bodies(module);
        ASSERT_EQ(1u, got.size());
        hvoframe::Reader poke(got[0].data(), got[0].size());
        ASSERT_EQ(hvoframe::HEALTH_POKE, poke.u8());
        frame(module, hvoframe::Writer(hvoframe::HEALTH_ANSWER).u32(poke.u32()).u8(1).finish());
        EXPECT_EQ(1, framesOf(asker, hvoframe::CONTROL));
        EXPECT_EQ(shared + 1, lines(log, "health answer").size());
        EXPECT_EQ(roots + (c.inRoots ? 1 : 0), lines(log + ".root", "health answer").size());
    }
}

TEST_F(HubPasses, AUsersPendingHealthCheckDoesNotTakeRootsPlace)
{
    peers.reserve(8);
    Peer module = connect(0, 50, hvoframe::HAS_COMMAND | hvoframe::HAS_HEALTH);
    Peer user = connect(65534, -1);
    Peer root = connect(0, -1);
    for (const Peer* p : {&module, &user, &root})
        bodies(*p); // the hellos' answers
    auto pokes = [&] {
        std::vector<uint32_t> seqs;
        for (const std::vector<uint8_t>& body : bodies(module)) {
            hvoframe::Reader r(body.data(), body.size());
            EXPECT_EQ(hvoframe::HEALTH_POKE, r.u8());
            seqs.push_back(r.u32());
        }
        return seqs;
    };
    const auto ask = [&](const Peer& p) {
        frame(p, hvoframe::Writer(hvoframe::CONTROL).u8(hvoframe::HEALTH_REQUEST).i32(50).finish());
    };
    ask(user);
    const std::vector<uint32_t> users = pokes();
    ASSERT_EQ(1u, users.size());
    // Root asks while the user's check is pending: a check of its own.
    ask(root);
    const std::vector<uint32_t> roots = pokes();
    ASSERT_EQ(1u, roots.size());
    EXPECT_NE(users[0], roots[0]);
    ask(user); // joins the user's pending check: no new poke
    EXPECT_TRUE(pokes().empty());
    frame(module, hvoframe::Writer(hvoframe::HEALTH_ANSWER).u32(roots[0]).u8(1).finish());
    EXPECT_EQ(1, framesOf(root, hvoframe::CONTROL));
    EXPECT_EQ(0, framesOf(user, hvoframe::CONTROL));
    EXPECT_EQ(1u, lines(log + ".root", "health answer").size()) << "root's answer is root's own";
    frame(module, hvoframe::Writer(hvoframe::HEALTH_ANSWER).u32(users[0]).u8(1).finish());
    EXPECT_EQ(1, framesOf(user, hvoframe::CONTROL));
    EXPECT_EQ(1u, lines(log + ".root", "health answer").size()) << "the user's is not";
    EXPECT_EQ(2u, lines(log, "health answer").size());
}

TEST_F(HubPasses, RecordsAnotherUserProvokedAreRootsOwnOnlyWithinItsShare)
{
    constexpr int kShare = hvohub::Hub::kRootsSharePerUid;
    struct Case {
        const char* name;
        uint32_t uid; // of the connection that sends the records
        std::vector<std::optional<uint32_t>> provokers; // one record each
        size_t inRoots; // of them in root's own file
    };
    auto times = [](size_t n, std::optional<uint32_t> p) { return std::vector<std::optional<uint32_t>>(n, p); };
    std::vector<std::optional<uint32_t>> two = times(kShare + 5, 65534u);
    for (int i = 0; i < kShare + 5; ++i)
        two.push_back(65533u);
    const Case cases[] = {
        {"root's own, no provoker", 0, times(kShare + 5, std::nullopt), kShare + 5},
        {"provoked by root", 0, times(kShare + 5, 0u), kShare + 5},
        {"provoked by uid 65534", 0, times(kShare + 5, 65534u), kShare},
        {"two uids, a share each", 0, two, 2 * kShare},
        {"a user naming root as provoker", 65534, times(3, 0u), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(log);
        peers.reserve(4);
        Peer reporter = connect(0, 102, hvoframe::HAS_COMMAND | hvoframe::HAS_LOG);
        Peer p = connect(c.uid, -1);
        bodies(reporter); // its hello's answer
        for (size_t i = 0; i < c.provokers.size(); ++i) {
            hvoframe::LogFields record;
            record.kind = hvoframe::LOG_MSG;
            record.message = L"record " + std::to_wstring(i);
            record.provoker = c.provokers[i];
            frame(p, hvoframe::Writer(hvoframe::LOG).log(record).finish());
        }
        EXPECT_EQ(c.provokers.size(), lines(log, "\"message\":\"record ").size()) << "the shared log has all";
        EXPECT_EQ(c.inRoots, lines(log + ".root", "\"message\":\"record ").size());
        // The reporter gets root's records as they were, without the field.
        for (const std::vector<uint8_t>& body : bodies(reporter)) {
            hvoframe::Reader r(body.data(), body.size());
            ASSERT_EQ(hvoframe::LOG, r.u8());
            EXPECT_FALSE(r.log().provoker.has_value());
            EXPECT_TRUE(r.ok() && r.atEnd());
        }
    }
    // A field cut short is a bad frame: the connection goes, nothing is
    // written.
    restart(log);
    Peer root = connect(0, -1);
    hvoframe::LogFields record;
    record.message = L"record cut";
    frame(root, hvoframe::Writer(hvoframe::LOG).log(record).u8(1).u8(0).finish());
    bodies(root); // its hello's answer
    EXPECT_FALSE(open(root));
    EXPECT_EQ(0u, lines(log, "record cut").size());
}

TEST_F(HubPasses, LogFilesStayUnderTwiceTheLimitWithWholeLines)
{
    struct Case {
        const char* name;
        uint32_t uid;
        wchar_t ch;
        size_t chars;
        int records;
        bool cut;
    };
    const Case cases[] = {
        {"short lines of a user", 65534, L'a', 100, 3000, false},
        {"non-BMP records past the limit", 65534, L'\U0010FFFF', 100000, 6, true},
        {"root's long records", 0, L'\U0010FFFF', 3000, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(log);
        peers.reserve(2);
        Peer p = connect(c.uid, -1);
        hvoframe::LogFields record;
        record.message = std::wstring(c.chars, c.ch);
        for (int i = 0; i < c.records; ++i)
            frame(p, hvoframe::Writer(hvoframe::LOG).log(record).finish());
        size_t written = 0;
        for (const char* f : {"", ".1", ".root", ".root.1"}) {
            SCOPED_TRACE(f);
            const std::string text = wardtest::readFile(log + f);
            EXPECT_LE(text.size(), limits.logLimit);
            ASSERT_TRUE(text.empty() || text.back() == '\n');
            for (const std::string& line : lines(log + f, "\"kind\":\"log\"")) {
                EXPECT_EQ('{', line.front());
                EXPECT_EQ('}', line.back());
                EXPECT_EQ(c.cut, line.find(",\"cut\":") != std::string::npos);
                ++written;
            }
        }
        EXPECT_GT(written, 0u);
    }
}

} // namespace

namespace {

// A receiver's pending requests: each sender uid has a share of its own, and
// the full total takes from the uid holding the most.
TEST(PendingRequests, ASendersFloodPushesOutOnlyItsOwn)
{
    using hvohub::Outstanding;
    using hvohub::PendingRequests;
    auto request = [](int conn, uint32_t seq) {
        Outstanding o{conn, seq, {}};
        o.header.sequence = seq;
        return o;
    };
    struct Case {
        const char* name;
        size_t rootFirst;   // root's requests, added first
        size_t flood;       // then uid 65534's
        size_t otherAfter;  // then uid 1000's
        size_t evicted65534; // what the flood lost
        bool rootKept;
    };
    const Case cases[] = {
        {"under its share", 10, 100, 0, 0, true},
        {"one over its share", 10, PendingRequests::kPerUid + 1, 0, 1, true},
        {"320,000", 10, 320000, 10, 320000 - PendingRequests::kPerUid, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingRequests pending;
        std::vector<Outstanding> evicted;
        for (uint32_t i = 1; i <= c.rootFirst; ++i)
            pending.add(0, request(1, i), evicted);
        for (uint32_t i = 1; i <= c.flood; ++i)
            pending.add(65534, request(2, i), evicted);
        for (uint32_t i = 1; i <= c.otherAfter; ++i)
            pending.add(1000, request(3, i), evicted);
        EXPECT_EQ(c.evicted65534, evicted.size());
        for (const Outstanding& o : evicted)
            ASSERT_EQ(2, o.senderConn) << "only the flood's own";
        if (!evicted.empty()) {
            EXPECT_EQ(1u, evicted.front().seq) << "oldest first";
        }
        EXPECT_EQ(c.rootKept, pending.take(1, 1)) << "root's first request still held";
        EXPECT_EQ(c.otherAfter, pending.heldBy(1000));
        EXPECT_FALSE(pending.take(1, 1)) << "taken once";
    }
}

TEST(PendingRequests, AFullTotalTakesFromTheUidHoldingTheMost)
{
    using hvohub::Outstanding;
    using hvohub::PendingRequests;
    PendingRequests pending;
    std::vector<Outstanding> evicted;
    // Sixteen uids at their share fill the total.
    for (uint32_t uid = 1; uid <= PendingRequests::kTotal / PendingRequests::kPerUid; ++uid)
        for (uint32_t i = 0; i < PendingRequests::kPerUid; ++i)
            pending.add(uid, {static_cast<int>(uid), i, {}}, evicted);
    ASSERT_EQ(PendingRequests::kTotal, pending.size());
    ASSERT_TRUE(evicted.empty());
    // Root's one request takes from a uid holding a full share, not from a
    // small holder or itself.
    pending.add(0, {99, 1, {}}, evicted);
    ASSERT_EQ(1u, evicted.size());
    EXPECT_EQ(PendingRequests::kPerUid - 1, pending.heldBy(static_cast<uint32_t>(evicted[0].senderConn)));
    EXPECT_EQ(1u, pending.heldBy(0));
    EXPECT_TRUE(pending.take(99, 1));
    EXPECT_EQ(PendingRequests::kTotal - 1, pending.size());
}

} // namespace
