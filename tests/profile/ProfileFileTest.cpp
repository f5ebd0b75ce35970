// The profile file: exact bytes, round trips, an independent reader, and the
// inputs that are refused.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_wiarchive.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>
#include <gtest/gtest.h>

#include "ApplicationStore.h"
#include "DependentStore.h"
#include "ProfileFile.h"
#include "ProfileRecordIO.h"
#include "TestFiles.h"

using namespace AppProtection;
using testfiles::TempDir;
using testfiles::ucs4be;
using Paths = std::vector<std::string>;

namespace {

// The expected text of the profile that fillExample builds, with one application and one library.
// Written out, each character takes four big-endian bytes, so its 203 characters become the 812
// bytes the first test checks.
const char kExample[] =
    "22 serialization::archive 3 0 0 0 0 1 0 0 6 /bin/a 32 d41d8cd98f00b204e9800998ecf8427e 6 /bin/a 0 0 0 0 0 1 0 "
    "0 0 1 1 0 0 0 0 1 0 0 19 /usr/lib/libx.dylib 32 0cc175b9c0f1b6a831c399e269772661 1 1 6 /bin/a";

// The text of a profile with no applications and no libraries. It has 47 characters, so it takes 4
// × 47 = 188 bytes on disk.
const char kEmpty[] = "22 serialization::archive 3 0 0 0 0 0 0 0 0 0 0";

// Two applications, the first with a custom rule, then no libraries: the
// second record, its vectors and its rule list carry no preamble.
const char kTwoApps[] = "22 serialization::archive 3 0 0 0 0 2 0 0 2 /a "
                        "32 0cc175b9c0f1b6a831c399e269772661 1 g 1 0 0 1 2 /l 0 0 0 0 1 0 0 "
                        "1 167838208 11 10.1.2.3/24 80 90 24 1 2 103 5 80-90 1 3 "
                        "2 /b 0  1 g 0 0 1 2 /l 1 0 0 2 0 0 0 0 0";

// No applications: the vector-of-texts preamble comes with the first
// application list.
const char kLibrariesOnly[] = "22 serialization::archive 3 0 0 0 0 0 0 0 0 0 1 0 0 2 /l "
                              "32 0cc175b9c0f1b6a831c399e269772661 1 0 0 1 2 /a";

NetworkRule customRule()
{
    NetworkRule r;
    r.setOrder(1);
    r.setIpRange("10.1.2.3/24");
    r.setPortRange("80-90");
    r.setAction(ACTION_BLOCK);
    return r;
}

// Fills the stores with exactly what kExample encodes: one application that is its own group and
// may execute, and one library that lists it. An ASSERT failing inside this void helper returns
// only from the helper, so the caller goes on with a partly filled store.
void fillExample(ApplicationStore& apps, DependentStore& deps)
{
    DetailedAppRecord a;
    a.setAppPath("/bin/a");
    a.setApplicationHash("d41d8cd98f00b204e9800998ecf8427e");
    a.setAppGroup("/bin/a");
    a.setExecAllowed(true);
    ASSERT_TRUE(apps.addApp(a));
    DependentRecord l;
    l.setFileName("/usr/lib/libx.dylib");
    l.setFileHash("0cc175b9c0f1b6a831c399e269772661");
    l.setAppList({"/bin/a"});
    deps.addDependent(l);
}

// Adds "/b" before "/a", yet the written text lists "/a" first, so the order comes from the store
// and not from the order of insertion. "/a" has a library, a custom rule and the custom network
// action. "/b" has no fingerprint and a changed library, may execute, is disabled and blocks all
// traffic.
void fillTwoApps(ApplicationStore& apps)
{
    DetailedAppRecord a, b;
    a.setAppPath("/a");
    a.setApplicationHash("0cc175b9c0f1b6a831c399e269772661");
    a.setAppGroup("g");
    a.setAppModified(true);
    a.setDependencies({"/l"});
    a.setNwRules({customRule()});
    a.setNwAction(BasicAppRecord::NW_ACTION_CUSTOM);
    b.setAppPath("/b");
    b.setAppGroup("g");
    b.setChangedDeps({"/l"});
    b.setExecAllowed(true);
    b.setEnabled(false);
    b.setNwAction(BasicAppRecord::NW_ACTION_BLOCK_ALL);
    ASSERT_TRUE(apps.addApp(b));
    ASSERT_TRUE(apps.addApp(a));
}

// Returns the bytes that writeProfile puts on a memory stream, so a layout can be compared without
// a file.
std::string written(const ApplicationStore& apps, const DependentStore& deps)
{
    std::ostringstream out;
    writeProfile(out, apps, deps);
    return out.str();
}

// Feeds bytes to readProfile from a memory stream. The tests below show that a read replaces what
// the stores held, and that a refused read throws archive_exception.
void read(const std::string& bytes, ApplicationStore& apps, DependentStore& deps)
{
    std::istringstream in(bytes);
    readProfile(in, apps, deps);
}

TEST(ProfileLayout, ExampleIsExactlyItsTokens)
{
    ApplicationStore apps;
    DependentStore deps;
    fillExample(apps, deps);
    std::string bytes = written(apps, deps);
    // 203 characters at four bytes each give 812 bytes.
    EXPECT_EQ(std::strlen(kExample), 203u);
    EXPECT_EQ(bytes.size(), 812u);
    EXPECT_EQ(bytes, ucs4be(kExample));

    // iconv reads it as UCS-4 big-endian text.
    TempDir dir;
    testfiles::writeFile(dir / "profile.data", bytes);
    // iconv converting from UCS-4BE to UTF-8 must return kExample unchanged. This checks the bytes
    // with a decoder that does not depend on ucs4be.
    EXPECT_EQ(wardtest::shellOutput("iconv -f UCS-4BE -t UTF-8 " + dir / "profile.data"), kExample);
}

TEST(ProfileLayout, EmptyProfileIs188Bytes)
{
    ApplicationStore apps;
    DependentStore deps;
    std::string bytes = written(apps, deps);
    // 47 characters × 4 bytes.
    EXPECT_EQ(bytes.size(), 188u);
    EXPECT_EQ(bytes, ucs4be(kEmpty));

    // The stores are filled and then the empty profile is read into them. The library lookup fails
    // and no rules remain, so a read replaces the stores' contents rather than adding to them.
    fillExample(apps, deps);
    read(bytes, apps, deps);
    EXPECT_TRUE(apps.getAllProfileRules().empty());
    DependentRecord r;
    EXPECT_FALSE(deps.findByName("/usr/lib/libx.dylib", r));
}

TEST(ProfileLayout, PreamblesOncePerType)
{
    ApplicationStore apps;
    DependentStore deps;
    fillTwoApps(apps);
    // The whole two-record profile must match kTwoApps token for token. That includes the preamble
    // tokens, which only the first record, vector and rule list of each type carry.
    EXPECT_EQ(written(apps, deps), ucs4be(kTwoApps));

    ApplicationStore none;
    DependentStore libs;
    DependentRecord l;
    l.setFileName("/l");
    l.setFileHash("0cc175b9c0f1b6a831c399e269772661");
    l.setAppList({"/a"});
    libs.addDependent(l);
    // With no applications, the preamble for the vector of texts is written with the first
    // library's application list instead.
    EXPECT_EQ(written(none, libs), ucs4be(kLibrariesOnly));
}

TEST(ProfileLayout, WriterFailsWhenTheStreamFails)
{
    ApplicationStore apps;
    DependentStore deps;
    fillExample(apps, deps);
    // /dev/full opens but fails every write, so the stream goes bad and the stream writer reports
    // it as archive_exception. The descriptor writer throws system_error instead (see
    // FailedWriteThrowsItsErrno).
    std::ofstream full("/dev/full", std::ios::binary);
    ASSERT_TRUE(full.is_open());
    EXPECT_THROW(writeProfile(full, apps, deps), boost::archive::archive_exception);
}

TEST(ProfileRoundTrip, ExampleReadsBackEqual)
{
    ApplicationStore apps;
    DependentStore deps;
    fillExample(apps, deps);
    ApplicationStore apps2;
    DependentStore deps2;
    // Reads the fixed kExample bytes rather than freshly written ones, so the reader is checked
    // against the layout itself. The last check shows that writing what was read reproduces what
    // the original stores write.
    read(ucs4be(kExample), apps2, deps2);

    DetailedAppRecord a;
    ASSERT_TRUE(apps2.findAppByName("/bin/a", a));
    EXPECT_EQ(a.getApplicationHash(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(a.getAppGroup(), "/bin/a");
    EXPECT_TRUE(a.getExecAllowed());
    // fillExample never sets the enabled flag or the network action. These checks therefore cover
    // the values an unset record has, and the reader must restore them.
    EXPECT_TRUE(a.getEnabled());
    EXPECT_FALSE(a.getAppModified());
    EXPECT_EQ(a.getNwAction(), BasicAppRecord::NW_ACTION_ALLOW_ALL);
    std::vector<DetailedAppRecord> byHash;
    EXPECT_TRUE(apps2.findAppByHash("d41d8cd98f00b204e9800998ecf8427e", byHash));
    DependentRecord l;
    ASSERT_TRUE(deps2.findByName("/usr/lib/libx.dylib", l));
    EXPECT_EQ(l.getFileHash(), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(l.getAppList(), Paths{"/bin/a"});
    // The layout that the oracle reads has no verification flag for a library, so a library that
    // is read back comes back unverified.
    EXPECT_FALSE(l.getHashVerified());
    EXPECT_EQ(written(apps2, deps2), written(apps, deps));
}

TEST(ProfileRoundTrip, RecordsWithEveryFieldSet)
{
    ApplicationStore apps;
    DependentStore deps;
    fillTwoApps(apps);
    ApplicationStore apps2;
    DependentStore deps2;
    read(ucs4be(kTwoApps), apps2, deps2);
    DetailedAppRecord a, b;
    ASSERT_TRUE(apps2.findAppByName("/a", a));
    ASSERT_TRUE(apps2.findAppByName("/b", b));
    EXPECT_TRUE(a.getAppModified());
    EXPECT_EQ(a.getDependencies(), Paths{"/l"});
    ASSERT_EQ(a.getNwRules().size(), 1u);
    // Compares the whole rule through NetworkRule equality, then compares the port range text
    // separately.
    EXPECT_EQ(a.getNwRules().front(), customRule());
    EXPECT_EQ(a.getNwRules().front().getPortRange(), "80-90");
    // "/b" was never given a fingerprint. Its hash is written as a zero length followed by
    // nothing, and it must come back empty.
    EXPECT_EQ(b.getApplicationHash(), "");
    EXPECT_EQ(b.getChangedDeps(), Paths{"/l"});
    EXPECT_FALSE(b.getEnabled());
    EXPECT_EQ(b.getNwAction(), BasicAppRecord::NW_ACTION_BLOCK_ALL);
    // Writing what was read gives kTwoApps byte for byte, in path order, even though fillTwoApps
    // inserted "/b" first.
    EXPECT_EQ(written(apps2, deps2), ucs4be(kTwoApps));
}

TEST(ProfileRoundTrip, BlanksAndHighBytesInTexts)
{
    // The path holds the high byte 0xE9, a single blank and a double blank. The reader must
    // therefore take each text by the length in front of it, not split on blanks.
    const std::string path = "/Applications/Caf\xe9 Au Lait.app/Contents/MacOS/Caf\xe9  x";
    ApplicationStore apps;
    DependentStore deps;
    DetailedAppRecord a;
    a.setAppPath(path);
    a.setAppGroup("/Applications/Caf\xe9 Au Lait.app");
    // The library name mixes 0xFF, 0x80, a blank and a control byte. Each must come back as one
    // character of the same value.
    a.setDependencies({"/lib/\xff\x80 \x01"});
    ASSERT_TRUE(apps.addApp(a));
    std::string bytes = written(apps, deps);
    // The byte 0xE9 is the character U+00E9.
    EXPECT_NE(bytes.find(std::string("\0\0\0\xe9", 4)), std::string::npos);
    // An empty fingerprint: "0" and two blanks before the next token.
    std::string group = a.getAppGroup();
    // Each text is written as its length, a blank, then its bytes. The empty fingerprint is "0",
    // then the blank that ends its empty text, then the blank before the group's length; that is
    // why the search text holds "0  ".
    EXPECT_NE(bytes.find(ucs4be(std::to_string(path.size()) + " " + path + " 0  " + std::to_string(group.size())
                                + " " + group + " 0")),
              std::string::npos);

    ApplicationStore apps2;
    DependentStore deps2;
    read(bytes, apps2, deps2);
    DetailedAppRecord got;
    ASSERT_TRUE(apps2.findAppByName(path, got));
    EXPECT_EQ(got.getAppGroup(), "/Applications/Caf\xe9 Au Lait.app");
    EXPECT_EQ(got.getApplicationHash(), "");
    EXPECT_EQ(got.getDependencies(), Paths{"/lib/\xff\x80 \x01"});
}

TEST(ProfileRead, RepeatedPathKeepsTheFirst)
{
    std::string text = "22 serialization::archive 3 0 0 0 0 2 0 0 2 /a "
                       "32 0cc175b9c0f1b6a831c399e269772661 1 g 0 0 0 0 0 1 0 0 0 1 1 "
                       "2 /a 32 92eb5ffee6ae2fec3ad71c777531578f 1 k 1 0 0 0 0 0 2 0 0 0 0 0";
    ApplicationStore apps;
    DependentStore deps;
    // The file holds "/a" twice, with different fingerprints, groups and exec flags. The reader
    // keeps the first record and drops the second, so the store ends up with a single record.
    read(ucs4be(text), apps, deps);
    DetailedAppRecord a;
    ASSERT_TRUE(apps.findAppByName("/a", a));
    EXPECT_EQ(a.getApplicationHash(), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_TRUE(a.getExecAllowed());
    EXPECT_EQ(apps.getAllProfileRules().size(), 1u);
}

TEST(ProfileRead, CountsTheRecordsPutInPlaceWithoutLibraries)
{
    ApplicationStore apps;
    DependentStore deps;
    // A store that has read nothing counts zero.
    EXPECT_EQ(apps.loadedWithoutDependencies(), 0u);
    ApplicationStore two;
    fillTwoApps(two); // "/a" with a library, "/b" without
    ApplicationStore linked;
    DetailedAppRecord c;
    c.setAppPath("/c");
    c.setDependencies({"/l"});
    ASSERT_TRUE(linked.addApp(c));
    struct Case {
        const char* what;
        std::string bytes;
        size_t without;
    } cases[] = {
        {"one of two", written(two, deps), 1},
        {"a dropped repeat does not count",
         ucs4be("22 serialization::archive 3 0 0 0 0 2 0 0 2 /a "
                "32 0cc175b9c0f1b6a831c399e269772661 1 g 0 0 0 0 0 1 0 0 0 1 1 "
                "2 /a 32 92eb5ffee6ae2fec3ad71c777531578f 1 k 1 0 0 0 0 0 2 0 0 0 0 0"),
         1},
        {"every one with a library", written(linked, deps), 0},
    };
    // The same store is read into each time. The expected counts 1, 1, 0 are not running totals,
    // so the count reflects only the latest read. In the repeat case, only the kept first "/a",
    // which has no library, is counted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        read(c.bytes, apps, deps);
        EXPECT_EQ(apps.loadedWithoutDependencies(), c.without);
    }
}

TEST(ProfileRead, RecordsOutOfPathOrderAllLoad)
{
    std::string text = "22 serialization::archive 3 0 0 0 0 2 0 0 2 /b "
                       "32 0cc175b9c0f1b6a831c399e269772661 1 g 0 0 0 0 0 1 0 0 0 1 1 "
                       "2 /a 32 92eb5ffee6ae2fec3ad71c777531578f 1 k 0 0 0 0 0 1 2 0 0 0 0 0";
    ApplicationStore apps;
    DependentStore deps;
    // The file lists "/b" before "/a". Both load, and the rewrite checked below puts "/a" first,
    // so the written order follows the path and not the order in the file.
    read(ucs4be(text), apps, deps);
    DetailedAppRecord a, b;
    ASSERT_TRUE(apps.findAppByName("/a", a));
    ASSERT_TRUE(apps.findAppByName("/b", b));
    EXPECT_EQ(a.getAppGroup(), "k");
    EXPECT_EQ(b.getAppGroup(), "g");
    EXPECT_EQ(written(apps, deps), ucs4be("22 serialization::archive 3 0 0 0 0 2 0 0 2 /a "
                                          "32 92eb5ffee6ae2fec3ad71c777531578f 1 k 0 0 0 0 0 0 0 0 0 1 2 "
                                          "2 /b 32 0cc175b9c0f1b6a831c399e269772661 1 g 0 0 0 1 0 1 1 0 0 0 0 0"));
}

TEST(ProfileRead, RuleListIsTakenAsRead)
{
    // One record with rules of orders 2, 1, 2 read straight from the file.
    std::string text = "22 serialization::archive 3 0 0 2 /a 0  0  0 0 0 0 0 1 0 0 3 0 0"
                       " 2 0 6 ANY_IP 0 0 0 3 2 104 8 ANY_PORT"
                       " 1 0 6 ANY_IP 0 0 0 3 1 104 8 ANY_PORT"
                       " 2 0 6 ANY_IP 0 0 0 3 1 104 8 ANY_PORT"
                       " 1 3";
    std::istringstream in(ucs4be(text));
    // Loads one record straight through ProfileRecordIO::load without a store, so nothing between
    // the reader and the record can sort or merge the rules.
    ProfileIArchive ar(in);
    DetailedAppRecord r;
    ProfileRecordIO::load(ar, r);
    std::list<NetworkRule> rules = r.getNwRules();
    ASSERT_EQ(rules.size(), 3u);
    std::vector<int> orders;
    for (const auto& n : rules)
        orders.push_back(n.getOrder());
    // The orders 2, 1, 2 stay in file order, and the repeated order 2 is kept.
    EXPECT_EQ(orders, (std::vector<int>{2, 1, 2}));
    // The first rule's action token is 2, which comes back as ACTION_BLOCK. The oracle also reads
    // customRule's ACTION_BLOCK as 2.
    EXPECT_EQ(rules.front().getAction(), ACTION_BLOCK);
}

// ------------------------------------------------------------ refusals

struct Refusal {
    const char* name;
    std::string bytes;
    bool inDependentPart = false; // the application part was read whole
};

// Encodes the text as UCS-4BE, then overwrites character `at` with the four big-endian bytes of
// `ch`, so a test can plant a character that ucs4be never produces. For example, ch = 0x100 + '2'
// = 0x132 gives the bytes 00 00 01 32.
std::string withChar(const std::string& text, size_t at, uint32_t ch)
{
    std::string bytes = ucs4be(text);
    const char c[4] = {char(ch >> 24), char(ch >> 16), char(ch >> 8), char(ch)};
    // Character `at` starts at byte 4 × at.
    bytes.replace(4 * at, 4, c, 4);
    return bytes;
}

TEST(ProfileRead, RefusedInputs)
{
    // The signature and library version 3 that each valid profile here begins with. The cases
    // append the remaining tokens.
    const std::string head = "22 serialization::archive 3";
    const std::string example = ucs4be(kExample);
    // Each case must be refused with archive_exception. The cases marked true fail only in the
    // library part, after the application part was read whole.
    Refusal cases[] = {
        {"empty file", ""},
        {"library version 4", ucs4be("22 serialization::archive 4 0 0 0 0 0 0 0 0 0 0")},
        {"wrong signature", ucs4be("22 serialization::archivf 3 0 0 0 0 0 0 0 0 0 0")},
        {"short signature", ucs4be("21 serialization::archiv 3 0 0 0 0 0 0 0 0 0 0")},
        {"store class version 1", ucs4be(head + " 0 1 0 0 0 0 0 0 0 0")},
        {"record class version 1", ucs4be(head + " 0 0 0 0 1 0 1 2 /a 0  0  0 0 0 0 0 0 1 0 0 0 1 1 0 0 0 0 0")},
        {"dependent store class version 1", ucs4be(head + " 0 0 0 0 0 0 1 0 0 0"), true},
        {"tracked object", ucs4be(head + " 1 0 0 0 0 0 0 0 0 0")},
        {"truncated signature", ucs4be("22 serialization::arch")},
        {"truncated number", example.substr(0, 4 * 80)},
        {"truncated text", example.substr(0, 4 * 50)},
        {"last token missing", ucs4be(head + " 0 0 0 0 0 0 0 0 0"), true},
        {"character cut short", example.substr(0, example.size() - 1)},
        {"trailing half character", ucs4be(kEmpty) + std::string(2, '\0'), true},
        {"text longer than the file", ucs4be(head + " 0 0 0 0 1 0 0 99 /a")},
        {"huge text length", ucs4be(head + " 0 0 0 0 1 0 0 4294967295 /a")},
        {"text length beyond 32 bits", ucs4be(head + " 0 0 0 0 1 0 0 99999999999999999999 /a")},
        {"count beyond the file", ucs4be(head + " 0 0 0 0 40 0 0 0")},
        {"huge count", ucs4be(head + " 0 0 0 0 4000000000 0 0 0 0 0")},
        {"huge dependency count", ucs4be(head + " 0 0 0 0 1 0 0 2 /a 0  0  0 0 0 3000000000")},
        {"negative count", ucs4be(head + " 0 0 0 0 -1 0 0 0 0 0")},
        {"no digits", ucs4be(head + " 0 0 0 0 x 0 0 0 0 0")},
        {"bool 2", ucs4be(head + " 0 0 0 0 1 0 0 2 /a 0  0  2 0 0 0 0 0 0 0 0 1 1 0 0 0 0 0")},
        {"int32 overflow", ucs4be(head + " 0 0 0 0 1 0 0 2 /a 0  0  0 0 0 0 0 0 1 0 0 0 1 2147483648 0 0 0 0 0")},
        {"character above 0xFF in a text", withChar(kExample, 39, 0x100 + '/')},
        {"digit above 0xFF", withChar(kEmpty, 0, 0x100 + '2')},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationStore apps;
        DependentStore deps;
        DetailedAppRecord keep;
        keep.setAppPath("/kept");
        // Each store starts with "/kept", so the last check can tell a refusal that left the
        // applications alone from one that replaced them.
        ASSERT_TRUE(apps.addApp(keep));
        auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(read(c.bytes, apps, deps), boost::archive::archive_exception);
        // Each refusal must come within kNoEndlessRead. Huge lengths and counts such as 4294967295
        // or 4000000000 must therefore be refused promptly, not by reading until the input runs
        // out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, wardtest::kNoEndlessRead);
        // A refused application part leaves the store as it was.
        EXPECT_EQ(apps.getAllProfileRules().size(), c.inDependentPart ? 0u : 1u);
    }
}

TEST(ProfileRead, RefusalCodes)
{
    struct Case {
        const char* name;
        std::string text;
        boost::archive::archive_exception::exception_code code;
    } cases[] = {
        {"signature", "22 serialization::archivf 3", boost::archive::archive_exception::invalid_signature},
        {"library version", "22 serialization::archive 4", boost::archive::archive_exception::unsupported_version},
        {"class version", "22 serialization::archive 3 0 1",
         boost::archive::archive_exception::unsupported_class_version},
    };
    // Each case must be refused with the given code: a bad signature, a library version of 4, or a
    // class version of 1 in the token that follows the tracking flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationStore apps;
        DependentStore deps;
        try {
            read(ucs4be(c.text), apps, deps);
            // Reached only if the read returned without throwing.
            ADD_FAILURE() << "not refused";
        } catch (const boost::archive::archive_exception& e) {
            EXPECT_EQ(e.code, c.code);
        }
    }
}

TEST(ProfileRead, TextsOfEveryLengthTakeEveryByteAndNoWiderCharacter)
{
    // Lengths around the reader's steps of four and sixteen characters.
    for (size_t length = 1; length <= 40; ++length) {
        SCOPED_TRACE(length);
        // Lengths from 1 to 40 cover texts shorter than one step of four, and several full and
        // partial steps of sixteen.
        std::string path(length, '\0');
        for (size_t i = 0; i < length; ++i)
            path[i] = static_cast<char>(0x80 + 37 * i + length); // high bytes, blanks and NULs among them
        ApplicationStore apps;
        DependentStore deps;
        DetailedAppRecord r;
        r.setAppPath(path);
        ASSERT_TRUE(apps.addApp(r));
        const std::string bytes = written(apps, deps);
        ApplicationStore apps2;
        DependentStore deps2;
        read(bytes, apps2, deps2);
        DetailedAppRecord got;
        // The record is found only if every byte of the path came back, NULs included.
        EXPECT_TRUE(apps2.findAppByName(path, got));

        // Each character in turn, with each of its three upper bytes set.
        const size_t at = bytes.find(ucs4be(path));
        ASSERT_NE(at, std::string::npos);
        for (size_t i = 0; i < length; ++i) {
            for (size_t upper = 0; upper < 3; ++upper) {
                std::string wide = bytes;
                // Byte 4·i + upper is one of the three high bytes of character i. Setting it to 1
                // makes a value of at least 0x100; for example, with upper = 2 the character 0x81
                // becomes 0x181.
                wide[at + 4 * i + upper] = 1;
                ApplicationStore apps3;
                DependentStore deps3;
                // A widened character must be refused wherever it falls within the reader's steps.
                EXPECT_THROW(read(wide, apps3, deps3), boost::archive::archive_exception)
                    << "character " << i << ", byte " << upper;
            }
        }
    }
}

TEST(ProfileRead, LongTextsTakeEveryByteAndNoWiderCharacter)
{
    // Lengths around the reader's steps of 32 characters, a path and a
    // library (read into the record's own memory) each.
    for (size_t length = 30; length <= 100; ++length) {
        SCOPED_TRACE(length);
        std::string path(length, '\0'), library(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            // The first bytes always differ, because 0x80 + length ≡ 255 − length (mod 256) would
            // need 2·length ≡ 127, which is odd. The two finds below therefore look for different
            // texts.
            path[i] = static_cast<char>(0x80 + 37 * i + length);
            library[i] = static_cast<char>(255 - 11 * i - length);
        }
        ApplicationStore apps;
        DependentStore deps;
        DetailedAppRecord r;
        r.setAppPath(path);
        r.setDependencies({library});
        ASSERT_TRUE(apps.addApp(r));
        const std::string bytes = written(apps, deps);
        ApplicationStore apps2;
        DependentStore deps2;
        read(bytes, apps2, deps2);
        DetailedAppRecord got;
        ASSERT_TRUE(apps2.findAppByName(path, got));
        // The library must come back as the record's one dependency, byte for byte.
        EXPECT_EQ(got.getDependencies(), std::vector<std::string>{library});

        // Each character of either text in turn, one of its upper bytes set.
        for (const std::string* text : {&path, &library}) {
            const size_t at = bytes.find(ucs4be(*text));
            ASSERT_NE(at, std::string::npos);
            for (size_t i = 0; i < length; ++i) {
                std::string wide = bytes;
                // i % 3 cycles through the high bytes: character 0 gets its top byte set,
                // character 1 the next, character 2 the third, then the cycle repeats.
                wide[at + 4 * i + i % 3] = 1;
                ApplicationStore apps3;
                DependentStore deps3;
                EXPECT_THROW(read(wide, apps3, deps3), boost::archive::archive_exception)
                    << (text == &path ? "path" : "library") << " character " << i;
            }
        }
    }
}

TEST(ProfileRead, OlderLibraryVersionsAndBlanksBetweenNumbers)
{
    ApplicationStore apps;
    DependentStore deps;
    // Library version 2 is accepted, and a newline, a tab and a double blank between numbers all
    // count as separators.
    read(ucs4be("22 serialization::archive 2 0 0\n0  0\t0 0 0 0 0 0"), apps, deps);
    EXPECT_TRUE(apps.getAllProfileRules().empty());
}

// ------------------------------------------------ independent reader

struct RuleM {
    int32_t order = 0;
    uint32_t ip = 0;
    std::string ipRange, portRange;
    int32_t start = 0, end = 0, protocol = 0, action = 0, direction = 0;
    int16_t bits = 0;
    template <class A> void serialize(A& ar, unsigned)
    {
        // Boost reads the rule's members in this order, so the writer must emit the address and
        // its text before the port numbers, and the port range text last.
        ar& order& ip& ipRange& start& end& bits& protocol& action& direction& portRange;
    }
};
struct AppM {
    std::string path, hash, group;
    bool modified = false, exec = false, enabled = false;
    std::vector<std::string> deps, changed;
    std::list<RuleM> rules;
    int32_t nwAction = 0;
    template <class A> void serialize(A& ar, unsigned)
    {
        // Boost reads the members in this order. Any change of field order in the writer makes the
        // oracle disagree with the written profile.
        ar& path& hash& group& modified& deps& changed& exec& rules& enabled& nwAction;
    }
};
struct AppStoreM {
    std::vector<AppM> apps;
    template <class A> void serialize(A& ar, unsigned) { ar& apps; }
};
struct DepM {
    std::string name, hash;
    // The count written ahead of the library's application list. The oracle checks that it equals
    // the list's size, duplicates included.
    unsigned long numApps = 0;
    std::vector<std::string> apps;
    template <class A> void serialize(A& ar, unsigned) { ar& name& hash& numApps& apps; }
};
struct DepStoreM {
    std::vector<DepM> deps;
    template <class A> void serialize(A& ar, unsigned) { ar& deps; }
};

/// Our bytes, turned little-endian by iconv, read by boost's own wide text
/// archive into `objects`, in order.
template <class... Objects> void readWithBoost(const std::string& bytes, Objects&... objects)
{
    TempDir dir;
    testfiles::writeFile(dir / "be", bytes);
    // iconv turns the big-endian file into little-endian UCS-4 so the bytes can be taken as
    // wchar_t text.
    std::string le = wardtest::shellOutput("iconv -f UCS-4BE -t UCS-4LE " + dir / "be");
    // Both encodings use four bytes per character, so a change in size means iconv did not convert
    // every character.
    ASSERT_EQ(le.size(), bytes.size());
    std::wstring text(le.size() / 4, L'\0');
    // Copies the bytes straight into the wide string. This needs wchar_t to be four bytes and
    // little-endian on the host.
    std::memcpy(&text[0], le.data(), le.size());
    std::wistringstream in(text);
    // no_codecvt keeps boost from converting the characters, so each wide character reaches the
    // archive exactly as read.
    boost::archive::text_wiarchive ar(in, boost::archive::no_codecvt);
    (ar >> ... >> objects);
}

TEST(ProfileOracle, BoostReadsTheExample)
{
    ApplicationStore apps;
    DependentStore deps;
    fillExample(apps, deps);
    AppStoreM a;
    DepStoreM d;
    readWithBoost(written(apps, deps), a, d);
    ASSERT_EQ(a.apps.size(), 1u);
    EXPECT_EQ(a.apps[0].path, "/bin/a");
    EXPECT_EQ(a.apps[0].hash, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(a.apps[0].group, "/bin/a");
    EXPECT_TRUE(a.apps[0].exec);
    EXPECT_TRUE(a.apps[0].enabled);
    // Token 1 is the network action of a record that never set one; the reader returns it as
    // NW_ACTION_ALLOW_ALL.
    EXPECT_EQ(a.apps[0].nwAction, 1);
    ASSERT_EQ(d.deps.size(), 1u);
    EXPECT_EQ(d.deps[0].name, "/usr/lib/libx.dylib");
    EXPECT_EQ(d.deps[0].hash, "0cc175b9c0f1b6a831c399e269772661");
    // numApps is written separately from the list and equals its size.
    EXPECT_EQ(d.deps[0].numApps, 1u);
    EXPECT_EQ(d.deps[0].apps, Paths{"/bin/a"});
}

TEST(ProfileOracle, BoostReadsRecordsWithRules)
{
    ApplicationStore apps;
    DependentStore deps;
    fillTwoApps(apps);
    DependentRecord l;
    l.setFileName("/l");
    l.setFileHash("");
    // "/a" appears twice in the list. The checks at the end show that the duplicate is written and
    // counted, not merged.
    l.setAppList({"/a", "/b", "/a"});
    deps.addDependent(l);
    AppStoreM a;
    DepStoreM d;
    readWithBoost(written(apps, deps), a, d);
    ASSERT_EQ(a.apps.size(), 2u);
    EXPECT_EQ(a.apps[0].deps, Paths{"/l"});
    ASSERT_EQ(a.apps[0].rules.size(), 1u);
    const RuleM& r = a.apps[0].rules.front();
    EXPECT_EQ(r.ip, 0x0A010200u);
    EXPECT_EQ(r.ipRange, "10.1.2.3/24");
    EXPECT_EQ(r.start, 80);
    EXPECT_EQ(r.end, 90);
    EXPECT_EQ(r.bits, 24);
    // Action 2 and network action 3 are how ACTION_BLOCK and NW_ACTION_CUSTOM appear in the file.
    EXPECT_EQ(r.action, 2);
    EXPECT_EQ(r.direction, 103);
    EXPECT_EQ(r.portRange, "80-90");
    EXPECT_EQ(a.apps[0].nwAction, 3);
    EXPECT_EQ(a.apps[1].hash, "");
    EXPECT_EQ(a.apps[1].changed, Paths{"/l"});
    EXPECT_FALSE(a.apps[1].enabled);
    ASSERT_EQ(d.deps.size(), 1u);
    EXPECT_EQ(d.deps[0].numApps, 3u);
    EXPECT_EQ(d.deps[0].apps, (Paths{"/a", "/b", "/a"}));
}

// ------------------------------------------------------------ many records

/// Many applications and libraries: fingerprints and groups repeat, every
/// fifth application has a rule.
const int kMany = 600;

// The offset of 1000 keeps the number at four digits for indexes up to 8999. Paths for 600 or 3000
// records therefore all have the same length and sort in index order.
std::string manyPath(int i) { return "/Applications/App" + std::to_string(1000 + i) + ".app/Contents/MacOS/App"; }
std::string manyLibrary(int i) { return "/usr/lib/lib" + std::to_string(1000 + i) + ".dylib"; }
// i % 7 picks one of '0' to '6', so records 3, 10, 17 and so on share manyHash(3).
std::string manyHash(int i) { return std::string(32, "0123456789abcdef"[i % 7]); }

void fillMany(ApplicationStore& apps, DependentStore& deps, int count = kMany)
{
    for (int i = 0; i < count; ++i) {
        DetailedAppRecord a;
        a.setAppPath(manyPath(i));
        a.setApplicationHash(manyHash(i));
        a.setAppGroup("/Applications/Group" + std::to_string(i % 5));
        a.setExecAllowed(i % 2 == 0);
        a.setEnabled(i % 11 != 0);
        a.setAppModified(i % 13 == 0);
        // Each application lists its own library and the next one; the last application wraps
        // around to library 0.
        a.setDependencies({manyLibrary(i), manyLibrary((i + 1) % count)});
        if (i % 5 == 0) {
            a.setNwRules({customRule()});
            a.setNwAction(BasicAppRecord::NW_ACTION_CUSTOM);
        }
        ASSERT_TRUE(apps.addApp(a));
    }
    for (int i = 0; i < count; ++i) {
        DependentRecord l;
        l.setFileName(manyLibrary(i));
        // (i + 3) % 7 never equals i % 7, so a library's fingerprint differs from its
        // application's.
        l.setFileHash(manyHash(i + 3));
        // Each library lists its own application and the one before it; for example, library 0
        // lists applications 0 and count − 1.
        l.setAppList({manyPath(i), manyPath((count + i - 1) % count)});
        deps.addDependent(l);
    }
}

/// Reads the application records as a store does, handing each to `take`.
void readApps(ProfileIArchive& ar, const std::function<void(DetailedAppRecord&&)>& take)
{
    // Reads the vector tagged AppRecordVector and calls take once per record. The tests call
    // beginClass(ApplicationStore) first so that the archive is positioned at that vector.
    ProfileRecordIO::loadAll<DetailedAppRecord>(ar, ProfileClass::AppRecordVector, take);
}

TEST(ProfileManyRecords, ReadBackWholeAndInOrder)
{
    ApplicationStore apps;
    DependentStore deps;
    fillMany(apps, deps);
    const std::string bytes = written(apps, deps);
    ApplicationStore apps2;
    DependentStore deps2;
    read(bytes, apps2, deps2);
    // A store read from the file writes back the same bytes, so all 600 records survive whole.
    EXPECT_EQ(written(apps2, deps2), bytes);
    // The hash indexes' bucket arrays sat where the load fetched them
    // ahead: boost lays the tables out as assumed.
    EXPECT_TRUE(apps2.lastLoadPrefetched());
    // Records with one fingerprint keep the order they were read in.
    std::vector<std::string> byHash;
    // The records with fingerprint manyHash(3) are i = 3, 10, …, 598, and they must come back in
    // that order.
    apps2.readAppsByHash(manyHash(3), [&](const DetailedAppRecord& r) { byHash.push_back(r.getAppPath()); });
    std::vector<std::string> want;
    for (int i = 3; i < kMany; i += 7)
        want.push_back(manyPath(i));
    EXPECT_EQ(byHash, want);
    // And so do the records of one group.
    std::vector<DetailedAppRecord> group;
    // Group 2 holds i = 2, 7, 12, …, 597, in read order.
    ASSERT_TRUE(apps2.findAppByGroup("/Applications/Group2", group));
    std::vector<std::string> byGroup;
    for (const DetailedAppRecord& r : group)
        byGroup.push_back(r.getAppPath());
    want.clear();
    for (int i = 2; i < kMany; i += 5)
        want.push_back(manyPath(i));
    EXPECT_EQ(byGroup, want);

    // The taker gets whole records in file order.
    std::vector<std::string> paths;
    for (int i = 0; i < kMany; ++i)
        paths.push_back(manyPath(i));
    std::istringstream in(bytes);
    ProfileIArchive ar(in);
    ar.beginClass(ProfileClass::ApplicationStore);
    std::vector<std::string> taken;
    readApps(ar, [&](DetailedAppRecord&& r) {
        taken.push_back(r.getAppPath());
        DetailedAppRecord::PathKey pathKey;
        DetailedAppRecord::HashKey hashKey;
        // The index keys must give the same text as the getters. A mismatch pushes an extra entry,
        // which makes the final comparison fail.
        if (r.getApplicationHash() != hashKey(r) || r.getAppPath() != pathKey(r))
            taken.push_back("rule fields and keys differ");
    });
    EXPECT_EQ(taken, paths);
}

/// Every field of a record, as text.
std::string everyField(const DetailedAppRecord& r)
{
    // Joins every field, with the flags as digits, so that two records compare as one string;
    // rule.print supplies the text of each rule.
    std::ostringstream out;
    out << r.getAppPath() << '|' << r.getApplicationHash() << '|' << r.getAppGroup() << '|' << r.getExecAllowed()
        << r.getAppModified() << r.getEnabled() << r.getNwAction();
    for (const std::string& d : r.getDependencies())
        out << "|library " << d;
    for (const std::string& d : r.getChangedDeps())
        out << "|changed " << d;
    for (const NetworkRule& rule : r.getNwRules()) {
        out << "|rule ";
        rule.print(out);
    }
    return out.str();
}

TEST(ProfileRead, ATakerThatLeavesTheRecordFilledGetsTheNextWithNothingOfIt)
{
    // The reader reads each record into the one it handed over. The second
    // of the two has no library and no rule where the first has, and a
    // changed library where the first has none.
    ApplicationStore apps;
    fillTwoApps(apps);
    std::istringstream in(ucs4be(kTwoApps));
    ProfileIArchive ar(in);
    ar.beginClass(ProfileClass::ApplicationStore);
    std::vector<std::string> taken, want;
    // The reader fills the same record each time. If "/a"'s library or rule stayed in that record,
    // "/b" would show it, and the result would differ from what the store holds.
    readApps(ar, [&](DetailedAppRecord&& r) { taken.push_back(everyField(r)); });
    apps.readAllApps([&](const DetailedAppRecord& r) { want.push_back(everyField(r)); });
    EXPECT_EQ(taken, want);
}

TEST(ProfileManyRecords, RefusalPartWayLeavesTheStoreAsItWas)
{
    ApplicationStore apps;
    DependentStore deps;
    fillMany(apps, deps);
    const std::string bytes = written(apps, deps);
    // An application's path first occurs in its own record, a library's
    // name last.
    const size_t app = bytes.find(ucs4be(manyPath(450))) + 4 * 20;
    // rfind reaches the library's own name in the library part, because the application records
    // list the library names earlier in the file.
    const size_t library = bytes.rfind(ucs4be(manyLibrary(450))) + 4 * 20;
    std::string wide = bytes;
    // Byte 2 of a character holds bits 8 to 15; setting it to 1 adds 0x100 to the character's
    // value.
    wide[app + 2] = 1; // a character above 0xFF
    Refusal cases[] = {
        {"cut in an application", bytes.substr(0, app)},
        {"wide character in an application", wide},
        {"cut in a library", bytes.substr(0, library), true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationStore apps2;
        DependentStore deps2;
        DetailedAppRecord keep;
        keep.setAppPath("/kept");
        ASSERT_TRUE(apps2.addApp(keep));
        DependentRecord kept;
        kept.setFileName("/kept.dylib");
        deps2.addDependent(kept);
        EXPECT_THROW(read(c.bytes, apps2, deps2), boost::archive::archive_exception);
        DetailedAppRecord r;
        // A refusal in the application part keeps "/kept". A refusal in the library part comes
        // after the applications were replaced, so "/kept" is gone and application 0 is present.
        EXPECT_EQ(apps2.findAppByName("/kept", r), !c.inDependentPart);
        EXPECT_EQ(apps2.findAppByName(manyPath(0), r), c.inDependentPart);
        DependentRecord l;
        // The library store keeps "/kept.dylib" in every case, even when the cut falls inside the
        // library part.
        EXPECT_TRUE(deps2.findByName("/kept.dylib", l));
    }
}

TEST(ProfileManyRecords, FailureOfTheTakerEndsTheRead)
{
    ApplicationStore apps;
    DependentStore deps;
    fillMany(apps, deps);
    const std::string bytes = written(apps, deps);
    // The taker throws on the first record, on a middle one, or on the last of 600.
    for (size_t failAt : {1u, 100u, 600u}) {
        SCOPED_TRACE(failAt);
        std::istringstream in(bytes);
        ProfileIArchive ar(in);
        ar.beginClass(ProfileClass::ApplicationStore);
        std::vector<std::string> taken;
        EXPECT_THROW(readApps(ar,
                              [&](DetailedAppRecord&& r) {
                                  taken.push_back(r.getAppPath());
                                  if (taken.size() == failAt)
                                      throw std::runtime_error("taker");
                              }),
                     std::runtime_error);
        // No record after the failing one reaches the taker.
        ASSERT_EQ(taken.size(), failAt);
        // The record that threw is the failAt-th in file order, and its runtime_error passes out
        // of readApps unchanged.
        EXPECT_EQ(taken.back(), manyPath(static_cast<int>(failAt) - 1));
    }
}

// ------------------------------------------------------------ blocks

/// One application whose path and group are long enough that a block
/// boundary (character 262144, byte 1 MiB) falls near the path's end.
std::string longRecordText(const std::string& path, const std::string& group)
{
    // With a six-digit path length, the length starts at character 42 and the path at character
    // 49.
    std::string text = "22 serialization::archive 3 0 0 0 0 1 0 0 " + std::to_string(path.size()) + " " + path + " 0  "
                       + std::to_string(group.size()) + " " + group;
    // The tokens after the group are fixed, because the records built for this text differ only in
    // their path and group.
    for (int i = 0; i < 9; ++i)
        text += " 0";
    text += " 1 1";
    for (int i = 0; i < 5; ++i)
        text += " 0";
    return text;
}

/// Writes the stores to `file` through a descriptor, as the controller does,
/// and reads the file back into `apps2` and `deps2`; `bytes` is what was
/// written.
void throughFile(const std::string& file, const ApplicationStore& apps, const DependentStore& deps,
                 ApplicationStore& apps2, DependentStore& deps2, std::string& bytes)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Writes through the descriptor overload, then reads the raw bytes back so they can be
    // compared with the expected text.
    writeProfile(fd, apps, deps);
    ::close(fd);
    bytes = testfiles::readFile(file);
    fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The descriptor reader is given the number of bytes to expect as well as the descriptor.
    readProfile(fd, bytes.size(), apps2, deps2);
    ::close(fd);
}

TEST(ProfileBlocks, TokensAcrossTheBlockBoundaryWriteAndReadWhole)
{
    TempDir dir;
    const std::string group(100000, 'g');
    // The path starts at character 49: these lengths put the boundary inside
    // the path, on the blanks and digits after it and inside the group's
    // six-digit length.
    for (size_t length = 262144 - 49 - 12; length <= 262144 - 49 + 6; ++length) {
        SCOPED_TRACE(length);
        std::string path(length, 'p');
        path[0] = '/';
        // A last byte of 0xE9 puts a high character at the very end of the path, right by the
        // boundary.
        path[length - 1] = '\xe9';
        ApplicationStore apps;
        DependentStore deps;
        DetailedAppRecord r;
        r.setAppPath(path);
        r.setAppGroup(group);
        r.setEnabled(true);
        ASSERT_TRUE(apps.addApp(r));
        const std::string want = ucs4be(longRecordText(path, group));
        // Over 1 MiB, so the boundary lies inside this text.
        ASSERT_GT(want.size(), 1u << 20);
        EXPECT_EQ(written(apps, deps), want);

        ApplicationStore apps2;
        DependentStore deps2;
        std::string bytes;
        // ASSERT_NO_FATAL_FAILURE ends the test if an open inside throughFile failed.
        ASSERT_NO_FATAL_FAILURE(throughFile(dir / "profile", apps, deps, apps2, deps2, bytes));
        ASSERT_EQ(bytes, want);
        DetailedAppRecord got;
        ASSERT_TRUE(apps2.findAppByName(path, got));
        EXPECT_EQ(got.getAppGroup(), group);
        EXPECT_TRUE(got.getEnabled());
    }
    // Boost's own reader agrees across the boundary.
    std::string path(262144 - 49 - 3, 'q');
    ApplicationStore apps;
    DependentStore deps;
    DetailedAppRecord r;
    r.setAppPath(path);
    r.setAppGroup(group);
    ASSERT_TRUE(apps.addApp(r));
    AppStoreM a;
    DepStoreM d;
    readWithBoost(written(apps, deps), a, d);
    ASSERT_EQ(a.apps.size(), 1u);
    EXPECT_EQ(a.apps[0].path, path);
    EXPECT_EQ(a.apps[0].group, group);
}

TEST(ProfileBlocks, LibraryListsAcrossTheBlockBoundaryReadWhole)
{
    // A library list is read into one block of bytes: the boundary falls on
    // each of its texts in turn (empty ones, and one longer than a text the
    // reader narrows in one piece), and each must come back as written.
    TempDir dir;
    // The list holds two empty texts and one text of 301 characters that ends in 0xE9.
    const std::vector<std::string> libraries = {"", "/usr/lib/libA.dylib", "", std::string(300, 'L') + "\xe9", "/b"};
    for (size_t shorter = 0; shorter <= 352; shorter += 11) {
        SCOPED_TRACE(shorter);
        // For shorter = 0 the path ends just before character 262144. Each step of 11 moves the
        // boundary 11 characters further into the tokens and library texts that follow the path.
        std::string path(262144 - 49 - shorter, 'p');
        path[0] = '/';
        ApplicationStore apps;
        DependentStore deps;
        DetailedAppRecord r;
        r.setAppPath(path);
        r.setDependencies(libraries);
        ASSERT_TRUE(apps.addApp(r));
        ApplicationStore apps2;
        DependentStore deps2;
        std::string bytes;
        ASSERT_NO_FATAL_FAILURE(throughFile(dir / "profile", apps, deps, apps2, deps2, bytes));
        ASSERT_GT(bytes.size(), 1u << 20);
        DetailedAppRecord got;
        ASSERT_TRUE(apps2.findAppByName(path, got));
        EXPECT_EQ(got.getDependencies(), libraries);
        // Writing the record that was read reproduces the file's bytes.
        EXPECT_EQ(written(apps2, deps2), bytes);
    }
}

TEST(ProfileBlocks, ManyBlocksReadBackWhole)
{
    // Past four blocks of 256 KiB the file is read on a thread of its own.
    ApplicationStore apps;
    DependentStore deps;
    fillMany(apps, deps, 3000);
    TempDir dir;
    const std::string file = dir / "profile";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    writeProfile(fd, apps, deps);
    ::close(fd);
    const std::string bytes = testfiles::readFile(file);
    // More than four 256 KiB blocks, so the read takes the threaded path.
    ASSERT_GT(bytes.size(), 4u * 256 * 1024);

    ApplicationStore apps2;
    DependentStore deps2;
    fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    readProfile(fd, bytes.size(), apps2, deps2);
    ::close(fd);
    EXPECT_EQ(written(apps2, deps2), bytes);
    // All 3000 applications load.
    EXPECT_EQ(apps2.getAllProfileRules().size(), 3000u);
}

TEST(ProfileBlocks, FileShorterThanAnnouncedIsRefused)
{
    ApplicationStore apps;
    DependentStore deps;
    fillMany(apps, deps, 3000);
    const std::string many = written(apps, deps);
    // The reader's block size in bytes.
    const size_t block = 256 * 1024;
    struct Case {
        const char* name;
        std::string bytes;
        size_t announced;
    } cases[] = {
        {"one block", ucs4be(kExample), ucs4be(kExample).size() + 400},
        {"ends at a block's end", many.substr(0, 6 * block), many.size()},
        {"ends inside a block", many.substr(0, 9 * block + 1000), many.size()},
        {"ends inside a character", many.substr(0, 9 * block + 1001), many.size()},
        {"longer than the file by a block", many, many.size() + block},
    };
    TempDir dir;
    const std::string file = dir / "profile";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testfiles::writeFile(file, c.bytes);
        int fd = ::open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ApplicationStore apps2;
        DependentStore deps2;
        // Each file ends before its announced size: 400 bytes short, at the end of a block, inside
        // a block, inside a character (an odd length), or a whole block early. Each must be
        // refused.
        EXPECT_THROW(readProfile(fd, c.announced, apps2, deps2), boost::archive::archive_exception);
        ::close(fd);
    }
}

TEST(ProfileBlocks, FailedWriteThrowsItsErrno)
{
    // Every write to /dev/full fails with ENOSPC: a profile of one block is
    // written on this thread, a larger one by the write-behind thread.
    for (int count : {1, 3000}) {
        SCOPED_TRACE(count);
        ApplicationStore apps;
        DependentStore deps;
        fillMany(apps, deps, count);
        int fd = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(fd, 0);
        try {
            writeProfile(fd, apps, deps);
            ADD_FAILURE() << "written";
        } catch (const std::system_error& e) {
            // The descriptor writer reports the failed write as system_error carrying ENOSPC,
            // whether the write happened on this thread or on the write-behind thread.
            EXPECT_EQ(e.code().value(), ENOSPC);
        }
        ::close(fd);
    }
}

TEST(ProfileBlocks, FailedReadThrowsItsErrno)
{
    // A folder opens but does not read.
    TempDir dir;
    // O_DIRECTORY lets the open succeed, while each read of the folder fails with EISDIR.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // 4000 bytes is under one block, and 8 MiB is over four, so both reading paths meet the
    // failing read.
    for (uint64_t announced : {uint64_t(4000), uint64_t(8) << 20}) {
        SCOPED_TRACE(announced);
        ApplicationStore apps;
        DependentStore deps;
        try {
            readProfile(fd, announced, apps, deps);
            ADD_FAILURE() << "read";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EISDIR);
        }
    }
    ::close(fd);
}

// ------------------------------------------------ the temporary profile

std::string tempWritten(const std::list<BasicAppRecord>& records)
{
    // A binary stream, so that the bytes reach the string unchanged.
    std::ostringstream out(std::ios::binary);
    writeTempProfile(out, records);
    return out.str();
}

// Sets every field the temporary format stores. The rule's port text "80" is written as a start
// and an end of 80.
BasicAppRecord fullRecord()
{
    BasicAppRecord r;
    r.setAppPath("/bin/a");
    r.setApplicationHash("d41d8cd98f00b204e9800998ecf8427e");
    r.setAppGroup("/bin/a");
    r.setExecAllowed(true);
    NetworkRule rule;
    rule.setOrder(1);
    rule.setIpRange("10.1.2.0/24");
    rule.setPortRange("80");
    r.setNwRules({rule});
    r.setAppModified(true);
    r.setChangedDeps({"/usr/lib/a.dylib"});
    r.setNwAction(BasicAppRecord::NW_ACTION_CUSTOM);
    return r;
}

// A record with only its group set. The "scanned" case shows the other fields at their defaults:
// empty path and fingerprint, enabled, and network action 1.
BasicAppRecord groupOnly(const std::string& group)
{
    BasicAppRecord r;
    r.setAppGroup(group);
    return r;
}

// md5sum prints the 32 hex digits first, and substr keeps only them.
std::string md5Of(const std::string& bytes)
{
    TempDir dir;
    testfiles::writeFile(dir / "f", bytes);
    return wardtest::shellOutput("md5sum < " + dir / "f").substr(0, 32);
}

TEST(TempProfile, ExactBytes)
{
    struct Case {
        const char* name;
        std::list<BasicAppRecord> records;
        std::string text;
        size_t bytes;
        const char* md5;
    } cases[] = {
        {"empty", {}, "22 serialization::archive 3 0 0 0", 132, "9da33e882f524ccd031f3776a0f7116c"},
        {"scanned",
         {groupOnly("/Applications/A.app")},
         "22 serialization::archive 3 0 0 1 0 0 0  0  19 /Applications/A.app 0 0 0 0 0 0 0 0 1 1",
         344,
         "5d356665936cb833ee1b35615c64c831"},
        {"every field",
         {fullRecord()},
         "22 serialization::archive 3 0 0 1 0 0 6 /bin/a 32 d41d8cd98f00b204e9800998ecf8427e 6 /bin/a 1 0 0 1 0 0 1 "
         "167838208 11 10.1.2.0/24 80 80 24 1 1 103 2 80 1 0 0 1 16 /usr/lib/a.dylib 1 3",
         736,
         "221acdb750d6e251733749afe2794279"},
        // The second record, its rule list and its vector carry no preamble.
        {"second record",
         {groupOnly("/X"), fullRecord()},
         "22 serialization::archive 3 0 0 2 0 0 0  0  2 /X 0 0 0 0 0 0 0 0 1 1 6 /bin/a 32 "
         "d41d8cd98f00b204e9800998ecf8427e 6 /bin/a 1 1 0 0 1 167838208 11 10.1.2.0/24 80 80 24 1 1 103 2 80 1 1 16 "
         "/usr/lib/a.dylib 1 3",
         0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = tempWritten(c.records);
        // The empty list gives 33 characters, i.e. 132 bytes.
        EXPECT_EQ(bytes, ucs4be(c.text));
        // The last case has no byte count or checksum, so it is compared by text only.
        if (c.md5 != nullptr) {
            EXPECT_EQ(bytes.size(), c.bytes);
            EXPECT_EQ(md5Of(bytes), c.md5);
        }
        // Written straight into a file, the same bytes.
        TempDir dir;
        int fd = ::open((dir / "t").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The descriptor writer must produce the same bytes as the stream writer.
        writeTempProfile(fd, c.records);
        ::close(fd);
        EXPECT_EQ(testfiles::readFile(dir / "t"), bytes);
    }
}

TEST(TempProfile, HighBytesAreCharactersOfTheSameValue)
{
    // The group holds the two UTF-8 bytes of é. The writer must not decode them: each byte becomes
    // a character of its own.
    const std::string group = "/Applications/Caf\xc3\xa9.app";
    const std::string bytes = tempWritten({groupOnly(group)});
    TempDir dir;
    testfiles::writeFile(dir / "t", bytes);
    // python3 decodes it as the UTF-32 text it is; Latin-1 gives the bytes back.
    const std::string got = wardtest::shellOutput("python3 -c \"import sys; t = open(sys.argv[1], 'rb').read()"
                                           ".decode('utf-32-be'); sys.stdout.buffer.write(t.encode('latin-1'))\" " +
                                           dir / "t");
    // Encoding the decoded UTF-32 text as Latin-1 returns the original bytes, since every
    // character is below 0x100.
    EXPECT_EQ(got, "22 serialization::archive 3 0 0 1 0 0 0  0  23 " + group + " 0 0 0 0 0 0 0 0 1 1");
    const std::string text = wardtest::shellOutput("python3 -c \"import sys; t = open(sys.argv[1], 'rb').read()"
                                            ".decode('utf-32-be'); print(' '.join('%04X' % ord(c) for c in t[t.index('Caf') + 3:t.index('.app')]))\" " +
                                            dir / "t");
    // The two bytes come back as the characters U+00C3 and U+00A9.
    EXPECT_EQ(text, "00C3 00A9\n");
}

struct BasicM {
    std::string path, hash, group;
    bool exec = false, modified = false, enabled = false;
    std::list<RuleM> rules;
    std::vector<std::string> changed;
    int32_t nwAction = 0;
    template <class A> void serialize(A& ar, unsigned)
    {
        // The temporary record's field order differs from AppM: the exec flag and the rules come
        // right after the group, the modified flag follows them, and there is no library list.
        ar& path& hash& group& exec& rules& modified& changed& enabled& nwAction;
    }
};

TEST(TempProfileOracle, BoostReadsTheList)
{
    std::list<BasicM> list;
    // Boost reads the temporary profile as a plain list of records, with no store around it.
    readWithBoost(tempWritten({groupOnly("/X"), fullRecord()}), list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.front().group, "/X");
    EXPECT_TRUE(list.front().enabled);
    // Token 1 is the network action of the record that set only its group.
    EXPECT_EQ(list.front().nwAction, 1);
    const BasicM& b = list.back();
    EXPECT_EQ(b.path, "/bin/a");
    EXPECT_EQ(b.hash, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_TRUE(b.exec);
    EXPECT_TRUE(b.modified);
    EXPECT_EQ(b.changed, Paths{"/usr/lib/a.dylib"});
    ASSERT_EQ(b.rules.size(), 1u);
    EXPECT_EQ(b.rules.front().ip, 0x0A010200u);
    EXPECT_EQ(b.rules.front().portRange, "80");
    EXPECT_EQ(b.nwAction, 3);
}

} // namespace
