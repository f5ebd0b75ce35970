// Export into a profile file and import from one, on the bundle tree at
// /Applications (tests/ns-run.sh --overlay): exact content against md5sum and
// iconv, what is left alone, the lock, a full disk, and concurrent writers.
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ConfigController.h"
#include "GeneratorTestSupport.h"
#include "PdcSupport.h"

// posix_spawn and posix_spawnp take the environment their child gets, and both tests that spawn a
// child pass the test's own through this.
extern char** environ;

using namespace gentest;
using testfiles::TempDir;

namespace {

// The library file on disk inside A's bundle. The export records its md5sum next to kLibF, so the
// sum must be taken from this file.
const std::string kLibFFile = kA + "/Contents/Frameworks/libF.dylib";

/// What the export of the scanned tree holds, through iconv (518 characters).
std::string treeExport()
{
    // Every field comes in as a length and its text, as with " 19 /Applications/A.app". asText
    // turns the file's four bytes a character into one byte each for ASCII, so these 518
    // characters are 2072 bytes in the profile itself.
    return "22 serialization::archive 3 0 0 0 0 2 0 0 59 " + kBExe + " 32 " + md5sum(kBExe) +
           " 19 /Applications/A.app 0 0 0 0 0 0 0 0 0 1 1 36 " + kAExe + " 32 " + md5sum(kAExe) +
           " 19 /Applications/A.app 0 1 59 " + kLibF + " 0 0 0 1 1 0 0 0 0 1 0 0 59 " + kLibF + " 32 " +
           md5sum(kLibFFile) + " 1 1 36 " + kAExe;
}

// The profile is UCS-4 big-endian. iconv turns it into UTF-8 so the tests can compare it with
// treeExport and search it with find.
std::string asText(const std::string& path) { return wardtest::shellOutput("iconv -f UCS-4BE -t UTF-8 '" + path + "'"); }

// addAppToList takes a non-const reference, so each record is a named local rather than a
// temporary. The generator is returned so a call can export it right away.
ProfileGenerator& withGroups(ProfileGenerator& g, const Names& list)
{
    for (const std::string& group : list) {
        BasicAppRecord r = record(group);
        g.addAppToList(r);
    }
    return g;
}

// A fresh generator has imported nothing, so no imported file's state can make its export refuse.
// The last step of ExportRefusedWhenTheFileChangedSinceItsImport depends on this.
bool exportGroups(const Names& list, const std::string& path)
{
    ProfileGenerator g;
    return withGroups(g, list).exportAppToProfile(path);
}

// gtest builds a new fixture for each test, so every test gets its own TempDir.
class GeneratorExport : public ::testing::Test {
protected:
    void SetUp() override { GEN_NEEDS_TREE(); }
    void TearDown() override { AppProtection::ConfigController::releaseInstance(); }
    TempDir dir;
};

// On the tree there are four groups: A, B, Empty.app and Link.app.
TEST_F(GeneratorExport, TheScannedTree)
{
    const std::string p = dir / "P";
    ProfileGenerator g;
    ASSERT_TRUE(g.loadInstalledApplications());
    ASSERT_EQ(g.getAppList(false).size(), 4u);
    // The profile object's worker is woken at its end: one that missed the
    // wake would wait out its 2 s poll. The export took 46-67 ms under
    // AddressSanitizer at load 11-14 on 8 cores: the bound is 28 times that.
    const auto start = std::chrono::steady_clock::now();
    // The 1900 ms bound sits below the 2 s poll, so a worker that missed its wake fails the test.
    // 67 ms times 28 is 1876 ms, which is still under the bound.
    EXPECT_TRUE(g.exportAppToProfile(p));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    const std::string want = treeExport();
    EXPECT_EQ(want.size(), 518u);
    EXPECT_EQ(asText(p), want);
    // The list itself is left as it was.
    EXPECT_EQ(g.getAppList(false).size(), 4u);
}

// Empty.app and Link.app give no record to write, and neither does an empty list. The export still
// returns true in each case, but touches neither the old file nor an absent one.
TEST_F(GeneratorExport, NothingAddedLeavesTheTargetAlone)
{
    struct Case {
        const char* name;
        Names list;
    } cases[] = {
        {"empty list", {}},
        {"only Empty.app", {"/Applications/Empty.app"}},
        {"only Link.app", {"/Applications/Link.app"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = dir / "P", absent = dir / "absent";
        testfiles::writeFile(p, "old bytes");
        // The file's stat line is kept so that any rewrite is caught, including one that writes
        // back the same bytes.
        const std::string before = statLine(p);
        EXPECT_TRUE(exportGroups(c.list, p));
        EXPECT_EQ(statLine(p), before);
        EXPECT_EQ(testfiles::readFile(p), "old bytes");
        // With nothing to export, not even an empty file may be created at the absent path.
        EXPECT_TRUE(exportGroups(c.list, absent));
        EXPECT_FALSE(std::filesystem::exists(absent));
    }
}

TEST_F(GeneratorExport, ReplacesWhatTheTargetHeld)
{
    const std::string p = dir / "P";
    ASSERT_TRUE(exportGroups({kB}, p));
    ASSERT_NE(asText(p).find(" " + std::to_string(kB.size()) + " " + kB + " "), std::string::npos);
    // The inode is taken before the second export so the test can show later that a new file took
    // the old one's place.
    const std::string inode = wardtest::shellOutput("stat -c %i '" + p + "'");
    // With umask 077, a new file's mode would lose its group bits unless the export sets them
    // itself. The test expects 660 in spite of this umask.
    const mode_t old = ::umask(077);
    const bool done = exportGroups({kA}, p);
    ::umask(old);
    EXPECT_TRUE(done);
    EXPECT_EQ(asText(p), treeExport());
    EXPECT_NE(wardtest::shellOutput("stat -c %i '" + p + "'"), inode);
    EXPECT_EQ(statLine(p).substr(0, 4), "660 ");
    // Only P is left in the folder, so the export leaves no scratch file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1);
}

// B is exported first and A, which holds B's executable too, comes second. A repeats a fingerprint
// already written, so none of A's records come back on import, not even A's own executable.
TEST_F(GeneratorExport, NestedBundleBeforeItsOuterOneRefusesTheOuterOneWhole)
{
    const std::string p = dir / "P";
    ASSERT_TRUE(exportGroups({kB, kA}, p));
    ProfileGenerator g;
    ASSERT_TRUE(g.importAppsFromProfile(p));
    std::list<BasicAppRecord> list = g.getAppList(false);
    EXPECT_EQ(paths(list), Names{kBExe});
    EXPECT_EQ(groups(list), Names{kB});
}

// The export must block while another process holds lockf on the target, and must then write in
// full once the lock is released.
TEST_F(GeneratorExport, WaitsForAnotherProcesssLock)
{
    const std::string p = dir / "P";
    testfiles::writeFile(p, "");
    // python3 takes lockf, says so, and holds it until its input closes.
    int toChild[2], fromChild[2];
    // The child's standard input is toChild's read end and its standard output is fromChild's
    // write end. The parent closes its copies of the child's ends so that closing toChild[1] later
    // gives python EOF, and python then exits.
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const std::string script = "import fcntl, os, sys\n"
                               "f = open(sys.argv[1], 'r+')\n"
                               "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                               "os.write(1, b'L')\n"
                               "sys.stdin.read()\n";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&fa, toChild[1]);
    posix_spawn_file_actions_addclose(&fa, fromChild[0]);
    const char* argv[] = {"python3", "-c", script.c_str(), p.c_str(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawnp(&child, "python3", &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    char c = 0;
    // The single 'L' byte shows the lock is held before the exporter starts.
    ASSERT_EQ(::read(fromChild[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');

    // finished is atomic because the main thread reads it while the exporter thread may still be
    // running. result is read only after join.
    std::atomic<bool> finished{false};
    bool result = false;
    std::thread exporter([&] {
        result = exportGroups({kA}, p);
        finished = true;
    });
    // After 500 ms the exporter must still be waiting, and the file must still be empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(finished.load()) << "the export did not wait for the lock";
    EXPECT_EQ(testfiles::readFile(p), "");
    ::close(toChild[1]); // the child ends, and its lock with it
    // The exporter ends once python has exited and its lock is gone.
    exporter.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fromChild[0]);
    EXPECT_TRUE(result);
    EXPECT_EQ(asText(p), treeExport());
}

TEST_F(GeneratorExport, FullDiskKeepsTheOldFile)
{
    // The tmpfs of 16k gives four pages of 4096 bytes. "old bytes" takes one page and the
    // 12288-byte filler takes the other three, so the export cannot write anything new.
    const std::string mnt = "/usr/local/Vantrel/full";
    std::filesystem::create_directories(mnt);
    ASSERT_EQ(::mount("ward-full", mnt.c_str(), "tmpfs", 0, "size=16k,mode=0755"), 0) << std::strerror(errno);
    const std::string p = mnt + "/P";
    testfiles::writeFile(p, "old bytes");
    // The rest of the four pages taken.
    testfiles::writeFile(mnt + "/filler", std::string(12288, 'f'));
    // The export fails, but the old content stays and no partial or temporary file is left beside
    // P.
    EXPECT_FALSE(exportGroups({kA}, p));
    EXPECT_EQ(testfiles::readFile(p), "old bytes");
    Names names;
    for (const auto& e : std::filesystem::directory_iterator(mnt))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"P", "filler"}));
    ::umount2(mnt.c_str(), MNT_DETACH);
}

// ---------------------------------------------------------------- import

class GeneratorImport : public GeneratorExport {
protected:
    // Each import test starts without a current profile or a template, so nothing from an earlier
    // test is read.
    void SetUp() override
    {
        GeneratorExport::SetUp();
        // If the base SetUp skipped the test, no folders are created.
        if (IsSkipped())
            return;
        std::filesystem::create_directories(kVar);
        std::filesystem::remove(kProfile);
        std::filesystem::remove(kTemplate);
    }
};

TEST_F(GeneratorImport, CurrentProfileAfterAnExport)
{
    // kA gives two records, for B's executable and for A's.
    ASSERT_TRUE(exportGroups({kA}, kProfile));
    ProfileGenerator g;
    // A record present before the import has to survive it, and it comes after the imported
    // records.
    BasicAppRecord pre = record("/zz", "/zz/pre");
    g.addAppToList(pre);
    EXPECT_TRUE(g.importCurrentProfile());
    std::list<BasicAppRecord> list = g.getAppList(false);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(paths(list), (Names{kBExe, kAExe, "/zz/pre"}));
    auto it = list.begin();
    // Imported records carry A as their group and the md5sum of their file. They are not allowed
    // to run, are enabled, and have a network action of allow-all.
    for (const std::string& exe : {kBExe, kAExe}) {
        SCOPED_TRACE(exe);
        EXPECT_EQ(it->getAppGroup(), kA);
        EXPECT_EQ(it->getApplicationHash(), md5sum(exe));
        EXPECT_FALSE(it->getExecAllowed());
        EXPECT_TRUE(it->getEnabled());
        EXPECT_EQ(it->getNwAction(), BasicAppRecord::NW_ACTION_ALLOW_ALL);
        ++it;
    }
}

/// The daemon's edit of `path` as appwardd makes it: under the profile's
/// lock, read, one rule added, written.
void editAsTheDaemon(const std::string& path, const std::string& app)
{
    // The edit is made as lock, load, add, mark as changed, persist and unlock. So it is made
    // under the same lock an export takes.
    pdctest::Probe daemon;
    ASSERT_TRUE(daemon.lockProfile(path));
    daemon.loadProfile(path);
    DetailedAppRecord r;
    r.setAppPath(app);
    r.setAppGroup(app);
    r.setApplicationHash(std::string(32, 'd'));
    daemon.apps().addApp(r);
    daemon.setDirty(true);
    EXPECT_TRUE(daemon.persistProfile(path));
    daemon.unlockProfile(path);
}

// The generator imports P, then P is edited behind it. Its next export must fail and report a
// change, and it must leave the edit in place.
TEST_F(GeneratorImport, ExportRefusedWhenTheFileChangedSinceItsImport)
{
    const std::string p = dir / "P";
    ASSERT_TRUE(exportGroups({kA}, p));
    ProfileGenerator g;
    ASSERT_TRUE(g.importAppsFromProfile(p));
    editAsTheDaemon(p, "/edit");
    const std::string edited = testfiles::readFile(p);
    BasicAppRecord b = record(kB);
    // The deletion gives the generator something different to write, so a refused export is told
    // apart from one that would have written the same bytes.
    g.deleteAppFromList(b);
    EXPECT_FALSE(g.exportAppToProfile(p));
    EXPECT_TRUE(g.exportChangedSinceImport());
    EXPECT_EQ(edited, testfiles::readFile(p)) << "the daemon's edit was written over";

    // Imported again, the edit is in the list; its own exports do not count
    // as changes.
    ProfileGenerator again;
    // The new import sees the edit: A's two records plus /edit.
    ASSERT_TRUE(again.importAppsFromProfile(p));
    EXPECT_EQ(paths(again.getAppList(false)), (Names{kBExe, kAExe, "/edit"}));
    BasicAppRecord extra = record("/Applications/A.app/Contents/Helpers/B.app");
    again.addAppToList(extra);
    // A generator's own exports do not count as a change. So after one export, a second export to
    // the same file still succeeds.
    EXPECT_TRUE(again.exportAppToProfile(p));
    EXPECT_FALSE(again.exportChangedSinceImport());
    EXPECT_TRUE(again.exportAppToProfile(p));
    // A path never imported is replaced as before.
    editAsTheDaemon(p, "/edit2");
    // A generator that never imported P writes over P even after another edit.
    EXPECT_TRUE(exportGroups({kA}, p));
}

// A missing file and a corrupt one make the import return false. An empty file returns true. In
// all three cases the list keeps only /pre, the file stays as it was, and no .corrupt copy is
// made.
TEST_F(GeneratorImport, WhatIsNotAProfileFailsAndStaysAsItWas)
{
    struct Case {
        const char* name;
        const char* content; ///< nullptr: no file
        bool read;
    } cases[] = {
        {"missing", nullptr, false},
        {"corrupt", "22 serialization::archive 3 nonsense", false},
        {"empty file", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(kProfile);
        if (c.content != nullptr)
            testfiles::writeFile(kProfile, testfiles::ucs4be(c.content));
        // An md5sum taken before the import shows whether the import touched the file's bytes.
        const std::string sum = c.content != nullptr ? md5sum(kProfile) : "";
        ProfileGenerator g;
        BasicAppRecord pre = record("/pre");
        g.addAppToList(pre);
        EXPECT_EQ(g.importCurrentProfile(), c.read);
        EXPECT_EQ(groups(g.getAppList(false)), Names{"/pre"});
        EXPECT_EQ(std::filesystem::exists(kProfile), c.content != nullptr);
        if (c.content != nullptr) {
            EXPECT_EQ(md5sum(kProfile), sum);
        }
        EXPECT_FALSE(std::filesystem::exists(kProfile + ".corrupt"));
    }
    ProfileGenerator g;
    // importAppsFromProfile on a path that does not exist fails without creating it.
    EXPECT_FALSE(g.importAppsFromProfile(dir / "missing"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(GeneratorImport, RecommendedProfileIsTheTemplate)
{
    ProfileGenerator g;
    // SetUp removed kTemplate, so there is nothing to load at first.
    EXPECT_FALSE(g.loadRecommendedProfile());
    ASSERT_TRUE(exportGroups({kA}, kTemplate));
    EXPECT_TRUE(g.loadRecommendedProfile());
    EXPECT_EQ(paths(g.getAppList(false)), (Names{kBExe, kAExe}));
    // Loading the template does not write the current profile.
    EXPECT_FALSE(std::filesystem::exists(kProfile));
}

// While the helper keeps replacing P, every import must return exactly one of the two three-record
// profiles. A mix of both or a short read counts as a failure.
TEST_F(GeneratorImport, EveryImportIsOneWholeProfileWhileAnotherProcessWrites)
{
    const std::string p = dir / "P";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char* argv[] = {PDC_HELPER, "flip", p.c_str(), "3", nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, PDC_HELPER, &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    char ready[6] = {};
    // The test waits for the helper's six-byte readiness message before it imports anything.
    ASSERT_EQ(::read(out[0], ready, 6), 6);
    int ones = 0, twos = 0;
    for (int i = 0; i < 200; ++i) {
        ProfileGenerator g;
        ASSERT_TRUE(g.importAppsFromProfile(p)) << i;
        std::list<BasicAppRecord> list = g.getAppList(false);
        const Names got = paths(list);
        if (got == Names{"/one/app0", "/one/app1", "/one/app2"})
            ++ones;
        else if (got == Names{"/two/app0", "/two/app1", "/two/app2"})
            ++twos;
        else
            ADD_FAILURE() << "import " << i << " read " << got.size() << " records";
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(out[0]);
    // Each of the 200 imports matched one of the two whole profiles.
    EXPECT_EQ(ones + twos, 200);
}

// ---------------------------------------------------------------- round trip

TEST_F(GeneratorImport, ImportedRecordsSurviveTheTemporaryProfileByteForByte)
{
    // Two bundles with names above 0x7F; the second executable a copy of B
    // with a tag appended (another fingerprint, still Mach-O).
    const std::string cafe = dir / "Caf\xc3\xa9.app";
    // The second bundle's name and its executable's name both have bytes above 0x7F. Its content
    // is B plus a tag, so its fingerprint differs from exe1's.
    const std::string exe1 = cafe + "/Contents/MacOS/B", exe2 = dir / "\xc3\x9c" "ber.app/Contents/MacOS/\xe2\x82\xac";
    std::filesystem::create_directories(std::filesystem::path(exe1).parent_path());
    std::filesystem::create_directories(std::filesystem::path(exe2).parent_path());
    std::filesystem::copy_file(kBExe, exe1);
    testfiles::writeFile(exe2, testfiles::readFile(kBExe) + "tag \xff");
    ProfileGenerator scan;
    // The folder holds only the two bundles here, because P is written after the scan.
    ASSERT_TRUE(scan.loadAppsFromFolder(dir.path()));
    ASSERT_TRUE(scan.exportAppToProfile(dir / "P"));

    ProfileGenerator g;
    ASSERT_TRUE(g.importAppsFromProfile(dir / "P"));
    const std::list<BasicAppRecord> imported = g.getAppList(false);
    ASSERT_EQ(paths(imported), (Names{exe1, exe2}));
    // enforceAppList writes its temporary profile to the path set in this preference.
    // readTempProfile then reads that file back.
    prefsSet("TempProfilePath", "-string " + kTempProfile);
    ASSERT_TRUE(g.enforceAppList());
    const std::list<BasicAppRecord> back = readTempProfile(kTempProfile);
    ASSERT_EQ(back.size(), imported.size());
    // Records come back in import order, and each one must equal its imported record field by
    // field.
    auto a = imported.begin();
    for (const BasicAppRecord& b : back)
        expectSameRecord(*a++, b);
}

} // namespace
