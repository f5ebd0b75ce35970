// The hub's passes cost what the connections with something to do cost:
// a round trip between two peers through Hub::pass over a real listening
// socket looks at no more connections with many idle ones registered than
// with a few. Counted, not timed. A pass that routes many frames to one
// connection writes them in one sendmsg. And a pass serves root's ready
// connection however many others are ready beside it.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Files.h"
#include "Frame.h"
#include "Hub.h"

namespace {

/// One client of the hub: its socket and the frames it has read.
struct Client {
    int fd = -1;
    hvoframe::Assembler in;
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
};

class HubWork : public ::testing::Test {
protected:
    HubWork()
    {
        // Both ends of every connection live in this process.
        rlimit rl{};
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_NOFILE, &rl);
        }
    }

    std::unique_ptr<Client> connect()
    {
        auto c = std::make_unique<Client>();
        c->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        EXPECT_EQ(0, ::connect(c->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr)) << std::strerror(errno);
        return c;
    }

    void put(Client& c, const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(c.fd, bytes.data(), bytes.size()));
    }

    /// Runs the hub's passes until `c` has a whole frame, and returns its
    /// body (empty when none came in many passes, which fails the test).
    std::vector<uint8_t> next(Client& c)
    {
        for (int passes = 0; passes < 2000; ++passes) {
            hvoframe::Span body;
            if (c.in.next(body) == hvoframe::Assembler::FRAME)
                return std::vector<uint8_t>(body.data, body.data + body.size);
            uint8_t buf[4096];
            const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                c.in.append(buf, static_cast<size_t>(n));
                continue;
            }
            EXPECT_EQ(hvohub::Hub::Pass::Served, hub->pass(100));
        }
        ADD_FAILURE() << "no frame came";
        return {};
    }

    /// Registers `c` as `module` and waits for the hub's yes.
    void hello(Client& c, int module)
    {
        put(c, hvoframe::Writer(hvoframe::HELLO).i32(module).u8(hvoframe::HAS_COMMAND).finish());
        const std::vector<uint8_t> answer = next(c);
        ASSERT_EQ(2u, answer.size());
        ASSERT_EQ(hvoframe::CONTROL, answer[0]);
        ASSERT_EQ(hvoframe::HELLO_OK, answer[1]);
    }

    wardtest::TempDir dir{"hubwork"};
    const std::string socketPath = dir / "s";
    std::unique_ptr<hvohub::Hub> hub;
};

TEST_F(HubWork, ARoundTripLooksAtNoIdleConnection)
{
    constexpr int kRounds = 50;
    struct Case {
        const char* name;
        int idle; // registered modules that send nothing while the round trips run
    };
    const Case cases[] = {{"16 idle connections", 16}, {"400 idle connections", 400}};
    std::vector<uint64_t> perRound;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        hub = std::make_unique<hvohub::Hub>(socketPath, dir / "hvod.jsonl", 0);
        ASSERT_TRUE(hub->start());
        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < k.idle; ++i) {
            idle.push_back(connect());
            hello(*idle.back(), 1000 + i);
        }
        std::unique_ptr<Client> module = connect();
        hello(*module, 50);
        std::unique_ptr<Client> sender = connect();
        const uint64_t before = hub->examined();
        for (uint32_t seq = 1; seq <= kRounds; ++seq) {
            hvoframe::Header h;
            h.commandId = 20004;
            h.sequence = seq;
            h.destinationId = 50;
            put(*sender, hvoframe::Writer(hvoframe::COMMAND).header(h).u8(1).u8(0).text(L"").finish());
            const std::vector<uint8_t> delivery = next(*module);
            hvoframe::Reader r(delivery.data(), delivery.size());
            ASSERT_EQ(hvoframe::DELIVERY, r.u8());
            const hvoframe::Header got = r.header();
            ASSERT_EQ(seq, got.sequence);
            put(*module, hvoframe::Writer(hvoframe::REPLY).header(got).u8(1).u8(1).u8(0).text(L"").finish());
            const std::vector<uint8_t> reply = next(*sender);
            ASSERT_FALSE(reply.empty());
            ASSERT_EQ(hvoframe::REPLY, reply[0]);
        }
        perRound.push_back((hub->examined() - before) / kRounds);
        // Not one look at each idle connection per round trip.
        EXPECT_LT(perRound.back(), 16u);
        hub.reset();
    }
    // The same work whatever the number of idle peers.
    EXPECT_EQ(perRound[0], perRound[1]);
}

TEST_F(HubWork, RootIsServedInTheFirstPassWhateverNumberOfOthersIsReady)
{
    hvohub::Limits limits;
    limits.connectionsPerUid = 1000;
    limits.connections = 1000;
    hub = std::make_unique<hvohub::Hub>(socketPath, dir / "hvod.jsonl", 0, limits);
    ASSERT_TRUE(hub->start());
    struct Case {
        const char* name;
        int others; // connections of uid 65534, each with a command to no module, ready before root's
    };
    const Case cases[] = {{"8 others ready", 8}, {"600 others ready", 600}};
    hvoframe::Header h;
    h.commandId = 20004;
    h.destinationId = 999;
    const std::vector<uint8_t> command = hvoframe::Writer(hvoframe::COMMAND).header(h).u8(0).u8(0).text(L"").finish();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::unique_ptr<Client>> all;
        auto adopt = [&](uint32_t uid) {
            int sv[2];
            EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv));
            all.push_back(std::make_unique<Client>());
            all.back()->fd = sv[1];
            EXPECT_GT(hub->adopt(sv[0], 100, {uid, uid, {}}), 0);
            return all.back().get();
        };
        std::vector<Client*> others;
        for (int i = 0; i < k.others; ++i)
            others.push_back(adopt(65534));
        Client* root = adopt(0);
        // The hub waits on them from its next pass; the commands are ready
        // at the wait after it.
        ASSERT_EQ(hvohub::Hub::Pass::Served, hub->pass(0));
        for (Client* c : others)
            put(*c, command);
        put(*root, command);
        ASSERT_EQ(hvohub::Hub::Pass::Served, hub->pass(1000));
        uint8_t buf[64];
        EXPECT_GT(recv(root->fd, buf, sizeof buf, MSG_DONTWAIT), 0) << "root's answer came in the first pass";
    }
}

TEST_F(HubWork, FramesQueuedInOnePassGoOutInOneWritePerConnection)
{
    constexpr uint32_t kFrames = 64;
    hub = std::make_unique<hvohub::Hub>(socketPath, dir / "hvod.jsonl", 0);
    ASSERT_TRUE(hub->start());
    std::unique_ptr<Client> module = connect();
    hello(*module, 50);
    std::unique_ptr<Client> sender = connect();
    put(*sender, hvoframe::Writer(hvoframe::CONTROL).u8(hvoframe::PING).finish());
    ASSERT_EQ(2u, next(*sender).size()) << "the hub holds the sender's connection";
    // Every frame a peer wrote is ready at the hub's next wait, all in one
    // read of its socket.
    auto onePass = [&](Client& from, const std::vector<uint8_t>& bytes, Client& to) {
        put(from, bytes);
        const uint64_t before = hub->writes();
        EXPECT_EQ(hvohub::Hub::Pass::Served, hub->pass(1000));
        const uint64_t writes = hub->writes() - before;
        std::vector<std::vector<uint8_t>> got;
        for (uint8_t buf[4096];;) {
            const ssize_t n = recv(to.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0)
                break;
            to.in.append(buf, static_cast<size_t>(n));
        }
        hvoframe::Span body;
        while (to.in.next(body) == hvoframe::Assembler::FRAME)
            got.emplace_back(body.data, body.data + body.size);
        EXPECT_EQ(kFrames, got.size()) << "all came in the pass";
        EXPECT_EQ(1u, writes) << "sendmsg calls for " << got.size() << " frames";
        return got;
    };
    // 64 commands to module 50 from one client, and its 64 replies.
    std::vector<uint8_t> commands;
    for (uint32_t seq = 1; seq <= kFrames; ++seq) {
        hvoframe::Header h;
        h.commandId = 20004;
        h.sequence = seq;
        h.destinationId = 50;
        const std::vector<uint8_t> f =
            hvoframe::Writer(hvoframe::COMMAND).header(h).u8(1).u8(0).text(L"payload").finish();
        commands.insert(commands.end(), f.begin(), f.end());
    }
    std::vector<uint8_t> replies;
    uint32_t seq = 0;
    for (const auto& delivery : onePass(*sender, commands, *module)) {
        hvoframe::Reader r(delivery.data(), delivery.size());
        ASSERT_EQ(hvoframe::DELIVERY, r.u8());
        const hvoframe::Header h = r.header();
        ASSERT_EQ(++seq, h.sequence) << "in the order sent";
        const std::vector<uint8_t> f =
            hvoframe::Writer(hvoframe::REPLY).header(h).u8(1).u8(1).u8(0).text(L"answer").finish();
        replies.insert(replies.end(), f.begin(), f.end());
    }
    seq = 0;
    for (const auto& reply : onePass(*module, replies, *sender)) {
        hvoframe::Reader r(reply.data(), reply.size());
        ASSERT_EQ(hvoframe::REPLY, r.u8());
        EXPECT_EQ(++seq, r.header().sequence);
    }
}

} // namespace
