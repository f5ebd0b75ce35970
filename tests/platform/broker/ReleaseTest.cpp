// Release while the keeper is about to open a connection: a handler still
// running on a lost connection holds the keeper in its reap; once it returns,
// the keeper must not open a connection that release no longer joins (its
// dispatchers would be left waiting and release would hang destroying it).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Frame.h"
#include "HVOCommBroker.h"
#include "HubConnector.h"
#include "HubSocket.h"

namespace {

using namespace std::chrono_literals;

/// How long to wait for something that will happen: long, since a loaded
/// machine delays every thread; passing tests never wait it out.
constexpr auto kEventually = 30s;

/// The hub's side of every connection the broker opens: answers each hello.
struct FakeHub : HVO::HubConnector {
    std::mutex m;
    std::vector<int> ends;
    std::vector<std::thread> readers;

    int connect(const std::string&) override
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw HVO::HVOException("socketpair");
        std::lock_guard<std::mutex> lock(m);
        ends.push_back(sv[0]);
        int hub = sv[0];
        readers.emplace_back([hub] {
            hvoframe::Assembler in;
            uint8_t buf[4096];
            ssize_t n;
            while ((n = recv(hub, buf, sizeof buf, 0)) > 0) {
                in.append(buf, static_cast<size_t>(n));
                hvoframe::Span body;
                while (in.next(body) == hvoframe::Assembler::FRAME) {
                    if (body.size > 0 && body.data[0] == hvoframe::HELLO) {
                        auto ok = hvoframe::Writer(hvoframe::CONTROL).u8(hvoframe::HELLO_OK).finish();
                        (void)send(hub, ok.data(), ok.size(), MSG_NOSIGNAL);
                    }
                }
            }
        });
        return sv[1];
    }
    size_t connections()
    {
        std::lock_guard<std::mutex> lock(m);
        return ends.size();
    }
    int end(size_t i)
    {
        std::lock_guard<std::mutex> lock(m);
        return ends.at(i);
    }
    ~FakeHub()
    {
        for (int fd : ends)
            shutdown(fd, SHUT_RDWR);
        for (auto& t : readers)
            t.join();
        for (int fd : ends)
            close(fd);
    }
};

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
};

struct BlockingHandler : HVO::CommandInterface {
    Gate& gate;
    explicit BlockingHandler(Gate& g) : gate(g) {}
    bool handleCommand(HVO::CommandData&) override
    {
        std::unique_lock<std::mutex> lock(gate.m);
        gate.entered = true;
        gate.cv.notify_all();
        gate.cv.wait(lock, [this] { return gate.open; });
        return true;
    }
    void handleCommandResponse(HVO::CommandResult&) override {}
};

template <class Pred> bool within(std::chrono::milliseconds limit, Pred pred)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(Release, KeeperOpensNothingAfterReleaseTookTheConnections)
{
    FakeHub hub;
    HVO::setHubConnector(&hub);
    Gate gate;
    BlockingHandler handler(gate);
    HVO::HVOCommBroker* b = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
    ASSERT_NE(nullptr, b);
    b->setHVKId(3);
    b->setCommandInterface(&handler);
    b->start(true); // the keeper registers in the background
    ASSERT_TRUE(within(kEventually, [&] { return hub.connections() == 1; }));

    // A command whose handler stays running, then the hub hangs up.
    hvoframe::Header h;
    h.commandId = 20004;
    h.destinationId = 3;
    h.senderModule = 102;
    auto cmd = hvoframe::Writer(hvoframe::DELIVERY).header(h).u8(0).u8(0)
                   .credentials(hvoframe::Credentials{0, 0, {}}).text(L"").finish();
    ASSERT_EQ(static_cast<ssize_t>(cmd.size()), send(hub.end(0), cmd.data(), cmd.size(), MSG_NOSIGNAL));
    {
        std::unique_lock<std::mutex> lock(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lock, kEventually, [&] { return gate.entered; }));
    }
    shutdown(hub.end(0), SHUT_RDWR);
    // The keeper replaces the lost connection, then waits in its reap for
    // the running handler.
    ASSERT_TRUE(within(kEventually, [&] { return hub.connections() == 2; }));
    std::this_thread::sleep_for(1500ms);

    std::promise<void> released;
    auto done = released.get_future();
    std::thread releaser([&released] {
        HVO::HVOCommBroker::releaseInstance();
        released.set_value();
    });
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard<std::mutex> lock(gate.m);
        gate.open = true;
        gate.cv.notify_all();
    }
    if (done.wait_for(kEventually) != std::future_status::ready) {
        ADD_FAILURE() << "release hung";
        std::_Exit(1); // its threads cannot be joined
    }
    releaser.join();
    EXPECT_EQ(2u, hub.connections()) << "a connection was opened after release began";
    HVO::setHubConnector(nullptr);
}

} // namespace
