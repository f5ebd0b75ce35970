// The hub's caps on what it keeps for peers that do not read, driven through
// Hub::handleFrame over socket pairs: another user's unread bytes never get
// root's modules dropped or refused, and that user's share is bounded.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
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
        hvoframe::Assembler in;
        uint8_t buf[65536];
        ssize_t n;
        while ((n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            in.append(buf, static_cast<size_t>(n));
        int count = 0;
        hvoframe::Span body;
        while (in.next(body) == hvoframe::Assembler::FRAME)
            count += body.size > 0 && body.data[0] == kind;
        return count;
    }

    hvohub::Limits limits;
    std::unique_ptr<hvohub::Hub> hub;
    std::vector<Peer> peers;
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
