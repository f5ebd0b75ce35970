// Stored rule against kernel rule, and carrying the store's fields over.
//
// Kernel twins are written out as the kernel reader yields them (logging as
// the rule was added, "ip" and "any" filled in, "me" for 65532, the
// keep-state text, direction 0 when no direction word was sent), never
// derived from the stored rule.
#include <functional>

#include <gtest/gtest.h>

#include "FWRecords.h"
#include "FWTrace.h"
#include "FwTestSupport.h"

using namespace FirewallSDK;
using Flags = FWDetailedData;
using Rule = FWExtDetailedData;

namespace {

// Builds a bare rule with only number, action and direction set; every case starts from this or
// from the web pair below.
Rule rule(int32_t number, const char* action, FWTrafficDirection direction = FW_DIRECTION_UNSET)
{
    Rule r;
    r.setRuleNo(number);
    r.setAction(std::string(action));
    r.setTrafficDirection(direction);
    return r;
}

// A stored custom rule as the pane makes it: tcp to port 80 from a network.
Rule storedWeb()
{
    // Each address gets two setters: the flagged one fills the compared field list, and the
    // plain-string one fills a store-only field that the "store-only and kernel-only fields
    // differ" case shows == ignores.
    Rule r = rule(5122, "allow", FW_DIRECTION_IN);
    r.setRuleName("web");
    r.setRuleCategory(0x10000000u);
    r.setProtocol(FW_PROTOCOL_TCP);
    r.setSrcIp(Flags::FIELD_PLAIN, "10.0.0.0/8");
    r.setSrcIp("10.1.2.3/8");
    r.setDestIp(Flags::FIELD_PLAIN, "me");
    r.setDestIp("me");
    r.setDestPort(Flags::FIELD_PLAIN, "80");
    return r;
}

// Its kernel twin.
Rule kernelWeb()
{
    Rule r = rule(5122, "allow", FW_DIRECTION_IN);
    // The kernel names the protocol as plain text "tcp" while the stored rule uses
    // FW_PROTOCOL_TCP, and the twins case expects these to compare equal.
    r.setProtocol(Flags::FIELD_PLAIN, "tcp");
    r.setSrcIp(Flags::FIELD_PLAIN, "10.0.0.0/8");
    r.setDestIp(Flags::FIELD_PLAIN, "me");
    r.setDestPort(Flags::FIELD_PLAIN, "80");
    // The "log removed in the kernel" case turns this off to show that logging is compared.
    r.isLogging(true);
    return r;
}

// Takes the base by value, so storedWeb() and kernelWeb() results are never changed and each case
// gets its own copy.
Rule with(Rule r, const std::function<void(Rule&)>& change)
{
    change(r);
    return r;
}

// A failing comparison traces "Called" and then exactly one "Rule ..." line with no "Finished", so
// only the first differing field is reported. The misspellings in some expected messages must
// stay, because traces are compared byte for byte.
std::string mismatch(const char* what)
{
    return std::string("operator== - Called\noperator== - Rule ") + what + "\n";
}
const std::string EQUAL = "operator== - Called\noperator== - Finished\n";

// One comparison: the two rules, whether == must hold, and the exact trace text it must write.
struct Case {
    const char* name;
    Rule stored;
    Rule kernel;
    bool equal;
    std::string trace;
};

} // namespace

TEST(FWCompareTest, StoredAgainstKernel)
{
    fwtest::LevelGuard levels;
    // Level 5 makes == write its trace; SilentBelowLevelFive shows that level 4 writes nothing.
    fwCommandFlowvalue = 5;

    const Case cases[] = {
        {"twins", storedWeb(), kernelWeb(), true, EQUAL},
        {"store-only and kernel-only fields differ", storedWeb(),
         with(kernelWeb(),
              [](Rule& r) {
                  // All of these are store-only or kernel-only fields, so changing them leaves the
                  // rules equal.
                  r.setRuleName("other");
                  r.setRuleCategory(0x80000000u);
                  r.setTimeStamp(99);
                  r.setPackCount(5);
                  r.setByteCount(700);
                  r.setSrcIp("somewhere");
                  r.setDestIp("elsewhere");
              }),
         true, EQUAL},
        {"two actions neither allow nor deny", with(storedWeb(), [](Rule& r) { r.setAction(std::string("count")); }),
         with(kernelWeb(), [](Rule& r) { r.setAction(std::string("skipto")); }), true, EQUAL},
        {"rule number", storedWeb(), with(kernelWeb(), [](Rule& r) { r.setRuleNo(5123); }), false,
         mismatch("number does not match")},
        {"rule set", storedWeb(), with(kernelWeb(), [](Rule& r) { r.setRuleSet(3); }), false,
         mismatch("set does not match")},
        {"probability", storedWeb(), with(kernelWeb(), [](Rule& r) { r.setProbability(0.5); }), false,
         mismatch("probability does not match")},
        {"allow against deny", storedWeb(), with(kernelWeb(), [](Rule& r) { r.setAction(FW_ACTION_DENY); }), false,
         mismatch("action does not match")},
        {"log removed in the kernel", storedWeb(), with(kernelWeb(), [](Rule& r) { r.isLogging(false); }), false,
         mismatch("logging does not match")},
        {"log amount", storedWeb(), with(kernelWeb(), [](Rule& r) { r.setLogAmount(10); }), false,
         mismatch("log amount does not match")},
        {"protocol order", with(storedWeb(), [](Rule& r) { r.setProtocol(FW_PROTOCOL_UDP); }),
         with(kernelWeb(),
              [](Rule& r) {
                  // The stored rule holds tcp then udp, and the kernel holds udp then tcp, so
                  // protocols are compared in order and this one fails.
                  r.getProtocolByRef().clear();
                  r.setProtocol(Flags::FIELD_PLAIN, "udp");
                  r.setProtocol(Flags::FIELD_PLAIN, "tcp");
              }),
         false, mismatch("protocol does not match")},
        {"protocol count", storedWeb(), with(kernelWeb(), [](Rule& r) { r.setProtocol(FW_PROTOCOL_UDP); }), false,
         mismatch("protocol count dose not match")},
        {"not source against plain",
         with(storedWeb(),
              [](Rule& r) {
                  // The same address under FIELD_NOT and FIELD_PLAIN differs, so the flag is part
                  // of the comparison.
                  r.getSrcIpByRef().clear();
                  r.setSrcIp(Flags::FIELD_NOT, "10.0.0.0/8");
              }),
         kernelWeb(), false, mismatch("source ip does not match")},
        {"interface", with(storedWeb(), [](Rule& r) { r.setInterface("recv", "en0"); }), kernelWeb(), false,
         mismatch("network interface count does not match")},
        {"interface name", with(storedWeb(), [](Rule& r) { r.setInterface("recv", "en0"); }),
         with(kernelWeb(), [](Rule& r) { r.setInterface("recv", "en1"); }), false,
         mismatch("network interface does not match")},
        {"in against out", storedWeb(),
         with(kernelWeb(), [](Rule& r) { r.setTrafficDirection(FW_DIRECTION_OUT); }), false,
         mismatch("traffic direction does not match")},
        {"source MAC", storedWeb(), with(kernelWeb(), [](Rule& r) { r.getSrcMacAddr() = "any"; }), false,
         mismatch("sourec MAC addr does not match")},
        {"limit", storedWeb(), with(kernelWeb(), [](Rule& r) { r.getLimit() = "src-addr 5"; }), false,
         mismatch("limit does not match")},

        // Normalised: what the builder adds and the reader fills in.
        {"default allow rule and its kernel twin",
         with(rule(5122, "allow", FW_DIRECTION_BOTH), [](Rule& r) { r.isLogging(false); }),
         with(rule(5122, "allow", FW_DIRECTION_UNSET),
              [](Rule& r) {
                  // A stored BOTH direction matches the kernel's unset direction, and the stored
                  // rule's empty protocol and addresses match the kernel's "ip" and "any".
                  r.isLogging(false);
                  r.setProtocol(Flags::FIELD_PLAIN, "ip");
                  r.setSrcIp(Flags::FIELD_PLAIN, "any");
                  r.setDestIp(Flags::FIELD_PLAIN, "any");
              }),
         true, EQUAL},
        {"default deny rule in and its kernel twin", rule(65532, "deny", FW_DIRECTION_IN),
         with(rule(65532, "deny", FW_DIRECTION_IN),
              [](Rule& r) {
                  // For 65532 inbound, the kernel fills in "me" as the destination and adds
                  // keep-state, and both are accepted as equal.
                  r.setProtocol(Flags::FIELD_PLAIN, "ip");
                  r.setSrcIp(Flags::FIELD_PLAIN, "any");
                  r.setDestIp(Flags::FIELD_PLAIN, "me");
                  r.getKeepState() = "keep-state";
              }),
         true, EQUAL},
        {"default deny rule out and its kernel twin", rule(65532, "deny", FW_DIRECTION_OUT),
         with(rule(65532, "deny", FW_DIRECTION_OUT),
              [](Rule& r) {
                  // Outbound, "me" moves to the source.
                  r.setProtocol(Flags::FIELD_PLAIN, "ip");
                  r.setSrcIp(Flags::FIELD_PLAIN, "me");
                  r.setDestIp(Flags::FIELD_PLAIN, "any");
                  r.getKeepState() = "keep-state";
              }),
         true, EQUAL},
        {"default deny rule against kernel without direction", rule(65532, "deny", FW_DIRECTION_IN),
         with(rule(65532, "deny", FW_DIRECTION_UNSET),
              [](Rule& r) {
                  // An unset kernel direction is accepted against BOTH but not against IN, so this
                  // fails on direction.
                  r.setProtocol(Flags::FIELD_PLAIN, "ip");
                  r.setSrcIp(Flags::FIELD_PLAIN, "any");
                  r.setDestIp(Flags::FIELD_PLAIN, "me");
                  r.getKeepState() = "keep-state";
              }),
         false, mismatch("traffic direction does not match")},
        {"keep-state only added for 65532", storedWeb(),
         with(kernelWeb(), [](Rule& r) { r.getKeepState() = "keep-state"; }), false,
         mismatch("keep state does not match")},
        {"empty source against me", with(storedWeb(), [](Rule& r) { r.getSrcIpByRef().clear(); }),
         with(kernelWeb(),
              [](Rule& r) {
                  // An empty stored source matches only the kernel's "any", not "me".
                  r.getSrcIpByRef().clear();
                  r.setSrcIp(Flags::FIELD_PLAIN, "me");
              }),
         false, mismatch("source ip does not match")},
        {"width 32 is the bare address",
         with(storedWeb(),
              [](Rule& r) {
                  // A /32 width compares equal to the bare address.
                  r.getSrcIpByRef().clear();
                  r.setSrcIp(Flags::FIELD_PLAIN, "10.1.2.3/32");
              }),
         with(kernelWeb(),
              [](Rule& r) {
                  r.getSrcIpByRef().clear();
                  r.setSrcIp(Flags::FIELD_PLAIN, "10.1.2.3");
              }),
         true, EQUAL},
        {"width with leading zero",
         with(storedWeb(),
              [](Rule& r) {
                  // The width is compared as a number, so "08" equals "8".
                  r.getSrcIpByRef().clear();
                  r.setSrcIp(Flags::FIELD_PLAIN, "10.0.0.0/08");
              }),
         kernelWeb(), true, EQUAL},
        {"address masked by its width",
         with(storedWeb(),
              [](Rule& r) {
                  r.getSrcIpByRef().clear();
                  r.setSrcIp(Flags::FIELD_PLAIN, "10.1.2.3/8,0.0.0.0/0,10.1.2.3:255.0.255.0");
              }),
         with(kernelWeb(),
              [](Rule& r) {
                  r.getSrcIpByRef().clear();
                  r.setSrcIp(Flags::FIELD_PLAIN, "10.0.0.0/8,any,10.0.2.0:255.0.255.0");
              }),
         true, EQUAL},
        {"different widths",
         with(storedWeb(),
              [](Rule& r) {
                  r.getSrcIpByRef().clear();
                  // A /16 against the kernel's /8 differs even though the address part is the
                  // same.
                  r.setSrcIp(Flags::FIELD_PLAIN, "10.0.0.0/16");
              }),
         kernelWeb(), false, mismatch("source ip does not match")},
        {"address set compared as text",
         with(storedWeb(),
              [](Rule& r) {
                  r.getSrcIpByRef().clear();
                  // The brace set form is not parsed, so only identical text matches.
                  r.setSrcIp(Flags::FIELD_PLAIN, "10.0.0.0/24{1,5-7,9}");
              }),
         with(kernelWeb(),
              [](Rule& r) {
                  r.getSrcIpByRef().clear();
                  r.setSrcIp(Flags::FIELD_PLAIN, "10.0.0.0/24{1,5-7,9}");
              }),
         true, EQUAL},
        {"one-port range", with(storedWeb(), [](Rule& r) { r.getDestPortByRef()[0].getPortNo() = "80-80"; }),
         kernelWeb(), true, EQUAL},
        {"octal item after the first",
         with(storedWeb(), [](Rule& r) { r.getDestPortByRef()[0].getPortNo() = "80,010"; }),
         with(kernelWeb(), [](Rule& r) { r.getDestPortByRef()[0].getPortNo() = "80,8"; }), true, EQUAL},
        {"different ports", with(storedWeb(), [](Rule& r) { r.getDestPortByRef()[0].getPortNo() = "81"; }),
         kernelWeb(), false, mismatch("destination port does not match")},
        {"port list that does not parse", with(storedWeb(), [](Rule& r) { r.getDestPortByRef()[0].getPortNo() = "80,"; }),
         kernelWeb(), false, mismatch("destination port does not match")},
    };

    // Every case runs in both orders, so == must be symmetric. The field dumps taken before and
    // after check that comparing changes neither rule, and a fresh capture per run isolates each
    // trace.
    for (const Case& c : cases) {
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (swapped ? " (swapped)" : ""));
            const Rule& a = swapped ? c.kernel : c.stored;
            const Rule& b = swapped ? c.stored : c.kernel;
            std::vector<std::string> beforeA = fwtest::dumpFields(a);
            std::vector<std::string> beforeB = fwtest::dumpFields(b);
            fwtest::TraceCapture trace;
            EXPECT_EQ(a == b, c.equal);
            EXPECT_EQ(trace.text(), c.trace);
            EXPECT_EQ(fwtest::dumpFields(a), beforeA);
            EXPECT_EQ(fwtest::dumpFields(b), beforeB);
        }
    }
}

TEST(FWCompareTest, SilentBelowLevelFive)
{
    fwtest::LevelGuard levels;
    // Even a mismatch writes no trace below level five.
    fwCommandFlowvalue = 4;
    fwtest::TraceCapture trace;
    EXPECT_FALSE(storedWeb() == with(kernelWeb(), [](Rule& r) { r.setRuleNo(1); }));
    EXPECT_EQ(trace.text(), "");
}

namespace {

// Stands in for the rule store: a map keyed by the number narrowed to uint16_t. add gives each
// rule a name, a category and store-only addresses derived from the name, so the tests can see
// which stored rule's fields reached a kernel rule.
struct Store {
    std::map<uint16_t, Rule> rules;
    void add(Rule r, const char* name, uint32_t category)
    {
        r.setRuleName(name);
        r.setRuleCategory(category);
        r.setSrcIp(std::string(name) + "-src");
        r.setDestIp(std::string(name) + "-dst");
        rules[static_cast<uint16_t>(r.getRuleNo())] = r;
    }
};

// A stored rule whose category no setter would take (read from a file).
struct ForcedCategory : Rule {
    // Writes the category member directly, past the setter, to hold a value a setter would not
    // take.
    ForcedCategory(const Rule& r, uint32_t c) : Rule(r) { category = c; }
};

// A kernel twin under another number; stored and kernel copies made from it differ only in
// store-only fields, so equal numbers mean equal rules.
Rule numbered(int32_t n)
{
    return with(kernelWeb(), [n](Rule& r) { r.setRuleNo(n); });
}

} // namespace

TEST(FWMarkRuleTypesTest, MatchedKernelRulesGetTheStoresFields)
{
    Store store;
    store.add(numbered(5122), "a", 0x10000001u);
    store.add(numbered(5123), "b", 0x20000000u);
    store.add(numbered(5124), "c", 0x40000002u);
    // 5123 is stored but absent from the kernel, and 9999 is in the kernel but not stored; the
    // last one must come out with its fields still empty.
    std::vector<Rule> kernel{numbered(5122), numbered(5124), numbered(9999)};

    // The listing returns 1 here, and also with an empty store and with a bad category below.
    EXPECT_EQ(markRuleTypes(store.rules, kernel), 1);
    struct Want {
        const char* name;
        uint32_t category;
        const char* src;
        const char* dst;
    };
    const Want want[] = {{"a", 0x10000001u, "a-src", "a-dst"}, {"c", 0x40000002u, "c-src", "c-dst"}, {"", 0, "", ""}};
    for (size_t i = 0; i < kernel.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kernel[i].getRuleName(), want[i].name);
        EXPECT_EQ(kernel[i].getRuleCategory(), want[i].category);
        EXPECT_EQ(kernel[i].getSrcIp(), want[i].src);
        EXPECT_EQ(kernel[i].getDestIp(), want[i].dst);
    }
}

TEST(FWMarkRuleTypesTest, TwoIdenticalKernelRulesBothMatch)
{
    Store store;
    store.add(numbered(5122), "a", 0x10000001u);
    store.add(numbered(5130), "z", 0x10000002u);
    // Two kernel entries share number 5122; each is matched on its own, so both receive "a".
    std::vector<Rule> kernel{numbered(5122), numbered(5122), numbered(5130)};
    markRuleTypes(store.rules, kernel);
    EXPECT_EQ(kernel[0].getRuleName(), "a");
    EXPECT_EQ(kernel[1].getRuleName(), "a");
    EXPECT_EQ(kernel[1].getRuleCategory(), 0x10000001u);
    EXPECT_EQ(kernel[2].getRuleName(), "z");
}

TEST(FWMarkRuleTypesTest, EmptyStoreChangesNothing)
{
    std::map<uint16_t, Rule> empty;
    std::vector<Rule> kernel{numbered(5122), numbered(65535)};
    // Nothing is stored, so every kernel field must come back unchanged.
    std::vector<std::string> before = fwtest::dumpFields(kernel);
    EXPECT_EQ(markRuleTypes(empty, kernel), 1);
    EXPECT_EQ(fwtest::dumpFields(kernel), before);
}

TEST(FWMarkRuleTypesTest, BadStoredCategoryDoesNotStopTheListing)
{
    fwtest::LevelGuard levels;
    // At level 3 only the invalid-category line is written; the Called and Finished lines need
    // level 5.
    fwCommandFlowvalue = 3;
    Store store;
    store.add(numbered(5122), "bad", 0x10000000u);
    store.rules[5122] = ForcedCategory(store.rules[5122], 0x5u);
    store.add(numbered(5124), "good", 0x80000001u);
    std::vector<Rule> kernel{numbered(5122), numbered(5124)};

    fwtest::TraceCapture trace;
    int result = 0;
    EXPECT_NO_THROW(result = markRuleTypes(store.rules, kernel));
    EXPECT_EQ(result, 1);
    // The bad category is not copied and stays 0, while name and addresses are still carried over
    // and the next rule gets its valid category.
    EXPECT_EQ(kernel[0].getRuleCategory(), 0u);
    EXPECT_EQ(kernel[0].getRuleName(), "bad");
    EXPECT_EQ(kernel[0].getSrcIp(), "bad-src");
    EXPECT_EQ(kernel[0].getDestIp(), "bad-dst");
    EXPECT_EQ(kernel[1].getRuleCategory(), 0x80000001u);
    EXPECT_EQ(kernel[1].getRuleName(), "good");
    EXPECT_EQ(trace.text(), "markRuleTypes - Invalid category 5 for rule # 5122\n");
}

TEST(FWMarkRuleTypesTest, TraceOfAWalk)
{
    fwtest::LevelGuard levels;
    fwCommandFlowvalue = 5;
    Store store;
    store.add(numbered(5122), "a", 0x10000001u);
    std::vector<Rule> kernel{numbered(5122)};
    fwtest::TraceCapture trace;
    markRuleTypes(store.rules, kernel);
    // The walk pairs each kernel rule with the stored rule of the same number, runs == on them,
    // and reports the match.
    EXPECT_EQ(trace.text(), "markRuleTypes - Called\n"
                            "markRuleTypes - ipfw rule # 5122 : stored rule # 5122\n"
                            "operator== - Called\n"
                            "operator== - Finished\n"
                            "markRuleTypes - Match found for rule # 5122\n"
                            "markRuleTypes - Finished\n");
}
