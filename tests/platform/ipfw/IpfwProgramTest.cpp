/*
 * Runs the ipfw program as a child process against a state folder that the fixture's SetUp
 * empties, then checks its exit status, its stdout and stderr, and the bytes it leaves in the
 * rules file. Adds are compared byte for byte with hand-built rule images followed by the
 * default-rule fixture. Refusals must leave no rules file at all. Deletes, automatic numbering and
 * command files are checked through the rule numbers that checkRuleList parses back out. Other
 * tests cover unusable state, the test build's one-shot inject file that the installed build
 * ignores, and ten adds started before any of them is waited on.
 */
#include "IpfwStateHelpers.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>

#include "IpfwLayout.h"
#include "testing/Inject.h"

namespace {

// Turns hex byte pairs into bytes and ignores spaces, so "2e 01 03 00" becomes the digits
// "2e010300" and then four bytes. The loop needs two digits left, so an odd trailing digit is
// dropped, and a non-hex pair makes std::stoul throw.
std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Parses a rules-file image with checkRuleList and returns each record's rule number in file
// order, which is how the tests check order, duplicates and what a delete left behind.
std::vector<uint16_t> ruleNumbers(const std::vector<uint8_t>& list)
{
    std::vector<uint16_t> nums;
    ipfw::ListCheck check = ipfw::checkRuleList(ipfw::ByteSpan(list));
    for (const ipfw::ip_fw& r : check.records)
        nums.push_back(r.rulenum());
    return nums;
}

} // namespace

TEST_F(IpfwStateTest, RoundTripLeavesTheHandMadeBytes)
{
    // One rule using many options at once must echo with its number padded to five digits and
    // leave exactly the bytes of the roundtrip fixture.
    RunResult r = runIpfw(wordsOf(
        "add 5122 allow log { tcp or udp } from { 10.0.0.0/8 } to { 192.168.1.5 } 80 via en0 in"));
    ASSERT_EQ(r.status(), 0) << r.err;
    EXPECT_EQ(r.out, "05122 allow log { tcp or udp } from { 10.0.0.0/8 } to { 192.168.1.5 } 80 via en0 in\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(rulesBin(), ipfwFixture("roundtrip.bin"));
}

TEST_F(IpfwStateTest, AddEchoesTheRuleWithAllShownAsIp)
{
    // The echo prints "all" as "ip".
    RunResult r = runIpfw(wordsOf("add 5122 allow all from any to any"));
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.out, "05122 allow ip from any to any\n");
    // This add lands on the state left by the first one and names set 7 after the number. The echo
    // does not show the set.
    r = runIpfw(wordsOf("add 5122 7 deny log all from any to any"));
    EXPECT_EQ(r.out, "05122 deny log ip from any to any\n");
}

TEST_F(IpfwStateTest, AddCompilesEachWordToItsInstructions)
{
    // set is the optional word after the rule number ("add 100 5 ..." gives 5). actOfs and
    // instructions are the expected values for the rule's header and body, taken as given.
    struct Case {
        const char* line;
        uint8_t set;
        uint16_t actOfs;
        const char* instructions;
    };
    const Case cases[] = {
        {"add 100 deny log { ip } from any to me in keep-state", 0, 4,
         "25 01 00 00 07 01 00 00 0f 01 00 00 26 01 00 00 29 03 00 00 00 00 00 00 00 00 00 00 2d 01 00 00"},
        {"add 100 deny log { ip } from me to any out keep-state", 0, 4,
         "25 01 00 00 03 01 00 00 0f 81 00 00 26 01 00 00 29 03 00 00 00 00 00 00 00 00 00 00 2d 01 00 00"},
        {"add 100 5 allow { not tcp } from { not 10.1.2.3 } 22 to { 10.0.0.0/8,192.168.0.1 } not 80 "
         "icmptypes 0,3,8",
         5, 14,
         "0b 81 06 00 01 82 00 00 0a 01 02 03 09 02 00 00 16 00 16 00 "
         "06 05 00 00 0a 00 00 00 ff 00 00 00 c0 a8 00 01 ff ff ff ff 0a 82 00 00 50 00 50 00 "
         "22 02 00 00 09 01 00 00 2c 01 00 00"},
        {"add 100 allow { tcp or } from { 10.1.2.3:255.255.0.0 or me } to any 1000-2000,80", 0, 8,
         "0b 41 06 00 02 43 00 00 0a 01 00 00 ff ff 00 00 03 01 00 00 0a 03 00 00 e8 03 d0 07 50 00 50 00 "
         "2c 01 00 00"},
        {"add 100 allow all from any to any recv 10.0.0.1 xmit eth12", 0, 12,
         "11 06 00 00 0a 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "12 06 00 00 0c 00 00 00 65 74 68 00 00 00 00 00 00 00 00 00 00 00 00 00 2c 01 00 00"},
        {"add 100 unreach port all from any to any", 0, 0, "2e 01 03 00"},
        {"add 100 unreach 20 all from any to any", 0, 0, "2e 01 14 00"},
        {"add 100 unreach filter-prohib all from any to any", 0, 0, "2e 01 0d 00"},
        {"add 100 reject all from any to any", 0, 0, "2e 01 01 00"},
        {"add 100 reset all from any to any", 0, 0, "2e 01 00 01"},
        {"add 100 skipto 6000 all from any to any", 0, 0, "30 01 70 17"},
        {"add 100 divert 8668 all from any to any", 0, 0, "33 01 dc 21"},
        {"add 100 tee 9 all from any to any", 0, 0, "34 01 09 00"},
        {"add 100 pipe 3 all from any to any", 0, 0, "31 02 03 00 00 00 00 00"},
        {"add 100 queue 4 all from any to any", 0, 0, "32 02 04 00 00 00 00 00"},
        {"add 100 count all from any to any", 0, 0, "2f 01 00 00"},
        {"add 100 check-state all from any to any", 0, 0, "2b 01 00 00"},
        {"add 100 fwd 10.0.0.1 8080 all from any to any", 0, 0,
         "35 05 00 00 10 02 90 1f 0a 00 00 01 00 00 00 00 00 00 00 00"},
        {"add 100 forward 10.0.0.1 0 all from any to any", 0, 0,
         "35 05 00 00 10 02 00 00 0a 00 00 01 00 00 00 00 00 00 00 00"},
        {"add 100 allow { icmp igmp } from any to any", 0, 2, "0b 01 01 00 0b 01 02 00 2c 01 00 00"},
        // A host name the machine's /etc/hosts resolves.
        {"add 100 allow all from localhost to any", 0, 2, "01 02 00 00 7f 00 00 01 2c 01 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Clearing the state per case makes the added rule the only one before the default rule,
        // so the expected file is one rule image followed by default.bin.
        std::filesystem::remove_all(ipfw::kStateDir);
        RunResult r = runIpfw(wordsOf(c.line));
        ASSERT_EQ(r.status(), 0) << r.err;
        std::vector<uint8_t> insns = hex(c.instructions);
        // A 64-byte zeroed header gets one byte at each of offsets 16, 18, 20 and 22, and the byte
        // after each stays zero, so every value must be below 256. For the first case the
        // instructions are 32 bytes, so offset 18 gets 32/4 = 8 and offset 16 gets 4.
        std::vector<uint8_t> expect(64, 0);
        expect[16] = static_cast<uint8_t>(c.actOfs);
        expect[18] = static_cast<uint8_t>(insns.size() / 4);
        expect[20] = 100;
        expect[22] = c.set;
        expect.insert(expect.end(), insns.begin(), insns.end());
        std::vector<uint8_t> def = ipfwFixture("default.bin");
        expect.insert(expect.end(), def.begin(), def.end());
        EXPECT_EQ(rulesBin(), expect);
    }
}

TEST_F(IpfwStateTest, RefusalsExitWithTheirStatusAndChangeNothing)
{
    struct Case {
        std::vector<std::string> words;
        int status;
    };
    const std::string tail = "all from any to any";
    // Statuses group by kind: 64 for missing, unclosed or extra words, 65 for values out of range
    // or malformed, 68 for names that do not resolve, and 69 for deleting a number no rule holds.
    // Cases with an empty word are spelled out as lists because wordsOf never yields an empty
    // word.
    const Case cases[] = {
        {{}, 64},
        {{"list"}, 64},
        {wordsOf("add"), 64},
        {wordsOf("add 100"), 64},
        {wordsOf("add 100 allow"), 64},
        {wordsOf("add 100 allow all any to any"), 64},
        {wordsOf("add 100 allow all from any"), 64},
        {wordsOf("add 100 allow all from any to any frob"), 64},
        {wordsOf("add 100 allow { tcp from any to any"), 64},
        {wordsOf("add 100 allow { } from any to any"), 64},
        {wordsOf("add 100 allow all from any to any via"), 64},
        {wordsOf("add 100 allow all from any to any icmptypes"), 64},
        {wordsOf("add 100 skipto"), 64},
        {wordsOf("add 100 fwd 10.0.0.1"), 64},
        {wordsOf("delete"), 64},
        {wordsOf("delete 1 2"), 64},
        {wordsOf("add 0 allow " + tail), 65},
        {wordsOf("add 65535 allow " + tail), 65},
        {wordsOf("add 100 32 allow " + tail), 65},
        {wordsOf("add 100 permit " + tail), 65},
        {{"add", "100", ""}, 65},
        {{"add", "100", "unreach", "", "all", "from", "any", "to", "any"}, 65},
        {wordsOf("add 100 unreach bogus " + tail), 65},
        {wordsOf("add 100 unreach 256 " + tail), 65},
        {wordsOf("add 100 skipto 70000 " + tail), 65},
        {wordsOf("add 100 allow nosuchproto from any to any"), 65},
        {wordsOf("add 100 allow all from 10.0.0.300 to any"), 65},
        {wordsOf("add 100 allow all from 10.0.0.0/33 to any"), 65},
        {wordsOf("add 100 allow all from 10.0.0.0:255.0 to any"), 65},
        {wordsOf("add 100 allow all from any to any 70000"), 65},
        {wordsOf("add 100 allow all from any to any 90-80"), 65},
        {{"add", "100", "allow", "all", "from", "any", "to", "any", ""}, 65},
        {wordsOf("add 100 allow all from any to any via en"), 65},
        {wordsOf("add 100 allow all from any to any via abcdefghijklmnop0"), 65},
        {wordsOf("add 100 allow all from any to any icmptypes 0,32"), 65},
        {wordsOf("delete 65535"), 65},
        {wordsOf("delete 0"), 65},
        {wordsOf("delete abc"), 65},
        {wordsOf("add 100 allow all from nosuchhost.invalid to any"), 68},
        {wordsOf("add 100 fwd nosuchhost.invalid 0 " + tail), 68},
        {wordsOf("delete 100"), 69},
    };
    for (const Case& c : cases) {
        std::string line;
        // Brackets around each word make empty words visible in the trace.
        for (const std::string& w : c.words)
            line += "[" + w + "]";
        SCOPED_TRACE(line);
        RunResult r = runIpfw(c.words);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 only matches at the start, so this checks that stderr begins with
        // "ipfw: ".
        EXPECT_EQ(r.err.rfind("ipfw: ", 0), 0u) << r.err;
        // SetUp runs once for the whole table and no case clears the state, so a single case that
        // wrote the file would also fail every case after it.
        EXPECT_FALSE(std::filesystem::exists(ipfw::kRulesFile));
    }
}

TEST_F(IpfwStateTest, NumbersAndPlacesRulesAndDeletesEveryOneOfANumber)
{
    // With no rules yet, the first unnumbered add takes 100 and the next takes 200.
    EXPECT_EQ(runIpfw(wordsOf("add allow all from any to any")).out, "00100 allow ip from any to any\n");
    EXPECT_EQ(runIpfw(wordsOf("add deny all from any to any")).out, "00200 deny ip from any to any\n");
    EXPECT_EQ(runIpfw(wordsOf("add 150 allow all from any to any")).status(), 0);
    EXPECT_EQ(runIpfw(wordsOf("add 100 count all from any to any")).status(), 0);
    std::vector<uint8_t> list = rulesBin();
    EXPECT_EQ(ruleNumbers(list), (std::vector<uint16_t>{100, 100, 150, 200, 65535}));
    // The second rule 100 went after the first.
    ipfw::ListCheck check = ipfw::checkRuleList(ipfw::ByteSpan(list));
    ASSERT_TRUE(check.ok);
    EXPECT_EQ(check.records[0].actionPart().data[0], ipfw::O_ACCEPT);
    EXPECT_EQ(check.records[1].actionPart().data[0], ipfw::O_COUNT);

    // A rule between others: the list is the one before, less its bytes.
    const size_t from = static_cast<size_t>(check.records[2].bytes.data - list.data());
    const size_t to = static_cast<size_t>(check.records[3].bytes.data - list.data());
    std::vector<uint8_t> without150(list.begin(), list.begin() + static_cast<long>(from));
    without150.insert(without150.end(), list.begin() + static_cast<long>(to), list.end());
    ASSERT_EQ(runIpfw(wordsOf("delete 150")).status(), 0);
    EXPECT_EQ(rulesBin(), without150);
    // Adding 150 again must give back the original bytes exactly, so placement depends only on the
    // rule numbers.
    ASSERT_EQ(runIpfw(wordsOf("add 150 allow all from any to any")).status(), 0);
    EXPECT_EQ(rulesBin(), list);

    // Deleting 100 removes both rules of that number and prints nothing. The same delete then
    // fails with 69.
    RunResult del = runIpfw(wordsOf("delete 100"));
    EXPECT_EQ(del.status(), 0);
    EXPECT_EQ(del.out, "");
    EXPECT_EQ(ruleNumbers(rulesBin()), (std::vector<uint16_t>{150, 200, 65535}));
    EXPECT_EQ(runIpfw(wordsOf("delete 100")).status(), 69);

    // An add without a number past 65434 has none left.
    ASSERT_EQ(runIpfw(wordsOf("add 65435 allow all from any to any")).status(), 0);
    const std::vector<uint8_t> full = rulesBin();
    // After 65435, the unnumbered add is refused with 65 and a message naming that number, and the
    // file is unchanged.
    const RunResult none = runIpfw(wordsOf("add allow all from any to any"));
    EXPECT_EQ(none.status(), 65);
    EXPECT_EQ(none.err, "ipfw: no rule number left after 65435\n");
    EXPECT_EQ(rulesBin(), full);
}

// "ipfw [-q] FILE": the lines in order, the list written once; a refused
// line or a delete of a number not held by then changes nothing.
TEST_F(IpfwStateTest, ACommandFileRunsAllItsLinesOrNone)
{
    // Rules 300 and 400 are the starting state. The cases then run in order on shared state, and
    // each case's after list is the state the next one starts from.
    ASSERT_EQ(runIpfw(wordsOf("add 300 allow all from any to any")).status(), 0);
    ASSERT_EQ(runIpfw(wordsOf("add 400 deny all from any to any")).status(), 0);
    const std::string file = ::testing::TempDir() + "ipfw-commands";
    struct Case {
        const char* name;
        std::string lines;
        bool quiet;
        int status;
        std::string out;
        std::vector<uint16_t> after;
    } cases[] = {
        // Each move: the add under the new number, then the old one's delete.
        {"moves down", "add 100 allow ip from any to any\ndelete 300\n# a comment\n\nadd 101 deny all from any to any\tin\ndelete 400\n",
         false, 0, "00100 allow ip from any to any\n00101 deny ip from any to any in\n", {100, 101, 65535}},
        {"quiet", "add 102 allow ip from any to any\n", true, 0, "", {100, 101, 102, 65535}},
        {"a number deleted twice", "delete 102\ndelete 102\n", true, 69, "", {100, 101, 102, 65535}},
        {"a refused add after a good one", "delete 102\nadd 103 frobnicate ip from any to any\n", true, 65, "",
         {100, 101, 102, 65535}},
        {"an unknown command", "delete 102\nflush\n", true, 64, "", {100, 101, 102, 65535}},
        {"an add then a delete of its number", "add 200 allow ip from any to any\ndelete 200\n", true, 0, "",
         {100, 101, 102, 65535}},
        {"no number left for an add without one", "add 65450 allow ip from any to any\nadd deny ip from any to any\n",
         true, 65, "", {100, 101, 102, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(file, c.lines);
        // -q silences the echo of each add. Only the quiet case expects empty stdout.
        const RunResult r = runIpfw(c.quiet ? std::vector<std::string>{"-q", file} : std::vector<std::string>{file});
        EXPECT_EQ(r.status(), c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(ruleNumbers(rulesBin()), c.after);
    }
    // The list a file leaves is byte for byte the one single runs leave.
    const std::vector<uint8_t> fromFile = rulesBin();
    // Rebuilding the same three rules with single runs from an empty state must give the same
    // bytes the files left.
    std::filesystem::remove_all(ipfw::kStateDir);
    for (const char* line : {"add 100 allow ip from any to any", "add 101 deny all from any to any in",
                             "add 102 allow ip from any to any"})
        ASSERT_EQ(runIpfw(wordsOf(line)).status(), 0);
    EXPECT_EQ(rulesBin(), fromFile);
    ::unlink(file.c_str());
}

TEST_F(IpfwStateTest, UnusableStateExits71AndIsLeftAlone)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // An empty file counts as unusable even though an absent file stands for the default list
    // alone. Each case must make both add and delete exit 71 and leave the bytes untouched.
    const Case cases[] = {
        {"empty", {}},
        {"garbage", {1, 2, 3, 4, 5}},
        {"no default rule", ipfwFixture("bad_no_default.bin")},
        {"act_ofs past cmd_len", ipfwFixture("bad_actofs.bin")},
        {"bytes after the default rule", [] {
             // The default fixture followed by one stray zero byte.
             std::vector<uint8_t> b = ipfwFixture("default.bin");
             b.push_back(0);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeState(ipfw::kRulesFile, c.bytes);
        EXPECT_EQ(runIpfw(wordsOf("add 100 allow all from any to any")).status(), 71);
        EXPECT_EQ(runIpfw(wordsOf("delete 100")).status(), 71);
        EXPECT_EQ(rulesBin(), c.bytes);
    }
    std::filesystem::remove(ipfw::kRulesFile);
    // With the rules path made a directory, the file cannot be read as a list, and an add also
    // exits 71.
    std::filesystem::create_directories(ipfw::kRulesFile);
    EXPECT_EQ(runIpfw(wordsOf("add 100 allow all from any to any")).status(), 71);
}

TEST_F(IpfwStateTest, InjectionActsOnceBeforeTheCommand)
{
    const std::string inject = ipfw::kInjectFile;

    // "exit 3" ends the run before the command, so no rules file appears, and the inject file is
    // removed after being read.
    writeText(inject, "exit 3\n");
    RunResult r = runIpfw(wordsOf("add 100 allow all from any to any"));
    EXPECT_EQ(r.status(), 3);
    EXPECT_FALSE(std::filesystem::exists(ipfw::kRulesFile));
    EXPECT_FALSE(std::filesystem::exists(inject));

    // "signal" makes the program die by SIGKILL, again before any rule is written.
    writeText(inject, "signal\n");
    r = runIpfw(wordsOf("add 100 allow all from any to any"));
    ASSERT_TRUE(WIFSIGNALED(r.waitStatus));
    EXPECT_EQ(WTERMSIG(r.waitStatus), SIGKILL);
    EXPECT_FALSE(std::filesystem::exists(ipfw::kRulesFile));

    // "flood 1000" writes 1000 bytes ending in a newline before the echo. "00100 allow ip from any
    // to any\n" is 31 characters, hence 1031 in all.
    writeText(inject, "flood 1000\n");
    r = runIpfw(wordsOf("add 100 allow all from any to any"));
    EXPECT_EQ(r.status(), 0);
    ASSERT_EQ(r.out.size(), 1000u + 31u);
    EXPECT_EQ(r.out.substr(1000), "00100 allow ip from any to any\n");
    EXPECT_EQ(r.out[999], '\n');

    writeText(inject, "line 600\n");
    r = runIpfw(wordsOf("delete 100"));
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.out, std::string(600, 'l') + "\n");

    // "sleep 1" delays at least about 900 ms. Rule 100 is already gone, so the delete then fails
    // with 69.
    writeText(inject, "sleep 1\n");
    auto t0 = std::chrono::steady_clock::now();
    r = runIpfw(wordsOf("delete 100"));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(r.status(), 69);

    r = runIpfw(wordsOf("delete 100"));  // consumed: no further effect
    EXPECT_EQ(r.status(), 69);
    EXPECT_EQ(r.out, "");
}

// The inject file is read by the test build only: the installed program
// runs the command and leaves the file where it is.
TEST_F(IpfwStateTest, TheInstalledProgramReadsNoInjectFile)
{
    writeText(ipfw::kInjectFile, "exit 3\n");
    // IPFW_INSTALLED selects the installed build instead of the default test build.
    RunResult r = runIpfw(wordsOf("add 100 allow all from any to any"), IPFW_INSTALLED);
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.out, "00100 allow ip from any to any\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::exists(ipfw::kInjectFile));
    std::filesystem::remove(ipfw::kInjectFile);
}

TEST_F(IpfwStateTest, ConcurrentAddsAllLand)
{
    std::vector<Started> started;
    // Every process starts before any is waited on, so the ten adds can overlap.
    for (int i = 0; i < 8; ++i)
        started.push_back(startIpfw(wordsOf("add allow all from any to any")));
    started.push_back(startIpfw(wordsOf("add 5122 deny all from any to any")));
    started.push_back(startIpfw(wordsOf("add 5123 deny all from any to any")));
    for (Started& s : started) {
        RunResult r = finish(s);
        EXPECT_EQ(r.status(), 0) << r.err;
    }
    std::vector<uint16_t> nums = ruleNumbers(rulesBin());
    // Ten adds plus the default rule make 11. Sorted order and no repeated number show that no add
    // was lost, misplaced, or given a number another add also took.
    ASSERT_EQ(nums.size(), 11u);
    EXPECT_EQ(nums.back(), 65535);
    EXPECT_NE(std::find(nums.begin(), nums.end(), 5122), nums.end());
    EXPECT_NE(std::find(nums.begin(), nums.end(), 5123), nums.end());
    EXPECT_TRUE(std::is_sorted(nums.begin(), nums.end()));
    EXPECT_EQ(std::set<uint16_t>(nums.begin(), nums.end()).size(), nums.size());
}
