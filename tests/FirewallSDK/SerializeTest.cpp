// Serialised form of the records: narrow archives (rule file), wide archives
// (pane payloads), and reading only whole values.
#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/archive/text_wiarchive.hpp>
#include <boost/archive/text_woarchive.hpp>
#include <gtest/gtest.h>

#include "FWRecords.h"
#include "FWSerialize.h"
#include "FwTestSupport.h"

using namespace FirewallSDK;
using Flags = FWDetailedData;
using RuleTable = std::map<uint16_t, FWExtDetailedData>;

namespace {

template <class T>
std::string writeNarrow(const T& value)
{
    // The archive lives in an inner scope so that it is destroyed, finishing its output, before
    // os.str() is read.
    std::ostringstream os;
    {
        boost::archive::text_oarchive ar(os);
        ar << value;
    }
    return os.str();
}

template <class T>
T readNarrow(const std::string& text)
{
    std::istringstream is(text);
    boost::archive::text_iarchive ar(is);
    T value;
    // Reads through readRecord, not operator>>; the cut-archive test below shows that a failed
    // readRecord leaves the target as it was.
    readRecord(ar, value);
    return value;
}

FWExtDetailedData sampleRule(int32_t number)
{
    FWExtDetailedData r;
    r.setRuleNo(number);
    // An empty name exercises a zero-length string in the archive.
    r.setRuleName("");
    r.setAction(FW_ACTION_DENY);
    r.setTrafficDirection(FW_DIRECTION_OUT);
    r.setRuleCategory(0x10000003u);
    r.setProtocol(Flags::FIELD_NOT, "tcp");
    r.setProtocol(Flags::FIELD_OR, "udp");
    // The enum setter appends after the two flagged entries, giving three protocol entries in this
    // order.
    r.setProtocol(FW_PROTOCOL_ICMP);
    r.setSrcIp(Flags::FIELD_PLAIN, "10.0.0.0/8");
    // The flagless setter sets the text that getSrcIp returns (checked below); the flagged entry
    // stays in the list.
    r.setSrcIp("10.1.2.3/8");
    r.setDestIp(Flags::FIELD_OR, "me");
    r.setDestPort(Flags::FIELD_NOT, "80,1000-2000");
    r.isLogging(false);
    r.setInterface("xmit", "en1");
    // Added after "xmit", so the map's key order differs from insertion order.
    r.setInterface("recv", "en0");
    r.getKeepState() = "keep-state";
    r.getLimit() = "src-addr 10";
    return r;
}

} // namespace

TEST(FWSerializeTest, DefaultExtendedRecordRoundTrips)
{
    FWExtDetailedData def;
    FWExtDetailedData back = readNarrow<FWExtDetailedData>(writeNarrow(def));
    EXPECT_EQ(fwtest::dumpFields(back), fwtest::dumpFields(def));
    // Probability defaults to 1.0 and must survive the round trip exactly.
    EXPECT_EQ(back.getProbability(), 1.0);
    EXPECT_TRUE(back.isLogging());
    std::vector<std::string> fields = fwtest::dumpFields(back);
    // The interface information ends the FWDetailedData part: index, names.
    auto it = std::find(fields.begin(), fields.end(), "list 0");
    EXPECT_NE(it, fields.end());
}

TEST(FWSerializeTest, NarrowKeepsEntryOrderFlagsAndMaps)
{
    FWExtDetailedData rule = sampleRule(5200);
    std::string text = writeNarrow(rule);
    // rfind from position 0 tests for a prefix: the text archive's length-prefixed signature and
    // library version head the output.
    EXPECT_EQ(text.rfind("22 serialization::archive 18 ", 0), 0u) << text;
    FWExtDetailedData back = readNarrow<FWExtDetailedData>(text);
    EXPECT_EQ(fwtest::dumpFields(back), fwtest::dumpFields(rule));
    ASSERT_EQ(back.getProtocolByRef().size(), 3u);
    EXPECT_EQ(back.getProtocolByRef()[0].getProtocolFlag(), Flags::FIELD_NOT);
    EXPECT_EQ(back.getProtocolByRef()[1].getProtocol(), "udp");
    EXPECT_EQ(back.getProtocolByRef()[2].getProtocol(), "icmp");
    // Entry order in the lists is kept; the interface map comes back ordered by key whatever the
    // insertion order.
    EXPECT_EQ(back.getInterfaceByRef(), (FWDetailedData::InterfaceMap{{"recv", "en0"}, {"xmit", "en1"}}));
    EXPECT_EQ(back.getRuleName(), "");
    EXPECT_EQ(back.getSrcIp(), "10.1.2.3/8");
    EXPECT_FALSE(back.isLogging());
}

namespace {

/// A rule body in the layout every archive so far holds: its lists as
/// std::vector, written by boost's own vector serialisation.
struct VectorShapedRule {
    // Defaults match a new record's (rule 5122, logging on), so the zero-entry case writes
    // identical text.
    int32_t ruleNo = 5122;
    std::string ruleName, action;
    FWTrafficDirection direction = FW_DIRECTION_UNSET;
    uint32_t category = 0;
    std::vector<Flags::FirewallProtocol> protocols;
    std::vector<Flags::FirewallIp> srcIps;
    std::string srcIpText;
    std::vector<Flags::FirewallPort> srcPorts;
    std::vector<Flags::FirewallIp> destIps;
    std::string destIpText;
    std::vector<Flags::FirewallPort> destPorts;
    bool logging = true;
    Flags::InterfaceMap interfaces;
    NetworkInterfaceInfo interfaceInfo;

    template <class Archive> void serialize(Archive& ar, const unsigned int)
    {
        // A text archive holds no field names, so these members must be archived in exactly the
        // record's order for the byte comparison below.
        ar & ruleNo & ruleName & action & direction & category & protocols & srcIps & srcIpText & srcPorts &
            destIps & destIpText & destPorts & logging & interfaces & interfaceInfo;
    }
};

} // namespace

TEST(FWSerializeTest, ListsAreArchivedAsVectors)
{
    struct Case {
        const char* what;
        size_t entries; // in each list
    } cases[] = {{"no entries", 0}, {"one entry, in the record", 1}, {"three, on the heap", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FWDetailedData rule;
        VectorShapedRule shaped;
        for (size_t i = 0; i < c.entries; ++i) {
            const std::string n = std::to_string(i);
            // The flag cycles through values 0, 1 and 2, so each list holds mixed flags.
            const auto flag = static_cast<Flags::FieldFlags>(i % 3);
            rule.setProtocol(flag, "proto" + n);
            shaped.protocols.emplace_back(flag, "proto" + n);
            rule.setSrcIp(flag, "10.0.0." + n);
            shaped.srcIps.emplace_back(flag, "10.0.0." + n);
            rule.setDestIp(flag, "a-host-name-longer-than-a-short-string." + n);
            shaped.destIps.emplace_back(flag, "a-host-name-longer-than-a-short-string." + n);
            rule.setSrcPort(flag, "8" + n);
            shaped.srcPorts.emplace_back(flag, "8" + n);
            rule.setDestPort(flag, "100-20" + n);
            shaped.destPorts.emplace_back(flag, "100-20" + n);
        }
        const std::string text = writeNarrow(shaped);
        // The record's own list types must write text byte for byte like std::vector, so existing
        // archives still read.
        EXPECT_EQ(text, writeNarrow(rule));
        FWDetailedData back = readNarrow<FWDetailedData>(text);
        EXPECT_EQ(fwtest::dumpFields(back), fwtest::dumpFields(rule));
    }
}

TEST(FWSerializeTest, ExtensionFieldsFollowTheDetailedPart)
{
    FWExtDetailedData r;
    r.setRuleSet(31);
    r.setTimeStamp(7);
    r.setPackCount(8);
    r.setByteCount(9);
    r.setProbability(0.5);
    r.setLogAmount(100);
    r.setActionOptPort(8668);
    std::string text = writeNarrow(r);
    // Rule set 31, time stamp 7, packet and byte counts 8 and 9, and 0.5 in the archive's 17-digit
    // exponent form, then log amount 100. Next come two empty texts, each written as length 0 (the
    // action option and its IP, in the order the next test shows), and the port 8668.
    const std::string ext = "31 7 8 9 5.00000000000000000e-01 100 0  0  8668";
    std::string::size_type at = text.find(ext);
    ASSERT_NE(at, std::string::npos) << text;
    // The 27 option texts, all empty, follow the port.
    std::string rest = text.substr(at + ext.size());
    std::string empties;
    for (int i = 0; i < 27; ++i)
        empties += " 0 ";
    // Each empty text adds " 0 " and the archive ends with a newline.
    EXPECT_EQ(rest, empties + "\n");

    FWExtDetailedData back = readNarrow<FWExtDetailedData>(text);
    EXPECT_EQ(back.getRuleSet(), 31);
    EXPECT_EQ(back.getProbability(), 0.5);
    EXPECT_EQ(back.getLogAmount(), 100u);
    EXPECT_EQ(back.getActionOptPort(), 8668);
    EXPECT_EQ(fwtest::dumpFields(back), fwtest::dumpFields(r));
}

TEST(FWSerializeTest, OptionTextsKeepTheirPlaces)
{
    // The accessors in the file's order.
    using Text = std::string& (FWExtDetailedData::*)();
    // The index into this array is the option's position in the archive; index 25 is keep-state
    // and index 26 is limit.
    const Text options[] = {
        &FWExtDetailedData::getSrcMacAddr, &FWExtDetailedData::getSrcMacMask, &FWExtDetailedData::getDestMacAddr,
        &FWExtDetailedData::getDestMacMask, &FWExtDetailedData::getMacType, &FWExtDetailedData::getFrag,
        &FWExtDetailedData::getLayer2, &FWExtDetailedData::getIpId, &FWExtDetailedData::getIpTtl,
        &FWExtDetailedData::getIpVer, &FWExtDetailedData::getIpPrecedence, &FWExtDetailedData::getIpLen,
        &FWExtDetailedData::getIpOpt, &FWExtDetailedData::getIpTos, &FWExtDetailedData::getIpSec,
        &FWExtDetailedData::getIcmpType, &FWExtDetailedData::getEstab, &FWExtDetailedData::getTcpFlags,
        &FWExtDetailedData::getTcpOpts, &FWExtDetailedData::getTcpWin, &FWExtDetailedData::getTcpAck,
        &FWExtDetailedData::getTcpSeq, &FWExtDetailedData::getUid, &FWExtDetailedData::getGid,
        &FWExtDetailedData::getVerrevpath, &FWExtDetailedData::getKeepState, &FWExtDetailedData::getLimit};
    struct Case {
        const char* name;
        std::vector<int> set; // the options given a text
    } cases[] = {{"every option", {}}, {"the first", {0}}, {"the last", {26}}, {"two apart", {3, 17}}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "every option" starts with no indices, and the loop fills in all 27; this is why the
        // range loop takes each case by non-const reference.
        if (c.set.empty())
            for (int i = 0; i < 27; ++i)
                c.set.push_back(i);
        FWExtDetailedData r;
        r.setActionOpt("fwd");
        r.setActionOptIp("10.0.0.1");
        r.setActionOptPort(8668);
        std::string want = "3 fwd 8 10.0.0.1 8668";
        for (int i = 0; i < 27; ++i) {
            const bool set = std::find(c.set.begin(), c.set.end(), i) != c.set.end();
            const std::string text = set ? "option-text-" + std::to_string(i) : "";
            if (set)
                (r.*options[i])() = text;
            // An option left unset adds " 0 ", an empty text, so every option's place is kept.
            want += " " + std::to_string(text.size()) + " " + text;
        }
        const std::string text = writeNarrow(r);
        // Guards the substr below against a text shorter than expected.
        ASSERT_GE(text.size(), want.size() + 1);
        EXPECT_EQ(text.substr(text.size() - want.size() - 1), want + "\n");

        // Read back and copied, every text stays in its place.
        const FWExtDetailedData back = readNarrow<FWExtDetailedData>(text);
        FWExtDetailedData copy;
        // Copy assignment must carry every text across as well.
        copy = back;
        for (const FWExtDetailedData* got : {&back, static_cast<const FWExtDetailedData*>(&copy)}) {
            EXPECT_EQ(got->getActionOpt(), "fwd");
            EXPECT_EQ(got->getActionOptIp(), "10.0.0.1");
            EXPECT_EQ(fwtest::dumpFields(*got), fwtest::dumpFields(r));
            // Writing the read-back or copied record again must give the same text.
            EXPECT_EQ(writeNarrow(*got), text);
        }
    }
}

TEST(FWSerializeTest, CutArchiveLeavesCallersValueUntouched)
{
    RuleTable table{{5122, sampleRule(5122)}, {5123, sampleRule(5123)}};
    std::string text = writeNarrow(table);
    // Cut inside the last record's option texts: "keep-state" is the 26th.
    std::string::size_type cut = text.rfind("keep-state");
    ASSERT_NE(cut, std::string::npos);
    std::string cutText = text.substr(0, cut + 4);

    // mine holds a different key, so any partial overwrite would show in its dump.
    RuleTable mine{{7, sampleRule(7)}};
    std::vector<std::string> before = fwtest::dumpFields(mine);
    {
        std::istringstream is(cutText);
        boost::archive::text_iarchive ar(is);
        // readRecord must throw and leave mine as it was before the read.
        EXPECT_THROW(readRecord(ar, mine), boost::archive::archive_exception);
    }
    EXPECT_EQ(fwtest::dumpFields(mine), before);

    // One record cut the same way.
    std::string one = writeNarrow(sampleRule(5124));
    FWExtDetailedData rule = sampleRule(9);
    std::vector<std::string> ruleBefore = fwtest::dumpFields(rule);
    {
        // Cut 2 characters into the text this time, inside a single record rather than a table.
        std::istringstream is(one.substr(0, one.rfind("keep-state") + 2));
        boost::archive::text_iarchive ar(is);
        EXPECT_THROW(readRecord(ar, rule), boost::archive::archive_exception);
    }
    EXPECT_EQ(fwtest::dumpFields(rule), ruleBefore);

    // The whole table reads back.
    RuleTable back = readNarrow<RuleTable>(text);
    EXPECT_EQ(fwtest::dumpFields(back), fwtest::dumpFields(table));
}

TEST(FWSerializeTest, WideRoundTripKeepsUtf8BytesWithByteWiseFacet)
{
    FWDetailedData rule = sampleRule(5300);
    rule.setRuleName("Caf\xc3\xa9");
    std::wstringstream ws;
    // The locale is imbued before either archive is made, so the byte-wise facet is in force for
    // both writing and reading.
    ws.imbue(fwtest::byteWiseLocale());
    {
        boost::archive::text_woarchive ar(ws);
        ar << rule;
        NetworkInterfaceInfo info;
        ar << info;
    }
    FWDetailedData back;
    NetworkInterfaceInfo info;
    {
        // Reads from the same stream after the writer is destroyed, taking the values in the order
        // they were written.
        boost::archive::text_wiarchive ar(ws);
        readRecord(ar, back);
        readRecord(ar, info);
    }
    EXPECT_EQ(back.getRuleName(), "Caf\xc3\xa9");
    EXPECT_EQ(fwtest::dumpFields(back), fwtest::dumpFields(rule));
    // The default interface info written after the rule comes back as index "-1" with an empty
    // list.
    EXPECT_EQ(fwtest::dumpFields(info), (std::vector<std::string>{"-1", "list 0"}));
}

TEST(FWSerializeTest, WideWithoutByteWiseFacetLosesNonAsciiName)
{
    // Why the facet: the stream's own ctype widens bytes above 0x7F to WEOF.
    FWDetailedData rule;
    rule.setRuleName("Caf\xc3\xa9");
    std::wstringstream ws;
    bool same = false;
    // Without the facet the read may throw or may return a different name. The catch is empty, so
    // either outcome leaves same false.
    try {
        {
            boost::archive::text_woarchive ar(ws);
            ar << rule;
        }
        FWDetailedData back;
        boost::archive::text_wiarchive ar(ws);
        ar >> back;
        same = back.getRuleName() == rule.getRuleName();
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(same);
}
