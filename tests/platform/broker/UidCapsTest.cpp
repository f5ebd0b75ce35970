// The hub's per-uid caps on its own: what each user other than root may
// open, leave unfinished and have queued, and that root counts in none.
#include <gtest/gtest.h>

#include "Frame.h"
#include "UidCaps.h"

namespace {

// kRoot is uid 0, which these tests expect no cap to count; kA and kB are two ordinary uids that
// do count.
constexpr uint32_t kRoot = 0;
constexpr uint32_t kA = 1000;
constexpr uint32_t kB = 65534;

TEST(UidCaps, ConnectionsStopAtTheUidsCapAndTheTotal)
{
    hvohub::Limits limits;
    // Each non-root uid may hold two connections, and all non-root uids together three; root's
    // connections fall under neither cap, as the steps show.
    limits.connectionsPerUid = 2;
    limits.connections = 3;
    hvohub::UidCaps caps(limits);
    enum Op { Open, Close };
    struct Step {
        Op op;
        uint32_t uid;
        bool want;
        const char* refusal;
    };
    // Trace: A opens two and its third is refused at the uid cap. Root's open adds nothing. B's
    // first makes three, so B's second is refused by the total. Closing one of A's frees a place
    // that B takes, while closing root's frees none, so A is refused again. That leaves A 1, B 2,
    // root 0.
    const Step steps[] = {
        {Open, kA, true, ""},
        {Open, kA, true, ""},
        {Open, kA, false, "uid 1000 has 2 connections"},
        {Open, kRoot, true, ""},
        {Open, kB, true, ""},
        {Open, kB, false, "3 connections of users other than root are open"},
        {Open, kRoot, true, ""}, // root is never refused
        {Close, kA, true, ""},
        {Open, kB, true, ""}, // the closed one's place
        {Close, kRoot, true, ""}, // counted nowhere, so takes no place back
        {Open, kA, false, "3 connections of users other than root are open"},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        if (s.op == Close) {
            // A close returns nothing to check; its effect shows only in the opens after it and in
            // the final counts.
            caps.closeConnection(s.uid);
            continue;
        }
        std::string refusal;
        EXPECT_EQ(s.want, caps.openConnection(s.uid, refusal));
        // A granted open is expected to leave the refusal text empty; a refused one names the cap
        // that was hit.
        EXPECT_EQ(s.refusal, refusal);
    }
    EXPECT_EQ(1u, caps.connectionsOf(kA));
    EXPECT_EQ(2u, caps.connectionsOf(kB));
    EXPECT_EQ(0u, caps.connectionsOf(kRoot));
}

TEST(UidCaps, UnfinishedFramesStopReadingAtTheUidsCapAndTheTotal)
{
    hvohub::Limits limits;
    limits.partialPerUid = 100;
    // With a share of 100 per uid and a total of 150, two uids can reach the total only if one of
    // them is under its own cap.
    limits.partialTotal = 150;
    struct Held {
        uint32_t uid;
        size_t bytes;
    };
    struct Case {
        const char* name;
        std::vector<Held> held;
        uint32_t reader;
        bool want;
        bool between; // the reader's connection is between frames
    };
    constexpr uint32_t kC = 1001;
    // A uid holding exactly its cap (100 of 100) is refused, and being between frames does not
    // lift its own cap. A uid holding nothing whose connection is between frames still reads while
    // the others fill the 150 total.
    const Case cases[] = {
        {"nothing held", {}, kA, true, false},
        {"one under its cap", {{kA, 99}}, kA, true, false},
        {"one at its cap", {{kA, 100}}, kA, false, false},
        {"one at its cap, between frames", {{kA, 100}}, kA, false, true},
        {"another at its cap", {{kB, 100}}, kA, true, false},
        {"all together at the total", {{kB, 100}, {kA, 50}}, kA, false, false},
        {"a new frame while others fill the total", {{kB, 100}, {kA, 50}}, kC, true, true},
        {"root past every cap", {{kRoot, 1000}}, kA, true, false},
        {"root while others fill the total", {{kB, 100}, {kA, 50}}, kRoot, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hvohub::UidCaps caps(limits);
        for (const Held& h : c.held)
            caps.held(h.uid, 0, h.bytes);
        EXPECT_EQ(c.want, caps.mayRead(c.reader, c.between));
        // Consumed again, nothing stays counted.
        for (const Held& h : c.held)
            caps.held(h.uid, h.bytes, 0);
        // Once the counts are released, even the refused cases may read again.
        EXPECT_TRUE(caps.mayRead(c.reader, c.between));
        EXPECT_EQ(0u, caps.heldBy(kA));
        EXPECT_EQ(0u, caps.heldBy(kB));
    }
}

TEST(UidCaps, TwoUsersAtTheirCapsLeaveRoomInTheTotal)
{
    // The shipped caps: two uids holding all they may, a third still reads.
    const hvohub::Limits limits;
    // Default limits, so this checks the shipped values against each other.
    hvohub::UidCaps caps(limits);
    for (uint32_t uid : {kA, kB}) {
        // Reads of up to 64 KiB go on while the uid is under its cap.
        caps.held(uid, 0, limits.partialPerUid + (64u << 10) - 1);
        EXPECT_FALSE(caps.mayRead(uid));
    }
    // A third uid still reads, so the shipped total must exceed what two uids can hold at their
    // worst.
    EXPECT_TRUE(caps.mayRead(1001));
    // The extra 4 bytes are the length prefix that comes before each frame body.
    EXPECT_GE(limits.partialPerUid, size_t{hvoframe::kMaxFrame} + 4) << "one whole frame fits a uid's share";
}

TEST(UidCaps, QueuedBytesStopAtTheConnectionTheUidAndTheTotal)
{
    constexpr size_t K = hvoframe::kKeptCapacity; // a "small" frame's limit
    hvohub::Limits limits;
    limits.queuedPerConnection = 8 * K;
    limits.queuedPerUid = 2 * K;
    // The limits are eight, two and three small-frame limits, so the total caps the uid shares
    // before the connection cap does.
    limits.queuedTotal = 3 * K;
    struct Queued {
        uint32_t uid;
        size_t bytes;
    };
    struct Case {
        const char* name;
        std::vector<Queued> before; // what the uids' connections hold
        uint32_t uid;
        size_t queued; // what the receiving connection holds of that
        size_t n;
        bool want;
    };
    // Root is bound only by the connection cap (8K allowed, 8K+1 refused). A uid already at its 2K
    // share may still send one frame of up to K to a connection holding nothing, but not K+1, and
    // not even 1 byte to a connection that already holds some.
    const Case cases[] = {
        {"root within the connection's cap", {}, kRoot, 0, 8 * K, true},
        {"root past the connection's cap", {}, kRoot, 0, 8 * K + 1, false},
        {"root while others fill the total", {{kA, 2 * K}, {kB, K}}, kRoot, 0, 4 * K, true},
        {"a user's first bytes", {}, kA, 0, 2 * K, true},
        {"a user past its share", {}, kA, 0, 2 * K + 1, false},
        {"a small frame to an empty connection of a full uid", {{kA, 2 * K}}, kA, 0, K, true},
        {"a larger frame to an empty connection of a full uid", {{kA, 2 * K}}, kA, 0, K + 1, false},
        {"a small frame to a busy connection of a full uid", {{kA, 2 * K}}, kA, 1, 1, false},
        {"up to the uid's share", {{kA, K}}, kA, K, K, true},
        {"up to the total", {{kA, K}, {kB, K}}, kA, K, K, true},
        {"past the total", {{kA, K}, {kB, 2 * K}}, kA, K, 1, false},
        {"another uid's full share", {{kB, 2 * K}}, kA, K / 2, K, true},
        {"past the connection's cap inside the share", {}, kA, 8 * K, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hvohub::UidCaps caps(limits);
        for (const Queued& q : c.before)
            caps.queued(q.uid, q.bytes, false);
        EXPECT_EQ(c.want, caps.mayQueue(c.uid, c.queued, c.n));
        // Sent, nothing stays counted.
        for (const Queued& q : c.before)
            caps.queued(q.uid, q.bytes, true);
        EXPECT_EQ(0u, caps.queuedFor(kA));
        EXPECT_EQ(0u, caps.queuedFor(kB));
        // With everything sent, a full share fits again on a fresh connection.
        EXPECT_TRUE(caps.mayQueue(kA, 0, 2 * K));
    }
}

} // namespace
