// Sends while the hub cannot be reached: a log record or a command without a
// result object made shortly after a failed attempt throws that failure again
// without another attempt; a waiting send always tries.
#include <chrono>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "BrokerConnection.h"
#include "HVOCommBroker.h"
#include "HubConnector.h"
#include "HubSocket.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Counts the broker's attempts; refuses them while down, else hands over
/// one end of a socket pair whose other end drains what is written.
struct CountingHub : HVO::HubConnector {
    std::mutex m;
    bool down = true;
    int attempts = 0;
    std::vector<int> ends;
    std::vector<std::thread> drains;

    int connect(const std::string&) override
    {
        std::lock_guard<std::mutex> lock(m);
        ++attempts;
        if (down)
            throw HVO::HVOException("hub down, attempt " + std::to_string(attempts));
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw HVO::HVOException("socketpair");
        ends.push_back(sv[0]);
        drains.emplace_back([fd = sv[0]] {
            char buf[4096];
            while (recv(fd, buf, sizeof buf, 0) > 0) {
            }
        });
        return sv[1];
    }
    int attemptCount()
    {
        std::lock_guard<std::mutex> lock(m);
        return attempts;
    }
    void setDown(bool value)
    {
        std::lock_guard<std::mutex> lock(m);
        down = value;
    }
    ~CountingHub()
    {
        for (int fd : ends)
            shutdown(fd, SHUT_RDWR);
        for (auto& t : drains)
            t.join();
        for (int fd : ends)
            close(fd);
    }
};

TEST(HoldOff, UnansweredSendsAfterAFailedAttemptFailAtOnceWaitingOnesTryAgain)
{
    CountingHub hub;
    HVO::setHubConnector(&hub);
    // Whatever way the case ends, the later cases of this program get no
    // broker and the default connector (before the hub goes).
    struct Restore {
        ~Restore()
        {
            HVO::HVOCommBroker::releaseInstance();
            HVO::setHubConnector(nullptr);
        }
    } restore;
    HVO::HVOCommBroker* b = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
    ASSERT_NE(nullptr, b);
    const double holdOffMs = std::chrono::duration<double, std::milli>(HVO::detail::kConnectHoldOff).count();

    struct Send {
        const char* name;
        bool heldOff; ///< may fail without an attempt of its own
        void (*send)(HVO::HVOCommBroker*);
    };
    const Send sends[] = {
        {"sendLog", true,
         [](HVO::HVOCommBroker* broker) {
             HVO::LogRequest rec(3, HVO::LOG_TYPE_ACTIVITY, HVO::HVK_LOG_LEVEL_3);
             broker->sendLog(rec);
         }},
        {"sendLogMessage", true,
         [](HVO::HVOCommBroker* broker) { broker->sendLogMessage(3, L"AppProtection", 1, 3, L"x"); }},
        {"waiting send", false,
         [](HVO::HVOCommBroker* broker) {
             HVO::CommandData c(20004, 3, false);
             HVO::CommandResult r;
             broker->sendCommand(c, &r, true, 2);
         }},
        {"send without result", true,
         [](HVO::HVOCommBroker* broker) {
             HVO::CommandData c(20004, 3, false);
             broker->sendCommand(c, nullptr, false, 2);
         }},
    };
    // Many sends of each kind while the hub is down: each throws the last
    // attempt's failure. A waiting send always makes an attempt; the others
    // at most one per hold-off (one more for the first, one for rounding).
    const int kSends = 200;
    for (const Send& s : sends) {
        SCOPED_TRACE(s.name);
        const int before = hub.attemptCount();
        const auto t0 = Clock::now();
        for (int i = 0; i < kSends; ++i) {
            try {
                s.send(b);
                ADD_FAILURE() << "sent with the hub down";
            } catch (const HVO::HVOException& e) {
                EXPECT_EQ(0u, std::string(e.what()).rfind("hub down, attempt ", 0)) << e.what();
            }
        }
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const int attempts = hub.attemptCount() - before;
        if (s.heldOff)
            EXPECT_LE(attempts, 2 + static_cast<int>(took / holdOffMs)) << kSends << " sends in " << took << " ms";
        else
            EXPECT_EQ(kSends, attempts);
    }

    // The hub back: a waiting send reaches it at once (its reply does not
    // come: nothing answers here); after a failure, a log record does once
    // the hold-off has passed.
    hub.setDown(false);
    {
        const int before = hub.attemptCount();
        HVO::CommandData c(20004, 3, false);
        HVO::CommandResult r;
        EXPECT_THROW(b->sendCommand(c, &r, true, 1), HVO::HVOException);
        EXPECT_EQ(before + 1, hub.attemptCount());
    }
    HVO::HVOCommBroker::releaseInstance();

    hub.setDown(true);
    b = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
    ASSERT_NE(nullptr, b);
    HVO::LogRequest rec(3, HVO::LOG_TYPE_ACTIVITY, HVO::HVK_LOG_LEVEL_3);
    EXPECT_THROW(b->sendLog(rec), HVO::HVOException);
    hub.setDown(false);
    std::this_thread::sleep_for(HVO::detail::kConnectHoldOff + 5ms);
    const int before = hub.attemptCount();
    EXPECT_NO_THROW(b->sendLog(rec));
    EXPECT_NO_THROW(b->sendLog(rec));
    EXPECT_EQ(before + 1, hub.attemptCount()) << "one connection for both";
}

} // namespace
