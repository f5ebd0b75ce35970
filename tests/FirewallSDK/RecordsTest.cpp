// Rule records: defaults, validating setters, copies.
#include <functional>
#include <iostream>
#include <stdexcept>
#include <sstream>

#include <gtest/gtest.h>

#include "FWRecords.h"
#include "FwTestSupport.h"

using namespace FirewallSDK;
using Flags = FWDetailedData;

namespace {

/// Runs f, expects a FirewallException with the code, and the record's fields
/// exactly as before.
template <class Record, class F>
void expectRefused(Record& r, FWErrorCode code, F f)
{
    // The fields are captured before f runs, so the check after it can show that a refused call
    // changed nothing at all.
    std::vector<std::string> before = fwtest::dumpFields(r);
    try {
        f();
        // Reached only when f returns normally: the failure is recorded without returning, so the
        // field comparison below still runs. An exception of any other type leaves the helper and
        // fails the test.
        ADD_FAILURE() << "no exception";
    } catch (const FirewallException& e) {
        EXPECT_EQ(e.code, code);
        // The message must be the shared text for the code, not one built by the setter.
        EXPECT_EQ(e.getErrorMsg(), fwErrorText(code));
    }
    // Runs whether or not the exception came, so a call that throws after changing a field is
    // still caught.
    EXPECT_EQ(fwtest::dumpFields(r), before);
}

} // namespace

TEST(FWRecordsTest, DefaultDetailedData)
{
    FWDetailedData r;
    // A new record starts at rule number 5122 with logging on; every text is empty and every list
    // and map holds nothing.
    EXPECT_EQ(r.getRuleNo(), 5122);
    EXPECT_EQ(r.getRuleName(), "");
    EXPECT_EQ(r.getActionAsString(), "");
    EXPECT_EQ(r.getTrafficDirection(), 0);
    EXPECT_EQ(r.getRuleCategory(), 0u);
    EXPECT_EQ(r.getAction(), 0);
    EXPECT_TRUE(r.isLogging());
    EXPECT_TRUE(r.getProtocolByRef().empty());
    EXPECT_TRUE(r.getSrcIpByRef().empty());
    EXPECT_TRUE(r.getDestPortByRef().empty());
    EXPECT_TRUE(r.getInterfaceByRef().empty());
    EXPECT_EQ(r.getSrcIp(), "");
    // A default NetworkInterfaceInfo dumps as the index "-1" followed by an empty names list.
    EXPECT_EQ(fwtest::dumpFields(NetworkInterfaceInfo()), (std::vector<std::string>{"-1", "list 0"}));
    // The last two fields of the record are the interface information.
    std::vector<std::string> fields = fwtest::dumpFields(r);
    // Asserted rather than expected, because the index below would read out of range on a shorter
    // dump.
    ASSERT_GE(fields.size(), 2u);
    EXPECT_EQ(fields[fields.size() - 2], "-1");
}

TEST(FWRecordsTest, RuleNumberSetters)
{
    FWBasicData r;
    // The int setter takes 70000, above the largest value the text setter accepts; only zero and
    // negatives are refused below.
    r.setRuleNo(70000);
    EXPECT_EQ(r.getRuleNo(), 70000);
    for (int bad : {0, -3}) {
        SCOPED_TRACE(bad);
        expectRefused(r, FW_INVALID_RULE_NUMBER_FOR_SETTING, [&] { r.setRuleNo(bad); });
    }

    struct Case {
        const char* text;
        // No accepted text yields 0, so 0 can mark a refusal.
        int32_t stored; // 0: refused
    };
    // Leading digits are read and trailing text is ignored ("12abc" stores 12), and a leading
    // space is allowed. 65535 and above, zero, negatives, empty text and non-digits are refused.
    // So are texts past 32 bits: "4294967297" is 2^32 + 1, which would pass as 1 if it wrapped.
    const Case cases[] = {
        {"65534", 65534}, {"12abc", 12}, {" 7", 7},       {"1", 1},
        {"65535", 0},     {"0", 0},      {"-5", 0},       {"", 0},
        {"4294967297", 0}, {"4294967296", 0}, {"abc", 0}, {"99999999999999999999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FWDetailedData d;
        // Preset to 4000 so that a refusal shows as this value surviving, checked field by field
        // in expectRefused.
        d.setRuleNo(4000);
        if (c.stored) {
            d.setRuleNoAsString(c.text);
            EXPECT_EQ(d.getRuleNo(), c.stored);
        } else {
            expectRefused(d, FW_INVALID_RULE_NUMBER_FOR_SETTING, [&] { d.setRuleNoAsString(c.text); });
        }
    }
}

TEST(FWRecordsTest, NumberTextsAreUnsignedDecimal)
{
    FWExtDetailedData r;
    r.setRuleNo(1000000000);
    // Texts are plain decimal with no grouping or exponent, up to 2147483647, the largest int32_t.
    EXPECT_EQ(r.getRuleNoAsString(), "1000000000");
    r.setRuleNo(2147483647);
    EXPECT_EQ(r.getRuleNoAsString(), "2147483647");
    r.setRuleSet(255);
    EXPECT_EQ(r.getRuleSetNoAsString(), "255");
    r.setActionOptPort(65535);
    // 65535 is the largest 16-bit value and must not come out negative.
    EXPECT_EQ(r.getActionOptPortAsString(), "65535");
}

TEST(FWRecordsTest, CategorySetter)
{
    struct Case {
        uint32_t value;
        bool stored;
    };
    // In the accepted values exactly one of the top four bits is set and bits 16 to 27 are clear;
    // the low 16 bits may hold anything. 0x30000000 has two top bits set, and 0x10010000 sets bit
    // 16.
    const Case cases[] = {
        {0x10000001u, true}, {0x80000000u, true}, {0x2000ffffu, true}, {0x40000000u, true},
        {0x30000000u, false}, {1u, false}, {0x10010000u, false}, {0x1001ffffu, false}, {0u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        FWBasicData r;
        r.setRuleCategory(0x20000002u);
        if (c.stored) {
            r.setRuleCategory(c.value);
            EXPECT_EQ(r.getRuleCategory(), c.value);
        } else {
            // Refusals are checked on their own FWDetailedData preset to 0x20000002, a value that
            // must survive the refused call.
            FWDetailedData d;
            d.setRuleCategory(0x20000002u);
            expectRefused(d, FW_INVALID_CATEGORY_FOR_SETTING, [&] { d.setRuleCategory(c.value); });
            // The getter is checked directly as well as through the field dump.
            EXPECT_EQ(d.getRuleCategory(), 0x20000002u);
        }
    }
}

TEST(FWRecordsTest, ActionSetters)
{
    FWDetailedData r;
    r.setAction(FW_ACTION_DENY);
    EXPECT_EQ(r.getActionAsString(), "deny");
    EXPECT_EQ(r.getAction(), FW_ACTION_DENY);
    // The enum setter takes only the allow and deny codes: 0, 3 and -1 are refused, and r keeps
    // "deny".
    for (int bad : {0, 3, -1}) {
        SCOPED_TRACE(bad);
        expectRefused(r, FW_INVALID_ACTION_FOR_SETTING, [&] { r.setAction(static_cast<FWAction>(bad)); });
    }
    struct Case {
        const char* text;
        FWAction code;
    };
    // The text setter never refuses. It stores the text as given and maps only the exact
    // lower-case "allow" or "deny" to a code; a capital, a trailing space, another word or empty
    // text all give FW_ACTION_UNKNOWN.
    const Case cases[] = {{"allow", FW_ACTION_ALLOW}, {"deny", FW_ACTION_DENY}, {"Allow", FW_ACTION_UNKNOWN},
                          {"count", FW_ACTION_UNKNOWN}, {"allow ", FW_ACTION_UNKNOWN}, {"", FW_ACTION_UNKNOWN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // r is reused, so each case overwrites the text and code the previous case left.
        r.setAction(std::string(c.text));
        EXPECT_EQ(r.getActionAsString(), c.text);
        EXPECT_EQ(r.getAction(), c.code);
    }
}

TEST(FWRecordsTest, ProtocolSetters)
{
    FWDetailedData r;
    // Enum values outside 1 to 5 are refused with the unknown-protocol code.
    for (int bad : {0, 6, -1}) {
        SCOPED_TRACE(bad);
        expectRefused(r, FW_UNKNOWN_PROTOCOL_FOR_SETTING, [&] { r.setProtocol(static_cast<FWProtocol>(bad)); });
    }
    // A flagged entry with empty text is refused with a different code from the bad enum.
    expectRefused(r, FW_INVALID_PROTOCOL_FOR_SETTING, [&] { r.setProtocol(Flags::FIELD_NOT, ""); });

    const char* names[] = {"ip", "tcp", "udp", "icmp", "igmp"};
    // Codes 1 to 5 map in order onto names[p - 1], each stored as a single plain entry in a fresh
    // record.
    for (int p = 1; p <= 5; ++p) {
        FWDetailedData one;
        one.setProtocol(static_cast<FWProtocol>(p));
        ASSERT_EQ(one.getProtocolByRef().size(), 1u);
        EXPECT_EQ(one.getProtocolByRef()[0].getProtocolFlag(), Flags::FIELD_PLAIN);
        EXPECT_EQ(one.getProtocolByRef()[0].getProtocol(), names[p - 1]);
    }
    // With a flag, any non-empty text is stored without checking. Every earlier call on r was
    // refused, so back() is its only entry.
    r.setProtocol(Flags::FIELD_OR, "anything at all");
    EXPECT_EQ(r.getProtocolByRef().back().getProtocolFlag(), Flags::FIELD_OR);
}

TEST(FWRecordsTest, InterfaceKeepsFirstName)
{
    FWDetailedData r;
    r.setInterface("recv", "en0");
    // A second name for "recv" is ignored, not overwritten; the map is compared whole, so its
    // order is by key.
    r.setInterface("recv", "en1");
    r.setInterface("xmit", "en2");
    EXPECT_EQ(r.getInterfaceByRef(), (FWDetailedData::InterfaceMap{{"recv", "en0"}, {"xmit", "en2"}}));
}

TEST(FWRecordsTest, FirstPortText)
{
    FWDetailedData r;
    EXPECT_EQ(r.getSrcPort(), "");
    // getSrcPort returns the first entry's text even when that text is empty, so the later "80"
    // never shows.
    r.setSrcPort(Flags::FIELD_PLAIN, "");
    r.setSrcPort(Flags::FIELD_PLAIN, "80");
    EXPECT_EQ(r.getSrcPort(), "");
    // The first destination port is returned as text whatever its flag, so FIELD_NOT does not hide
    // "443".
    r.setDestPort(Flags::FIELD_NOT, "443");
    r.setDestPort(Flags::FIELD_PLAIN, "80");
    EXPECT_EQ(r.getDestPort(), "443");
}

TEST(FWRecordsTest, CopiesShareNothing)
{
    FWExtDetailedData a;
    a.setProtocol(FW_PROTOCOL_TCP);
    a.setSrcIp(Flags::FIELD_PLAIN, "10.0.0.1");
    a.setInterface("via", "en0");
    // getKeepState hands out a mutable reference; assigning through it is how the test sets the
    // text.
    a.getKeepState() = "keep-state";
    std::vector<std::string> before = fwtest::dumpFields(a);

    // A copy-constructed record: every change made to b through its references below must leave a
    // unchanged.
    FWExtDetailedData b = a;
    EXPECT_EQ(fwtest::dumpFields(b), before);
    b.getProtocolByRef()[0].getProtocol() = "udp";
    b.getSrcIpByRef().clear();
    b.getInterfaceByRef()["via"] = "en9";
    b.getKeepState() = "";
    FWExtDetailedData c;
    // Copy assignment into a default record; c then gets a destination IP that b lacks.
    c = b;
    c.setDestIp(Flags::FIELD_PLAIN, "me");
    EXPECT_EQ(fwtest::dumpFields(a), before);
    // b and c may differ only by that destination IP, which shows the assignment did not alias b.
    EXPECT_NE(fwtest::dumpFields(b), fwtest::dumpFields(c));
}

/// A rule's field list against std::vector doing the same: the entry kept in
/// the record, growth onto the heap, erasing, copies and moves either way.
TEST(FWRecordsTest, FieldListsActLikeVectors)
{
    using Port = Flags::FirewallPort;
    using List = Flags::PortList;
    using Model = std::vector<Port>;
    // Renders each entry as "flag:number", so a list and the model compare by content and order.
    auto texts = [](const auto& list) {
        std::vector<std::string> out;
        for (const Port& p : list)
            out.push_back(std::to_string(p.getPortFlag()) + ":" + p.getPortNo());
        return out;
    };
    auto port = [](int i) { return Port(Flags::FIELD_PLAIN, "port-text-longer-than-fifteen-" + std::to_string(i)); };
    struct Case {
        const char* what;
        std::function<void(List&)> onList;
        std::function<void(Model&)> onModel;
    } cases[] = {
        {"one entry", [&](List& l) { l.push_back(port(1)); }, [&](Model& m) { m.push_back(port(1)); }},
        {"five entries",
         [&](List& l) {
             for (int i = 0; i < 5; ++i)
                 l.emplace_back(Flags::FIELD_OR, "p" + std::to_string(i));
         },
         [&](Model& m) {
             for (int i = 0; i < 5; ++i)
                 m.emplace_back(Flags::FIELD_OR, "p" + std::to_string(i));
         }},
        {"an entry of its own pushed while full",
         [&](List& l) {
             l.push_back(port(1));
             // The list is handed a reference to its own element while it grows. The model pushes
             // explicit copies instead, so the expected result does not depend on that case.
             l.push_back(l[0]);
             l.push_back(l.back());
         },
         [&](Model& m) {
             m.push_back(port(1));
             m.push_back(Port(m[0]));
             m.push_back(Port(m.back()));
         }},
        {"erased in the middle and at the end",
         [&](List& l) {
             for (int i = 0; i < 6; ++i)
                 l.push_back(port(i));
             // Removes ports 1 and 2, leaving 0, 3, 4 and 5. The erase at end - 1 then drops 5 and
             // pop_back drops 4, leaving 0 and 3.
             l.erase(l.begin() + 1, l.begin() + 3);
             l.erase(l.end() - 1);
             l.pop_back();
         },
         [&](Model& m) {
             for (int i = 0; i < 6; ++i)
                 m.push_back(port(i));
             m.erase(m.begin() + 1, m.begin() + 3);
             m.erase(m.end() - 1);
             m.pop_back();
         }},
        {"cleared and filled again",
         [&](List& l) {
             for (int i = 0; i < 3; ++i)
                 l.push_back(port(i));
             l.clear();
             l.push_back(port(9));
         },
         [&](Model& m) {
             // The model starts empty, so its clear changes nothing; both sides end holding only
             // port 9.
             m.clear();
             m.push_back(port(9));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        List list;
        Model model;
        c.onList(list);
        c.onModel(model);
        const std::vector<std::string> want = texts(model);
        EXPECT_EQ(texts(list), want);
        EXPECT_EQ(list.size(), model.size());
        EXPECT_EQ(list.empty(), model.empty());

        // A copy is independent; a move leaves the source empty; either
        // kind of assignment over a list of one and over a list of four.
        List copy = list;
        // Both the change through front() and the growth must stay in copy, leaving list as it
        // was.
        if (!copy.empty())
            copy.front().getPortNo() = "changed";
        copy.push_back(port(7));
        EXPECT_EQ(texts(list), want);
        // Assignment and move are tried over a target that holds one entry and over one that holds
        // four.
        for (size_t held : {1u, 4u}) {
            List target;
            for (size_t i = 0; i < held; ++i)
                target.push_back(port(100 + int(i)));
            target = list;
            EXPECT_EQ(texts(target), want);
            List moved = std::move(target);
            EXPECT_EQ(texts(moved), want);
            // The list is required to leave its moved-from source empty.
            EXPECT_TRUE(target.empty());
            List over;
            for (size_t i = 0; i < held; ++i)
                over.push_back(port(200 + int(i)));
            over = std::move(moved);
            EXPECT_EQ(texts(over), want);
        }
        // Even for an empty list, the push of port 7 makes copy differ.
        EXPECT_NE(texts(copy), want);
        if (!list.empty()) {
            EXPECT_EQ(list.at(0).getPortNo(), model.at(0).getPortNo());
        }
        // Indexing one past the end throws as std::vector::at does, an empty list included.
        EXPECT_THROW(list.at(list.size()), std::out_of_range);
    }
}

TEST(FWRecordsTest, DumpBasicData)
{
    FWBasicData r;
    r.setRuleName("web");
    r.setAction(FW_ACTION_ALLOW);
    r.setTrafficDirection(FW_DIRECTION_IN);
    r.setRuleCategory(0x10000000u);
    std::ostringstream out;
    // DumpBasicData writes to std::cout, so its buffer is swapped for the string stream's.
    std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
    r.DumpBasicData();
    // Restored before any assertion, so test output reaches the real stream again.
    std::cout.rdbuf(saved);
    // 5122 is the default rule number, FW_DIRECTION_IN prints as 2, and the category prints in
    // decimal (0x10000000 is 268435456).
    EXPECT_EQ(out.str(), "------- FWBasicData -------\n[ 5122 web allow 2 268435456]\n");
}
