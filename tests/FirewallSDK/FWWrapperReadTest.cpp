// The kernel rule reader and decoder over hand-made rule lists
// (tests/fixtures/ipfw_records.py), served through the rule-list source.
#include "FWWrapperTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace FirewallSDK;
using namespace fwwtest;

namespace {

using Check = std::function<void(const FWExtDetailedData&)>;

// Installs the fixture bytes as the rule-list source for this call only, so the read has to happen
// before `served` goes out of scope. A return of 1 is what every successful read in these tests
// gives back.
std::vector<FWExtDetailedData> readList(const std::string& file)
{
    ServedList served(fixture(file));
    FWWrapper w;
    std::vector<FWExtDetailedData> rules;
    EXPECT_EQ(w.getFirewallRules(rules), 1);
    return rules;
}

// Flattens each entry to a (flag, text) pair, so a whole list can be compared with one EXPECT_EQ
// and printed in full when it fails. Flags stay raw ints: 0 is the plain entry, 1 the negated one
// and 2 the or-form, as the cases below use them.
std::vector<std::pair<int, std::string>> entries(const FWDetailedData::IpList& l)
{
    std::vector<std::pair<int, std::string>> out;
    for (const auto& e : l)
        out.emplace_back(e.getIPFlag(), e.getIPAddress());
    return out;
}
// Same flattening for port lists. A port list decodes to a single entry whose text joins ports and
// ranges with commas.
std::vector<std::pair<int, std::string>> entries(const FWDetailedData::PortList& l)
{
    std::vector<std::pair<int, std::string>> out;
    for (const auto& e : l)
        out.emplace_back(e.getPortFlag(), e.getPortNo());
    return out;
}
// Same flattening for protocol lists.
std::vector<std::pair<int, std::string>> entries(const FWDetailedData::ProtocolList& l)
{
    std::vector<std::pair<int, std::string>> out;
    for (const auto& e : l)
        out.emplace_back(e.getProtocolFlag(), e.getProtocol());
    return out;
}

using Entries = std::vector<std::pair<int, std::string>>;
// What an address side reads as when the rule sets nothing there: one unflagged entry, "any".
const Entries kAny{{0, "any"}};
// What the protocol list reads as when the rule names no protocol: one unflagged "ip".
const Entries kIp{{0, "ip"}};

} // namespace

// The default rule is numbered 65535 and sits in set 31. Every later fixture ends with it, which
// is why the other tests check it as the last entry.
TEST(FWWrapperRead, DefaultRuleAlone)
{
    std::vector<FWExtDetailedData> rules = readList("default.bin");
    ASSERT_EQ(rules.size(), 1u);
    const FWExtDetailedData& r = rules[0];
    EXPECT_EQ(r.getRuleNo(), 65535);
    EXPECT_EQ(r.getRuleSet(), 31);
    EXPECT_EQ(r.getActionAsString(), "allow");
    EXPECT_EQ(entries(r.getProtocolByRef()), kIp);
    EXPECT_EQ(entries(r.getSrcIpByRef()), kAny);
    EXPECT_EQ(entries(r.getDestIpByRef()), kAny);
    EXPECT_FALSE(r.isLogging());
    EXPECT_EQ(r.getRuleCategory(), 0u);
    EXPECT_EQ(r.getProbability(), 1.0);
}

// One real rule followed by the default. Both ports and the range share one entry, "80,1000-2000",
// rather than one entry each.
TEST(FWWrapperRead, Rule5122OfTheRecordTables)
{
    std::vector<FWExtDetailedData> rules = readList("rule5122.bin");
    ASSERT_EQ(rules.size(), 2u);
    const FWExtDetailedData& r = rules[0];
    EXPECT_EQ(r.getRuleNo(), 5122);
    EXPECT_EQ(entries(r.getSrcIpByRef()), (Entries{{0, "10.0.0.0/8"}}));
    EXPECT_EQ(entries(r.getDestPortByRef()), (Entries{{0, "80,1000-2000"}}));
    EXPECT_EQ(entries(r.getDestIpByRef()), kAny);
    EXPECT_EQ(entries(r.getProtocolByRef()), kIp);
    EXPECT_EQ(r.getTrafficDirection(), FW_DIRECTION_IN);
    EXPECT_TRUE(r.isLogging());
    EXPECT_EQ(r.getActionAsString(), "allow");
    EXPECT_EQ(rules[1].getRuleNo(), 65535);
}

// Each fixture holds rule 100 with one instruction or action varied, then the default. The loop at
// the end checks that framing, and the lambda checks only the field that fixture varies.
TEST(FWWrapperRead, EachInstructionDecodesAsListed)
{
    struct Case {
        const char* file;
        Check check;
    };
    const Case cases[] = {
        {"insn_src_me.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(entries(r.getSrcIpByRef()), (Entries{{0, "me"}})); }},
        {"insn_src_me_not.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(entries(r.getSrcIpByRef()), (Entries{{1, "me"}})); }},
        {"insn_dst_mask24.bin", [](const FWExtDetailedData& r) {
             // A mask of 24 leading ones prints as a /24 prefix. The untouched source side still
             // reads any.
             EXPECT_EQ(entries(r.getDestIpByRef()), (Entries{{0, "10.1.2.0/24"}}));
             EXPECT_EQ(entries(r.getSrcIpByRef()), kAny);
         }},
        {"insn_dst_mask_noncontig.bin", [](const FWExtDetailedData& r) {
             EXPECT_EQ(entries(r.getDestIpByRef()), (Entries{{0, "10.1.2.0:255.0.255.0"}}));
         }},
        {"insn_dst_mask0.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(entries(r.getDestIpByRef()), kAny); }},
        {"insn_src_ip.bin", [](const FWExtDetailedData& r) {
             // A full-length mask prints the bare address with no suffix.
             EXPECT_EQ(entries(r.getSrcIpByRef()), (Entries{{0, "192.168.1.5"}}));
         }},
        {"insn_src_set.bin", [](const FWExtDetailedData& r) {
             // Set members print after the base address: 5, 6 and 7 are consecutive and collapse
             // to 5-7, while 1 and 9 stay single.
             EXPECT_EQ(entries(r.getSrcIpByRef()), (Entries{{0, "10.0.0.0/24{1,5-7,9}"}}));
         }},
        {"insn_src_set_12.bin", [](const FWExtDetailedData& r) {
             // Only two adjacent members print as the list 1,2, not as the range 1-2. In this
             // output a range needs three or more members.
             EXPECT_EQ(entries(r.getSrcIpByRef()), (Entries{{0, "10.0.0.0/24{1,2}"}}));
         }},
        {"insn_src_set_empty.bin", [](const FWExtDetailedData& r) {
             // A set with no members still prints its braces.
             EXPECT_EQ(entries(r.getSrcIpByRef()), (Entries{{0, "10.0.0.0/24{}"}}));
         }},
        {"insn_dst_ports_or.bin", [](const FWExtDetailedData& r) {
             // The or-form ports instruction gives the entry flag 2.
             EXPECT_EQ(entries(r.getDestPortByRef()), (Entries{{2, "80,1000-2000"}}));
         }},
        {"insn_proto_tcp.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(entries(r.getProtocolByRef()), (Entries{{0, "tcp"}})); }},
        {"insn_tcpflags_setup.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getTcpFlags(), "setup"); }},
        {"insn_tcpflags_synack.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getTcpFlags(), "syn,ack"); }},
        {"insn_tcpflags_syn_notrst.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getTcpFlags(), "syn,!rst"); }},
        {"insn_iptos_mincost.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getIpTos(), "mincost"); }},
        {"insn_tcpopts_mss_ts.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getTcpOpts(), "mss,ts"); }},
        {"insn_icmptypes.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getIcmpType(), "0,3,8"); }},
        {"insn_limit_src.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getLimit(), "src-addr10"); }},
        {"insn_limit_all.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getLimit(), "all10"); }},
        {"insn_via_en0.bin", [](const FWExtDetailedData& r) {
             // Interfaces land in a map keyed by the word that introduced them.
             EXPECT_EQ(r.getInterfaceByRef(), (FWDetailedData::InterfaceMap{{"via", "en0"}}));
         }},
        {"insn_prob_one.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getProbability(), 1.0); }},
        {"insn_prob_zero.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getProbability(), 0.0); }},
        {"insn_in_out.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getTrafficDirection(), FW_DIRECTION_BOTH); }},
        {"insn_tcpseq.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getTcpSeq(), "1234567890"); }},
        {"insn_tcpseq_high.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getTcpSeq(), "4294967294"); }},
        {"insn_mac.bin", [](const FWExtDetailedData& r) {
             // The destination side was set, so its mask prints as six full bytes.
             EXPECT_EQ(r.getDestMacAddr(), "00:11:22:33:44:55");
             EXPECT_EQ(r.getDestMacMask(), "ff:ff:ff:ff:ff:ff");
             // The source side was not set: its address reads any and its mask stays empty.
             EXPECT_EQ(r.getSrcMacAddr(), "any");
             EXPECT_EQ(r.getSrcMacMask(), "");
         }},
        {"insn_uid_root.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getUid(), "root"); }},
        {"insn_gid_root.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getGid(), "root"); }},
        {"insn_uid_none.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getUid(), "4000000000"); }},
        {"insn_iplen_single.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getIpLen(), "40"); }},
        {"insn_ipttl_list.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getIpTtl(), "1-10,64"); }},
        {"insn_ipopts.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getIpOpt(), "ssrr,lsrr,!rr"); }},
        {"insn_precedence.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getIpPrecedence(), "7"); }},
        {"insn_words.bin", [](const FWExtDetailedData& r) {
             EXPECT_EQ(r.getLayer2(), "layer2");
             EXPECT_EQ(r.getFrag(), "frag");
             // Text fields append each decoded word without a separator, so two estab words read
             // back as one doubled string.
             EXPECT_EQ(r.getEstab(), "establishedestablished");
             EXPECT_EQ(r.getVerrevpath(), "verrevpath");
             EXPECT_EQ(r.getKeepState(), "keep-state");
             EXPECT_EQ(r.getIpSec(), "ipsec");
         }},
        {"insn_tcpwin.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getTcpWin(), "4096"); }},
        {"insn_tcpack.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getTcpAck(), "1"); }},
        {"insn_unknown_then_udp.bin", [](const FWExtDetailedData& r) {
             // An unrecognised instruction is skipped by its length, and the instruction after it
             // still decodes.
             EXPECT_EQ(entries(r.getProtocolByRef()), (Entries{{0, "udp"}}));
         }},
        {"act_log100.bin", [](const FWExtDetailedData& r) {
             EXPECT_TRUE(r.isLogging());
             // The log amount is kept apart from the logging flag. The action is still read after
             // the log part.
             EXPECT_EQ(r.getLogAmount(), 100u);
             EXPECT_EQ(r.getActionAsString(), "allow");
         }},
        {"act_reject.bin", [](const FWExtDetailedData& r) {
             EXPECT_EQ(r.getActionAsString(), "reject");
             // reject carries no option text, while unreach puts its reason, a name or a number,
             // in the option.
             EXPECT_EQ(r.getActionOpt(), "");
         }},
        {"act_unreach_port.bin", [](const FWExtDetailedData& r) {
             EXPECT_EQ(r.getActionAsString(), "unreach");
             EXPECT_EQ(r.getActionOpt(), "port");
         }},
        {"act_reset.bin", [](const FWExtDetailedData& r) { EXPECT_EQ(r.getActionAsString(), "reset"); }},
        {"act_unreach_20.bin", [](const FWExtDetailedData& r) {
             EXPECT_EQ(r.getActionAsString(), "unreach");
             EXPECT_EQ(r.getActionOpt(), "20");
         }},
        {"act_skipto.bin", [](const FWExtDetailedData& r) {
             EXPECT_EQ(r.getActionAsString(), "skipto");
             // A skipto target rule number is stored in the action's port field.
             EXPECT_EQ(r.getActionOptPort(), 6000);
         }},
        {"act_forward.bin", [](const FWExtDetailedData& r) {
             EXPECT_EQ(r.getActionAsString(), "forward");
             EXPECT_EQ(r.getActionOptIp(), "10.0.0.1");
             // forward keeps the address and the port in separate fields.
             EXPECT_EQ(r.getActionOptPort(), 8080);
         }},
        {"act_none.bin", [](const FWExtDetailedData& r) {
             // A record with no action reads as an empty action string and not logging.
             EXPECT_EQ(r.getActionAsString(), "");
             EXPECT_FALSE(r.isLogging());
         }},
    };
    // ASSERT_EQ inside this loop returns from the whole test, so a framing failure in one fixture
    // skips all the cases after it. SCOPED_TRACE names the fixture in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<FWExtDetailedData> rules = readList(c.file);
        ASSERT_EQ(rules.size(), 2u);
        EXPECT_EQ(rules[0].getRuleNo(), 100);
        c.check(rules[0]);
        EXPECT_EQ(rules[1].getRuleNo(), 65535);
    }
}

TEST(FWWrapperRead, TheListIsFetchedAtItsSize)
{
    // A size query (offer 0), then the list at its size with room for rules
    // added in between; a source that cannot tell its size (as a kernel
    // that answers the query with nothing) gets 64 KiB, doubled while it
    // fills the offer.
    struct Case {
        const char* name;
        bool tellsSize;
        std::vector<socklen_t> offers;
    };
    // For list18.bin (1224 bytes) the source that tells its size gets a zero-length query and then
    // an offer of 1224 + 4096. The source that answers the query with nothing gets a flat 65536.
    const Case cases[] = {
        {"tells its size", true, {0, 1224 + 4096}},
        {"cannot tell", false, {0, 65536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the errno the source fails with (0: none). The third says whether
        // a size query is answered with the real size.
        ServedList served(fixture("list18.bin"), 0, c.tellsSize);
        FWWrapper w;
        std::vector<FWExtDetailedData> rules;
        ASSERT_EQ(w.getFirewallRules(rules), 1);
        // `offers()` records each length the reader passed in, in order.
        EXPECT_EQ(served.offers(), c.offers);
        ASSERT_EQ(rules.size(), 18u);
        EXPECT_EQ(rules[0].getRuleNo(), 100);
        EXPECT_EQ(rules[17].getRuleNo(), 65535);
    }
    // A list that grew past the room left fills the offer: fetched again at
    // twice the size, not read cut.
    std::vector<uint8_t> grown = fixture("list18.bin");
    int queries = 0;
    ipfwtest::ServedRuleList served([&](int, void* buf, socklen_t* len) {
        // A null buffer is the size query. This source always answers 100, far below the 1224
        // bytes it will serve.
        if (buf == nullptr) {
            ++queries;
            *len = 100;  // told before the list grew
            return 0;
        }
        // It copies at most what was offered, so an offer smaller than the list comes back exactly
        // full.
        const size_t n = std::min<size_t>(grown.size(), *len);
        std::memcpy(buf, grown.data(), n);
        *len = static_cast<socklen_t>(n);
        return 0;
    });
    FWWrapper w;
    std::vector<FWExtDetailedData> rules;
    ASSERT_EQ(w.getFirewallRules(rules), 1);
    // Growth is handled by reading again with a larger buffer, not by a second size query, and all
    // 18 rules still arrive.
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(rules.size(), 18u);
}

// Decoded rules are appended after what the vector already holds: 2 existing entries plus the
// default give 3, and the named first entry is untouched.
TEST(FWWrapperRead, EarlierEntriesStayInFront)
{
    ServedList served(fixture("default.bin"));
    FWWrapper w;
    std::vector<FWExtDetailedData> rules(2);
    rules[0].setRuleName("first");
    ASSERT_EQ(w.getFirewallRules(rules), 1);
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].getRuleName(), "first");
    EXPECT_EQ(rules[2].getRuleNo(), 65535);
}

// A setter refusing a decoded value throws its own code. Records decoded before that point stay
// appended rather than being rolled back.
TEST(FWWrapperRead, SetterRefusalEndsTheWalkKeepingEarlierRecords)
{
    ServedList served(fixture("bad_rule0.bin"));
    FWWrapper w;
    std::vector<FWExtDetailedData> rules;
    try {
        w.getFirewallRules(rules);
        FAIL() << "no exception";
    } catch (const FirewallException& e) {
        EXPECT_EQ(e.code, FW_INVALID_RULE_NUMBER_FOR_SETTING);
    }
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1].getRuleNo(), 200);
    // The wrapper's internal rule buffer is emptied even on the throwing path.
    EXPECT_EQ(FWWrapperPeer::ruleListSize(w), 0u);  // released on the way out
}

// A failing source and malformed framing both surface as SystemException with the generic code and
// message. Unlike a setter refusal, they leave the caller's vector untouched.
TEST(FWWrapperRead, FailedOrMalformedListsAppendNothing)
{
    struct Case {
        const char* file;
        int err;  // source fails with this errno
    };
    const Case cases[] = {
        {"default.bin", EACCES},
        {"bad_cmdlen_past_end.bin", 0},
        {"bad_actofs.bin", 0},
        {"bad_no_default.bin", 0},
        {"bad_short_header.bin", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Only the first case fails at the source (EACCES). The rest serve bytes that the reader
        // must reject itself.
        ServedList served(fixture(c.file), c.err);
        FWWrapper w;
        std::vector<FWExtDetailedData> rules;
        try {
            w.getFirewallRules(rules);
            ADD_FAILURE() << "no exception";
        } catch (const SystemException& e) {
            EXPECT_EQ(e.code, FW_UNKNOWN_ERROR);
            EXPECT_EQ(e.getErrorMsg(), "Unknown error");
        }
        EXPECT_TRUE(rules.empty());
        EXPECT_EQ(FWWrapperPeer::ruleListSize(w), 0u);
    }
    // A source that always fills the offer would grow the buffer for ever.
    ipfwtest::ServedRuleList alwaysFull([](int, void*, socklen_t*) { return 0; });
    FWWrapper w;
    std::vector<FWExtDetailedData> rules;
    // The source returns 0 without touching the length, so every read reports the whole offer as
    // filled. The reader has to give up with an exception instead of growing the buffer for ever.
    EXPECT_THROW(w.getFirewallRules(rules), SystemException);
}

// Each fixture has one malformed instruction. Decoding abandons that instruction only: the same
// rule's later parts and the default still come through.
TEST(FWWrapperRead, HostileInstructionsStopOnlyTheirPart)
{
    struct Case {
        const char* file;
        Check check;
    };
    const Case cases[] = {
        {"bad_flen0.bin", [](const FWExtDetailedData& r) {
             EXPECT_EQ(entries(r.getProtocolByRef()), (Entries{{0, "tcp"}}));
             EXPECT_EQ(r.getActionAsString(), "allow");
         }},
        {"bad_past_part.bin", [](const FWExtDetailedData& r) {
             EXPECT_EQ(entries(r.getProtocolByRef()), (Entries{{0, "tcp"}}));
             EXPECT_EQ(r.getActionAsString(), "allow");
         }},
        {"bad_set_arg65535.bin", [](const FWExtDetailedData& r) {
             // Only the 32 bits inside the instruction are members.
             EXPECT_EQ(entries(r.getSrcIpByRef()), (Entries{{0, "10.0.0.0/-1{0-31}"}}));
         }},
        {"bad_ifname16.bin", [](const FWExtDetailedData& r) {
             EXPECT_EQ(r.getInterfaceByRef(), (FWDetailedData::InterfaceMap{{"via", "abcdefghijklmnop7"}}));
         }},
        {"bad_short_insn.bin", [](const FWExtDetailedData& r) {
             // The short instruction contributes nothing, so the source stays any, and the
             // protocol after it decodes normally.
             EXPECT_EQ(entries(r.getSrcIpByRef()), kAny);
             EXPECT_EQ(entries(r.getProtocolByRef()), (Entries{{0, "tcp"}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<FWExtDetailedData> rules = readList(c.file);
        // Framing is the same as in the instruction table: the damaged rule and then the default.
        ASSERT_EQ(rules.size(), 2u);
        c.check(rules[0]);
    }
}

// contigmask returns the count of leading one bits when the first `len` bits (most significant bit
// first) are ones followed only by zeros, and -1 otherwise.
TEST(FWWrapperRead, SmallDecoders)
{
    FWWrapper w;
    struct Case {
        std::vector<unsigned char> bits;
        int len;
        int want;
    };
    // {0xf0,0x01} over 12 bits gives 4, because the set bit is bit 15 and lies outside the length.
    // {0xf0,0x08} over 13 gives -1, because bit 12 is set after zeros. {0xfe} over 7 gives 7 and
    // ignores the last bit.
    const Case cases[] = {
        {{0xff, 0xff, 0xff, 0x00}, 32, 24}, {{0xff, 0x00, 0xff, 0x00}, 32, -1}, {{0, 0, 0, 0}, 32, 0},
        {{0xff, 0xff, 0xff, 0xff}, 32, 32}, {{0xfe}, 7, 7}, {{0xf0, 0x01}, 12, 4}, {{0xf0, 0x08}, 13, -1},
    };
    for (const Case& c : cases) {
        // Copied because contigmask takes a non-const pointer.
        std::vector<unsigned char> b = c.bits;
        EXPECT_EQ(w.contigmask(b.data(), c.len), c.want);
    }
    FWExtDetailedData r;
    unsigned char addr[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    unsigned char mask[6] = {0xff, 0xff, 0xff, 0, 0, 0};
    // MAC_SRC writes only the source address and mask fields, as the empty destination below
    // confirms.
    w.getMacAddr(r, addr, mask, FWWrapper::MAC_SRC);
    w.getMacAddr(r, addr, mask, FWWrapper::MAC_SRC);  // repeated options join without a separator
    EXPECT_EQ(r.getSrcMacAddr(), "00:11:22:33:44:5500:11:22:33:44:55");
    EXPECT_EQ(r.getSrcMacMask(), "ff:ff:ff:00:00:00ff:ff:ff:00:00:00");
    EXPECT_EQ(r.getDestMacAddr(), "");
}
