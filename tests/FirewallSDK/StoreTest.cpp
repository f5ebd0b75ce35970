// The rule store in one process against the ipfw stand-in run in-process (no
// ipfw process is started): rule file and its repair, numbering, edits,
// queries, reconciliation, checks and tokenizer. Runs in tests/ns-run.sh for
// the rule file's fixed path.
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sys/mount.h>
#include <thread>

#include <gtest/gtest.h>

#include "FwTestSupport.h"
#include "InProcessIpfw.h"
#include "IpfwTool.h"
#include "StoreTestSupport.h"

using namespace fwstore;
using FirewallSDK::FirewallException;
using FirewallSDK::FWDetailedData;

namespace {

/// Changes the kernel by hand, outside the store and unrecorded.
void byHand(const std::string& command)
{
    // Splits on any run of whitespace, so every word of the command becomes one separate argument
    // for the tool, with no blanks kept inside a word.
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string w; in >> w;)
        words.push_back(w);
    // The tool's result is not checked here; a test that depends on the change reads the kernel
    // back itself, for example through kernelNumbers().
    ipfw::runTool(words);
}

// Each test starts from reset state and an empty call record. It reaches the store only through
// the singleton accessor and releases it in TearDown, so no table held in memory by one test
// carries over to the next.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetState();
        // Clearing the recorded calls lets each test compare ipfw_.calls() and callLines() against
        // its own commands only, not against anything an earlier test ran.
        ipfw_.reset();
    }
    // After this release, the next test's getInstance() builds a new store that must read the rule
    // file again instead of reusing this test's table.
    void TearDown() override { FWCommands::releaseInstance(); }
    // Every use goes through getInstance(), so the first store() after a releaseInstance() creates
    // a fresh instance; the loops below rely on this to start each case anew.
    static FWCommands& store() { return *FWCommands::getInstance(); }
    // Records the words of every ipfw run made in this process and can be given a script of
    // outputs and exit statuses for the next runs.
    ipfwtest::InProcessIpfw ipfw_;

    /// The code of the FirewallException the call throws; 0 when none.
    template <class Fn>
    static int codeOf(Fn fn)
    {
        // Only FirewallException is caught: any other exception leaves codeOf and fails the test,
        // and a normal return gives 0, the same as a thrown code 0.
        try {
            fn();
        } catch (const FirewallException& e) {
            return e.code;
        }
        return 0;
    }

    /// Hand-written table, the kernel holding each rule as the store would
    /// have added it.
    static void seed(const Table& table)
    {
        // The file is written first, then each rule is added to the kernel through the tool, so
        // the store finds file and kernel agreeing. 65535 is skipped because every kernel listing
        // here already ends with it.
        writeTable(table);
        for (const auto& e : table)
            if (e.first != 65535)
                byHand("add " + std::to_string(e.first) + " allow log { ip } from { any } to { any }");
    }

    /// The rule file's folder on a small tmpfs, full: the file and its lock
    /// as they were, every later write of the file fails. umount() ends it.
    static void fillRuleFolder()
    {
        // The bytes are read before the mount, because mounting the tmpfs over kVar hides whatever
        // the folder held until umount().
        const std::string bytes = wardtest::readFile(kRuleFile);
        // A 64 KiB tmpfs: the 100 blocks of 4 KiB written below (400 KiB) cannot fit, so dd fills
        // every free byte.
        ASSERT_EQ(::mount("fwfull", kVar.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
        wardtest::writeFile(kRuleFile, bytes);
        // The lock file is recreated empty on the new mount so the store can still open and lock
        // it; only writing the rule file fails.
        std::ofstream(kLockFile).close();
        // dd stops with an error once the 64 KiB are used up, so its error output is dropped; the
        // filler stays until a test unlinks it.
        shellOutput("dd if=/dev/zero of=" + kVar + "/filler bs=4k count=100 2>/dev/null");
    }

    /// The kernel holds the rule file's rules, each as stored, and no other.
    static void expectKernelIsTheFile()
    {
        // Reads the file, not the store's memory, so the check is against what a new process would
        // load.
        const Table file = readTable();
        std::vector<FWExtDetailedData> kernel;
        // A fresh wrapper lists the kernel rules in number order with 65535 last, which the
        // pop_back below relies on.
        FirewallSDK::FWWrapper().getFirewallRules(kernel);
        ASSERT_FALSE(kernel.empty());
        kernel.pop_back(); // 65535
        // Numbers are compared first, so a missing or extra rule fails here before file.at() below
        // could throw for a number the file lacks.
        ASSERT_EQ(numbersOf(kernel), keysOf(file));
        // Each kernel rule must equal its stored record under the record's operator==, so a
        // difference in any compared field fails, not only a different number.
        for (const FWExtDetailedData& k : kernel)
            EXPECT_TRUE(file.at(static_cast<uint16_t>(k.getRuleNo())) == k) << k.getRuleNo();
    }

    // Builds a table keyed by rule number from (number, category) pairs; a repeated number keeps
    // the last record because operator[] overwrites.
    static Table tableOf(const std::vector<std::pair<int, uint32_t>>& rules)
    {
        Table t;
        for (const auto& r : rules)
            t[static_cast<uint16_t>(r.first)] = storedRule(r.first, r.second);
        return t;
    }
};

// The exact words the store passes to ipfw when it adds its default rule 5002; the tests compare
// recorded call lines with it.
const char* const kDefaultAdd = "add 5002 allow log { ip } from { any } to { any }";

// ---- rule file ----------------------------------------------------------------

TEST_F(StoreTest, FirstQueryOnAFreshMachineAddsTheDefaultRule)
{
    std::vector<FWExtDetailedData> rules;
    // The first query on a machine with no rule file creates the file and adds 5002 to both file
    // and kernel before handing it back.
    store().getStoredRules(rules);

    // A single ipfw call, so the query adds nothing but the default rule.
    EXPECT_EQ(ipfw_.callLines(), std::vector<std::string>{kDefaultAdd});
    Table file = readTable();
    ASSERT_EQ(keysOf(file), std::vector<int>{5002});
    const FWExtDetailedData& r = file.at(5002);
    // The default rule is stored with category 0x10000001, unlike the 0x10000000 the tests give to
    // added rules.
    EXPECT_EQ(r.getRuleCategory(), 0x10000001u);
    EXPECT_EQ(r.getActionAsString(), "allow");
    ASSERT_EQ(r.getProtocolByRef().size(), 1u);
    EXPECT_EQ(r.getProtocolByRef()[0].getProtocol(), "ip");
    ASSERT_EQ(r.getSrcIpByRef().size(), 1u);
    EXPECT_EQ(r.getSrcIpByRef()[0].getIPAddress(), "any");
    ASSERT_EQ(r.getDestIpByRef().size(), 1u);
    EXPECT_EQ(r.getDestIpByRef()[0].getIPAddress(), "any");
    EXPECT_EQ(numbersOf(rules), std::vector<int>{5002});
    EXPECT_EQ(kernelNumbers(), (std::vector<int>{5002, 65535}));
    // The file is created with mode 644.
    EXPECT_EQ(shellOutput("stat -c %a " + kRuleFile), "644\n");
}

TEST_F(StoreTest, FirstAdditionOnAFreshMachineAddsNoDefaultRule)
{
    std::vector<FWExtDetailedData> results;
    // addRule returns 0 on success. The default rule is not added on this path, only by the query
    // above, so the file holds just the new rule.
    ASSERT_EQ(store().addRule(paneRule(), results, 0x10000000u), 0);
    EXPECT_EQ(keysOf(readTable()), std::vector<int>{5122});
    EXPECT_EQ(kernelNumbers(), (std::vector<int>{5122, 65535}));
    // The one call is the addition itself.
    EXPECT_EQ(ipfw_.calls().size(), 1u);
    EXPECT_EQ(numbersOf(results), std::vector<int>{5122});
}

TEST_F(StoreTest, CorruptFileIsKeptAsideAndRewrittenWithTheTableAndDefaultRule)
{
    seed(tableOf({{5122, 0x10000000u}}));
    std::vector<FWExtDetailedData> rules;
    store().getStoredRules(rules); // the table in memory now holds 5122
    // Clearing the record here leaves only the calls made while the corrupt file is read.
    ipfw_.reset();

    // A fixed seed makes the 3000 junk bytes the same in every run, so a failure repeats.
    std::mt19937 gen(7);
    std::string junk(3000, '\0');
    for (char& c : junk)
        c = static_cast<char>(gen());
    // A binary, truncating write replaces the whole file with the junk.
    std::ofstream(kRuleFile, std::ios::binary | std::ios::trunc) << junk;
    // The checksum is taken before the read so the copy set aside can be shown to be byte for byte
    // the junk.
    const std::string before = md5(kRuleFile);

    rules.clear();
    store().getStoredRules(rules);

    // The junk is moved aside unchanged under the .corrupt name.
    EXPECT_EQ(md5(kCorruptFile), before);
    // The rewritten file holds the table already in memory (5122 from the first read) plus the
    // default 5002, which the table lacked.
    EXPECT_EQ(keysOf(readTable()), (std::vector<int>{5002, 5122}));
    EXPECT_EQ(numbersOf(rules), (std::vector<int>{5002, 5122}));
    // Only the default rule goes to the kernel; 5122 is already there from seed().
    EXPECT_EQ(ipfw_.callLines(), std::vector<std::string>{kDefaultAdd});
    // Exactly these three names: neither a temporary file nor anything else is left in the folder.
    EXPECT_EQ(shellOutput("ls " + kVar), "QyvRules\nQyvRules.corrupt\nQyvRules.lock\n");
}

TEST_F(StoreTest, AFileRewrittenInPlaceToTheSameSizeIsReadAgain)
{
    // Several hundred rules: the file spans more than one read of it.
    Table table;
    // 600 named rules, 5100 to 5699, so the archive text spans more than one read.
    for (int number = 5100; number < 5700; ++number)
        table[static_cast<uint16_t>(number)] = storedRule(number, 0x10000000u, "name-" + std::to_string(number));
    // The first, a middle and the last rule are changed in turn, so a change at the start, middle
    // or end of the file must be noticed.
    for (int changed : {5100, 5400, 5699}) {
        SCOPED_TRACE(changed);
        writeTable(table);
        std::vector<FWExtDetailedData> rules;
        store().getStoredRules(rules); // read once: the table holds the file
        const size_t size = wardtest::readFile(kRuleFile).size();
        Table edited = table;
        // Upper-casing keeps the name's length, so the rewritten file has exactly the old size and
        // only its content differs.
        edited[static_cast<uint16_t>(changed)].setRuleName("NAME-" + std::to_string(changed));
        writeTable(edited); // same file, same length, one name changed
        ASSERT_EQ(wardtest::readFile(kRuleFile).size(), size);
        FWExtDetailedData rule;
        // The lookup must return the edited name, so the store may not take an equal-size file for
        // an unchanged one.
        ASSERT_TRUE(store().getStoredRuleByNumber(changed, rule));
        EXPECT_EQ(rule.getRuleName(), "NAME-" + std::to_string(changed));
    }
}

TEST_F(StoreTest, CorruptFileWithTheDefaultRuleInMemoryAddsItOnlyToTheFile)
{
    std::vector<FWExtDetailedData> rules;
    store().getStoredRules(rules); // 5002 added and stored
    ipfw_.reset();
    // Replaces the file with a text the store cannot load as its table.
    std::ofstream(kRuleFile, std::ios::trunc) << "22 serialization::archive 18 0 0 9";

    rules.clear();
    store().getStoredRules(rules);
    // No ipfw call: 5002 is still in the kernel from the first query, so only the file gets the
    // rule back.
    EXPECT_TRUE(ipfw_.calls().empty());
    EXPECT_EQ(keysOf(readTable()), std::vector<int>{5002});
}

TEST_F(StoreTest, ARecordNoEditCouldStoreKeepsTheFileAside)
{
    using Flags = FWDetailedData::FieldFlags;
    // Sets the source text, then replaces its list with one plain entry, so text and list can be
    // made to disagree.
    const auto source = [](FWExtDetailedData& r, const std::string& text, const std::string& entry) {
        r.setSrcIp(text);
        r.getSrcIpByRef().clear();
        r.setSrcIp(FWDetailedData::FIELD_PLAIN, entry);
    };
    struct Case {
        const char* name;
        std::function<void(FWExtDetailedData&)> damage; // of rule 5002
        // True when the store must move the file aside; false when it must load the file and leave
        // it unchanged.
        bool keptAside;
    };
    // The cases marked false must load as they are. Each case marked true damages one field of
    // 5002 in a way no edit could store, and the whole file is then set aside.
    const Case cases[] = {
        {"as stored", [](FWExtDetailedData&) {}, false},
        {"masked address and ports",
         [&](FWExtDetailedData& r) {
             source(r, "10.0.0.0/8", "10.0.0.0/8");
             r.setDestPort(FWDetailedData::FIELD_PLAIN, "80,443");
         },
         false},
        {"host name and its address", [&](FWExtDetailedData& r) { source(r, "onehost", "192.168.7.9"); }, false},
        {"stored before its check (no lists)",
         [](FWExtDetailedData& r) {
             r.getSrcIpByRef().clear();
             r.getDestIpByRef().clear();
         },
         false},
        {"category 2 (group 0)", [](FWExtDetailedData& r) { forceCategory(r, 2u); }, false},
        {"action qllow", [](FWExtDetailedData& r) { r.setAction(std::string("qllow")); }, true},
        {"no action", [](FWExtDetailedData& r) { r.setAction(std::string()); }, true},
        {"category 68435456", [](FWExtDetailedData& r) { forceCategory(r, 68435456u); }, true},
        {"number 5022 under key 5002", [](FWExtDetailedData& r) { r.setRuleNo(5022); }, true},
        {"source 10,0.0.1 listed as 10.0.0.1", [&](FWExtDetailedData& r) { source(r, "10,0.0.1", "10.0.0.1"); }, true},
        {"source listed as another address", [&](FWExtDetailedData& r) { source(r, "10.0.0.1", "10.0.0.2"); }, true},
        {"mask not in its normal form", [&](FWExtDetailedData& r) { source(r, "10.1.2.3/8", "10.1.2.3/8"); }, true},
        {"host name listed as a name", [&](FWExtDetailedData& r) { source(r, "onehost", "onehost"); }, true},
        {"two destination entries", [](FWExtDetailedData& r) { r.setDestIp(FWDetailedData::FIELD_OR, "any"); }, true},
        {"port 99999", [](FWExtDetailedData& r) { r.setDestPort(FWDetailedData::FIELD_PLAIN, "99999"); }, true},
        {"empty port entry", [](FWExtDetailedData& r) { r.setSrcPort(FWDetailedData::FIELD_PLAIN, ""); }, true},
        {"port flag 7", [](FWExtDetailedData& r) { r.setSrcPort(static_cast<Flags>(7), "80"); }, true},
        {"direction 9",
         [](FWExtDetailedData& r) { r.setTrafficDirection(static_cast<FirewallSDK::FWTrafficDirection>(9)); }, true},
        {"probability 1.00004", [](FWExtDetailedData& r) { r.setProbability(1.00004); }, true},
        {"set 40", [](FWExtDetailedData& r) { r.setRuleSet(40); }, true},
        {"protocol tcp, 17 and 255", [](FWExtDetailedData& r) {
             // Three protocol entries mixing a name and numbers, each one valid, so this case is
             // accepted.
             r.getProtocolByRef().clear();
             r.setProtocol(FWDetailedData::FIELD_OR, "tcp");
             r.setProtocol(FWDetailedData::FIELD_OR, "17");
             r.setProtocol(FWDetailedData::FIELD_PLAIN, "255");
         }, false},
        {"protocol tcZ", [](FWExtDetailedData& r) { r.getProtocolByRef()[0].getProtocol() = "tcZ"; }, true},
        {"protocol with a blank", [](FWExtDetailedData& r) { r.getProtocolByRef()[0].getProtocol() = "ip "; }, true},
        {"protocol 256", [](FWExtDetailedData& r) { r.getProtocolByRef()[0].getProtocol() = "256"; }, true},
    };
    // Each case writes its own file and runs a fresh store against it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called by hand so each case starts from reset state; the release at the end of
        // the loop drops the singleton.
        SetUp();
        Table t = tableOf({{5002, 0x10000001u}, {5122, 0x10000000u}});
        // Only 5002 is damaged while 5122 stays valid, so a case kept aside shows that the whole
        // file is dropped, not just the bad record.
        c.damage(t.at(5002));
        writeTable(t);
        const std::string before = md5(kRuleFile);
        std::vector<FWExtDetailedData> rules;
        store().getStoredRules(rules);
        // The .corrupt copy exists exactly in the cases marked keptAside.
        EXPECT_EQ(exists(kCorruptFile), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(md5(kCorruptFile), before);
            // After a corrupt read only the default rule is written back: 5122 goes with the old
            // file.
            EXPECT_EQ(keysOf(readTable()), std::vector<int>{5002});
        } else {
            // An accepted file is not rewritten, so its checksum stays the same.
            EXPECT_EQ(md5(kRuleFile), before);
            EXPECT_EQ(numbersOf(rules), (std::vector<int>{5002, 5122}));
        }
        // Released so the next case's store reads its own file instead of this table.
        FWCommands::releaseInstance();
    }
}

TEST_F(StoreTest, DestructorWritesOnlyAChangeNeverPersisted)
{
    seed(tableOf({{5122, 0x10000000u}}));
    std::vector<FWExtDetailedData> rules;
    // The store has read the one-rule file and changed nothing.
    store().getStoredRules(rules);
    // Another process writes a newer table meanwhile.
    writeTable(tableOf({{5122, 0x10000000u}, {5123, 0x10000000u}}));
    // The identity of the newer file, to show below that the release leaves it as it is.
    const std::string newer = fileId(kRuleFile);
    // A release with nothing unsaved must not write its stale one-rule table over the file another
    // writer left.
    FWCommands::releaseInstance();
    EXPECT_EQ(fileId(kRuleFile), newer);

    // Clears the table in memory only; the empty table is still unsaved at the release below.
    store().clearRuleTable();
    // This release must write the cleared table, so the file reads as empty afterwards.
    FWCommands::releaseInstance();
    EXPECT_TRUE(readTable().empty());
}

TEST_F(StoreTest, ReleaseInstanceEndsTheHostsTracing)
{
    fwtest::LevelGuard levels;
    // Raises the trace level so the store writes its trace lines, including the destructor's last
    // one.
    fwCommandFlowvalue = 5;
    // mkstemp needs the template to end in six X's and replaces them in place, so the array must
    // be writable.
    char path[] = "/tmp/fwstore-trace.XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Opened for appending, so the destructor's line lands after anything already written.
    logFilePtr = std::fopen(path, "a+");
    traceInited = 1;
    store().clearRuleTable();
    // The release must write its last trace line, close the file and reset both globals, as the
    // three checks below require.
    FWCommands::releaseInstance();
    EXPECT_EQ(traceInited, 0);
    EXPECT_EQ(logFilePtr, nullptr);
    std::string text = shellOutput(std::string("tail -n 1 ") + path);
    EXPECT_EQ(text, "~FWCommands - Finished\n");
    ::unlink(path);

    // Without a trace file nothing is closed.
    traceInited = 1;
    // Creates an instance with traceInited set but no trace file open.
    store();
    FWCommands::releaseInstance();
    EXPECT_EQ(logFilePtr, nullptr);
    EXPECT_EQ(traceInited, 0);
}

TEST_F(StoreTest, SixteenThreadsCallingGetInstanceFirstGetOneInstance)
{
    // Twenty rounds, each starting with no instance, make a race between first callers more likely
    // to show.
    for (int round = 0; round < 20; ++round) {
        FWCommands::releaseInstance();
        std::atomic<int> ready{0};
        std::vector<FWCommands*> seen(16, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([&, i] {
                // Each thread counts itself in, then spins until all 16 have started, so the
                // getInstance calls happen as close together as possible.
                ++ready;
                while (ready.load() < 16) {
                }
                // Each thread writes only its own slot, so seen needs no lock; join() makes the
                // writes visible to the checks.
                seen[i] = FWCommands::getInstance();
            });
        for (auto& t : threads)
            t.join();
        // All 16 pointers must be the same instance.
        for (FWCommands* p : seen)
            EXPECT_EQ(p, seen[0]);
    }
}

TEST_F(StoreTest, PersistOntoAFullFolderFailsAndLeavesTheOldFile)
{
    seed(tableOf({{5122, 0x10000000u}}));
    // Mounts a 64 KiB tmpfs over the rule folder, hiding its old contents until umount.
    ASSERT_EQ(::mount("fwfull", kVar.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    // The file is written again on the new mount so the store finds its table there.
    writeTable(tableOf({{5122, 0x10000000u}}));
    std::ofstream(kLockFile).close();
    shellOutput("dd if=/dev/zero of=" + kVar + "/filler bs=4k count=100 2>/dev/null");
    // The identity of the file as it stands before the failed edits, to show that none of them
    // replaces it.
    const std::string before = fileId(kRuleFile);

    std::vector<FWExtDetailedData> results;
    // The addition fails with FW_UNKNOWN_ERROR once the file cannot be written.
    int code = codeOf([&] { store().addRule(paneRule(), results, 0x10000000u); });
    EXPECT_EQ(code, FirewallSDK::FW_UNKNOWN_ERROR);
    EXPECT_EQ(fileId(kRuleFile), before);
    // No temporary file is left behind when the write fails.
    EXPECT_EQ(shellOutput("ls " + kVar), "QyvRules\nQyvRules.lock\nfiller\n");
    // Nor does the kernel keep the rule the file could not take.
    EXPECT_EQ(kernelNumbers(), (std::vector<int>{5122, 65535}));
    std::vector<FWExtDetailedData> stored;
    // The store's table also lacks the new rule, so memory agrees with the file.
    store().getStoredRules(stored);
    EXPECT_EQ(numbersOf(stored), std::vector<int>{5122});
    // An edit the file cannot take leaves the old rule in the kernel too.
    EXPECT_EQ(codeOf([&] { store().updateRule(paneRule(5122, "10.0.0.7"), results, 0x10000000u); }),
              FirewallSDK::FW_UNKNOWN_ERROR);
    EXPECT_EQ(fileId(kRuleFile), before);
    std::vector<FWExtDetailedData> kernel;
    FirewallSDK::FWWrapper().getFirewallRules(kernel);
    ASSERT_EQ(numbersOf(kernel), (std::vector<int>{5122, 65535}));
    // The kernel still has the old source "any", not the edit's 10.0.0.7.
    EXPECT_EQ(kernel[0].getSrcIpByRef().at(0).getIPAddress(), "any");
    stored.clear();
    store().getStoredRules(stored);
    ASSERT_EQ(numbersOf(stored), std::vector<int>{5122});
    // The stored rule keeps its old source too.
    EXPECT_EQ(stored[0].getSrcIpByRef().at(0).getIPAddress(), "any");
    // The lock is free again: room made, the next update goes through.
    ::unlink((kVar + "/filler").c_str());
    // With the 400 KiB filler gone there is room again, and the addition returns 0.
    EXPECT_EQ(store().addRule(paneRule(5122, "10.0.0.9"), results, 0x10000000u), 0);
    // Released while the tmpfs is still mounted; the umount then brings back the original folder
    // for later tests.
    FWCommands::releaseInstance();
    ::umount(kVar.c_str());
}

TEST_F(StoreTest, RenumberingForAnAdditionTheFileCannotTakeIsUndoneInTheKernel)
{
    // The last automatic number taken: the addition renumbers the rules from
    // 5001 first, then the rule file cannot be written.
    const Table t = tableOf({{5002, 0x10000000u}, {5122, 0x10000000u}, {65531, 0x10000000u}});
    seed(t);
    ASSERT_EQ(::mount("fwfull", kVar.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    writeTable(t);
    std::ofstream(kLockFile).close();
    shellOutput("dd if=/dev/zero of=" + kVar + "/filler bs=4k count=100 2>/dev/null");
    const std::string before = fileId(kRuleFile);

    std::vector<FWExtDetailedData> results;
    EXPECT_EQ(codeOf([&] { store().addRule(paneRule(), results, 0x10000000u); }), FirewallSDK::FW_UNKNOWN_ERROR);
    EXPECT_EQ(fileId(kRuleFile), before);
    // Kernel and table as the file has them: every rule under its old number.
    std::vector<FWExtDetailedData> kernel;
    FirewallSDK::FWWrapper().getFirewallRules(kernel);
    // Every rule is back under its old number, so the moves made for the renumbering were undone
    // in the kernel.
    ASSERT_EQ(numbersOf(kernel), (std::vector<int>{5002, 5122, 65531, 65535}));
    // Index 2 is rule 65531, whose source must be the seeded one: the body went back with its
    // number.
    EXPECT_EQ(kernel[2].getSrcIpByRef().at(0).getIPAddress(), t.at(65531).getSrcIpByRef().at(0).getIPAddress());
    std::vector<FWExtDetailedData> stored;
    store().getStoredRules(stored);
    EXPECT_EQ(numbersOf(stored), (std::vector<int>{5002, 5122, 65531}));

    // A renumbering on its own is undone the same way.
    EXPECT_EQ(codeOf([&] { store().reSequenceRulenumbers(); }), FirewallSDK::FW_UNKNOWN_ERROR);
    // The kernel again holds the seeded numbers after the renumbering that failed on its own.
    EXPECT_EQ(kernelNumbers(), (std::vector<int>{5002, 5122, 65531, 65535}));
    EXPECT_EQ(fileId(kRuleFile), before);

    // Room made: the addition goes through, renumbered.
    ::unlink((kVar + "/filler").c_str());
    // With room made the addition succeeds: 5002, 5122 and 65531 become 5001, 5002 and 5003, and
    // the new rule takes 5004.
    EXPECT_EQ(store().addRule(paneRule(), results, 0x10000000u), 0);
    EXPECT_EQ(kernelNumbers(), (std::vector<int>{5001, 5002, 5003, 5004, 65535}));
    EXPECT_EQ(keysOf(readTable()), (std::vector<int>{5001, 5002, 5003, 5004}));
    FWCommands::releaseInstance();
    ::umount(kVar.c_str());
}

TEST_F(StoreTest, ALockThatCannotBeTakenStopsTheUpdateBeforeIpfw)
{
    shellOutput("mkdir -p '" + kLockFile + "'"); // a folder cannot be opened for writing
    std::vector<FWExtDetailedData> results;
    // The update fails before any ipfw call because the lock, here a folder, cannot be opened for
    // writing.
    EXPECT_EQ(codeOf([&] { store().addRule(paneRule(), results, 0x10000000u); }), FirewallSDK::FW_UNKNOWN_ERROR);
    // persistRuleTable throws the same code when it cannot take the lock.
    EXPECT_EQ(codeOf([&] { store().persistRuleTable(); }), FirewallSDK::FW_UNKNOWN_ERROR);
    EXPECT_TRUE(ipfw_.calls().empty());
    // No rule file is created either.
    EXPECT_FALSE(exists(kRuleFile));
    ::rmdir(kLockFile.c_str());
    // Persisting twice in a row is harmless; the lock is free afterwards.
    EXPECT_EQ(store().persistRuleTable(), 1);
    EXPECT_EQ(store().persistRuleTable(), 1);
    EXPECT_TRUE(readTable().empty());
    // Python's lockf with LOCK_NB succeeds only while no other process holds the lock, so "locked"
    // shows the persists released it.
    EXPECT_EQ(shellOutput("python3 -c 'import fcntl; fcntl.lockf(open(\"" + kLockFile +
                    "\", \"r+\"), fcntl.LOCK_EX | fcntl.LOCK_NB); print(\"locked\")'"),
              "locked\n");
}

// ---- numbering --------------------------------------------------------------------

struct NumberCase {
    const char* name;
    // The table before the addition, as (number, category) pairs.
    std::vector<std::pair<int, uint32_t>> stored;
    // The number the new rule asks for.
    int number;
    uint32_t category;
    // The number the new rule must end up with, both in ipfw's command and in the file.
    int want;
};

TEST_F(StoreTest, NumberingOfANewRule)
{
    // In "after the highest", 5123 is the highest of the stored rules, so the new rule takes 5124;
    // 65532 to 65535 are never taken as the highest.
    const NumberCase cases[] = {
        {"empty table", {}, 5122, 0x10000000u, 5122},
        {"after the highest", {{5002, 0x10000001u}, {5122, 0x10000000u}, {5123, 0x10000000u}}, 5122, 0x10000000u, 5124},
        {"below the range", {{5002, 0x10000001u}}, 5122, 0x10000000u, 5122},
        {"65532 and 65534 passed over", {{5122, 0x10000000u}, {65532, 0x10000000u}, {65534, 0x10000000u}}, 5122,
         0x10000000u, 5123},
        {"65533 passed over", {{5122, 0x10000000u}, {65533, 0x10000000u}}, 5122, 0x10000000u, 5123},
        {"only special rules", {{65532, 0x10000000u}, {65533, 0x10000000u}, {65534, 0x10000000u}}, 5122,
         0x10000000u, 5122},
        {"65535 passed over", {{5122, 0x10000000u}, {65535, 0x10000000u}}, 5122, 0x10000000u, 5123},
        {"group 0x80000000 keeps its number", {{5122, 0x10000000u}}, 7000, 0x80000000u, 7000},
        {"below 5122 kept", {}, 100, 0x10000000u, 100},
        {"65532 kept", {{5122, 0x10000000u}}, 65532, 0x10000000u, 65532},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called by hand so each case starts from reset state with a fresh singleton.
        SetUp();
        Table t = tableOf(c.stored);
        writeTable(t);
        std::vector<FWExtDetailedData> results;
        ASSERT_EQ(store().addRule(paneRule(c.number, "any", "any", c.category), results, c.category), 0);
        Table after = readTable();
        // operator[] inserts the wanted key with an empty record, so keysOf(t) becomes the
        // expected key set.
        t[static_cast<uint16_t>(c.want)];
        EXPECT_EQ(keysOf(after), keysOf(t));
        ASSERT_EQ(ipfw_.calls().size(), 1u);
        // The second word of the single ipfw call is the number the addition sent.
        EXPECT_EQ(ipfw_.calls()[0].at(1), std::to_string(c.want));
        // The stored record carries the same number as its key.
        EXPECT_EQ(after.at(static_cast<uint16_t>(c.want)).getRuleNo(), c.want);
    }
}

TEST_F(StoreTest, NewNumbersPassOverKernelRulesALostFileHeld)
{
    struct Case {
        const char* name;
        std::function<void()> lose;
        int number; // asked for
        int code;
        // The kernel numbers expected after the addition.
        std::vector<int> kernel;
    };
    // In the first two cases the kernel still holds 5002, 5122 and 5123, so the new rule passes
    // over them and takes 5124; in the last one 5123 is refused and the kernel stays as it was.
    const Case cases[] = {
        {"file removed", [] { ::unlink(kRuleFile.c_str()); }, 5122, 0, {5002, 5122, 5123, 5124, 65535}},
        {"file unreadable",
         [] { std::ofstream(kRuleFile, std::ios::trunc) << "22 serialization::archive 18 0 0 9"; }, 5122, 0,
         {5002, 5122, 5123, 5124, 65535}},
        {"a number the kernel holds asked for", [] { ::unlink(kRuleFile.c_str()); }, 5123,
         FirewallSDK::FW_INVALID_RULE_NUMBER, {5002, 5122, 5123, 65535}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        seed(tableOf({{5002, 0x10000001u}, {5122, 0x10000000u}, {5123, 0x10000000u}}));
        // The file is lost after seed(), so only the kernel still holds the three rules.
        c.lose();
        // A process that ran no health check: only the kernel has the rules.
        std::vector<FWExtDetailedData> results;
        FWExtDetailedData rule = paneRule(c.number);
        if (c.number != 5122)
            forceCategory(rule, 0x80000000u); // numbered by its caller
        // The category passed to addRule is 0x10000000 in every case; only the rule's own category
        // differs.
        EXPECT_EQ(codeOf([&] { store().addRule(rule, results, 0x10000000u); }), c.code);
        EXPECT_EQ(kernelNumbers(), c.kernel);
    }
}

TEST_F(StoreTest, TheNumberIpfwPrintsIsStored)
{
    // The addition's ipfw run prints a number with a leading zero, different from the number it
    // was asked to add.
    ipfw_.script({"print 07000 allow ip from any to any"});
    std::vector<FWExtDetailedData> results;
    ASSERT_EQ(store().addRule(paneRule(), results, 0x10000000u), 0);
    // ipfw was asked for 5122.
    EXPECT_EQ(ipfw_.calls()[0].at(1), "5122");
    Table t = readTable();
    // The rule is stored under the printed number, with the leading zero dropped.
    EXPECT_EQ(keysOf(t), std::vector<int>{7000});
    EXPECT_EQ(t.at(7000).getRuleNo(), 7000);
}

TEST_F(StoreTest, TheRuleFileIsTheArchiveOfItsTableAfterEveryKindOfEdit)
{
    // Additions are written by splicing one record into the text last
    // written: after each step the file must read as the serialisation
    // library's own text of the table it holds.
    auto oracle = [] {
        // Serialises the table just read with the library's text archive (flags 0), giving the
        // text the library itself writes for that table.
        const Table t = readTable();
        std::ostringstream os;
        {
            boost::archive::text_oarchive ar(os, 0);
            ar << t;
        }
        return os.str();
    };
    auto slurp = [] { return wardtest::readFile(kRuleFile); };
    // Each of the two rules below adds a field that no earlier step stored, so the first port and
    // the first interface appear in the file.
    FWExtDetailedData withPort = paneRule(5122, "10.0.0.9");
    withPort.getDestPortByRef()[0].getPortNo() = "443";
    FWExtDetailedData withInterface = paneRule(5122, "10.0.0.10");
    withInterface.setInterface("via", "lo0");
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    std::vector<FWExtDetailedData> r;
    const Step steps[] = {
        {"first addition", [&] { store().addRule(paneRule(5122, "10.0.0.1"), r, 0x10000000u); }},
        {"second addition", [&] { store().addRule(paneRule(5122, "10.0.0.2"), r, 0x10000000u); }},
        {"the first port", [&] { store().addRule(withPort, r, 0x10000000u); }},
        {"the first interface", [&] { store().addRule(withInterface, r, 0x10000000u); }},
        {"a plain one after them", [&] { store().addRule(paneRule(5122, "10.0.0.3"), r, 0x10000000u); }},
        {"below the first rule", [&] { store().addRule(paneRule(5010, "10.0.0.4"), r, 0x10000000u); }},
        {"the filter rule", [&] { store().addRule(paneRule(65532, "10.0.0.5"), r, 0x10000000u); }},
        {"between others", [&] { store().addRule(paneRule(5122, "10.0.0.6"), r, 0x10000000u); }},
        {"update", [&] { store().updateRule(paneRule(5123, "10.0.0.7"), r, 0x10000000u); }},
        {"swap", [&] { store().swapRules({5122, 5124}, r, 0x10000000u); }},
        {"delete", [&] { store().deleteRule(std::vector<int>{5123}); }},
        {"addition after a delete", [&] { store().addRule(paneRule(5122, "10.0.0.8"), r, 0x10000000u); }},
        {"and one more", [&] { store().addRule(paneRule(5122, "10.0.0.9"), r, 0x10000000u); }},
        {"an addition ipfw refuses",
         [&] {
             // Only the next ipfw run exits with 71, so this addition fails and the file must stay
             // the library's text of the unchanged table.
             ipfw_.script({"exit 71"});
             store().addRule(paneRule(5122, "10.0.0.11"), r, 0x10000000u);
         }},
        {"an addition after it", [&] { store().addRule(paneRule(5122, "10.0.0.12"), r, 0x10000000u); }},
        {"a delete ipfw refuses",
         [&] {
             ipfw_.script({"exit 71"});
             store().deleteRule(std::vector<int>{5122});
         }},
        {"a delete after it", [&] { store().deleteRule(std::vector<int>{5122}); }},
        {"and an addition", [&] { store().addRule(paneRule(5122, "10.0.0.13"), r, 0x10000000u); }},
    };
    // Counts the rules after the last step.
    size_t rules = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        const std::string file = slurp();
        // After every step the file must be byte for byte what the library writes for the table it
        // holds.
        ASSERT_EQ(file, oracle());
        // No temporary file is left beside the rule file after any step.
        EXPECT_EQ(shellOutput("ls " + kVar), "QyvRules\nQyvRules.lock\n");
        rules = readTable().size();
    }
    // Seven additions that succeed (1 to 8 rules), one delete (7), two additions (9), one refused,
    // one more (10), a refused delete, a delete (9) and a final addition leave ten.
    EXPECT_EQ(rules, 10u);
}

TEST_F(StoreTest, AnAdditionIpfwRefusesLeavesTableFileAndResults)
{
    struct Case {
        const char* script;
        int status; // returned
        int code;   // thrown
    };
    // A plain non-zero status is returned as it is (exit 1 gives 1); exits 64 and 68 and a printed
    // number above 65535 are thrown as the codes listed.
    const Case cases[] = {
        {"exit 1", 1, 0},
        {"exit 64", 0, FirewallSDK::FW_INVALID_COMMAND_FOR_EXECUTION},
        {"exit 68", 0, FirewallSDK::FW_NO_SUCH_HOST},
        {"print 99999 allow ip from any to any", 0, FirewallSDK::FW_INVALID_RULE_NUMBER_FOR_SETTING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        SetUp();
        seed(tableOf({{5122, 0x10000000u}, {65532, 0x10000000u}}));
        std::vector<FWExtDetailedData> rules;
        store().getStoredRules(rules); // the store has read the file
        const std::string before = fileId(kRuleFile);
        ipfw_.script({c.script});
        std::vector<FWExtDetailedData> results(1, storedRule(1)); // not emptied by the store
        int status = -1;
        EXPECT_EQ(codeOf([&] { status = store().addRule(paneRule(5122, "10.0.0.1"), results, 0x10000000u); }),
                  c.code);
        if (c.code == 0) {
            EXPECT_EQ(status, c.status);
        }
        // results keeps only its earlier entry: a failed addition appends nothing.
        EXPECT_EQ(numbersOf(results), std::vector<int>{1});
        // The file is not replaced after any refusal.
        EXPECT_EQ(fileId(kRuleFile), before);
        EXPECT_EQ(shellOutput("ls " + kVar), "QyvRules\nQyvRules.lock\n");
        rules.clear();
        store().getStoredRules(rules);
        // The store's table is also as before.
        EXPECT_EQ(numbersOf(rules), (std::vector<int>{5122, 65532}));
    }
}

TEST_F(StoreTest, RefusedRulesRunNoIpfwAndLeaveTheFile)
{
    struct Case {
        const char* name;
        FWExtDetailedData rule;
        int code;
    };
    // Upper-case ANY is not accepted as a source.
    FWExtDetailedData sourceBad = paneRule(5122, "ANY");
    FWExtDetailedData destBad = paneRule(5122, "any", "10.1.2/8");
    FWExtDetailedData portBad = paneRule();
    // Port 0 is refused as a destination port.
    portBad.getDestPortByRef()[0].getPortNo() = "0";
    FWExtDetailedData srcPortBad = paneRule();
    // A range with no upper end is refused.
    srcPortBad.getSrcPortByRef()[0].getPortNo() = "80-";
    // Texts longer than anything valid are refused with their codes too.
    std::string manyPorts = "80";
    // 50,000 comma-separated ports in one text.
    for (int i = 1; i < 50000; ++i)
        manyPorts += "," + std::to_string(1000 + i % 1000);
    FWExtDetailedData manyPortsBad = paneRule();
    manyPortsBad.getSrcPortByRef()[0].getPortNo() = manyPorts;
    // A destination of 1 MiB of letters (1 << 20 bytes).
    const FWExtDetailedData longHostBad = paneRule(5122, "any", std::string(1 << 20, 'a'));
    // The first three cases ask for numbers the table already holds, and 65535 is refused as well;
    // the rest fail on an address or a port.
    const Case cases[] = {
        {"stored explicit number", paneRule(5002), FirewallSDK::FW_INVALID_RULE_NUMBER},
        {"stored 65532", paneRule(65532), FirewallSDK::FW_INVALID_RULE_NUMBER},
        {"stored group 0x80000000 number", paneRule(7000, "any", "any", 0x80000000u),
         FirewallSDK::FW_INVALID_RULE_NUMBER},
        {"65535", paneRule(65535), FirewallSDK::FW_INVALID_RULE_NUMBER},
        {"invalid source", sourceBad, FirewallSDK::FW_NO_SUCH_SOURCE_HOST},
        {"invalid destination", destBad, FirewallSDK::FW_NO_SUCH_DESTINATION_HOST},
        {"invalid source port", srcPortBad, FirewallSDK::FW_INVALID_SOURCE_PORT},
        {"destination port 0", portBad, FirewallSDK::FW_INVALID_DESTINATION_PORT},
        {"50,000 source ports", manyPortsBad, FirewallSDK::FW_INVALID_SOURCE_PORT},
        {"destination of 1 MiB", longHostBad, FirewallSDK::FW_NO_SUCH_DESTINATION_HOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The table holds 5002, 5122, 7000 (group 0x80000000) and 65532, the numbers the first
        // three cases ask for.
        writeTable(tableOf({{5002, 0x10000001u}, {5122, 0x10000000u}, {7000, 0x80000000u}, {65532, 0x10000000u}}));
        const std::string before = fileId(kRuleFile);
        std::vector<FWExtDetailedData> results;
        EXPECT_EQ(codeOf([&] { store().addRule(c.rule, results, 0x10000000u); }), c.code);
        // Every refusal comes before any ipfw call.
        EXPECT_TRUE(ipfw_.calls().empty());
        EXPECT_EQ(fileId(kRuleFile), before);
        // Nothing is handed back on a refusal.
        EXPECT_TRUE(results.empty());
    }
}

TEST_F(StoreTest, RenumberingKeepsSpecialRulesAndMovesTheRestFrom5001)
{
    // 6000 has category 2 and 65532 is at the top, so both keep their numbers while the rest move.
    Table t = tableOf({{5002, 0x10000001u}, {5122, 0x10000000u}, {6000, 2}, {65531, 0x10000000u},
                       {65532, 0x10000000u}});
    seed(t);
    ipfw_.reset();
    FWExtDetailedData fresh = paneRule();
    fresh.setRuleName("new");
    std::vector<FWExtDetailedData> results;
    ASSERT_EQ(store().addRule(fresh, results, 0x10000000u), 0);

    Table after = readTable();
    // 5002, 5122 and 65531 become 5001 to 5003 in order, the new rule gets 5004, and 6000 and
    // 65532 stay.
    ASSERT_EQ(keysOf(after), (std::vector<int>{5001, 5002, 5003, 5004, 6000, 65532}));
    const std::map<int, std::string> names = {{5001, "r5002"}, {5002, "r5122"}, {5003, "r65531"},
                                              {5004, "new"},   {6000, "r6000"}, {65532, "r65532"}};
    for (const auto& e : after) {
        SCOPED_TRACE(e.first);
        EXPECT_EQ(e.second.getRuleNo(), e.first);
        EXPECT_EQ(e.second.getRuleName(), names.at(e.first));
    }
    EXPECT_EQ(kernelNumbers(), (std::vector<int>{5001, 5002, 5003, 5004, 6000, 65532, 65535}));
    expectKernelIsTheFile();
    // Every move in one run of a command file (each an add under the new
    // number, then the old number's delete), then the addition.
    std::vector<std::vector<std::string>> calls = ipfw_.calls();
    // Two ipfw runs: one command file holding every move, then the addition.
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_EQ(calls[0][0], "-q");
    // rfind with start position 0 returns 0 only when the path begins with kVar/ipfw-commands.
    EXPECT_EQ(calls[0][1].rfind(kVar + "/ipfw-commands.", 0), 0u) << calls[0][1];
    // The second run adds the new rule under 5004.
    EXPECT_EQ(ipfw_.callLines()[1].substr(0, 9), "add 5004 ");
    // The command file is gone.
    EXPECT_EQ(shellOutput("ls " + kVar), "QyvRules\nQyvRules.lock\n");
}

TEST_F(StoreTest, ARenumberingAdditionPassesOverAKernelRuleTheFileLacks)
{
    // The kernel holds 5003 for a rule the file lost; the table's own old
    // numbers are free again once their rules move.
    seed(tableOf({{5002, 0x10000001u}, {5003, 0x10000000u}, {5122, 0x10000000u}, {65531, 0x10000000u}}));
    // The file is rewritten without 5003 while the kernel keeps it.
    writeTable(tableOf({{5002, 0x10000001u}, {5122, 0x10000000u}, {65531, 0x10000000u}}));
    // Released so the next store reads the shortened file.
    FWCommands::releaseInstance();
    std::vector<FWExtDetailedData> results;
    FWExtDetailedData fresh = paneRule();
    fresh.setRuleName("new");
    ASSERT_EQ(store().addRule(fresh, results, 0x10000000u), 0);
    const Table after = readTable();
    // 5002 becomes 5001 and 5122 becomes 5002; 65531 passes over the 5003 the kernel holds and
    // takes 5004; the new rule gets 5005.
    EXPECT_EQ(keysOf(after), (std::vector<int>{5001, 5002, 5004, 5005}));
    EXPECT_EQ(after.at(5005).getRuleName(), "new");
    // The kernel keeps the 5003 the file lacks, next to the renumbered rules.
    EXPECT_EQ(kernelNumbers(), (std::vector<int>{5001, 5002, 5003, 5004, 5005, 65535}));
}

// Work, not time: the ipfw runs of one renumbering addition do not grow with
// the table.
TEST_F(StoreTest, ARenumberingAdditionRunsIpfwTwiceAtAnySize)
{
    // Two sizes, so a count of runs that grew with the table would show.
    for (const int size : {50, 200}) {
        SCOPED_TRACE(size);
        resetState();
        std::vector<std::pair<int, uint32_t>> rules;
        // size - 1 rules spaced 7 apart from 5122, then 65531, so the addition has to renumber.
        for (int k = 0; k + 1 < size; ++k)
            rules.emplace_back(5122 + 7 * k, 0x10000000u);
        rules.emplace_back(65531, 0x10000000u);
        seed(tableOf(rules));
        FWCommands::releaseInstance();
        ipfw_.reset();
        std::vector<FWExtDetailedData> results;
        ASSERT_EQ(store().addRule(paneRule(), results, 0x10000000u), 0);
        // Two ipfw runs at either size: the command file with every move, then the addition.
        EXPECT_EQ(ipfw_.calls().size(), 2u);
        const Table after = readTable();
        ASSERT_EQ(after.size(), static_cast<size_t>(size) + 1);
        EXPECT_EQ(after.begin()->first, 5001);
        // size rules plus the new one, numbered 5001 to 5001 + size; for 50 that is 5001 to 5051.
        EXPECT_EQ(after.rbegin()->first, 5001 + size);
        expectKernelIsTheFile();
    }
}

TEST_F(StoreTest, NoNumberLeftIsRefusedBeforeIpfw)
{
    Table t;
    FWExtDetailedData r = storedRule(5001);
    // Every number from 5001 to 65531 is taken: 60531 rules.
    for (uint32_t n = 5001; n <= 65531; ++n) {
        r.setRuleNo(static_cast<int32_t>(n));
        // emplace copies r, so changing its number for the next pass leaves the stored copies as
        // they are.
        t.emplace(static_cast<uint16_t>(n), r);
    }
    writeTable(t);
    const std::string before = fileId(kRuleFile);
    std::vector<FWExtDetailedData> results;
    // With no number left the addition throws FW_NO_SPACE_LEFT before any ipfw call.
    EXPECT_EQ(codeOf([&] { store().addRule(paneRule(), results, 0x10000000u); }), FirewallSDK::FW_NO_SPACE_LEFT);
    EXPECT_TRUE(ipfw_.calls().empty());
    EXPECT_EQ(fileId(kRuleFile), before);
}

// ---- edits --------------------------------------------------------------------------

TEST_F(StoreTest, SwapExchangesBodiesInTableAndKernel)
{
    std::vector<FWExtDetailedData> results;
    ASSERT_EQ(store().addRule(paneRule(5122, "10.0.0.1"), results, 0x10000000u), 0);
    ASSERT_EQ(store().addRule(paneRule(5122, "10.0.0.2"), results, 0x10000000u), 0);
    results.clear();
    // Swapping exchanges the two rules' bodies.
    ASSERT_EQ(store().swapRules({5122, 5123}, results, 0x10000000u), 0);
    Table t = readTable();
    EXPECT_EQ(t.at(5122).getSrcIp(), "10.0.0.2");
    EXPECT_EQ(t.at(5123).getSrcIp(), "10.0.0.1");
    // The number stays with its key; only the body moves.
    EXPECT_EQ(t.at(5122).getRuleNo(), 5122);
    std::vector<FWExtDetailedData> kernel;
    FirewallSDK::FWWrapper().getFirewallRules(kernel);
    ASSERT_EQ(numbersOf(kernel), (std::vector<int>{5122, 5123, 65535}));
    EXPECT_EQ(kernel[0].getSrcIpByRef().at(0).getIPAddress(), "10.0.0.2");
    EXPECT_EQ(kernel[1].getSrcIpByRef().at(0).getIPAddress(), "10.0.0.1");
    // The swapped rules are handed back in number order.
    EXPECT_EQ(numbersOf(results), (std::vector<int>{5122, 5123}));

    ipfw_.reset();
    const std::string before = fileId(kRuleFile);
    // 9999 is not stored, so the swap is refused before ipfw and the file stays.
    EXPECT_EQ(codeOf([&] { store().swapRules({5122, 9999}, results, 0x10000000u); }),
              FirewallSDK::FW_INVALID_RULE_NUMBER);
    EXPECT_TRUE(ipfw_.calls().empty());
    EXPECT_EQ(fileId(kRuleFile), before);
}

TEST_F(StoreTest, FailedSwapStepsAreUndone)
{
    std::vector<FWExtDetailedData> results;
    ASSERT_EQ(store().addRule(paneRule(5122, "10.0.0.1"), results, 0x10000000u), 0);
    ASSERT_EQ(store().addRule(paneRule(5122, "10.0.0.2"), results, 0x10000000u), 0);
    const std::string before = fileId(kRuleFile);
    // delete 5122, delete 5123, add 5122 fails with 68.
    ipfw_.script({"", "", "exit 68"});
    // The code of the failed step is thrown.
    EXPECT_EQ(codeOf([&] { store().swapRules({5122, 5123}, results, 0x10000000u); }), FirewallSDK::FW_NO_SUCH_HOST);
    EXPECT_EQ(fileId(kRuleFile), before);
    std::vector<FWExtDetailedData> kernel;
    FirewallSDK::FWWrapper().getFirewallRules(kernel);
    ASSERT_EQ(numbersOf(kernel), (std::vector<int>{5122, 5123, 65535}));
    // Each body is back under its own number, so both deletes were undone.
    EXPECT_EQ(kernel[0].getSrcIpByRef().at(0).getIPAddress(), "10.0.0.1");
    EXPECT_EQ(kernel[1].getSrcIpByRef().at(0).getIPAddress(), "10.0.0.2");
}

TEST_F(StoreTest, DeleteByCategoryAndByNumber)
{
    std::vector<FWExtDetailedData> rules;
    store().getStoredRules(rules); // 5002
    // addRule appends to rules, which already holds the query's result.
    ASSERT_EQ(store().addRule(paneRule(), rules, 0x10000000u), 0);
    // Deleting category 0x10000001 removes only 5002 and returns 1.
    EXPECT_EQ(store().deleteRule(0x10000001u), 1);
    EXPECT_EQ(keysOf(readTable()), std::vector<int>{5122});
    EXPECT_EQ(kernelNumbers(), (std::vector<int>{5122, 65535}));

    ipfw_.reset();
    // A repeated number is deleted twice in ipfw, not merged into one delete.
    store().deleteRule(std::vector<int>{5122, 5122});
    EXPECT_TRUE(readTable().empty());
    EXPECT_EQ(ipfw_.callLines(), (std::vector<std::string>{"delete 5122", "delete 5122"}));
}

TEST_F(StoreTest, ARowWhoseKernelDeleteFailedStays)
{
    std::vector<FWExtDetailedData> rules;
    ASSERT_EQ(store().addRule(paneRule(5122, "10.0.0.1"), rules, 0x10000000u), 0);
    ASSERT_EQ(store().addRule(paneRule(5122, "10.0.0.2"), rules, 0x10000000u), 0);
    // Only the first delete of the category, the one for 5122, exits with 71.
    ipfw_.script({"exit 71"});
    // Returns 0 when any delete failed; 5123 goes, while 5122, whose delete failed, stays.
    EXPECT_EQ(store().deleteRule(0x10000000u), 0);
    EXPECT_EQ(keysOf(readTable()), std::vector<int>{5122});
    ipfw_.script({"exit 71"});
    // That delete fails again, and 5122 stays in the table.
    store().deleteRule(std::vector<int>{5122});
    EXPECT_EQ(keysOf(readTable()), std::vector<int>{5122});
}

TEST_F(StoreTest, ASingleDeleteReplacesTheFileOnlyOnceIpfwTookTheRuleOut)
{
    // The file without the rule is written while ipfw runs: it goes in
    // place only once ipfw says the rule is out, or not held at all.
    struct Case {
        const char* name;
        std::string script; // the delete's ipfw
        std::vector<int> left;
    };
    // Exit 69 counts as the rule being out of the kernel, so 5123 goes from the file too.
    const Case cases[] = {
        {"ipfw fails", "exit 71", {5122, 5123}},
        {"the kernel does not hold it", "exit 69", {5122}},
        {"ipfw takes it out", "", {5122}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<FWExtDetailedData> results;
        for (const char* address : {"10.0.0.1", "10.0.0.2"})
            ASSERT_EQ(store().addRule(paneRule(5122, address), results, 0x10000000u), 0);
        const std::string before = fileId(kRuleFile);
        ipfw_.script({c.script});
        // Deletes the second rule added, 5123.
        store().deleteRule(std::vector<int>{5123}, results, 0x10000000u);
        EXPECT_EQ(keysOf(readTable()), c.left);
        // Only when the delete failed must the file be the old one.
        if (c.left.size() == 2) {
            EXPECT_EQ(fileId(kRuleFile), before);
        }
        // No temporary left beside the file.
        EXPECT_EQ(shellOutput("ls " + kVar), "QyvRules\nQyvRules.lock\n");
    }
}

TEST_F(StoreTest, AnEditTheFileCannotTakeLeavesTheKernelAsTheFile)
{
    std::vector<FWExtDetailedData> results;
    struct Case {
        const char* name;
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"delete", [&] { store().deleteRule(std::vector<int>{5123}, results, 0x10000000u); }},
        {"delete without results", [&] { store().deleteRule(std::vector<int>{5123}); }},
        {"swap", [&] { store().swapRules({5122, 5124}, results, 0x10000000u); }},
        {"category delete", [&] { store().deleteRule(0x10000000u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Three rules, 5122 to 5124, in table, kernel and file before the folder fills.
        for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
            ASSERT_EQ(store().addRule(paneRule(5122, address), results, 0x10000000u), 0);
        fillRuleFolder();
        const std::string before = fileId(kRuleFile);
        // Every kind of edit fails with FW_UNKNOWN_ERROR once the file cannot be written.
        EXPECT_EQ(codeOf(c.edit), FirewallSDK::FW_UNKNOWN_ERROR);
        EXPECT_EQ(fileId(kRuleFile), before);
        // Any kernel change the edit made is undone, so the kernel matches the file again.
        expectKernelIsTheFile();
        std::vector<FWExtDetailedData> stored;
        store().getStoredRules(stored);
        // The store's table is also as the file has it.
        EXPECT_EQ(numbersOf(stored), (std::vector<int>{5122, 5123, 5124}));
        FWCommands::releaseInstance(); // nothing left to write
        EXPECT_EQ(fileId(kRuleFile), before);
        ::umount(kVar.c_str());
    }
}

TEST_F(StoreTest, UpdateTakesTheNumberFromTheAddsOwnLine)
{
    std::vector<FWExtDetailedData> results;
    ASSERT_EQ(store().addRule(paneRule(5122, "10.0.0.1"), results, 0x10000000u), 0);
    // The update's first ipfw run, its delete, prints a line with 9999; the stored number must
    // come from the add's own output, so the key stays 5122.
    ipfw_.script({"echo 09999 stray"});
    ASSERT_EQ(store().updateRule(paneRule(5122, "10.0.0.7"), results, 0x10000000u), 0);
    Table t = readTable();
    ASSERT_EQ(keysOf(t), std::vector<int>{5122});
    EXPECT_EQ(t.at(5122).getSrcIp(), "10.0.0.7");
}

TEST_F(StoreTest, FailedUpdateKeepsTheOldRuleInTableAndKernel)
{
    struct Case {
        const char* name;
        std::vector<std::string> script; // delete, add
        int status;
        int code;
    };
    // A printed number that cannot be read is thrown as FW_INVALID_RULE_NUMBER_FOR_SETTING, a
    // plain non-zero status is returned, and exit 68 is thrown.
    const Case cases[] = {
        {"bad number printed", {"", "print xyz"}, 0, FirewallSDK::FW_INVALID_RULE_NUMBER_FOR_SETTING},
        {"non-zero status", {"", "exit 3"}, 3, 0},
        {"exception", {"", "exit 68"}, 0, FirewallSDK::FW_NO_SUCH_HOST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<FWExtDetailedData> results;
        ASSERT_EQ(store().addRule(paneRule(5122, "10.0.0.1"), results, 0x10000000u), 0);
        const Table before = readTable();
        ipfw_.script(c.script);
        int status = -1;
        EXPECT_EQ(codeOf([&] { status = store().updateRule(paneRule(5122, "10.0.0.7"), results, 0x10000000u); }),
                  c.code);
        if (c.code == 0) {
            EXPECT_EQ(status, c.status);
        }
        Table after = readTable();
        ASSERT_EQ(keysOf(after), std::vector<int>{5122});
        EXPECT_EQ(after.at(5122).getSrcIp(), "10.0.0.1");
        std::vector<FWExtDetailedData> kernel;
        FirewallSDK::FWWrapper().getFirewallRules(kernel);
        ASSERT_EQ(numbersOf(kernel), (std::vector<int>{5122, 65535}));
        // The kernel rule equals the old stored record, so the rule the update deleted is put back
        // as it was.
        EXPECT_TRUE(before.at(5122) == kernel[0]);
    }
}

// ---- queries ----------------------------------------------------------------------

TEST_F(StoreTest, CategoryQueriesOfTableAndKernel)
{
    std::vector<FWExtDetailedData> scratch;
    store().getStoredRules(scratch); // 5002, category 0x10000001
    ASSERT_EQ(store().addRule(paneRule(5122, "10.0.0.1"), scratch, 0x10000000u), 0);
    // A 0x20000001 rule whose body is the default rule's twin.
    FWExtDetailedData twin = paneRule(5122, "any", "any", 0x20000001u);
    twin.isLogging(true);
    // The addition is made for category 0x20000000.
    ASSERT_EQ(store().addRule(twin, scratch, 0x20000000u), 0);
    byHand("add 6000 deny all from any to any"); // outside the store

    struct Case {
        unsigned category;
        int result;
        std::vector<int> stored;
        std::vector<int> kernel;
    };
    // For 0x10000000 both 5002 and 5122 come back; 0x20000000 gives the twin 5123; 0x10000001
    // gives nothing with result 1; 0x00000001 returns 0.
    const Case cases[] = {
        {0x10000000u, 1, {5002, 5122}, {5002, 5122}},
        {0x20000000u, 1, {5123}, {5123}},
        {0x10000001u, 1, {}, {}},
        {0x00000001u, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        // Prefilled with rule 1 to show the query appends to the vector.
        std::vector<FWExtDetailedData> stored{storedRule(1)};
        EXPECT_EQ(store().getStoredRulesBasedOnCategory(c.category, stored), c.result);
        std::vector<int> want{1};
        want.insert(want.end(), c.stored.begin(), c.stored.end());
        EXPECT_EQ(numbersOf(stored), want);
        std::vector<FWExtDetailedData> kernel;
        // The kernel query must find the same rules; the hand-added 6000 never shows.
        EXPECT_EQ(store().getRealTimeRulesBasedOnCategory(c.category, kernel), c.result);
        EXPECT_EQ(numbersOf(kernel), c.kernel);
    }
    EXPECT_EQ(store().ruleCountInStore(0x10000000u), 1);
    EXPECT_EQ(store().ruleCountInStore(0x10000001u), 1);
    EXPECT_TRUE(store().isRuleInStore(70658)); // 5122 + 65536
    // 6000 exists only in the kernel, so it is not in the store.
    EXPECT_FALSE(store().isRuleInStore(6000));
    FWExtDetailedData found;
    EXPECT_TRUE(store().getStoredRuleByNumber(5122, found));
    // The lookup returns the stored body of 5122.
    EXPECT_EQ(found.getSrcIp(), "10.0.0.1");
}

TEST_F(StoreTest, EditsForAnInvalidCategoryHandBackNothing)
{
    // A rule of category 5 (group 0) and one of 0x10000000 stored.
    seed(tableOf({{5010, 5u}, {5122, 0x10000000u}}));
    struct Step {
        const char* name;
        std::function<void(std::vector<FWExtDetailedData>&)> run;
    };
    // Every edit is passed category 0; the add's rule gets 5123, which the swap exchanges with
    // 5122 and the delete removes.
    const Step steps[] = {
        {"add", [](auto& r) { ASSERT_EQ(store().addRule(paneRule(5122, "10.0.0.1"), r, 0), 0); }},
        {"update", [](auto& r) { ASSERT_EQ(store().updateRule(paneRule(5123, "10.0.0.2"), r, 0), 0); }},
        {"swap", [](auto& r) { ASSERT_EQ(store().swapRules({5122, 5123}, r, 0), 0); }},
        {"delete", [](auto& r) { store().deleteRule(std::vector<int>{5123}, r, 0); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<FWExtDetailedData> results;
        step.run(results);
        // Nothing is handed back for category 0, though each edit succeeds.
        EXPECT_EQ(numbersOf(results), std::vector<int>{});
    }
    // The table ends with its two seeded keys, so each edit was undone by the next.
    EXPECT_EQ(keysOf(readTable()), (std::vector<int>{5010, 5122}));
}

// ---- reconciliation ------------------------------------------------------------------

TEST_F(StoreTest, HealthCheckRepairsTheKernelWithExactCommands)
{
    // The body the store sends for a rule built by storedRule().
    const std::string add = " allow log { ip } from { any } to { any }";
    struct Case {
        const char* name;
        std::vector<int> stored;
        std::vector<std::string> kernel; // stand-in add lines
        int apply;                       // applyAllStoredRules on its own
        std::vector<std::string> calls;  // of the health check
        std::vector<int> table;          // afterwards
        std::vector<std::string> script = {}; // of the health check's ipfw runs
    };
    // With an empty kernel the stored 5200 and 5300 are put back under new numbers, 5122 and 5123,
    // after 5002; only that case makes applyAllStoredRules return 1.
    const Case cases[] = {
        {"empty kernel", {5002, 5200, 5300}, {}, 1,
         {"add 5002" + add, "add 5122" + add, "add 5123" + add}, {5002, 5122, 5123}},
        {"extra kernel rule", {}, {"add 5122" + add}, 0, {"delete 5122"}, {}},
        {"missing rule", {5122, 5130}, {"add 5122" + add}, 0, {"add 5130" + add}, {5122, 5130}},
        {"rule the table lacks", {5130}, {"add 5122" + add, "add 5130" + add}, 0, {"delete 5122"}, {5130}},
        {"other body", {5122}, {"add 5122 deny log { ip } from { any } to { any }"}, 0,
         {"delete 5122", "add 5122" + add}, {5122}},
        {"log removed", {5122}, {"add 5122 allow { ip } from { any } to { any }"}, 0,
         {"delete 5122", "add 5122" + add}, {5122}},
        // The rule is put back only when its delete went through.
        {"other body, its delete refused", {5122, 5130},
         {"add 5122 deny log { ip } from { any } to { any }", "add 5130" + add}, 0, {"delete 5122"}, {5122, 5130},
         {"exit 69"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs twice: with applyFirst 0 the health check runs, with 1
        // applyAllStoredRules runs on its own.
        for (int applyFirst = 0; applyFirst < 2; ++applyFirst) {
            SetUp();
            Table t;
            for (int n : c.stored)
                t[static_cast<uint16_t>(n)] = storedRule(n, n == 5002 ? 0x10000001u : 0x10000000u);
            writeTable(t);
            for (const std::string& k : c.kernel)
                byHand(k);
            if (applyFirst) {
                EXPECT_EQ(store().applyAllStoredRules(), c.apply);
                if (c.apply == 0) {
                    EXPECT_TRUE(ipfw_.calls().empty());
                }
                // The apply pass checks only its result and, when it returns 0, that ipfw was not
                // called.
                continue;
            }
            ipfw_.script(c.script);
            // Captures the trace output so the "Firewall is empty" line can be looked for.
            fwtest::TraceCapture trace;
            fwtest::LevelGuard levels;
            fwCommandFlowvalue = 3;
            EXPECT_EQ(store().ruleHealthCheck(), 1);
            EXPECT_EQ(ipfw_.callLines(), c.calls);
            EXPECT_EQ(keysOf(readTable()), c.table);
            // The empty-kernel trace line appears exactly in the case where applyAllStoredRules
            // returns 1.
            EXPECT_EQ(trace.text().find("ruleHealthCheck - Firewall is empty\n") != std::string::npos,
                      c.apply == 1);
            // Cleared before the release, which would otherwise close logFilePtr, the capture's
            // file.
            logFilePtr = nullptr;
            FWCommands::releaseInstance();
        }
    }
}

TEST_F(StoreTest, AFailedReAddKeepsTheRuleUnderItsOldNumber)
{
    Table t;
    for (int n : {5002, 5200, 5300})
        t[static_cast<uint16_t>(n)] = storedRule(n);
    writeTable(t);
    // The first add goes through; the second ipfw run exits with 68.
    ipfw_.script({"", "exit 68"});
    EXPECT_EQ(store().applyAllStoredRules(), 1);
    // 5200, whose re-add failed, stays under its old number, so 5300 is numbered after it as 5201.
    EXPECT_EQ(keysOf(readTable()), (std::vector<int>{5002, 5200, 5201}));
    // The kernel lacks 5200, the rule whose add failed.
    EXPECT_EQ(kernelNumbers(), (std::vector<int>{5002, 5201, 65535}));
}

// Makes one host name resolve to two addresses by bind-mounting its own host files over /etc; the
// parameter is the filter rule's direction.
class NoChurnTest : public StoreTest, public ::testing::WithParamInterface<FirewallSDK::FWTrafficDirection> {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Two addresses for one name.
        std::string d = ScriptedIpfw::newFolder();
        // twohost is listed with two addresses, and "multi on" makes the resolver return both.
        std::ofstream(d + "/hosts") << "127.0.0.1 localhost\n10.0.0.1 twohost\n10.0.0.2 twohost\n";
        std::ofstream(d + "/host.conf") << "multi on\n";
        // Host names are looked up in the hosts file only.
        std::ofstream(d + "/nsswitch.conf") << "hosts: files\n";
        // Each file is bind-mounted over its /etc twin; TearDown unmounts them.
        for (const char* f : {"hosts", "host.conf", "nsswitch.conf"})
            ASSERT_EQ(::mount((d + "/" + f).c_str(), (std::string("/etc/") + f).c_str(), nullptr, MS_BIND, nullptr),
                      0);
    }
    void TearDown() override
    {
        // Unmounted before the base TearDown so the next test sees the machine's own files.
        for (const char* f : {"hosts", "host.conf", "nsswitch.conf"})
            ::umount((std::string("/etc/") + f).c_str());
        StoreTest::TearDown();
    }
};

TEST_P(NoChurnTest, PaneBuiltRulesEqualTheirKernelTwins)
{
    std::vector<FWExtDetailedData> rules;
    // The rule is taken by value so the callers' copies are not changed.
    auto add = [&](FWExtDetailedData r, unsigned category) {
        ASSERT_EQ(store().addRule(r, rules, category), 0);
    };
    add(paneRule(), 0x10000000u);
    FWExtDetailedData filter = paneRule(65532);
    filter.setAction(FirewallSDK::FW_ACTION_DENY);
    filter.setTrafficDirection(GetParam());
    add(filter, 0x10000000u);
    // A masked address that is not in its normal form.
    add(paneRule(5122, "10.1.2.3/8"), 0x10000000u);
    // A destination name with two addresses.
    add(paneRule(5122, "any", "twohost"), 0x10000000u);
    FWExtDetailedData ports = paneRule(5122, "me");
    ports.getDestPortByRef()[0].getPortNo() = "80,1000-2000";
    ports.setProtocol(FirewallSDK::FW_PROTOCOL_TCP);
    add(ports, 0x10000000u);
    add(paneRule(7000, "any", "any", 0x80000000u), 0x80000000u);
    // The default rule's twin, added explicitly with logging on.
    FWExtDetailedData def = paneRule(5002, "any", "any", 0x10000001u);
    def.isLogging(true);
    add(def, 0x10000000u);

    ipfw_.reset();
    // Snapshot of the kernel's rule file, to show the check changes nothing.
    const std::string kernelBefore = fileId(kRulesBin);
    EXPECT_EQ(store().ruleHealthCheck(), 1);
    // The message is built only on failure, so front() is read only when calls exist.
    EXPECT_TRUE(ipfw_.calls().empty()) << ipfw_.callLines().front();
    EXPECT_EQ(fileId(kRulesBin), kernelBefore);

    std::vector<FWExtDetailedData> marked;
    // Lists the kernel rules, each given its category from the store.
    store().getRealTimeRule(marked);
    // The seven rules added, plus 65535.
    ASSERT_EQ(marked.size(), 8u);
    for (const auto& r : marked)
        EXPECT_EQ(r.getRuleCategory() == 0, r.getRuleNo() == 65535) << r.getRuleNo();

    // One rule lost, one foreign, one changed: exactly those are repaired.
    byHand("delete 5123");
    byHand("add 6000 deny all from any to any");
    byHand("delete 5122");
    byHand("add 5122 deny all from any to any");
    ipfw_.reset();
    EXPECT_EQ(store().ruleHealthCheck(), 1);
    std::vector<std::string> calls = ipfw_.callLines();
    // Four calls: delete and re-add of the changed 5122, the lost 5123 put back, then the foreign
    // 6000 deleted.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "delete 5122");
    EXPECT_EQ(calls[1].substr(0, 9), "add 5122 ");
    EXPECT_EQ(calls[2].substr(0, 9), "add 5123 ");
    EXPECT_EQ(calls[3], "delete 6000");
    ipfw_.reset();
    // A second check finds nothing to repair and makes no call.
    EXPECT_EQ(store().ruleHealthCheck(), 1);
    EXPECT_TRUE(ipfw_.calls().empty());
}

// The no-churn test runs once for each filter direction.
INSTANTIATE_TEST_SUITE_P(FilterDirection, NoChurnTest,
                         ::testing::Values(FirewallSDK::FW_DIRECTION_IN, FirewallSDK::FW_DIRECTION_OUT));

// ---- checks and tokenizer --------------------------------------------------------------

TEST_F(StoreTest, AddressChecksRebuildTheList)
{
    struct Case {
        const char* text;
        int target;
        bool valid;
        const char* single;
        std::vector<std::string> list;
    };
    const Case cases[] = {
        {"any", 1, true, "any", {"any"}},
        {"me", 2, true, "me", {"me"}},
        {"10.1.2.3/8", 1, true, "10.0.0.0/8", {"10.0.0.0/8"}},
        {"10.1.2.3", 2, true, "10.1.2.3", {"10.1.2.3"}},
        {"ANY", 1, false, "ANY", {}},
        {"any", 3, false, "any", {"stale"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " target " + std::to_string(c.target));
        FWExtDetailedData r = paneRule(5122, c.text, c.text);
        // Stale entries are put in both lists so that a rebuilt list shows them gone.
        r.setSrcIp(FWDetailedData::FIELD_NOT, "stale");
        r.setDestIp(FWDetailedData::FIELD_NOT, "stale");
        // Target 2 reads the destination, the other targets the source.
        auto target = static_cast<FirewallSDK::TargetType>(c.target);
        EXPECT_EQ(store().validateIPAddresses(r, target), c.valid);
        const auto& list = c.target == 2 ? r.getDestIpByRef() : r.getSrcIpByRef();
        EXPECT_EQ(c.target == 2 ? r.getDestIp() : r.getSrcIp(), c.single);
        std::vector<std::string> texts;
        for (const auto& e : list) {
            texts.push_back(e.getIPAddress());
            // A rebuilt list holds plain entries; the untouched stale entry keeps its NOT flag.
            EXPECT_EQ(e.getIPFlag(), c.target == 3 ? FWDetailedData::FIELD_NOT : FWDetailedData::FIELD_PLAIN);
        }
        EXPECT_EQ(texts, c.list);
    }
    FWExtDetailedData r = paneRule();
    // Port checks refuse target 3 as well.
    EXPECT_FALSE(store().validatePortNumber(r, static_cast<FirewallSDK::TargetType>(3)));
    FWExtDetailedData none;
    // A rule with no ports passes both port checks.
    EXPECT_TRUE(store().validatePortNumber(none, FirewallSDK::FW_TARGET_SOURCE));
    EXPECT_TRUE(store().validatePortNumber(none, FirewallSDK::FW_TARGET_DESTINATION));
    // addRuleToIpfw runs the same checks and throws their codes before any ipfw call.
    EXPECT_EQ(codeOf([&] { store().addRuleToIpfw(paneRule(5122, "ANY")); }), FirewallSDK::FW_NO_SUCH_SOURCE_HOST);
    FWExtDetailedData port0 = paneRule();
    port0.getDestPortByRef()[0].getPortNo() = "0";
    EXPECT_EQ(codeOf([&] { store().addRuleToIpfw(port0); }), FirewallSDK::FW_INVALID_DESTINATION_PORT);
    // None of the refusals above ran ipfw.
    EXPECT_TRUE(ipfw_.calls().empty());
}

TEST_F(StoreTest, Tokenizer)
{
    struct Case {
        std::string text;
        char separator;
        std::vector<std::string> tokens;
    };
    const std::string longToken(300, 'x');
    // A doubled separator gives an empty token, and the text after it is dropped; a 300-character
    // token comes back alone, without its tail; a '\0' separator keeps the whole text; an empty
    // text gives nothing.
    const Case cases[] = {
        {"05122 allow ip from any to any\n", ' ', {"05122", "allow", "ip", "from", "any", "to", "any"}},
        {"a  b", ' ', {"a", ""}},
        {longToken + " tail", ' ', {longToken}},
        {"a,b", '\0', {"a,b"}},
        {"", ' ', {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // Prefilled to show the tokenizer appends to the vector.
        std::vector<std::string> tokens{"kept"};
        // The tokenizer returns 1 in every case.
        EXPECT_EQ(store().tokenizer(tokens, c.text, c.separator), 1);
        std::vector<std::string> want{"kept"};
        want.insert(want.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(tokens, want);
    }
}

// ---- threads ----------------------------------------------------------------------------

TEST_F(StoreTest, ThreadsMixingAdditionsAndQueries)
{
    std::vector<FWExtDetailedData> scratch;
    // Creates the singleton before the threads, so they share one instance.
    store().getStoredRules(scratch); // created before the threads
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                try {
                    std::vector<FWExtDetailedData> rules;
                    // (t + i) % 3 spreads additions, stored queries and kernel queries so that
                    // every kind runs alongside the others.
                    switch ((t + i) % 3) {
                    case 0:
                        // Each source address is unique, t * 4 + i + 1 from 1 to 32, so every
                        // addition is a rule of its own.
                        if (store().addRule(paneRule(5122, "10.0.0." + std::to_string(t * 4 + i + 1)), rules,
                                            0x10000000u) != 0)
                            ++failures;
                        break;
                    case 1:
                        store().getStoredRules(rules);
                        break;
                    case 2:
                        store().getRealTimeRule(rules);
                        break;
                    }
                } catch (...) {
                    // Any exception counts as a failure, so it cannot end the thread.
                    ++failures;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    Table t = readTable();
    std::vector<int> kernel = kernelNumbers();
    kernel.pop_back();
    // Afterwards the file and the kernel, less 65535, hold the same numbers.
    EXPECT_EQ(keysOf(t), kernel);
}

} // namespace
