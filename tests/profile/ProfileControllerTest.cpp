// The profile controller on one thread: load and persist, dependencies in
// the file, decisions, rule edits, change processing and the library-store
// invariant. Executables and libraries are real files; a scripted scanner
// says which are executables and what they load.
#include <fstream>
#include <functional>
#include <random>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "DependentGenerator.h"
#include "DirectoryEnumerator.h"
#include "FileIO.h"
#include "HashGenerator.h"
#include "LimitedChild.h"
#include "PdcSupport.h"
#include "ProfileFile.h"
#include "RulebookTrace.h"
#include "ScriptedScanner.h"
#include "TraceCapture.h"

using namespace AppProtection;
using pdctest::Probe;
using pdctest::rule;
using Names = std::vector<std::string>;

namespace {

// Fixture for the scripted cases. Each test gets its own temporary folder and a ScriptedScanner.
// exe and lib write real files there and tell the scanner what each file is, so fingerprints come
// from real bytes while executable status and library lists come from the script.
class Pdc : public ::testing::Test {
protected:
    /// A file the scanner calls an executable, loading `libs`.
    std::string exe(const std::string& rel, const Names& libs = {}, const std::string& content = "")
    {
        // dir / rel gives the full path as a string. Nested names such as "B.app/Contents/MacOS/B"
        // work because the parent folders are made on the next line.
        std::string path = dir / rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The default content, "exe " plus the relative name, gives each executable different
        // bytes and so a different fingerprint. Tests that want two files matched by content pass
        // the same content, as G2/A does with "exe G1/A".
        testfiles::writeFile(path, content.empty() ? "exe " + rel : content);
        // Marks the path executable and sets its library list in the script; an empty list means a
        // scan of it finds none.
        scanner.setExecutable(path);
        scanner.setLibraries(path, libs);
        return path;
    }
    // Like exe, but the file is never marked executable, and its library list is set empty so a
    // scan of it yields nothing.
    std::string lib(const std::string& rel, const std::string& content = "")
    {
        std::string path = dir / rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        testfiles::writeFile(path, content.empty() ? "lib " + rel : content);
        scanner.setLibraries(path, {});
        return path;
    }
    // Uses EXPECT rather than ASSERT so it can return a value; on failure the test is marked
    // failed and the zeroed struct comes back.
    static struct stat statOf(const std::string& path)
    {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st;
    }

    // Every file a test makes lives under this folder, which is what the enumerations of
    // dir.path() count.
    testfiles::TempDir dir;
    testscan::ScriptedScanner scanner;
};

// ---------------------------------------------------------------------------
// Load and persist

TEST_F(Pdc, LoadingMissingFileCreatesEmptyProfileWhateverTheUmask)
{
    std::string path = dir / "profile";
    // A 077 umask would strip the group bits from a plainly created file; the test expects 660
    // anyway, so the mode must not come from the process umask.
    mode_t old = umask(077);
    {
        // The Probe is destroyed inside the scope, before the umask is restored, so its teardown
        // also runs under 077.
        Probe p;
        p.loadProfile(path);
        EXPECT_TRUE(p.paths().empty());
    }
    umask(old);
    struct stat st = statOf(path);
    EXPECT_EQ(st.st_size, 0);
    // stat -c %a prints the permission bits in octal followed by a newline.
    EXPECT_EQ(wardtest::shellOutput("stat -c %a " + path), "660\n");
    // A zero-byte file reloads as an empty profile: it is not moved to the ".corrupt" name and
    // does not mark the profile dirty.
    Probe again;
    again.loadProfile(path);
    EXPECT_TRUE(again.paths().empty());
    EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
    EXPECT_FALSE(again.dirty());
}

TEST_F(Pdc, LoadWithoutCreateLeavesMissingFileMissing)
{
    std::string path = dir / "profile";
    Probe p;
    std::string a = exe("A");
    BasicAppRecord r = rule(a);
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    // A's record is added before the call; with no file at the path, the in-memory stores are kept
    // as they are and nothing is created.
    p.loadProfileIfPresent(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(p.paths(), Names{a});
}

TEST_F(Pdc, PersistWritesNewInodeOnlyWhenChanged)
{
    std::string path = dir / "profile";
    // Loading the missing path creates the empty file whose inode the first persist must replace.
    Probe p;
    p.loadProfile(path);
    struct stat before = statOf(path);
    std::string a = exe("A");
    BasicAppRecord r = rule(a);
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    // The umask is tightened only around the write; the mode check below still expects 0660.
    umask(077);
    p.persistProfile(path);
    umask(022);
    struct stat first = statOf(path);
    // A different inode shows the persist writes a new file in place of the old one, instead of
    // rewriting the loaded file.
    EXPECT_NE(first.st_ino, before.st_ino);
    EXPECT_EQ(first.st_mode & 07777, 0660u);
    EXPECT_GT(first.st_size, 0);
    // A successful write clears the dirty flag, and that is what lets the next persist skip
    // writing.
    EXPECT_FALSE(p.dirty());
    p.drainPendingDeps(); // no libraries: the list stays empty, nothing to write
    p.persistProfile(path);
    struct stat second = statOf(path);
    // The same inode and the same modification time, down to the nanosecond, prove the second
    // persist did not touch the file.
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    // No temporary file is left beside it.
    EXPECT_EQ(DirectoryEnumerator().enumerate(dir.path(), false, false).size(), 2u);

    // A fresh Probe reading the file back shows the first write held A.
    Probe fresh;
    fresh.loadProfile(path);
    EXPECT_EQ(fresh.paths(), Names{a});
}

TEST_F(Pdc, UnloadableProfileIsKeptAsideAndStoresEmptied)
{
    // A valid profile to truncate.
    std::string good = dir / "good";
    {
        Probe p;
        std::string a = exe("A");
        BasicAppRecord r = rule(a);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
        p.persistProfile(good);
    }
    // The half-length case below needs the whole valid file to cut.
    std::string whole = testfiles::readFile(good);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", "not a profile at all"},
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"one byte", std::string(1, '\0')},
    };
    // Each case starts a fresh Probe holding B. An empty store after the load shows that a refused
    // file also drops records that were there before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / "profile";
        testfiles::writeFile(path, c.bytes);
        // The checksum is taken before the load so the aside copy can be shown byte-identical to
        // what was refused.
        std::string sum = pdctest::md5sum(path);
        Probe p;
        std::string b = exe("B");
        BasicAppRecord r = rule(b);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
        p.loadProfile(path);
        EXPECT_TRUE(p.paths().empty());
        // ASSERT, because the checksum and the removal below both need the aside file.
        ASSERT_TRUE(std::filesystem::exists(path + ".corrupt"));
        EXPECT_EQ(pdctest::md5sum(path + ".corrupt"), sum);
        // Removing the aside file frees the plain ".corrupt" name for the next case.
        std::filesystem::remove(path + ".corrupt");
        std::filesystem::remove(b);
    }
}

// One application loading three libraries, each library listing it: every
// count and length in it but the fingerprints' is a single digit a bit flip
// can lower.
const char kThreeLibraries[] =
    "22 serialization::archive 3 0 0 0 0 1 0 0 6 /bin/a 32 d41d8cd98f00b204e9800998ecf8427e 6 /bin/a 0 0 0 3 "
    "6 /lib/a 6 /lib/n 6 /lib/x 0 1 0 0 0 1 1 0 0 0 0 3 0 0 6 /lib/a 32 0cc175b9c0f1b6a831c399e269772661 1 1 6 /bin/a "
    "6 /lib/n 32 92eb5ffee6ae2fec3ad71c777531578f 1 1 6 /bin/a 6 /lib/x 32 4a8a08f09d37b73795649038408b5f33 1 1 "
    "6 /bin/a";

/// Loads `bytes` at `path` into `p`: whole (kThreeLibraries' application and
/// libraries) when `loads`, else refused, with the stores emptied and the
/// file kept aside as it was (and left there by an edit, `thenEdit`).
void loadThreeLibraries(Probe& p, const std::string& path, const std::string& bytes, bool loads, bool thenEdit = false)
{
    // The bytes are already a UCS-4 profile, since callers encode with ucs4be, so they are written
    // as they are.
    testfiles::writeFile(path, bytes);
    p.loadProfile(path);
    if (loads) {
        // A loaded file must yield both sections: the application list, and the library list seen
        // through /lib/x's users.
        EXPECT_EQ(p.paths(), Names{"/bin/a"});
        EXPECT_EQ(p.users("/lib/x"), Names{"/bin/a"});
        EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
        return;
    }
    EXPECT_TRUE(p.paths().empty());
    // A refused file leaves the library store empty too, so /lib/a reads as not stored.
    EXPECT_EQ(p.users("/lib/a"), Names{"<not stored>"});
    // The file is gone from its own name, and its bytes sit unchanged under ".corrupt".
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(std::filesystem::exists(path + ".corrupt"));
    EXPECT_EQ(testfiles::readFile(path + ".corrupt"), bytes);
    if (thenEdit) {
        // The next edit is written beside it, not over it.
        DetailedAppRecord edit;
        // The record goes straight into the application store, which does not set the dirty flag;
        // hence the explicit setDirty before the persist.
        edit.setAppPath("/bin/edit");
        edit.setAppGroup("/bin/edit");
        p.apps().addApp(edit);
        p.setDirty(true);
        // The persist writes the new profile at the path while the aside copy keeps the refused
        // bytes.
        EXPECT_TRUE(p.persistProfile(path));
        EXPECT_EQ(testfiles::readFile(path + ".corrupt"), bytes);
    }
    // Freeing the aside name lets the next refused case use ".corrupt" again rather than a
    // numbered name.
    std::filesystem::remove(path + ".corrupt");
}

/// `text` as a profile file with the character at `at` replaced.
std::string withChar(std::string text, size_t at, char c)
{
    // The character is swapped in the plain text before encoding, so exactly one digit changes and
    // the encoded length stays the same.
    text[at] = c;
    // ucs4be turns each character into four bytes, the form the profile file has; the other tests
    // read it with iconv from UCS-4BE.
    return testfiles::ucs4be(text);
}

TEST_F(Pdc, ProfileEndsAfterItsLastTokenOrIsKeptAside)
{
    const std::string text = kThreeLibraries;
    const std::string whole = testfiles::ucs4be(text);
    // The first match of " 3 0 0 6 /lib/a" is the start of the library section. The +1 skips the
    // leading blank, so the index points at the "3" that counts the library records.
    const size_t libraryCount = text.find(" 3 0 0 6 /lib/a") + 1;
    // rfind finds the last library's entry; the +1 points at the "1" that counts the applications
    // listing it.
    const size_t lastList = text.rfind(" 1 6 /bin/a") + 1;
    // Points at the "6" before the final "/bin/a", the last text in the file. As 4, the text read
    // is "/bin" and "/a" is left over as an extra token. As 7, the text would need a character the
    // file does not hold.
    const size_t lastLength = text.rfind("6 /bin/a");
    struct Case {
        std::string name;
        std::string bytes;
        bool loads;
    };
    // Blanks, carriage returns and line breaks after the last token are accepted; any token or NUL
    // after it is refused.
    std::vector<Case> cases = {
        {"whole", whole, true},
        {"with a trailing line break", whole + testfiles::ucs4be("\n"), true},
        {"with trailing blanks", whole + testfiles::ucs4be(" \r\n"), true},
        {"a header digit 0 -> 1", withChar(text, text.find(" 0 0 0 0 1") + 3, '1'), false},
        {"library count 3 -> 1", withChar(text, libraryCount, '1'), false},
        {"last text length 6 -> 7", withChar(text, lastLength, '7'), false},
        {"last application list 1 -> 0", withChar(text, lastList, '0'), false},
        {"last text length 6 -> 4", withChar(text, lastLength, '4'), false},
        {"a token after the last", whole + testfiles::ucs4be(" 0"), false},
        {"a NUL after the last token", whole + std::string(4, '\0'), false},
        {"a line break and a token", whole + testfiles::ucs4be("\n6 /bin/b"), false},
    };
    // Only the hand-written cases run the edit check in loadThreeLibraries. The truncations added
    // next start at one byte, because a zero-byte file loads as an empty profile, and they include
    // cuts inside a four-byte character.
    const size_t named = cases.size();
    // Every truncation, at every byte.
    for (size_t n = 1; n < whole.size(); ++n)
        cases.push_back({"first " + std::to_string(n) + " bytes", whole.substr(0, n), false});

    const std::string path = dir / "profile";
    // One Probe serves every case, so each load must fully replace the stores, whether the
    // previous case loaded or was refused.
    Probe p;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        loadThreeLibraries(p, path, cases[i].bytes, cases[i].loads, i < named);
    }
}

/// `text` with its first `from` replaced by `to`, as a profile file.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // EXPECT_NE names a pattern that is no longer found; replace at npos would then throw
    // std::out_of_range and end the test.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return testfiles::ucs4be(text.replace(at, from.size(), to));
}

TEST_F(Pdc, TextLengthsAndFingerprintsAreCheckedOrTheFileIsKeptAside)
{
    // A length one too big takes the blank after its text; a fingerprint
    // that is no MD5 text would match no file and deny what it allowed.
    const std::string text = kThreeLibraries;
    // The application's fingerprint; in kThreeLibraries its length 32 comes before it and the
    // group's path after it.
    const std::string appHash = "d41d8cd98f00b204e9800998ecf8427e";
    // Only the whole text and the zero-length fingerprint load. Each text length one too big is
    // refused, and so is each fingerprint that is not exactly 32 lower-case hex digits: shorter,
    // longer, upper case, holding a blank or a letter past f.
    struct Case {
        std::string name;
        std::string bytes;
        bool loads;
    } cases[] = {
        {"whole", testfiles::ucs4be(text), true},
        {"empty application fingerprint", replaced(text, "32 " + appHash, "0 "), true},
        {"path length 6 -> 7", replaced(text, "6 /bin/a 32", "7 /bin/a 32"), false},
        {"fingerprint length 32 -> 33", replaced(text, "32 " + appHash, "33 " + appHash), false},
        {"group length 6 -> 7", replaced(text, appHash + " 6 /bin/a", appHash + " 7 /bin/a"), false},
        {"dependency length 6 -> 7", replaced(text, "6 /lib/n 6 /lib/x", "7 /lib/n 6 /lib/x"), false},
        {"library name length 6 -> 7", replaced(text, "6 /lib/x 32", "7 /lib/x 32"), false},
        {"library's application length 6 -> 7", replaced(text, "1 1 6 /bin/a 6 /lib/n", "1 1 7 /bin/a 6 /lib/n"),
         false},
        {"fingerprint of 31 digits", replaced(text, "32 " + appHash, "31 " + appHash.substr(1)), false},
        {"fingerprint of 33 digits", replaced(text, "32 " + appHash, "33 0" + appHash), false},
        {"upper-case fingerprint digit", replaced(text, appHash, "D" + appHash.substr(1)), false},
        {"fingerprint with a blank", replaced(text, appHash, " " + appHash.substr(1)), false},
        {"library fingerprint not hex", replaced(text, "0cc175b9", "0cc175g9"), false},
        {"library fingerprint of one character", replaced(text, "32 0cc175b9c0f1b6a831c399e269772661", "1 h"),
         false},
    };
    const std::string path = dir / "profile";
    Probe p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadThreeLibraries(p, path, c.bytes, c.loads);
    }
}

/// Writes the profile straight into the file, without the temporary, the
/// rename and the syncs: for thousands of throwaway files.
class PlainWrite : public ProfileFileReplacer {
public:
    // Receives the file path, an unused wide-character argument, and the callback that writes the
    // profile to an open descriptor.
    bool replace(const std::string& path, const wchar_t*, const std::function<void(int fd)>& write) override
    {
        // O_TRUNC rewrites an existing file in place; the 0600 mode applies only when the file is
        // created.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A failed open is reported as a failed persist, before the callback runs.
        if (fd < 0)
            return false;
        write(fd);
        // A failing close also fails the replace.
        return ::close(fd) == 0;
    }
};

TEST_F(Pdc, EverySingleBitFlipIsRefusedOrLoadsWhole)
{
    // A flip the reader takes must lose nothing: the one application keeps
    // its three libraries, and the profile read back is written with no
    // fewer characters than the flipped file (the same, but for a record the
    // flip moved in the path or name order, the character after a text's
    // length, which the layout skips whatever it is, an older library
    // version, or blanks a longer length took into its text); that file
    // reads back to the same profile.
    const std::string original = testfiles::ucs4be(kThreeLibraries);
    // path holds each flipped file, again holds what p writes back, and third holds what reread
    // writes from again.
    const std::string path = dir / "profile", again = dir / "again", third = dir / "third";
    PlainWrite plain;
    // Both Probes write through PlainWrite, so the thousands of persists below skip the temporary,
    // the rename and the syncs.
    Probe p(&plain), reread(&plain);
    int refused = 0, loaded = 0;
    for (size_t byte = 0; byte < original.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = original;
            // XOR with 1 << bit flips exactly one bit, eight flips for each byte of the encoded
            // file.
            flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
            SCOPED_TRACE("byte " + std::to_string(byte) + " bit " + std::to_string(bit));
            testfiles::writeFile(path, flipped);
            p.loadProfile(path);
            // A refusal is detected by the aside file, because a refused load leaves the stores as
            // empty as an empty profile would.
            if (std::filesystem::exists(path + ".corrupt")) {
                ++refused;
                EXPECT_TRUE(p.paths().empty());
                EXPECT_FALSE(std::filesystem::exists(path));
                ASSERT_EQ(testfiles::readFile(path + ".corrupt"), flipped);
                std::filesystem::remove(path + ".corrupt");
                continue;
            }
            ++loaded;
            // A load leaves the profile clean, so the flag is forced on to make the persist write.
            p.setDirty(true);
            ASSERT_TRUE(p.persistProfile(again));
            const std::string written = testfiles::readFile(again);
            const Names paths = p.paths();
            ASSERT_EQ(paths.size(), 1u);
            // The one application must keep all three dependencies after any flip that loads.
            EXPECT_EQ(p.app(paths[0]).getDependencies().size(), 3u);
            // A shorter rewrite would mean the reader dropped part of what the flipped file held.
            EXPECT_GE(written.size(), flipped.size()) << "read as a shorter profile";
            // Reading and writing the rewrite once more must give identical bytes, so whatever a
            // flip loads is stable under another round.
            reread.loadProfile(again);
            reread.setDirty(true);
            ASSERT_TRUE(reread.persistProfile(third));
            EXPECT_EQ(testfiles::readFile(third), written);
        }
    }
    // Both counts being positive shows the loop exercised refusals and accepted flips alike.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

TEST_F(Pdc, UnreadableProfileIsNeverReplacedOnceEveryAsideNameIsTaken)
{
    const std::string path = dir / "profile";
    const std::string a = exe("A");
    // Slot 0 is ".corrupt" itself; slot n is ".corrupt.n".
    auto asideName = [&](int n) { return path + ".corrupt" + (n == 0 ? "" : "." + std::to_string(n)); };
    auto unreadable = [](int n) { return "unreadable " + std::to_string(n); };
    // The hundred names are taken one by one; the next unreadable profile
    // stays where it is, and persists leave it there.
    for (int n = 0; n <= wardfile::kKeptAsideLimit; ++n) {
        SCOPED_TRACE(n);
        testfiles::writeFile(path, unreadable(n));
        // A fresh Probe each round loads the unreadable file and is then given A, so the persist
        // has something to write.
        Probe p;
        p.loadProfile(path);
        BasicAppRecord r = rule(a);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
        // Slots 0 to kKeptAsideLimit - 1 fill one per round; in the last round, n equals
        // kKeptAsideLimit and no slot is free.
        const bool room = n < wardfile::kKeptAsideLimit;
        // The persist succeeds only when the unreadable file could be moved to a free slot;
        // otherwise it returns false and the profile stays dirty.
        EXPECT_EQ(p.persistProfile(path), room);
        EXPECT_EQ(p.dirty(), !room);
        if (room) {
            EXPECT_EQ(testfiles::readFile(asideName(n)), unreadable(n));
            continue;
        }
        // With every slot taken, the unreadable file stays at its name, and a second persist still
        // does not overwrite it.
        EXPECT_EQ(testfiles::readFile(path), unreadable(n));
        EXPECT_FALSE(p.persistProfile(path));
        EXPECT_EQ(testfiles::readFile(path), unreadable(n));
        // Every earlier slot still holds the file of its own round.
        for (int k = 0; k < wardfile::kKeptAsideLimit; ++k)
            ASSERT_EQ(testfiles::readFile(asideName(k)), unreadable(k));

        // A name freed: the next persist keeps the file there and writes.
        std::filesystem::remove(asideName(42));
        // Slot 42 is now the only free one, so the unreadable file goes there and the write of A
        // clears the dirty flag.
        EXPECT_TRUE(p.persistProfile(path));
        EXPECT_FALSE(p.dirty());
        EXPECT_EQ(testfiles::readFile(asideName(42)), unreadable(n));
    }
    // After the last round, the path holds the profile A was persisted into.
    Probe fresh;
    fresh.loadProfile(path);
    EXPECT_EQ(fresh.paths(), Names{a});
}

TEST_F(Pdc, FailedPersistKeepsProfileDirtyAndWritesLater)
{
    // The folder above the path is not made yet, so the first persist has nowhere to write.
    std::string sub = dir / "later";
    std::string path = sub + "/profile";
    Probe p;
    std::string a = exe("A");
    BasicAppRecord r = rule(a);
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    EXPECT_FALSE(p.persistProfile(path)); // the folder does not exist yet
    // A failed persist leaves the flag set, so a later persist still writes.
    EXPECT_TRUE(p.dirty());
    std::filesystem::create_directory(sub);
    EXPECT_TRUE(p.persistProfile(path));
    EXPECT_FALSE(p.dirty());
    // With the profile clean, the call returns true without writing.
    EXPECT_TRUE(p.persistProfile(path)); // nothing to write
    Probe fresh;
    fresh.loadProfile(path);
    EXPECT_EQ(fresh.paths(), Names{a});
}

TEST_F(Pdc, ReadOnlyLoadCreatesMovesAndQueuesNothing)
{
    std::string good = dir / "good";
    std::string a = exe("A", {lib("L")});
    {
        Probe p;
        BasicAppRecord r = rule(a);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
        p.drainPendingDeps();
        ASSERT_TRUE(p.persistProfile(good));
    }
    // A stored application without libraries would be queued by a load.
    std::string bare = dir / "bare";
    {
        // Writing straight from the stores gives a file holding A with no library list, as if
        // written before any scan; a normal load would queue A for one.
        ApplicationStore apps;
        DependentStore deps;
        DetailedAppRecord r;
        r.setAppPath(a);
        r.setAppGroup(a);
        ASSERT_TRUE(apps.addApp(r));
        std::ofstream out(bare, std::ios::binary);
        writeProfile(out, apps, deps);
    }
    const std::string whole = testfiles::readFile(good);
    struct Case {
        const char* name;
        const char* bytes; ///< nullptr: no file; "dir": a folder
        bool read;
        Names paths;
    } cases[] = {
        {"missing", nullptr, false, {}},
        {"folder", "dir", false, {}},
        {"empty file", "", true, {}},
        {"garbage", "not a profile at all", false, {}},
        {"profile", "good", true, {a}},
        {"without libraries", "bare", true, {a}},
    };
    // Each case starts from a Probe holding O and loads the path read-only. The return says
    // whether the file could be read, and afterwards the stores hold only the file's records, so
    // even a failed read-only load drops O.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "profile";
        // remove_all clears the previous case's file or folder.
        std::filesystem::remove_all(path);
        if (c.bytes != nullptr && std::string(c.bytes) == "dir")
            std::filesystem::create_directory(path);
        else if (c.bytes != nullptr && std::string(c.bytes) == "good")
            std::filesystem::copy_file(good, path);
        else if (c.bytes != nullptr && std::string(c.bytes) == "bare")
            std::filesystem::copy_file(bare, path);
        else if (c.bytes != nullptr)
            testfiles::writeFile(path, c.bytes);
        // No checksum is taken for a missing file; the folder's is taken but not compared below.
        const std::string sum = c.bytes == nullptr ? "" : pdctest::md5sum(path);
        Probe p;
        std::string other = exe("O");
        BasicAppRecord r = rule(other);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
        p.drainPendingDeps();
        EXPECT_EQ(p.loadProfileReadOnly(path), c.read);
        EXPECT_EQ(p.paths(), c.paths);
        // The path exists exactly when the case made it: a read-only load never creates the file,
        // and a refused file is never moved aside.
        EXPECT_EQ(std::filesystem::exists(path), c.bytes != nullptr);
        EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
        if (c.bytes != nullptr && std::string(c.bytes) != "dir") {
            EXPECT_EQ(pdctest::md5sum(path), sum);
        }
        // Queued, the bare record would gain L from the scanner.
        p.drainPendingDeps();
        // The good profile already lists L; the bare one must still list nothing after the drain,
        // which shows the read-only load queued no scan.
        if (c.read && !c.paths.empty()) {
            EXPECT_EQ(p.app(a).getDependencies(), std::string(c.bytes) == "good" ? Names{dir / "L"} : Names{});
        }
        // Removing O lets exe("O") recreate it in the next case.
        std::filesystem::remove(other);
    }
    // good was only copied and never loaded in place, so it stays byte-identical.
    EXPECT_EQ(testfiles::readFile(good), whole);
}

TEST_F(Pdc, FreshObjectIsDestroyedAtOnce)
{
    // A worker that missed its stop would wait out its 2 s poll; under the
    // sanitizers the whole case takes under 0.05 s.
    auto start = std::chrono::steady_clock::now();
    { Probe p; }
    // 1500 ms lies below the 2 s poll named above, so any wait for that poll fails the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(Pdc, LockOnMissingFileNeitherLocksNorCreates)
{
    std::string path = dir / "profile";
    Probe p;
    // lockProfile reports false for a missing file, and the unlock after the failed lock must not
    // create the file either.
    EXPECT_FALSE(p.lockProfile(path));
    p.unlockProfile(path);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---------------------------------------------------------------------------
// Dependencies reach the file

TEST_F(Pdc, DependenciesReachTheFile)
{
    std::string library = lib("libL.dylib");
    std::string a = exe("B.app/Contents/MacOS/B", {library});
    std::string path = dir / "profile";
    Probe p;
    p.loadProfile(path);
    // The rule names the bundle folder; adding it reaches the executable inside, which the script
    // says loads libL.dylib.
    BasicAppRecord r = rule(dir / "B.app");
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    // The drain lets the queued library scan finish, so the persist writes the library section.
    p.drainPendingDeps();
    p.persistProfile(path);
    // iconv turns the UCS-4BE profile into UTF-8 so the expected text can be searched as plain
    // characters.
    std::string text = wardtest::shellOutput("iconv -f UCS-4BE -t UTF-8 " + path);
    // The expected library entry is the path's length and the path, 32 and the library's MD5, "1
    // 1", then the length and path of the one application using it. This is the same shape as the
    // library entries in kThreeLibraries.
    std::string want = std::to_string(library.size()) + " " + library + " 32 " + pdctest::md5sum(library) + " 1 1 " +
                       std::to_string(a.size()) + " " + a;
    EXPECT_NE(text.find(want), std::string::npos) << text;
}

TEST_F(Pdc, LoadedApplicationWithoutLibrariesIsQueuedAgain)
{
    std::string library = lib("libL.dylib");
    std::string a = exe("A", {library});
    std::string path = dir / "profile";
    {
        // Written before the worker got to A: no libraries in the file.
        ApplicationStore apps;
        // The application store holds A with its fingerprint, and the library store stays empty.
        DependentStore deps;
        DetailedAppRecord rec(rule(a));
        rec.setAppPath(a);
        rec.setApplicationHash(HashGenerator::generateHash(a));
        apps.addApp(rec);
        std::ofstream out(path, std::ios::binary);
        writeProfile(out, apps, deps);
    }
    Probe p;
    // On load, A is found without libraries and is queued for a scan again.
    p.loadProfile(path);
    p.drainPendingDeps();
    EXPECT_EQ(p.app(a).getDependencies(), Names{library});
    EXPECT_EQ(p.users(library), Names{a});
    // The scan changed the stores after the load, so the profile is dirty and worth persisting.
    EXPECT_TRUE(p.dirty());
    p.persistProfile(path);
    Probe fresh;
    fresh.loadProfile(path);
    EXPECT_EQ(fresh.app(a).getDependencies(), Names{library});
    EXPECT_EQ(fresh.users(library), Names{a});
}

TEST_F(Pdc, WorkerSurvivesFailingAndThrowingScansAndUnreadableLibraries)
{
    std::string fifo = dir / "qpipe";
    // A FIFO with no writer: opening it for reading would block, so the worker must not wait on
    // it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string l = lib("libL.dylib");
    // A lists the FIFO, /dev/zero (whose reads never end) and one real library; only l ends up in
    // the library store.
    std::string a = exe("A", {fifo, "/dev/zero", l});
    std::string b = exe("B");
    // B's scan throws. C is queued after it, and its library users show the worker kept going.
    scanner.setThrowing(b);
    std::string c = exe("C", {l});
    Probe p;
    for (const std::string& g : {a, b, c}) {
        BasicAppRecord r = rule(g);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS) << g;
    }
    p.drainPendingDeps();
    // A keeps all three names as dependencies, even though two of them are not stored as
    // libraries.
    EXPECT_EQ(p.app(a).getDependencies(), (Names{fifo, "/dev/zero", l}));
    EXPECT_EQ(p.users(fifo), Names{"<not stored>"});
    EXPECT_EQ(p.users("/dev/zero"), Names{"<not stored>"});
    EXPECT_TRUE(p.app(b).getDependencies().empty());
    // l lists both users, A before C.
    EXPECT_EQ(p.users(l), (Names{a, c}));
}

// ---------------------------------------------------------------------------
// Decisions

TEST_F(Pdc, DecisionTables)
{
    // Each row sets a rule's enabled, modified and exec flags, its network action and the custom
    // fallback, then gives the expected launch and network answers. Read together, the rows show
    // the order: disabled wins over modified, and modified wins over the exec flag and the network
    // action.
    struct Case {
        const char* name;
        bool enabled, modified, exec;
        BasicAppRecord::NetworkAction nw;
        int fallback;
        ProfileDataController::SearchReturnValue launch, network;
    } cases[] = {
        {"disabled and modified", false, true, true, BasicAppRecord::NW_ACTION_ALLOW_ALL, 2,
         ProfileDataController::DISABLED_RULE, ProfileDataController::DISABLED_RULE},
        {"disabled, exec allowed", false, false, true, BasicAppRecord::NW_ACTION_ALLOW_ALL, 2,
         ProfileDataController::DISABLED_RULE, ProfileDataController::DISABLED_RULE},
        {"modified", true, true, true, BasicAppRecord::NW_ACTION_ALLOW_ALL, 2, ProfileDataController::APP_MODIFIED,
         ProfileDataController::APP_MODIFIED},
        {"nw 1, exec false", true, false, false, BasicAppRecord::NW_ACTION_ALLOW_ALL, 2,
         ProfileDataController::APP_DENIED, ProfileDataController::APP_ALLOWED},
        {"nw 2, exec true", true, false, true, BasicAppRecord::NW_ACTION_BLOCK_ALL, 1,
         ProfileDataController::APP_ALLOWED, ProfileDataController::APP_DENIED},
        {"custom, no rules, fallback 1", true, false, true, BasicAppRecord::NW_ACTION_CUSTOM, 1,
         ProfileDataController::APP_ALLOWED, ProfileDataController::APP_ALLOWED},
        {"custom, no rules, fallback 2", true, false, true, BasicAppRecord::NW_ACTION_CUSTOM, 2,
         ProfileDataController::APP_ALLOWED, ProfileDataController::APP_DENIED},
        {"custom, no rules, fallback 7", true, false, true, BasicAppRecord::NW_ACTION_CUSTOM, 7,
         ProfileDataController::APP_ALLOWED, ProfileDataController::APP_DENIED},
        {"unexpected nw value asks the rules", true, false, true, static_cast<BasicAppRecord::NetworkAction>(9), 1,
         ProfileDataController::APP_ALLOWED, ProfileDataController::APP_ALLOWED},
    };
    // Any outgoing TCP peer will do here; no row has a custom rule that could match it.
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(0x0a000001);
    peer.sin_port = htons(80);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A distinct name per row gives each executable distinct bytes, and a fresh Probe per row
        // keeps earlier rules out.
        std::string a = exe("D" + std::to_string(n++));
        Probe p;
        BasicAppRecord r = rule(a, c.exec, c.nw);
        r.setEnabled(c.enabled);
        r.setAppModified(c.modified);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
        // The fallback is cast from a plain int so a row can pass 7, which names no action; the
        // table expects 7 to deny like 2. The row with network action 9 falls through to the rules
        // and then to fallback 1, and is allowed.
        p.setCustomNwFallbackAction(static_cast<BasicAppRecord::NetworkAction>(c.fallback));
        BasicAppRecord out;
        EXPECT_EQ(p.allowApplicationLaunch(a, out), c.launch);
        // The out record is filled with the stored rule's path even for disabled and modified
        // rows.
        EXPECT_EQ(out.getAppPath(), a);
        EXPECT_EQ(p.allowNetworkAccess(a, peer, OUTGOING_CONNECTION, NW_TCP, out), c.network);
    }
}

TEST_F(Pdc, LowerOrderCustomRuleDecides)
{
    std::string a = exe("A");
    // allow has order 2 and is listed first; block has order 1 and is listed second. The block
    // winning shows that the order value, not the list position, decides.
    NetworkRule allow, block;
    allow.setOrder(2);
    allow.setAction(ACTION_ALLOW);
    allow.setNWProtocol(NW_TCP_UDP);
    block.setOrder(1);
    block.setAction(ACTION_BLOCK);
    block.setNWProtocol(NW_TCP_UDP);
    // Both rules get the one direction the connection below uses.
    for (auto dir : {OUTGOING_CONNECTION}) {
        allow.setDirection(dir);
        block.setDirection(dir);
    }
    BasicAppRecord r = rule(a, true, BasicAppRecord::NW_ACTION_CUSTOM);
    r.setNwRules({allow, block});
    Probe p;
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    // With an allowing fallback, the denial can come only from the block rule.
    p.setCustomNwFallbackAction(BasicAppRecord::NW_ACTION_ALLOW_ALL);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(0x7f000001);
    peer.sin_port = htons(443);
    BasicAppRecord out;
    EXPECT_EQ(p.allowNetworkAccess(a, peer, OUTGOING_CONNECTION, NW_TCP, out), ProfileDataController::APP_DENIED);
}

TEST_F(Pdc, UnknownProgramsAreMatchedByContent)
{
    std::string a = exe("A.app/A");
    Probe p;
    // The record is stored with exec denied, so a match by content shows up as APP_DENIED at
    // launch.
    BasicAppRecord r = rule(a, false);
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    std::string copy = dir / "copy";
    // The copy has A's bytes under a name the profile does not hold; it is found by fingerprint
    // and reported as A's record.
    std::filesystem::copy_file(a, copy);
    BasicAppRecord out;
    EXPECT_EQ(p.allowApplicationLaunch(copy, out), ProfileDataController::APP_DENIED);
    EXPECT_EQ(out.getAppPath(), a);

    std::string other = dir / "other";
    testfiles::writeFile(other, "unknown content");
    BasicAppRecord untouched;
    untouched.setAppPath("caller's");
    // When no record matches, out stays as the caller set it.
    EXPECT_EQ(p.allowApplicationLaunch(other, untouched), ProfileDataController::UNKNOWN_APP);
    EXPECT_EQ(untouched.getAppPath(), "caller's");

    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A missing file and a FIFO both throw FILE_NOT_FOUND, and the time limit shows the call does
    // not wait on the FIFO.
    for (const std::string& path : {dir / "missing", fifo}) {
        SCOPED_TRACE(path);
        auto start = std::chrono::steady_clock::now();
        try {
            p.allowApplicationLaunch(path, out);
            ADD_FAILURE() << "no exception";
        } catch (const AppProtException& e) {
            EXPECT_EQ(e.getExceptionId(), FILE_NOT_FOUND);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, wardtest::kNoEndlessRead);
    }
}

TEST_F(Pdc, DecisionTraceLinesWithATraceFileOpen)
{
    // A gets a custom rule for port 443 in both directions, B is custom with no rules and exec
    // denied, and C is disabled.
    std::string a = exe("A"), b = exe("B"), c = exe("C");
    NetworkRule https;
    https.setOrder(1);
    https.setPortRange("443");
    https.setNWProtocol(NW_TCP_UDP);
    https.setDirection(INCOMING_OUTGOING_CONNECTION);
    BasicAppRecord ra = rule(a, true, BasicAppRecord::NW_ACTION_CUSTOM);
    ra.setNwRules({https});
    BasicAppRecord rb = rule(b, false, BasicAppRecord::NW_ACTION_CUSTOM);
    BasicAppRecord rc = rule(c);
    rc.setEnabled(false);
    Probe p;
    for (BasicAppRecord* r : {&ra, &rb, &rc})
        ASSERT_EQ(p.addAppToProfile(*r), SUCCESS);
    p.drainPendingDeps();
    std::string copy = dir / "copy", other = dir / "other";
    std::filesystem::copy_file(a, copy);
    testfiles::writeFile(other, "unknown content");
    // These hashes appear in the expected trace of the lookups by content.
    const std::string hashA = pdctest::md5sum(a), hashOther = pdctest::md5sum(other);

    // Sets trace levels for the controller, the application store and the hash generator flags;
    // the expected lines hold none from the hash generator.
    wardtest::TraceCapture trace({{&pdcFlowvalue, 2}, {&appStoreFlowvalue, 3}, {&hashGenFlagvalue, 0}});
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(0x0a010203);
    peer.sin_port = 443;
    auto launch = [&](const std::string& path) {
        BasicAppRecord out;
        return p.allowApplicationLaunch(path, out);
    };
    auto connect = [&](const std::string& path) {
        BasicAppRecord out;
        return p.allowNetworkAccess(path, peer, OUTGOING_CONNECTION, NW_TCP, out);
    };
    // Each expected block is the exact line sequence of one decision: the controller's entry line,
    // the store's lock and lookup lines, and the verdict. A lookup by content adds the hash lookup
    // after the failed name lookup, comparing A and finding one record.
    const std::string pdc = "ProfileDataController::", store = "ApplicationStore::";
    struct Case {
        const char* name;
        std::function<ProfileDataController::SearchReturnValue()> decide;
        ProfileDataController::SearchReturnValue want;
        std::string lines;
    } cases[] = {
        {"stored, allowed", [&] { return launch(a); }, ProfileDataController::APP_ALLOWED,
         pdc + "allowApplicationLaunch - " + a + "\n" + store + "findAppByName - Acquired Lock\n" + store
             + "findAppByName - " + a + " found True\n" + pdc + "allowApplicationLaunch - returning 1\n"},
        {"stored, denied", [&] { return launch(b); }, ProfileDataController::APP_DENIED,
         pdc + "allowApplicationLaunch - " + b + "\n" + store + "findAppByName - Acquired Lock\n" + store
             + "findAppByName - " + b + " found True\n" + pdc + "allowApplicationLaunch - returning 2\n"},
        {"disabled", [&] { return launch(c); }, ProfileDataController::DISABLED_RULE,
         pdc + "allowApplicationLaunch - " + c + "\n" + store + "findAppByName - Acquired Lock\n" + store
             + "findAppByName - " + c + " found True\n" + pdc + "allowApplicationLaunch - Disabled Rule\n"},
        {"found by content", [&] { return launch(copy); }, ProfileDataController::APP_ALLOWED,
         pdc + "allowApplicationLaunch - " + copy + "\n" + store + "findAppByName - Acquired Lock\n" + store
             + "findAppByName - " + copy + " found False\n" + store + "findAppByHash - Acquired Lock\n" + store
             + "findAppByHash - comparing " + a + "\n" + store + "findAppByHash - " + hashA
             + " found 1 records True\n" + pdc + "allowApplicationLaunch - returning 1\n"},
        {"unknown", [&] { return launch(other); }, ProfileDataController::UNKNOWN_APP,
         pdc + "allowApplicationLaunch - " + other + "\n" + store + "findAppByName - Acquired Lock\n" + store
             + "findAppByName - " + other + " found False\n" + store + "findAppByHash - Acquired Lock\n" + store
             + "findAppByHash - " + hashOther + " found 0 records False\n" + pdc
             + "findRecord - Unknown application. Returning false\n" + pdc
             + "allowApplicationLaunch - record not found. returning UNKNOWN_APP\n"},
        {"custom rule matches", [&] { return connect(a); }, ProfileDataController::APP_ALLOWED,
         pdc + "allowNetworkAccess - " + a + " 10.1.2.3:443 TCP 103\n" + store
             + "findAppByName - Acquired Lock\n" + store + "findAppByName - " + a + " found True\n" + pdc
             + "allowNetworkAccess - Custom rule matched with action 1\n"},
        {"no custom rule, fallback", [&] { return connect(b); }, ProfileDataController::APP_DENIED,
         pdc + "allowNetworkAccess - " + b + " 10.1.2.3:443 TCP 103\n" + store
             + "findAppByName - Acquired Lock\n" + store + "findAppByName - " + b + " found True\n" + pdc
             + "allowNetworkAccess - No custom rule matched. Fallback 2\n"},
        {"disabled connection", [&] { return connect(c); }, ProfileDataController::DISABLED_RULE,
         pdc + "allowNetworkAccess - " + c + " 10.1.2.3:443 TCP 103\n" + store
             + "findAppByName - Acquired Lock\n" + store + "findAppByName - " + c + " found True\n" + pdc
             + "allowNetworkAccess - Disabled Rule\n"},
    };
    // Discards what the capture already holds, so each take in the loop returns the lines of one
    // decision.
    trace.take();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.decide(), k.want);
        // The lines must match in full and in order, lock messages included.
        EXPECT_EQ(trace.take(), k.lines);
    }
}

// ---------------------------------------------------------------------------
// Rule edits

TEST_F(Pdc, BundleExpansionStoresFirstOfIdenticalExecutables)
{
    // The bundle holds two executables with the same bytes, a script, a FIFO and two library
    // files.
    std::string a = exe("B.app/Contents/MacOS/A", {}, "same bytes");
    std::string copy = exe("B.app/Contents/MacOS/A-copy", {}, "same bytes");
    testfiles::writeFile(dir / "B.app/Contents/MacOS/script.sh", "#!/bin/sh\n");
    ASSERT_EQ(mkfifo((dir / "B.app/Contents/MacOS/fifo").c_str(), 0600), 0);
    lib("B.app/Contents/Frameworks/lib.dylib");
    lib("B.app/Contents/PlugIns/plug.bundle");
    // The enumerator's order decides which of the two identical executables comes first, and the
    // controller is expected to store that one.
    Names order;
    for (const std::string& f : DirectoryEnumerator().enumerate(dir / "B.app", false, false))
        if (f == a || f == copy)
            order.push_back(f);
    Probe p;
    BasicAppRecord r = rule(dir / "B.app");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(p.addAppToProfile(r), SUCCESS);
    // The FIFO inside the bundle must not stall the expansion.
    EXPECT_LT(std::chrono::steady_clock::now() - start, wardtest::kNoEndlessRead);
    EXPECT_EQ(p.paths(), Names{order.front()});
}

TEST_F(Pdc, AddResults)
{
    std::string a = exe("G1/A");
    // G2/A has G1/A's bytes, so rules on G2 meet the record already stored for G1.
    exe("G2/A", {}, "exe G1/A"); // the same executable in another group
    lib("Scripts/run.sh");
    std::string sock = dir / "sock";
    // A child python binds a Unix socket at sock; the socket file stays behind after the process
    // ends.
    wardtest::shellOutput("python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('" + sock + "')\"");
    ASSERT_TRUE(std::filesystem::is_socket(sock));
    Probe p;
    BasicAppRecord first = rule(dir / "G1");
    ASSERT_EQ(p.addAppToProfile(first), SUCCESS);

    struct Case {
        const char* name;
        BasicAppRecord rule;
        AppProtError want;
    };
    BasicAppRecord disabled = rule(dir / "G2");
    disabled.setEnabled(false);
    BasicAppRecord custom = rule(dir / "G2", true, BasicAppRecord::NW_ACTION_CUSTOM);
    // A row that differs only in the enabled flag counts as a duplicate. A different exec flag,
    // network action or custom action counts as a conflict. A folder holding only a script, a
    // script, a socket and a device are not executables, and a missing folder is not found.
    const Case cases[] = {
        {"same rule again", rule(dir / "G1"), DUPLICATE_ENTRY},
        {"other group, same rule", rule(dir / "G2"), DUPLICATE_ENTRY},
        {"other group, only enabled differs", disabled, DUPLICATE_ENTRY},
        {"other group, exec differs", rule(dir / "G2", false), CONFLICTING_ENTRY},
        {"other group, network differs", rule(dir / "G2", true, BasicAppRecord::NW_ACTION_BLOCK_ALL),
         CONFLICTING_ENTRY},
        {"other group, custom rules differ", custom, CONFLICTING_ENTRY},
        {"scripts only", rule(dir / "Scripts"), NOT_A_VALID_EXECUTABLE},
        {"a script", rule(dir / "Scripts/run.sh"), NOT_A_VALID_EXECUTABLE},
        {"missing group", rule(dir / "missing"), FILE_NOT_FOUND},
        {"a Unix socket", rule(sock), NOT_A_VALID_EXECUTABLE},
        {"a character device", rule("/dev/null"), NOT_A_VALID_EXECUTABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BasicAppRecord r = c.rule;
        EXPECT_EQ(p.addAppToProfile(r), c.want);
        // After each refusal the profile must still hold only A.
        EXPECT_EQ(p.paths(), Names{a});
    }
}

TEST_F(Pdc, ListingAndBreakdown)
{
    std::string x = exe("A/x"), y = exe("A/y"), z = exe("B/z"), w = exe("A/Sub/w");
    Probe p;
    // A/Sub and B are added as groups first, so w belongs to A/Sub before x and y are added.
    for (const std::string& g : {dir / "A/Sub", dir / "B"}) {
        BasicAppRecord r = rule(g);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    }
    // A/x and A/y under group A, added one by one so A/Sub/w stays in A/Sub.
    for (const std::string& f : {x, y}) {
        BasicAppRecord r = rule(f);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
        // modifyApp regroups the record in the store directly, putting x and y in group A.
        ASSERT_TRUE(p.apps().modifyApp(f, [&](DetailedAppRecord& rec) { rec.setAppGroup(dir / "A"); }));
    }
    Names got;
    // With true, the listing gives one record per group: x for A, w for A/Sub and z for B. With
    // false it gives all four records.
    for (const BasicAppRecord& r : p.getAllProfileRules(true))
        got.push_back(r.getAppPath());
    EXPECT_EQ(got, (Names{x, w, z}));
    EXPECT_EQ(p.getAllProfileRules(false).size(), 4u);

    std::string path = dir / "profile";
    p.persistProfile(path);
    // Breaking down through x gives x and y each a group named by its own path, and marks the
    // profile dirty.
    EXPECT_EQ(p.breakdownAppGroupofApp(x), SUCCESS);
    EXPECT_EQ(p.app(x).getAppGroup(), x);
    EXPECT_EQ(p.app(y).getAppGroup(), y);
    EXPECT_TRUE(p.dirty());
    // z is alone in B, so its group stays B.
    EXPECT_EQ(p.breakdownAppGroupofApp(z), SUCCESS); // one record: unchanged
    EXPECT_EQ(p.app(z).getAppGroup(), dir / "B");
    // A path with no record still returns SUCCESS.
    EXPECT_EQ(p.breakdownAppGroupofApp(dir / "nothing"), SUCCESS);
    p.persistProfile(path);
    // The regrouping survives a persist and a reload.
    Probe fresh;
    fresh.loadProfile(path);
    EXPECT_EQ(fresh.app(y).getAppGroup(), y);
}

TEST_F(Pdc, BreakdownOfThreeGivesThreeGroups)
{
    exe("G/a");
    exe("G/b");
    exe("G/c");
    Probe p;
    BasicAppRecord r = rule(dir / "G");
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    // Breaking down through the middle record splits the whole group, not just b.
    ASSERT_EQ(p.breakdownAppGroupofApp(dir / "G/b"), SUCCESS);
    for (const std::string& path : p.paths())
        EXPECT_EQ(p.app(path).getAppGroup(), path);
    EXPECT_EQ(p.getAllProfileRules(true).size(), 3u);
}

TEST_F(Pdc, MissingGroupDeleteAndUpdateArePersisted)
{
    std::string l = lib("libL.dylib");
    std::string a = exe("G/a", {l}), b = exe("G/b", {l});
    std::string path = dir / "profile";
    Probe p;
    BasicAppRecord r = rule(dir / "G");
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    p.drainPendingDeps();
    p.persistProfile(path);
    // After the rename the group folder is missing, so the edits below cannot list it and must
    // work from the stored records.
    std::filesystem::rename(dir / "G", dir / "H");

    BasicAppRecord denied = rule(dir / "G", false);
    // The update finds the records by their stored group, and their dependencies stay as they
    // were.
    EXPECT_EQ(p.updateRuleForApp(denied), SUCCESS);
    EXPECT_TRUE(p.dirty());
    EXPECT_FALSE(p.app(a).getExecAllowed());
    EXPECT_EQ(p.app(a).getDependencies(), Names{l}); // kept on this road
    p.persistProfile(path);
    {
        Probe fresh;
        fresh.loadProfile(path);
        EXPECT_FALSE(fresh.app(b).getExecAllowed());
    }
    // Deleting the missing group removes both records and drops them from libL's users.
    EXPECT_EQ(p.deleteAppFromProfile(denied), SUCCESS);
    EXPECT_TRUE(p.paths().empty());
    EXPECT_TRUE(p.users(l).empty()) << "deleted applications still listed";
    p.persistProfile(path);
    Probe fresh;
    fresh.loadProfile(path);
    EXPECT_TRUE(fresh.paths().empty());
}

TEST_F(Pdc, PresentGroupUpdateAndDelete)
{
    std::string l1 = lib("l1"), l2 = lib("l2");
    std::string a = exe("G/a", {l1, l2});
    // H/a has G/a's bytes but loads only l1.
    exe("H/a", {l1}, "exe G/a"); // same content elsewhere
    Probe p;
    BasicAppRecord g = rule(dir / "G");
    ASSERT_EQ(p.addAppToProfile(g), SUCCESS);
    p.drainPendingDeps();
    ASSERT_EQ(p.users(l1), Names{a});
    // Marks a as modified through l1, so the update below can be seen to reset the flag.
    p.markAppModifiedForDep(a, l1);

    BasicAppRecord deny = rule(dir / "G", false);
    EXPECT_EQ(p.updateRuleForApp(deny), SUCCESS);
    EXPECT_FALSE(p.app(a).getExecAllowed());
    EXPECT_FALSE(p.app(a).getAppModified()); // takes the rule's value
    // After the update's rescan both libraries are listed again, and l1 lists a only.
    p.drainPendingDeps();
    EXPECT_EQ(p.app(a).getDependencies(), (Names{l1, l2}));
    EXPECT_EQ(p.users(l1), Names{a});
    pdctest::expectLibraryInvariant(p, {l1, l2});

    // An executable whose new content is not stored.
    testfiles::writeFile(a, "rebuilt");
    // With a's bytes changed, no stored record matches the group's content, and the update throws
    // ENTRY_NOT_FOUND rather than returning it.
    try {
        p.updateRuleForApp(deny);
        ADD_FAILURE() << "no exception";
    } catch (const AppProtException& e) {
        EXPECT_EQ(e.getExceptionId(), ENTRY_NOT_FOUND);
    }
    // Restoring the content lets H/a's fingerprint match a again.
    testfiles::writeFile(a, "exe G/a");
    // Deleting by fingerprint also reaches H/a's group... which holds none here.
    BasicAppRecord h = rule(dir / "H");
    // The rule names H, which holds no record; H/a's fingerprint matches a's record, and the
    // delete removes it and empties both libraries' users.
    EXPECT_EQ(p.deleteAppFromProfile(h), SUCCESS);
    EXPECT_TRUE(p.paths().empty());
    EXPECT_TRUE(p.users(l1).empty());
    EXPECT_TRUE(p.users(l2).empty());
}

TEST_F(Pdc, AGroupFolderThatCannotBeListedIsAnErrorNotAnEmptyGroup)
{
    exe("G/a");
    Probe p;
    BasicAppRecord g = rule(dir / "G");
    ASSERT_EQ(p.addAppToProfile(g), SUCCESS);
    p.drainPendingDeps();
    // Mode 0 makes G unlistable for any user that permissions apply to.
    ASSERT_EQ(::chmod((dir / "G").c_str(), 0), 0);
    const struct {
        const char* name;
        std::function<AppProtError(BasicAppRecord&)> edit;
    } edits[] = {
        {"add", [&](BasicAppRecord& r) { return p.addAppToProfile(r); }},
        {"update", [&](BasicAppRecord& r) { return p.updateRuleForApp(r); }},
        {"delete", [&](BasicAppRecord& r) { return p.deleteAppFromProfile(r); }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        // Not 20021: the enumerator's error reaches the caller (the daemon
        // answers it with 20001).
        EXPECT_TRUE(testfiles::asNobody([&] {
            // The lambda returns true only when the edit lets a std::filesystem::filesystem_error
            // escape; an error code or any other exception fails the check.
            BasicAppRecord r = rule(dir / "G", false);
            try {
                e.edit(r);
            } catch (const std::filesystem::filesystem_error&) {
                return true;
            } catch (...) {
            }
            return false;
        }));
    }
}

TEST_F(Pdc, SyncUpProfile)
{
    exe("A/x");
    exe("B/y");
    Probe p;
    for (const char* g : {"A", "B"}) {
        BasicAppRecord r = rule(dir / g);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    }
    // Unchanged rules: nothing happens.
    std::string path = dir / "profile";
    p.persistProfile(path);
    // With rules matching the stored ones, the call returns 1 and the profile stays clean.
    EXPECT_EQ(p.syncUpProfile({rule(dir / "A"), rule(dir / "B")}), 1);
    EXPECT_FALSE(p.dirty());
    // A changed rule, one gone, one new, one broken.
    exe("C/z");
    // A is updated to deny, B is dropped, C is added and the missing folder is skipped; the call
    // still returns 1.
    EXPECT_EQ(p.syncUpProfile({rule(dir / "A", false), rule(dir / "C"), rule(dir / "missing")}), 1);
    EXPECT_EQ(p.paths(), (Names{dir / "A/x", dir / "C/z"}));
    EXPECT_FALSE(p.app(dir / "A/x").getExecAllowed());
    // An empty list removes every record.
    EXPECT_EQ(p.syncUpProfile({}), 1);
    EXPECT_TRUE(p.paths().empty());
}

// ---------------------------------------------------------------------------
// Change processing

TEST_F(Pdc, ChangeNotices)
{
    std::string l = lib("libL"), x = lib("libX");
    std::string p1 = exe("P1", {l, x}), p2 = exe("P2", {l});
    Probe p;
    for (const std::string& g : {p1, p2}) {
        BasicAppRecord r = rule(g);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    }
    p.drainPendingDeps();
    std::string path = dir / "profile";
    p.persistProfile(path);

    // A path in neither store, and a known executable with unchanged bytes, both leave the profile
    // clean.
    p.processFileChange(dir / "unknown");
    EXPECT_FALSE(p.dirty());
    p.processFileChange(p1); // content unchanged
    EXPECT_FALSE(p.dirty());

    testfiles::writeFile(l, "new library build");
    // A changed library marks every application using it, adds it to their changed list and stores
    // its new MD5.
    p.processFileChange(l);
    EXPECT_TRUE(p.dirty());
    for (const std::string& a : {p1, p2}) {
        EXPECT_TRUE(p.app(a).getAppModified());
        EXPECT_EQ(p.app(a).getChangedDeps(), Names{l});
    }
    DependentRecord rec;
    ASSERT_TRUE(p.deps().findByName(l, rec));
    EXPECT_EQ(rec.getFileHash(), pdctest::md5sum(l));
    p.persistProfile(path);
    // After a persist, the same notice over the same bytes marks nothing and does not add l a
    // second time.
    p.processFileChange(l);
    EXPECT_FALSE(p.dirty());
    EXPECT_EQ(p.app(p1).getChangedDeps(), Names{l});

    testfiles::writeFile(p2, "new P2 build");
    // A rebuilt executable gets its new fingerprint stored and is answered APP_MODIFIED at launch.
    p.processFileChange(p2);
    EXPECT_TRUE(p.dirty());
    EXPECT_EQ(p.app(p2).getApplicationHash(), pdctest::md5sum(p2));
    BasicAppRecord out;
    EXPECT_EQ(p.allowApplicationLaunch(p2, out), ProfileDataController::APP_MODIFIED);

    // A notice for a deleted executable throws FILE_NOT_FOUND.
    std::filesystem::remove(p1);
    try {
        p.processFileChange(p1);
        ADD_FAILURE() << "no exception";
    } catch (const AppProtException& e) {
        EXPECT_EQ(e.getExceptionId(), FILE_NOT_FOUND);
    }
}

TEST_F(Pdc, ValidationThenNoticeListsLibraryOnce)
{
    std::string l = lib("libL");
    std::string a = exe("A", {l});
    std::string path = dir / "profile";
    {
        Probe p;
        BasicAppRecord r = rule(a);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
        p.drainPendingDeps();
        p.persistProfile(path);
    }
    // The library changes between the persist and the next load, so validation finds a stale
    // fingerprint.
    testfiles::writeFile(l, "changed");
    Probe p;
    p.loadProfile(path);
    p.drainPendingDeps();
    // Validation runs in the background; eventually polls until A is marked modified.
    p.validateProfileHashes();
    ASSERT_TRUE(pdctest::eventually([&] { return p.app(a).getAppModified(); }));
    p.loadProfileIfPresent(dir / "none"); // joins the validation thread
    // The test expects the profile to be clean after validation marked A.
    EXPECT_FALSE(p.dirty());
    // A notice for the same change must not list l a second time in A's changed list.
    p.processFileChange(l);
    EXPECT_EQ(p.app(a).getChangedDeps(), Names{l});
}

TEST_F(Pdc, RelinkingMovesTheApplicationBetweenLibraries)
{
    std::string x = lib("X"), y = lib("Y"), z = lib("Z");
    std::string a = exe("A", {x, y}), b = exe("B", {x});
    Probe p;
    for (const std::string& g : {a, b}) {
        BasicAppRecord r = rule(g);
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    }
    p.drainPendingDeps();

    testfiles::writeFile(a, "A relinked");
    // The script now says A loads x and z, and the notice rescans A with its new bytes.
    scanner.setLibraries(a, {x, z});
    p.processFileChange(a);
    EXPECT_EQ(p.app(a).getDependencies(), (Names{x, z}));
    // A leaves y's users and joins z's.
    EXPECT_TRUE(p.users(y).empty());
    EXPECT_EQ(p.users(z), Names{a});

    testfiles::writeFile(b, "B relinked");
    scanner.setLibraries(b, {x, z});
    p.processFileChange(b);
    EXPECT_EQ(p.app(b).getDependencies(), (Names{x, z}));
    // B joins z after A, in the order of the notices.
    EXPECT_EQ(p.users(z), (Names{a, b}));
    pdctest::expectLibraryInvariant(p, {x, y, z});
}

TEST_F(Pdc, LibraryInvariantAfterRandomEdits)
{
    Names libs;
    for (int i = 0; i < 5; ++i)
        libs.push_back(lib("lib" + std::to_string(i)));
    // A fixed seed makes the sequence of edits the same on every run.
    std::mt19937 rng(7);
    // Each library is picked with even odds, so an executable may load none of them or all of
    // them.
    auto someLibs = [&] {
        Names out;
        for (const std::string& l : libs)
            if (rng() % 2)
                out.push_back(l);
        return out;
    };
    Names groups;
    for (int i = 0; i < 4; ++i) {
        exe("G" + std::to_string(i) + "/a", someLibs());
        exe("G" + std::to_string(i) + "/b", someLibs());
        groups.push_back(dir / ("G" + std::to_string(i)));
    }
    Probe p;
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const std::string& g = groups[rng() % groups.size()];
        BasicAppRecord r = rule(g, rng() % 2);
        try {
            // Seven outcomes, of which adding takes two. The others update, delete, break down,
            // rebuild a file or hide the group.
            switch (rng() % 7) {
            case 0:
            case 1: p.addAppToProfile(r); break;
            case 2: p.updateRuleForApp(r); break;
            case 3: p.deleteAppFromProfile(r); break;
            case 4: p.breakdownAppGroupofApp(g + "/a"); break;
            case 5: {
                // Relink an executable of the group, or rebuild a library.
                if (rng() % 3 == 0) {
                    // One time in three a library is rebuilt instead of an executable being
                    // relinked.
                    const std::string& l = libs[rng() % libs.size()];
                    // The step number and the path in the content make each build's bytes new, so
                    // its fingerprint always changes.
                    testfiles::writeFile(l, "build " + std::to_string(step) + l);
                    p.processFileChange(l);
                    break;
                }
                std::string e = g + (rng() % 2 ? "/a" : "/b");
                testfiles::writeFile(e, "build " + std::to_string(step) + e);
                scanner.setLibraries(e, someLibs());
                p.processFileChange(e);
                break;
            }
            case 6: {
                // A group vanishes for a missing-group road, then returns.
                std::filesystem::rename(g, g + ".away");
                // With the folder away, the delete or update takes the missing-group road; the
                // folder then returns for later steps.
                if (rng() % 2)
                    p.deleteAppFromProfile(r);
                else
                    p.updateRuleForApp(r);
                std::filesystem::rename(g + ".away", g);
                break;
            }
            }
        } catch (const AppProtException&) {
        }
        // Every tenth step drains the queue so the check sees finished scans. Exceptions from
        // edits that do not apply are swallowed above.
        if (step % 10 == 9) {
            p.drainPendingDeps();
            pdctest::expectLibraryInvariant(p, libs);
        }
    }
    // A last check after all sixty steps.
    p.drainPendingDeps();
    pdctest::expectLibraryInvariant(p, libs);
}

} // namespace

namespace {

// The real scanner on a clang/lld bundle.
class PdcReal : public ::testing::Test {
protected:
    // Builds real Mach-O files with pdctest::MachO. libX carries its own path as install name, and
    // A is linked against it. Beside them in MacOS go an identical copy of A, a script, a FIFO, a
    // copy of libX, a bundle and a plain object file.
    void SetUp() override
    {
        const std::string d = dir.path();
        pdctest::MachO m(d);
        std::string x = m.object("x", "int x(void){return 1;}\n");
        std::string a = m.object("a", "int main(void){return 0;}\n");
        m.dylib(d + "/libX.dylib", d + "/libX.dylib", x);
        const std::string macos = d + "/B.app/Contents/MacOS";
        std::filesystem::create_directories(macos);
        m.executable(macos + "/A", a + " " + d + "/libX.dylib");
        // A-copy has A's bytes, so only one of the two may be stored.
        std::filesystem::copy_file(macos + "/A", macos + "/A-copy");
        testfiles::writeFile(macos + "/script.sh", "#!/bin/sh\n");
        ASSERT_EQ(mkfifo((macos + "/fifo").c_str(), 0600), 0);
        std::filesystem::copy_file(d + "/libX.dylib", macos + "/libcopy.dylib");
        m.bundle(macos + "/plug.bundle", a);
        std::filesystem::copy_file(x, macos + "/x.o");
    }
    testfiles::TempDir dir;
};

TEST_F(PdcReal, BundleGivesOneRecordWhoseLibraryReachesTheFile)
{
    const std::string d = dir.path();
    const std::string path = d + "/profile";
    // The expected record is whichever of A and A-copy the enumerator yields first.
    std::string first;
    for (const std::string& f : DirectoryEnumerator().enumerate(d + "/B.app", false, false))
        if (first.empty() && (f.size() > 2 && (f.substr(f.size() - 2) == "/A" || f.substr(f.size() - 7) == "/A-copy")))
            first = f;
    Probe p;
    p.loadProfile(path);
    BasicAppRecord r = rule(d + "/B.app");
    auto start = std::chrono::steady_clock::now();
    // The real scanner must tell the two executables apart from the script, FIFO, libraries,
    // bundle and object file, without waiting on the FIFO.
    ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, wardtest::kNoEndlessRead);
    EXPECT_EQ(p.paths(), Names{first});
    p.drainPendingDeps();
    p.persistProfile(path);
    const std::string library = d + "/libX.dylib";
    std::string text = wardtest::shellOutput("iconv -f UCS-4BE -t UTF-8 " + path);
    // libX's entry must list the stored executable as its one user.
    std::string want = std::to_string(library.size()) + " " + library + " 32 " + pdctest::md5sum(library) + " 1 1 " +
                       std::to_string(first.size()) + " " + first;
    EXPECT_NE(text.find(want), std::string::npos) << text;
}

// Libraries an application reaches through "@executable_path/.." are stored
// with the ".." the load command gives; a change notice names a file by any
// of its paths, the kernel by its real one.
TEST(PdcChangeNotice, AnyPathOfAStoredLibraryMarksItsApplication)
{
    // Both libraries carry @executable_path install names, and G lives in a versioned framework
    // reached through symlinks.
    testfiles::TempDir dir;
    const std::string d = dir.path();
    const std::string app = d + "/C.app/Contents";
    pdctest::MachO m(d);
    std::string f = m.object("f", "int f(void){return 1;}\n");
    std::string g = m.object("g", "int g(void){return 2;}\n");
    std::string main = m.object("main", "int main(void){return 0;}\n");
    std::filesystem::create_directories(app + "/MacOS");
    std::filesystem::create_directories(app + "/Frameworks/G.framework/Versions/A");
    m.dylib(app + "/Frameworks/libF.dylib", "@executable_path/../Frameworks/libF.dylib", f);
    m.dylib(app + "/Frameworks/G.framework/Versions/A/G", "@executable_path/../Frameworks/G.framework/G", g);
    // Versions/Current points at A, and G.framework/G points at Versions/Current/G, so G can be
    // named by several paths.
    std::filesystem::create_directory_symlink("A", app + "/Frameworks/G.framework/Versions/Current");
    std::filesystem::create_symlink("Versions/Current/G", app + "/Frameworks/G.framework/G");
    m.executable(app + "/MacOS/C", main + " " + app + "/Frameworks/libF.dylib " + app + "/Frameworks/G.framework/G");
    std::filesystem::create_directories(d + "/other");
    // A byte-identical libF outside the bundle, for the case that must mark nothing.
    std::filesystem::copy_file(app + "/Frameworks/libF.dylib", d + "/other/libF.dylib");

    // @executable_path becomes the executable's folder, app/MacOS, and the ".." that follows is
    // kept rather than resolved.
    const std::string storedF = app + "/MacOS/../Frameworks/libF.dylib";
    const std::string storedG = app + "/MacOS/../Frameworks/G.framework/G";
    struct Case {
        const char* name;
        std::string changed; // the file written
        std::string notice;  // the path the notice names
        std::string stored;  // the name the application lists; empty: nothing marked
    } cases[] = {
        {"the real path", app + "/Frameworks/libF.dylib", app + "/Frameworks/libF.dylib", storedF},
        {"the stored spelling", app + "/Frameworks/libF.dylib", storedF, storedF},
        {"another spelling", app + "/Frameworks/libF.dylib", app + "/./Frameworks/../Frameworks/libF.dylib", storedF},
        {"the framework's real path", app + "/Frameworks/G.framework/Versions/A/G",
         app + "/Frameworks/G.framework/Versions/A/G", storedG},
        {"the framework's link", app + "/Frameworks/G.framework/Versions/A/G", app + "/Frameworks/G.framework/G",
         storedG},
        {"a file of the same name elsewhere", d + "/other/libF.dylib", d + "/other/libF.dylib", ""},
    };
    const std::string libF = app + "/Frameworks/libF.dylib", libG = app + "/Frameworks/G.framework/Versions/A/G";
    const std::string builtF = testfiles::readFile(libF), builtG = testfiles::readFile(libG);
    int build = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the built libraries, so the fresh Probe stores their original
        // fingerprints.
        testfiles::writeFile(libF, builtF);
        testfiles::writeFile(libG, builtG);
        Probe p;
        BasicAppRecord r = rule(d + "/C.app");
        ASSERT_EQ(p.addAppToProfile(r), SUCCESS);
        p.drainPendingDeps();
        const std::string exe = app + "/MacOS/C";
        ASSERT_EQ(p.app(exe).getDependencies(), (Names{storedF, storedG}));
        ASSERT_EQ(p.users(storedF), Names{exe});
        // Clears the flag that the add and the scan set, so any dirty state afterwards comes from
        // the notice alone.
        p.setDirty(false);

        // Each case writes distinct content ("build 1", "build 2", and so on), so the library's
        // fingerprint always changes.
        testfiles::writeFile(c.changed, "build " + std::to_string(++build));
        p.processFileChange(c.notice);
        // The outside copy is a different file, so its notice marks nothing, even though it has
        // the same name and started with the same bytes.
        if (c.stored.empty()) {
            EXPECT_FALSE(p.dirty());
            EXPECT_FALSE(p.app(exe).getAppModified());
            continue;
        }
        EXPECT_TRUE(p.dirty());
        EXPECT_TRUE(p.app(exe).getAppModified());
        EXPECT_EQ(p.app(exe).getChangedDeps(), Names{c.stored});
        DependentRecord rec;
        ASSERT_TRUE(p.deps().findByName(c.stored, rec));
        // The stored library, under its stored spelling, takes the fingerprint of the file that
        // was written.
        EXPECT_EQ(rec.getFileHash(), pdctest::md5sum(c.changed));
        BasicAppRecord out;
        EXPECT_EQ(p.allowApplicationLaunch(exe, out), ProfileDataController::APP_MODIFIED);
        // The same content again changes nothing.
        p.setDirty(false);
        p.processFileChange(c.notice);
        EXPECT_FALSE(p.dirty());
        EXPECT_EQ(p.app(exe).getChangedDeps(), Names{c.stored});
    }
}

TEST_F(Pdc, GroupNamesTheFileSystemCannotCarryAreMissing)
{
    // Each name is a real file or folder here, but for its NUL or its bytes
    // that are no UTF-8 (a surrogate, a value above U+10FFFF, a stray byte):
    // refused as a missing file, nothing stored, and memory flat (a NUL
    // after a folder's name once walked that folder forever).
    exe("G/A");
    // Each group path names a real file or folder on disk, apart from its NUL or its non-UTF-8
    // bytes.
    struct Case {
        const char* name;
        std::string group;
    } cases[] = {
        {"NUL after a folder", dir / "G" + std::string("\0", 1)},
        {"NUL inside a folder's name", dir / "G" + std::string("\0/A", 3)},
        {"surrogate", exe("\xed\xa0\x80")},
        {"above U+10FFFF", exe("\xf4\x90\x80\x80")},
        {"stray byte", exe("\xff")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // runLimited reports an exit code and a peak memory growth. The code is 0 only when the
        // add is refused as FILE_NOT_FOUND, update and delete both return SUCCESS, and nothing is
        // stored.
        wardtest::ChildRun run = wardtest::runLimited([&] {
            Probe p;
            BasicAppRecord add = rule(c.group), del = rule(c.group), mod = rule(c.group, false);
            const bool refused = p.addAppToProfile(add) == FILE_NOT_FOUND;
            const bool others = p.updateRuleForApp(mod) == SUCCESS && p.deleteAppFromProfile(del) == SUCCESS;
            return refused && others && p.paths().empty() ? 0 : 1;
        });
        EXPECT_EQ(run.code, 0);
        // A negative growth means nothing was measured, and sanitized builds are skipped too, so
        // the 8192 KiB limit applies only to measured plain runs.
        if (run.peakGrowthKiB >= 0 && !wardtest::kSanitized) {
            EXPECT_LT(run.peakGrowthKiB, 8192);
        }
    }
    // The same folder, named plainly, is added.
    Probe p;
    // Named plainly, G is added and stores G/A.
    BasicAppRecord plain = rule(dir / "G");
    EXPECT_EQ(p.addAppToProfile(plain), SUCCESS);
    EXPECT_EQ(p.paths(), Names{dir / "G/A"});
}

} // namespace
