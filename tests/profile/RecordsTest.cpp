// Application rule records: rule lists, matching, equality, dumps.
#include <cstring>
#include <memory_resource>
#include <sstream>
#include <string>
#include <type_traits>

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "BasicAppRecord.h"
#include "DependentRecord.h"
#include "DetailedAppRecord.h"
#include "NetworkRule.h"
#include "ProfileRecordIO.h"
#include "TestFiles.h"
#include "TextKeys.h"
#include "TextList.h"

using namespace AppProtection;

namespace {

// Empty ip or ports text leaves the rule's own defaults in place. A rejected ip text fails the
// calling test through EXPECT_TRUE.
NetworkRule rule(int order, const std::string& ip, const std::string& ports, NWProtocol proto = NW_TCP,
                 Operation dir = OUTGOING_CONNECTION, actions act = ACTION_ALLOW)
{
    NetworkRule r;
    r.setOrder(order);
    if (!ip.empty()) {
        EXPECT_TRUE(r.setIpRange(ip)) << ip;
    }
    if (!ports.empty())
        r.setPortRange(ports);
    r.setNWProtocol(proto);
    r.setDirection(dir);
    r.setAction(act);
    return r;
}

/// A rule as a profile file carries it: fields only a file or a payload can
/// set, such as an open upper port bound or an odd width.
NetworkRule storedRule(const std::string& fields)
{
    // Puts the archive header in front of the fields, in the encoding testfiles::ucs4be produces,
    // and loads the result as a profile file would be loaded.
    std::istringstream in(testfiles::ucs4be("22 serialization::archive 3 0 0 " + fields));
    ProfileIArchive ar(in);
    NetworkRule r;
    ProfileRecordIO::load(ar, r);
    return r;
}

// The port goes into sin_port raw, with no htons, so each test chooses the exact field value that
// matches() sees.
sockaddr_in peer(const char* ip, uint16_t portField)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_aton(ip, &a.sin_addr);
    a.sin_port = portField;
    return a;
}

// Rules a and b share order 2. After sorting, only a, the first given, is kept, which leaves [one,
// a].
TEST(NetworkRuleList, SetNwRulesSortsAndKeepsFirstOfEachOrder)
{
    NetworkRule a = rule(2, "10.0.0.1", "80");
    NetworkRule one = rule(1, "ANY_IP", "ANY_PORT");
    NetworkRule b = rule(2, "10.0.0.2", "443");
    BasicAppRecord rec;
    rec.setNwRules({a, one, b});
    std::list<NetworkRule> got = rec.getNwRules();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.front(), one);
    EXPECT_EQ(got.back(), a);
    EXPECT_NE(got.back(), b);
}

TEST(NetworkRuleMatch, Table)
{
    // The port in host order, stored raw in sin_port; the htons row below differs from this one
    // only in byte order.
    const uint16_t plain80 = 80;
    struct Case {
        const char* name;
        NetworkRule rule;
        const char* peerIp;
        uint16_t portField;
        short proto;
        Operation dir;
        bool want;
    } cases[] = {
        {"any rule, any peer", rule(0, "", "", NW_TCP_UDP, INCOMING_OUTGOING_CONNECTION), "192.0.2.9", 7, 2,
         INCOMING_CONNECTION, true},
        {"/24 inside", rule(0, "10.1.2.0/24", ""), "10.1.2.77", 1, 1, OUTGOING_CONNECTION, true},
        {"/24 outside", rule(0, "10.1.2.0/24", ""), "10.1.3.1", 1, 1, OUTGOING_CONNECTION, false},
        {"width 0 exact", rule(0, "10.1.2.3", ""), "10.1.2.3", 1, 1, OUTGOING_CONNECTION, true},
        {"width 0 other", rule(0, "10.1.2.3", ""), "10.1.2.4", 1, 1, OUTGOING_CONNECTION, false},
        {"/1 upper half", rule(0, "128.0.0.0/1", ""), "200.1.1.1", 1, 1, OUTGOING_CONNECTION, true},
        {"/31 neighbour", rule(0, "10.0.0.6/31", ""), "10.0.0.7", 1, 1, OUTGOING_CONNECTION, true},
        {"80-80 by plain port", rule(0, "", "80"), "1.2.3.4", plain80, 1, OUTGOING_CONNECTION, true},
        {"80-80 by htons port", rule(0, "", "80"), "1.2.3.4", htons(80), 1, OUTGOING_CONNECTION, false},
        {"no port bounds", rule(0, "", ""), "1.2.3.4", 65535, 1, OUTGOING_CONNECTION, true},
        {"range below", rule(0, "", "1000-2000"), "1.2.3.4", 999, 1, OUTGOING_CONNECTION, false},
        {"range top", rule(0, "", "1000-2000"), "1.2.3.4", 2000, 1, OUTGOING_CONNECTION, true},
        {"range above", rule(0, "", "1000-2000"), "1.2.3.4", 2001, 1, OUTGOING_CONNECTION, false},
        {"incoming rule, outgoing request", rule(0, "", "", NW_TCP, INCOMING_CONNECTION), "1.2.3.4", 1, 1,
         OUTGOING_CONNECTION, false},
        {"both directions", rule(0, "", "", NW_TCP, INCOMING_OUTGOING_CONNECTION), "1.2.3.4", 1, 1,
         INCOMING_CONNECTION, true},
        {"udp rule, tcp request", rule(0, "", "", NW_UDP), "1.2.3.4", 1, 1, OUTGOING_CONNECTION, false},
        {"both protocols", rule(0, "", "", NW_TCP_UDP), "1.2.3.4", 1, 2, OUTGOING_CONNECTION, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row checks peer address, port field, protocol and direction against a single rule.
        EXPECT_EQ(c.rule.matches(peer(c.peerIp, c.portField), c.proto, c.dir), c.want);
    }
}

TEST(NetworkRuleMatch, OpenEndedPortBounds)
{
    // order ip ipRange start end bits protocol action direction portRange
    NetworkRule from80 = storedRule("1 0 0  80 0 0 3 1 104 0 ");
    // An end of 0 leaves the upper bound open, and a start of 0 leaves the lower one open. The
    // ports checked straddle both bounds and include 0 and 65535.
    NetworkRule upTo1023 = storedRule("1 0 0  0 1023 0 3 1 104 0 ");
    for (uint16_t port : {0, 1, 79, 80, 81, 1023, 1024, 65535}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(from80.matches(peer("1.1.1.1", port), 1, OUTGOING_CONNECTION), port >= 80);
        EXPECT_EQ(upTo1023.matches(peer("1.1.1.1", port), 1, OUTGOING_CONNECTION), port <= 1023);
    }
}

TEST(NetworkRuleMatch, OddWidthsNeverShiftOutOfRange)
{
    // 10.1.2.3 = 167838211. Widths 0, 32, 33, 255 and -1 match the exact
    // address only; the sanitizer build checks that no shift is undefined.
    for (const char* bits : {"0", "32", "33", "255", "-1", "-32768"}) {
        SCOPED_TRACE(bits);
        NetworkRule r = storedRule(std::string("1 167838211 0  0 0 ") + bits + " 3 1 104 0 ");
        EXPECT_TRUE(r.matches(peer("10.1.2.3", 1), 1, OUTGOING_CONNECTION));
        EXPECT_FALSE(r.matches(peer("10.1.2.2", 1), 1, OUTGOING_CONNECTION));
        EXPECT_FALSE(r.matches(peer("0.0.0.0", 1), 1, OUTGOING_CONNECTION));
    }
}

TEST(DetailedRecord, CustomRuleMatchFirstRuleWinsAndNoRuleKeepsAction)
{
    DetailedAppRecord rec;
    rec.setNwRules({rule(2, "ANY_IP", "ANY_PORT", NW_TCP_UDP, INCOMING_OUTGOING_CONNECTION, ACTION_ALLOW),
                    rule(1, "10.0.0.0/8", "", NW_TCP_UDP, INCOMING_OUTGOING_CONNECTION, ACTION_BLOCK)});
    actions act = ACTION_ALLOW;
    EXPECT_TRUE(rec.customRuleMatch(peer("10.9.9.9", 5), OUTGOING_CONNECTION, NW_TCP, act));
    EXPECT_EQ(act, ACTION_BLOCK);
    EXPECT_TRUE(rec.customRuleMatch(peer("11.0.0.1", 5), OUTGOING_CONNECTION, NW_TCP, act));
    EXPECT_EQ(act, ACTION_ALLOW);

    DetailedAppRecord none;
    // act is preset to BLOCK, so a record with no rules is shown to return false without touching
    // it.
    act = ACTION_BLOCK;
    EXPECT_FALSE(none.customRuleMatch(peer("1.2.3.4", 1), OUTGOING_CONNECTION, NW_TCP, act));
    EXPECT_EQ(act, ACTION_BLOCK);
}

TEST(NetworkRuleEquality, PortTextPlaysNoPart)
{
    NetworkRule ssh = rule(1, "ANY_IP", "SSH");
    NetworkRule num = rule(1, "ANY_IP", "22");
    // The port text stays as it was set, yet the two rules compare equal. Changing the action then
    // makes them differ, showing that == does compare other fields.
    EXPECT_EQ(ssh.getPortRange(), "SSH");
    EXPECT_TRUE(ssh == num);
    num.setAction(ACTION_BLOCK);
    EXPECT_FALSE(ssh == num);
}

TEST(AppRecordEquality, Table)
{
    BasicAppRecord base;
    base.setAppPath("/bin/a");
    base.setAppGroup("/bin");
    base.setApplicationHash("h1");
    base.setExecAllowed(true);
    base.setNwAction(BasicAppRecord::NW_ACTION_CUSTOM);
    base.setNwRules({rule(1, "ANY_IP", "80")});

    struct Case {
        const char* name;
        // Captureless lambdas convert to this plain function pointer.
        void (*change)(BasicAppRecord&);
        bool matches;
        bool equal;
    } cases[] = {
        {"path", [](BasicAppRecord& r) { r.setAppPath("/bin/b"); }, true, true},
        {"group", [](BasicAppRecord& r) { r.setAppGroup("/x"); }, true, true},
        {"modified", [](BasicAppRecord& r) { r.setAppModified(true); }, true, true},
        {"enabled", [](BasicAppRecord& r) { r.setEnabled(false); }, true, true},
        {"changedDeps", [](BasicAppRecord& r) { r.setChangedDeps({"/lib/x"}); }, true, true},
        {"fingerprint", [](BasicAppRecord& r) { r.setApplicationHash("h2"); }, true, false},
        {"execAllowed", [](BasicAppRecord& r) { r.setExecAllowed(false); }, false, false},
        {"nwAction", [](BasicAppRecord& r) { r.setNwAction(BasicAppRecord::NW_ACTION_BLOCK_ALL); }, false, false},
        {"rules", [](BasicAppRecord& r) { r.setNwRules({rule(1, "ANY_IP", "81")}); }, false, false},
        {"rule count", [](BasicAppRecord& r) { r.setNwRules({}); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row changes a fresh copy of base. matches() ignores the fingerprint while == does
        // not, and both ignore path, group, modified, enabled and changed dependencies.
        BasicAppRecord other = base;
        c.change(other);
        EXPECT_EQ(base.matches(other), c.matches);
        EXPECT_EQ(base == other, c.equal);
        EXPECT_EQ(base != other, !c.equal);
    }
    // Rules are compared only when they decide.
    BasicAppRecord allowAll = base, allowAll2 = base;
    allowAll.setNwAction(BasicAppRecord::NW_ACTION_ALLOW_ALL);
    allowAll2.setNwAction(BasicAppRecord::NW_ACTION_ALLOW_ALL);
    allowAll2.setNwRules({});
    EXPECT_TRUE(allowAll == allowAll2);
}

TEST(AppRecordGroups, CompareGroupName)
{
    BasicAppRecord a, b, c;
    a.setAppPath("/A.app/x");
    a.setAppGroup("/A.app");
    b.setAppPath("/A.app/y");
    b.setAppGroup("/A.app");
    c.setAppGroup("/B.app");
    // Only the group decides here: a and b have different paths, and c has no path at all.
    EXPECT_TRUE(BasicAppRecord::compareGroupName(a, b));
    EXPECT_FALSE(BasicAppRecord::compareGroupName(a, c));
}

TEST(DetailedRecord, FromRuleTakesNoFingerprintAssignmentKeepsIt)
{
    BasicAppRecord r;
    r.setAppPath("/bin/a");
    r.setAppGroup("/bin");
    r.setApplicationHash("fromrule");
    r.setExecAllowed(true);
    r.setNwRules({rule(3, "", "80"), rule(1, "", "81"), rule(3, "", "82")});

    // Built from a BasicAppRecord: the fingerprint is left empty, and the rules of orders 3, 1, 3
    // shrink to two, one per order.
    DetailedAppRecord d(r);
    EXPECT_EQ(d.getAppPath(), "/bin/a");
    EXPECT_EQ(d.getAppGroup(), "/bin");
    EXPECT_EQ(d.getApplicationHash(), "");
    EXPECT_EQ(d.getNwRules().size(), 2u);
    EXPECT_TRUE(d.getExecAllowed());

    DetailedAppRecord stored;
    stored.setAppPath("/old");
    stored.setApplicationHash("storedhash");
    stored.setDependencies({"/lib/a"});
    // Assigning a BasicAppRecord takes its path but keeps the record's own fingerprint and
    // dependencies.
    stored = r;
    EXPECT_EQ(stored.getAppPath(), "/bin/a");
    EXPECT_EQ(stored.getApplicationHash(), "storedhash");
    EXPECT_EQ(stored.getDependencies(), std::vector<std::string>{"/lib/a"});

    DetailedAppRecord copy(stored);
    EXPECT_EQ(copy.getApplicationHash(), "storedhash");
    EXPECT_EQ(copy.getDependencies(), stored.getDependencies());
    // The keys follow the setters.
    EXPECT_EQ(DetailedAppRecord::PathKey()(copy), "/bin/a");
    EXPECT_EQ(DetailedAppRecord::HashKey()(copy), "storedhash");
    EXPECT_EQ(DetailedAppRecord::GroupKey()(copy), "/bin");
}

TEST(DetailedRecord, MoveGivesTheValueOfACopy)
{
    // std::vector moves its elements on growth only when the move constructor is noexcept.
    static_assert(std::is_nothrow_move_constructible<DetailedAppRecord>::value, "vectors move, not copy");
    // Rules of orders 2, 1, 2 as a file carries them: a copy sorts them and
    // keeps one per order, and so must a move.
    std::istringstream in(testfiles::ucs4be("22 serialization::archive 3 0 0 2 /a "
                                            "32 0cc175b9c0f1b6a831c399e269772661 1 g 1 0 0 1 2 /l 0 1 0 0 3 0 0"
                                            " 2 0 6 ANY_IP 0 0 0 3 2 104 8 ANY_PORT"
                                            " 1 0 6 ANY_IP 0 0 0 3 1 104 8 ANY_PORT"
                                            " 2 0 6 ANY_IP 0 0 0 3 1 104 8 ANY_PORT 1 3"));
    ProfileIArchive ar(in);
    DetailedAppRecord read;
    ProfileRecordIO::load(ar, read);
    // Loading keeps all three rules as the file lists them, with duplicate orders and no sorting.
    ASSERT_EQ(read.getNwRules().size(), 3u);
    DetailedAppRecord copy(read);
    DetailedAppRecord moved(std::move(read));
    DetailedAppRecord assigned;
    assigned.setAppPath("/old");
    // Moved over a record that already has a path, so the assignment must replace that path.
    assigned = std::move(moved);
    for (const DetailedAppRecord* r : {&copy, &assigned}) {
        EXPECT_EQ(DetailedAppRecord::PathKey()(*r), "/a");
        EXPECT_EQ(DetailedAppRecord::HashKey()(*r), "0cc175b9c0f1b6a831c399e269772661");
        EXPECT_EQ(DetailedAppRecord::GroupKey()(*r), "g");
        EXPECT_EQ(r->getAppPath(), "/a");
        EXPECT_TRUE(r->getAppModified());
        EXPECT_EQ(r->getDependencies(), std::vector<std::string>{"/l"});
        std::list<NetworkRule> rules = r->getNwRules();
        ASSERT_EQ(rules.size(), 2u);
        EXPECT_EQ(rules.front().getOrder(), 1);
        EXPECT_EQ(rules.back().getOrder(), 2);
        EXPECT_EQ(rules.back().getAction(), ACTION_BLOCK); // the first of order 2
        EXPECT_EQ(r->getNwAction(), BasicAppRecord::NW_ACTION_CUSTOM);
    }
}

/// Texts that differ in one byte anywhere (a hash taken several bytes at a
/// time must see each), by a trailing zero byte, or by length only: each
/// kept once, under a number of its own, and found again by value.
TEST(TextKeys, OrderAndEqualityAreThoseOfStringView)
{
    // Texts differing at every position of the eight-byte steps and the
    // tail, by bytes below and above 0x80, and prefixes of each other.
    std::vector<std::string> texts{"", std::string(1, '\0')};
    // Prefix lengths 1, 7, 8, 9, 16, 17 and 35 sit on both sides of the eight-byte steps.
    const std::string base = "/Applications/Acme Editor 000064.app";
    for (size_t length : {1, 7, 8, 9, 16, 17, 35})
        texts.push_back(base.substr(0, length));
    // Twenty bytes cover two full eight-byte steps and a four-byte tail. Bytes 0x80 and 0xff would
    // order wrongly under a signed char comparison.
    for (size_t at = 0; at < 20; ++at) {
        for (unsigned char byte : {0x00, 0x2e, 0x7f, 0x80, 0xff}) {
            std::string changed = base.substr(0, 20);
            changed[at] = static_cast<char>(byte);
            texts.push_back(changed);
        }
    }
    const TextLess less;
    const TextEqual equal;
    const TextHash hash;
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            const std::string_view x(a), y(b);
            // Every pair, each text with itself included, is checked against std::string_view's
            // own comparison and equality.
            EXPECT_EQ(less(x, y), x.compare(y) < 0) << a << " / " << b;
            EXPECT_EQ(equal(x, y), x == y) << a << " / " << b;
            if (x == y) {
                EXPECT_EQ(hash(x), hash(y));
            }
        }
    }
}

TEST(SharedTexts, EachTextOnceUnderItsOwnNumber)
{
    // Texts differ by an extra zero byte or by length alone.
    std::vector<std::string> texts{"", std::string(1, '\0'), std::string(2, '\0'), "a", std::string("a\0", 2)};
    const std::string base = "/System/Library/Frameworks/Foundation.framework/Versions/C/Foundation";
    for (size_t length : {1, 7, 8, 9, 15, 16, 17, 24, 33})
        texts.push_back(base.substr(0, length));
    for (size_t at = 0; at < base.size(); ++at) {
        std::string changed = base;
        // Flipping the lowest bit at each position gives a text that differs from base in exactly
        // one byte.
        changed[at] ^= 1;
        texts.push_back(changed);
    }
    texts.push_back(base);
    // Enough distinct texts for the table to grow several times.
    for (int i = 0; i < 5000; ++i)
        texts.push_back("/usr/lib/lib" + std::to_string(i) + ".dylib");

    std::pmr::monotonic_buffer_resource memory;
    SharedTexts pool(&memory);
    std::vector<uint32_t> ids;
    for (const std::string& t : texts)
        ids.push_back(pool.intern(t));
    // Equal counts show every text was new, and the checks below show ids are given out from 0 in
    // the order of first interning.
    ASSERT_EQ(pool.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(ids[i], i);
        EXPECT_EQ(pool[ids[i]], texts[i]) << i;
        EXPECT_NE(pool[ids[i]].data(), texts[i].data()); // a copy of its own
    }
    // Again, in reverse and through copies: the same numbers, nothing added.
    for (size_t i = texts.size(); i-- > 0;)
        EXPECT_EQ(pool.intern(std::string(texts[i])), ids[i]) << i;
    EXPECT_EQ(pool.size(), texts.size());
}

// Copies each view into a string, so the result does not depend on the list's memory.
std::vector<std::string> textsOf(const TextList& list)
{
    std::vector<std::string> texts;
    for (std::string_view t : list)
        texts.emplace_back(t);
    return texts;
}

/// A list naming its texts in a pool: read like a packed one, and a copy
/// or a move into other memory keeps the texts itself, so it outlives the
/// pool.
TEST(SharedTexts, ListsCopiedOrMovedElsewhereKeepTheirOwnTexts)
{
    const std::vector<std::string> texts{"/usr/lib/libSystem.B.dylib", "", "/usr/lib/libobjc.A.dylib"};
    TextList copy;
    TextList assigned;
    TextList movedAway;
    {
        std::pmr::monotonic_buffer_resource memory;
        SharedTexts pool(&memory);
        std::vector<uint32_t> ids;
        // Interning texts[2], texts[0], texts[1] and texts[0] again gives ids {0, 1, 2, 1}. The
        // list built from {ids[1], ids[2], ids[0]} = {1, 2, 0} therefore reads texts in order.
        for (const std::string& t : {texts[2], texts[0], texts[1], texts[0]})
            ids.push_back(pool.intern(t));
        TextList shared(&memory);
        shared.assignShared(pool, {ids[1], ids[2], ids[0]});
        ASSERT_EQ(shared.size(), 3u);
        EXPECT_EQ(textsOf(shared), texts);
        copy = TextList(shared); // copy, then a move of the copy
        assigned = shared;
        TextList moved(std::move(shared)); // in the pool's memory still
        EXPECT_EQ(textsOf(moved), texts);
        movedAway = std::move(moved); // other memory: copied
        // The pool's memory overwritten before it goes.
        for (uint32_t id : ids)
            std::memset(const_cast<char*>(pool[id].data()), 'x', pool[id].size());
    }
    // Read after both the pool and its memory are gone.
    for (const TextList* list : {&copy, &assigned, &movedAway})
        EXPECT_EQ(textsOf(*list), texts);
}

TEST(DependentRecordList, SetAppListSetsCount)
{
    DependentRecord d;
    // The duplicate "/a" is counted, not merged.
    d.setAppList({"/a", "/b", "/a"});
    EXPECT_EQ(DependentRecord::AppCountKey()(d), 3u);
    EXPECT_EQ(d.getAppList().size(), 3u);
}

TEST(Dumps, NetworkRulePrint)
{
    NetworkRule r = storedRule("1 167838208 11 10.1.2.0/24 80 0 24 1 1 103 2 80");
    std::ostringstream out;
    r.print(out);
    // print shows the fields as stored: the range text, the raw address number, the width, and the
    // end port 0.
    EXPECT_EQ(out.str(), " OrderNo :1 IP Address Range :10.1.2.0/24 IP Address : 167838208 SubnetMask : 24 "
                         "PortRangeStart :80 PortRangeEnd :0 NWProtocol :TCP Direction :OUTGOING Action :ALLOW\n");
}

TEST(Dumps, BasicRecordPrint)
{
    BasicAppRecord rec;
    rec.setAppPath("/bin/a");
    rec.setAppGroup("/bin");
    rec.setApplicationHash("h");
    rec.setExecAllowed(true);
    rec.setNwAction(BasicAppRecord::NW_ACTION_CUSTOM);
    rec.setNwRules({rule(2, "ANY_IP", "ANY_PORT", NW_UDP, INCOMING_CONNECTION, ACTION_BLOCK)});
    std::ostringstream out;
    rec.print(out);
    // The rule built from ANY_IP and ANY_PORT prints address, mask and both ports as 0, and the
    // custom network action prints as the number 3.
    EXPECT_EQ(out.str(), "\n\n\t AppGroup = /bin \n\t AppPath = /bin/a \n\t AppHash = h \n\t ExecAllowed = yes"
                         "  Enabled = yes  NwAction = 3\n"
                         "\t OrderNo :2 IP Address Range :ANY_IP IP Address : 0 SubnetMask : 0 PortRangeStart :0 "
                         "PortRangeEnd :0 NWProtocol :UDP Direction :INCOMING Action :BLOCK\n");
}

} // namespace
