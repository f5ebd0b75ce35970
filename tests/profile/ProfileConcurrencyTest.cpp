// The profile controller under threads: the worker against edits, edits
// during a persist, starvation, decisions under load, destruction under
// load and the file lock between threads.
#include <fstream>
#include <future>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "HashGenerator.h"
#include "PdcSupport.h"
#include "ProfileFile.h"
#include "ScriptedScanner.h"

using namespace AppProtection;
using pdctest::Probe;
using pdctest::rule;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Each test gets its own temporary folder and a scripted scanner that answers for the files the
// helpers register, so scans depend only on what a test sets up.
class PdcThreads : public ::testing::Test {
protected:
    // Writes a file whose content names it and registers it with the scanner as an executable with
    // `libs` as its libraries. Parent folders are created, so "G/A" puts A inside a group folder G
    // that a rule on G covers; returns the full path.
    std::string exe(const std::string& rel, const Names& libs = {})
    {
        std::string path = dir / rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        testfiles::writeFile(path, "exe " + rel);
        scanner.setExecutable(path);
        scanner.setLibraries(path, libs);
        return path;
    }
    // Registers a library with no libraries of its own. Unlike exe it creates no folders, so `rel`
    // must name a file directly in the temporary folder.
    std::string lib(const std::string& rel)
    {
        std::string path = dir / rel;
        testfiles::writeFile(path, "lib " + rel);
        scanner.setLibraries(path, {});
        return path;
    }

    testfiles::TempDir dir;
    testscan::ScriptedScanner scanner;
};

// Adding group G starts a scan of A that the gate holds. While it is held, G leaves the disk, the
// rule turns to deny and A is marked modified for libM. After release and drain, A must keep both
// the edits (exec denied, modified, changed dep m) and the finished scan's result (dependency l,
// with A as l's only user).
TEST_F(PdcThreads, EditsDuringAGatedScanSurviveTheWorker)
{
    std::string l = lib("libL"), m = lib("libM");
    std::string a = exe("G/A", {l});
    Probe p;
    // The scan of `a` blocks until release(); waitEntered confirms the worker is inside it, so the
    // edits below overlap the scan.
    scanner.gate(a);
    BasicAppRecord r = rule(dir / "G");
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    ASSERT_TRUE(scanner.waitEntered());
    // The group leaves the disk, so these edits need no scanner call.
    std::filesystem::rename(dir / "G", dir / "G.away");
    BasicAppRecord deny = rule(dir / "G", false);
    EXPECT_EQ(p.updateRuleForApp(deny), SUCCESS);
    p.markAppModifiedForDep(a, m);
    scanner.release();
    p.drainPendingDeps();
    DetailedAppRecord got = p.app(a);
    EXPECT_FALSE(got.getExecAllowed());
    EXPECT_TRUE(got.getAppModified());
    EXPECT_EQ(got.getChangedDeps(), Names{m});
    EXPECT_EQ(got.getDependencies(), Names{l});
    EXPECT_EQ(p.users(l), Names{a});
}

// As above, but the rule is deleted while the scan is held. The scan finishing afterwards must not
// bring A back or leave A among l's users.
TEST_F(PdcThreads, DeleteDuringAGatedScanLeavesNoListing)
{
    std::string l = lib("libL");
    std::string a = exe("G/A", {l});
    Probe p;
    scanner.gate(a);
    BasicAppRecord r = rule(dir / "G");
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    ASSERT_TRUE(scanner.waitEntered());
    std::filesystem::rename(dir / "G", dir / "G.away");
    EXPECT_EQ(p.deleteAppFromProfile(r), SUCCESS);
    scanner.release();
    p.drainPendingDeps();
    EXPECT_FALSE(p.has(a));
    Names users = p.users(l);
    EXPECT_EQ(std::count(users.begin(), users.end(), a), 0);
}

/// Replaces the file as the default does; the first replacement waits
/// between its written temporary and the rename until `leave` is set.
class HoldFirstReplace : public ProfileFileReplacer {
public:
    std::promise<void> entered, leave;

    bool replace(const std::string& path, const wchar_t* who, const std::function<void(int fd)>& write) override
    {
        // exchange returns false only to the first caller, so only the first replacement holds;
        // every later one runs straight through to the rename.
        const bool hold = !m_held.exchange(true);
        return replaceProfileFile(path, who, [&](int fd) {
            write(fd);
            if (hold) {
                entered.set_value();
                leave.get_future().wait();
            }
        });
    }

private:
    // Atomic because replace can be called from the persisting thread while another thread also
    // persists.
    std::atomic<bool> m_held{false};
};

// The first persist is held after writing its temporary, and B is added meanwhile. After release
// the profile must still be dirty, because B was not in the written bytes; the file holds only A,
// and the next persist writes both.
TEST_F(PdcThreads, EditDuringPersistReachesTheNextPersist)
{
    std::string a = exe("A"), b = exe("B");
    std::string path = dir / "profile";
    HoldFirstReplace replacer;
    Probe p(&replacer);
    BasicAppRecord ra = rule(a);
    ASSERT_EQ(p.addAppToProfile(ra), SUCCESS);
    std::thread writer([&] { p.persistProfile(path); });
    replacer.entered.get_future().wait();
    BasicAppRecord rb = rule(b);
    ASSERT_EQ(p.addAppToProfile(rb), SUCCESS);
    replacer.leave.set_value();
    writer.join();
    EXPECT_TRUE(p.dirty());
    {
        Probe first;
        first.loadProfile(path);
        EXPECT_EQ(first.paths(), Names{a});
    }
    p.persistProfile(path);
    Probe second;
    second.loadProfile(path);
    EXPECT_EQ(second.paths(), (Names{a, b}));
}

// A profile of 100 fake applications with made-up hashes makes the worker scan each one at 200 ms
// per scan. The add of A must finish before that pass ends; fewer than 100 scans shows it did not
// wait for the whole pass.
TEST_F(PdcThreads, AddIsNotStarvedByTheWorker)
{
    std::string path = dir / "profile";
    {
        ApplicationStore apps;
        DependentStore deps;
        for (int i = 0; i < 100; ++i) {
            std::string fake = dir / ("queued" + std::to_string(i));
            DetailedAppRecord rec(rule(fake));
            rec.setAppPath(fake);
            rec.setApplicationHash(std::string(32, 'a' + i % 6));
            apps.addApp(rec);
            scanner.setLibraries(fake, {});
        }
        std::ofstream out(path, std::ios::binary);
        writeProfile(out, apps, deps);
    }
    scanner.setDelay(200ms);
    std::string a = exe("A");
    Probe p;
    p.loadProfile(path);
    // Waiting for two scans makes sure the worker is mid-pass when the add starts.
    ASSERT_TRUE(pdctest::eventually([&] { return scanner.scans() >= 2; }));
    BasicAppRecord r = rule(a);
    EXPECT_EQ(p.addAppToProfile(r), SUCCESS);
    // Starved, the add would wait for the worker's whole pass (100 scans of
    // 200 ms, 20 s); alone it takes well under a second, about one under
    // ThreadSanitizer on a busy machine.
    EXPECT_LT(scanner.scans(), 100);
}

// Eight threads ask launch and network decisions for A while others flip the rule, report file
// changes and revalidate hashes, and toggle the custom fallback. Every answer must be allowed or
// denied for path A, with no exception; afterwards the library invariant for l must hold.
TEST_F(PdcThreads, DecisionsUnderLoadFitAStateTheProfileWasIn)
{
    std::string l = lib("libL");
    std::string a = exe("G/A", {l});
    Probe p;
    BasicAppRecord r = rule(dir / "G", true, BasicAppRecord::NW_ACTION_CUSTOM);
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    p.drainPendingDeps();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, answers{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_addr.s_addr = htonl(0x0a000001);
            peer.sin_port = htons(80);
            while (!stop) {
                BasicAppRecord out;
                try {
                    auto launch = p.allowApplicationLaunch(a, out);
                    auto network = p.allowNetworkAccess(a, peer, OUTGOING_CONNECTION, NW_TCP, out);
                    if ((launch != ProfileDataController::APP_ALLOWED && launch != ProfileDataController::APP_DENIED)
                        || (network != ProfileDataController::APP_ALLOWED
                            && network != ProfileDataController::APP_DENIED)
                        || out.getAppPath() != a)
                        ++bad;
                } catch (...) {
                    ++bad;
                }
                ++answers;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            // i % 2 alternates the rule between allowing and denying execution, which is why both
            // launch answers count as good.
            BasicAppRecord flip = rule(dir / "G", i % 2, BasicAppRecord::NW_ACTION_CUSTOM);
            try {
                p.updateRuleForApp(flip);
            } catch (...) {
                ++bad;
            }
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            p.processFileChange(a);
            p.processFileChange(l);
            p.validateProfileHashes();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i)
            p.setCustomNwFallbackAction(i % 2 ? BasicAppRecord::NW_ACTION_ALLOW_ALL
                                              : BasicAppRecord::NW_ACTION_BLOCK_ALL);
    });
    // The stress lasts 1.5 s, and longer if no decision came by then.
    std::this_thread::sleep_for(1500ms);
    // If no decision came within 1.5 s, eventually keeps the stress running longer, so at least
    // one answer is checked before stop.
    const bool answered = pdctest::eventually([&] { return answers > 0; });
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(answered);
    p.drainPendingDeps();
    pdctest::expectLibraryInvariant(p, {l});
}

// Destroying the controller on another thread must block while the gated scan runs, as the 300 ms
// check shows, and must finish once the scan is released. After that, the scanner must see no
// further scans, including any from the two validations requested during the scan.
TEST_F(PdcThreads, DestructionWaitsForTheGatedScanOnly)
{
    std::string a = exe("A", {lib("libL")});
    auto p = std::make_unique<Probe>();
    scanner.gate(a);
    BasicAppRecord r = rule(a);
    ASSERT_EQ(p->addAppToProfile(r), SUCCESS);
    ASSERT_TRUE(scanner.waitEntered());
    p->validateProfileHashes();
    p->validateProfileHashes();
    std::atomic<bool> destroyed{false};
    std::thread killer([&] {
        p.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(destroyed.load());
    scanner.release();
    killer.join();
    EXPECT_TRUE(destroyed.load());
    int scansBefore = scanner.scans();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(scanner.scans(), scansBefore) << "the scanner was used after destruction";
}

// The profile lock must exclude two separate controller objects, even on different threads of one
// process. The second lock must block until the first is released; the empty file exists only so
// that there is a path to lock.
TEST_F(PdcThreads, LockExcludesAnotherObjectOnAnotherThread)
{
    std::string path = dir / "profile";
    testfiles::writeFile(path, "");
    Probe first, second;
    ASSERT_TRUE(first.lockProfile(path));
    std::atomic<bool> locked{false};
    std::thread t([&] {
        EXPECT_TRUE(second.lockProfile(path));
        locked = true;
        second.unlockProfile(path);
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(locked.load());
    first.unlockProfile(path);
    t.join();
    EXPECT_TRUE(locked.load());
}

} // namespace
