// common/'s file I/O against the real file system: replace failures, a full
// tmpfs, writers killed with SIGKILL in the middle of a replace, leftovers,
// reads and writes interrupted by signals, and locks seen by another
// program. Run through tests/ns-run.sh: every folder is made on its tmpfs,
// and a small tmpfs can be mounted.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileIO.h"
#include "Files.h"
#include "ProcessSupport.h"

namespace fs = std::filesystem;

namespace {

using wardtest::readFile;

using wardtest::writeFile;

// Sorted, so comparisons do not depend on the directory's order.
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// A fresh folder on the namespace's tmpfs per test.
class FileIO : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Outside the namespace the test would write under /usr/local/Vantrel and could not mount
        // a tmpfs, so it is skipped.
        if (std::getenv("WARD_NS_INSIDE") == nullptr)
            GTEST_SKIP() << "needs tests/ns-run.sh";
        dir = "/usr/local/Vantrel/fileio/" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run may have left in the folder of the same test name.
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::umask(022);
    }
    void TearDown() override
    {
        if (!dir.empty()) {
            // Lazily detaches a tmpfs that a test mounted on the folder itself before removing the
            // folder. The error_code form keeps a failed removal from throwing out of TearDown;
            // dir stays empty when SetUp skipped.
            umount2(dir.c_str(), MNT_DETACH);
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
    std::string dir;
};

TEST_F(FileIO, ReplaceWritesContentModeAndLeavesNoTemporary)
{
    const std::string path = dir + "/file";
    writeFile(path, "old");
    // Streamed through the descriptor in blocks, as the profile writer does.
    std::string content;
    // 300 blocks of 4096 bytes is 1,228,800 bytes: 18 full 64 KiB writes and a last one of 49,152
    // bytes.
    for (int i = 0; i < 300; ++i)
        content += std::string(4096, static_cast<char>('a' + i % 26));
    // The writer returns the first nonzero error of writeAll, which replaceFile then reports as
    // the result's error.
    wardfile::ReplaceResult r = wardfile::replaceFile(path, 0640, [&](int fd) {
        for (size_t at = 0; at < content.size(); at += 65536)
            if (int e = wardfile::writeAll(fd, content.data() + at, std::min<size_t>(65536, content.size() - at)))
                return e;
        return 0;
    });
    EXPECT_EQ(r.error, 0) << r.step;
    EXPECT_EQ(r.folderSyncError, 0);
    // The temporary is the path, a dot and six more characters, so it is exactly seven characters
    // longer than the path.
    EXPECT_EQ(r.temporary.substr(0, path.size() + 1), path + ".");
    EXPECT_EQ(r.temporary.size(), path.size() + 7);
    EXPECT_EQ(readFile(path), content);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode is set, not taken from the umask";
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"file"});

    // The temporary's descriptor does not outlive an exec.
    EXPECT_EQ(wardfile::replaceFile(path, 0644, [](int fd) {
                  // Checked from inside the writer, while the temporary's descriptor is still
                  // open.
                  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
                  return 0;
              }).error,
              0);
}

TEST_F(FileIO, EveryFailedReplaceIsReportedAndKeepsTheOldFile)
{
    struct Case {
        const char* name;
        std::string path;             // relative to the test folder
        std::function<void()> before; // what breaks the replace
        wardfile::ContentWriter write;
        const char* step;
        int error;
    };
    auto ok = [](int fd) { return wardfile::writeAll(fd, "new", 3); };
    const std::string readOnly = dir + "/ro";
    // A missing folder fails at mkostemp. Errors the writer returns are reported with step
    // "write". A folder at the target path fails only at rename. The read-only case mounts a
    // writable tmpfs first, so "old" can be written, then remounts it read-only.
    Case cases[] = {
        {"folder missing", "missing/file", [] {}, ok, "mkostemp", ENOENT},
        {"writer fails", "file", [] {}, [](int) { return EIO; }, "write", EIO},
        {"writer fails after writing part", "file", [] {},
         [](int fd) { return wardfile::writeAll(fd, "ne", 2) == 0 ? ENOSPC : -1; }, "write", ENOSPC},
        {"target is a folder", "folder", [this] { fs::create_directory(dir + "/folder"); }, ok, "rename", EISDIR},
        {"read-only file system", "ro/file",
         [&] {
             fs::create_directory(readOnly);
             ASSERT_EQ(mount("ward-ro", readOnly.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
             writeFile(readOnly + "/file", "old");
             ASSERT_EQ(mount("ward-ro", readOnly.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
                 << std::strerror(errno);
         },
         ok, "mkostemp", EROFS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.path;
        // Only the plain "file" cases start with an old content; the other cases make what they
        // need in before().
        if (c.path == "file")
            writeFile(path, "old");
        c.before();
        const std::string folder = wardfile::parentPath(path);
        // Listed after before(), so the read-only mount's file counts among the names that must
        // still be the only ones afterwards.
        const std::vector<std::string> beforeNames = fs::exists(folder) ? namesIn(folder) : std::vector<std::string>{};
        const std::string old = fs::is_regular_file(path) ? readFile(path) : "";

        wardfile::ReplaceResult r = wardfile::replaceFile(path, 0644, c.write);
        EXPECT_EQ(r.error, c.error);
        EXPECT_STREQ(r.step, c.step);
        // Skipped when the path is missing or a folder, since there is no old content to compare.
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(readFile(path), old);
        }
        if (fs::exists(folder)) {
            EXPECT_EQ(namesIn(folder), beforeNames) << "no temporary left";
        }
    }
    // The read-only mount lies inside the folder, and TearDown detaches only the folder itself.
    umount2(readOnly.c_str(), MNT_DETACH);
}

TEST_F(FileIO, AThrowingWriterLeavesTheOldFileAndNoTemporary)
{
    const std::string path = dir + "/file";
    writeFile(path, "old");
    // No result to look at: the call throws.
    EXPECT_THROW((void)wardfile::replaceFile(path, 0644,
                                             [](int fd) -> int {
                                                 EXPECT_EQ(wardfile::writeAll(fd, "partial", 7), 0);
                                                 throw std::runtime_error("encoder");
                                             }),
                 std::runtime_error);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"file"});
}

TEST_F(FileIO, FullFileSystemKeepsTheOldFileWholeAndLeavesNoTemporary)
{
    // A 16k tmpfs on the test folder holds four 4 KiB pages.
    ASSERT_EQ(mount("ward-full", dir.c_str(), "tmpfs", 0, "size=16k,mode=0755"), 0) << std::strerror(errno);
    const std::string path = dir + "/file";
    const std::string old(3000, 'o');
    ASSERT_EQ(wardfile::replaceFile(path, 0644, old.data(), old.size()).error, 0);
    // The old file takes one page and the filler two, leaving one page free, while the 6000-byte
    // temporary needs two, since the old file stays until the rename.
    writeFile(dir + "/filler", std::string(8192, 'f'));
    // Two pages wanted, one free.
    const std::string bigger(6000, 'n');
    wardfile::ReplaceResult r = wardfile::replaceFile(path, 0644, bigger.data(), bigger.size());
    EXPECT_EQ(r.error, ENOSPC);
    EXPECT_STREQ(r.step, "write");
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"file", "filler"}));

    // Without the filler three pages are free, so the same replace now succeeds.
    fs::remove(dir + "/filler");
    EXPECT_EQ(wardfile::replaceFile(path, 0644, bigger.data(), bigger.size()).error, 0);
    EXPECT_EQ(readFile(path), bigger);
}

TEST_F(FileIO, APendingReplaceTouchesTheFileOnlyAtItsCommit)
{
    const std::string path = dir + "/file";
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<wardfile::PendingReplace>&)> then;
        const char* result; // the file's content afterwards
    };
    // A second commit gives EINVAL. Discarding and destroying both remove the temporary. Preparing
    // again on the same object leaves only the newer temporary, since afterwards no temporary at
    // all is left.
    const Case cases[] = {
        {"committed",
         [](std::unique_ptr<wardfile::PendingReplace>& p) {
             wardfile::ReplaceResult r = p->commit();
             EXPECT_EQ(r.error, 0) << r.step;
             EXPECT_EQ(r.folderSyncError, 0);
             EXPECT_FALSE(p->prepared());
             EXPECT_EQ(p->commit().error, EINVAL) << "committed once";
         },
         "new"},
        {"discarded", [](std::unique_ptr<wardfile::PendingReplace>& p) { p->discard(); }, "old"},
        {"destroyed", [](std::unique_ptr<wardfile::PendingReplace>& p) { p.reset(); }, "old"},
        {"prepared again, committed",
         [&](std::unique_ptr<wardfile::PendingReplace>& p) {
             ASSERT_EQ(p->prepare(path, 0644, [](int fd) { return wardfile::writeAll(fd, "newer", 5); }).error, 0);
             EXPECT_EQ(p->commit().error, 0);
         },
         "newer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, "old");
        auto pending = std::make_unique<wardfile::PendingReplace>();
        wardfile::ReplaceResult r =
            pending->prepare(path, 0640, [](int fd) { return wardfile::writeAll(fd, "new", 3); });
        ASSERT_EQ(r.error, 0) << r.step;
        EXPECT_TRUE(pending->prepared());
        // Written and synced beside the file, which is still the old one.
        EXPECT_EQ(readFile(path), "old");
        EXPECT_EQ(readFile(r.temporary), "new");
        // Exactly two names: the untouched file and the temporary.
        EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"file", r.temporary.substr(dir.size() + 1)}));

        c.then(pending);
        EXPECT_EQ(readFile(path), c.result);
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"file"}) << "no temporary left";
    }

    // Failures at either step, as replaceFile reports them.
    wardfile::PendingReplace early;
    // A failed prepare leaves nothing prepared, so a commit after it gives EINVAL.
    EXPECT_EQ(early.prepare(dir + "/missing/file", 0644, [](int) { return 0; }).error, ENOENT);
    EXPECT_FALSE(early.prepared());
    EXPECT_EQ(early.commit().error, EINVAL);
    fs::create_directory(dir + "/folder");
    wardfile::PendingReplace late;
    // Preparing for a folder's path succeeds, because the temporary is made beside it; only the
    // commit's rename fails. That failure still removes the temporary, so only "file" and "folder"
    // remain.
    ASSERT_EQ(late.prepare(dir + "/folder", 0644, [](int) { return 0; }).error, 0);
    wardfile::ReplaceResult r = late.commit();
    EXPECT_EQ(r.error, EISDIR);
    EXPECT_STREQ(r.step, "rename");
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"file", "folder"}));
}

// A writer that takes the lock, clears the leftovers and replaces the file
// with version n: kSize bytes, each 4 KiB block starting with n.
constexpr size_t kSize = 1u << 20;

int writeVersion(const std::string& path, uint32_t n, int midWay)
{
    wardfile::Locked lock = wardfile::lockFile(path + ".lock", wardfile::LockKind::OpenFileDescription);
    if (lock.fd < 0)
        return lock.error;
    // Leftovers are cleared while the lock is held, so a temporary still being written by a writer
    // that holds the lock is never among them.
    wardfile::removeLeftovers(path);
    wardfile::ReplaceResult r = wardfile::replaceFile(path, 0644, [&](int fd) {
        // The first four bytes of each block hold n and the rest a letter from n: for n = 1000,
        // 1000 % 26 = 12, giving 'm'.
        std::string block(4096, static_cast<char>('a' + n % 26));
        std::memcpy(&block[0], &n, sizeof n);
        for (size_t done = 0; done < kSize; done += block.size()) {
            if (int e = wardfile::writeAll(fd, block.data(), block.size()))
                return e;
            // Checked after the block at offset kSize/2 is written, so the temporary then holds
            // 129 of its 256 blocks; -1 means no pipe and no pause.
            if (done == kSize / 2 && midWay >= 0) {
                // Tell the parent the temporary is half written, then wait
                // for the kill.
                char c = 'm';
                // pause() returns only on a caught signal, and the SIGKILL the parent then sends
                // is not caught.
                if (write(midWay, &c, 1) == 1)
                    pause();
            }
        }
        return 0;
    });
    ::close(lock.fd);
    // A failed lock returns the lock's error before anything is written.
    return r.error;
}

/// Empty when the file holds one whole version, else what is wrong.
std::string wholeVersion(const std::string& bytes)
{
    if (bytes.size() != kSize)
        return "size " + std::to_string(bytes.size());
    uint32_t n;
    // The version is taken from the first four bytes; every block is then rebuilt for it and
    // compared, so a short file or a mix of two versions is reported.
    std::memcpy(&n, bytes.data(), sizeof n);
    std::string block(4096, static_cast<char>('a' + n % 26));
    std::memcpy(&block[0], &n, sizeof n);
    for (size_t at = 0; at < bytes.size(); at += block.size())
        if (bytes.compare(at, block.size(), block) != 0)
            return "block at " + std::to_string(at) + " is not version " + std::to_string(n);
    return "";
}

size_t leftoversOf(const std::string& dir)
{
    size_t n = 0;
    // Counts names shaped like the writer's temporaries: "file." followed by six characters.
    for (const std::string& name : namesIn(dir))
        if (name.size() == std::string("file.XXXXXX").size() && name.compare(0, 5, "file.") == 0 &&
            name != "file.lock")
            ++n;
    return n;
}

TEST_F(FileIO, KillNineDuringReplacesLeavesAWholeFileAndTheNextWriterClearsLeftovers)
{
    const std::string path = dir + "/file";
    // Version 0 is written first, so a whole file exists before any writer is killed.
    ASSERT_EQ(writeVersion(path, 0, -1), 0);
    // A fixed seed, so the kill moments repeat from run to run.
    std::mt19937 random(12345);
    size_t killedMidWay = 0;
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every other round is killed half way through its temporary; the
        // others at a random moment of a stream of replaces.
        const bool midWay = round % 2 == 0;
        int signal[2];
        ASSERT_EQ(pipe2(signal, O_CLOEXEC), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(signal[0]);
            // Each round writes versions from 1000 * (round + 1) on, so versions from different
            // rounds differ; the child stops only when killed or when a write fails.
            for (uint32_t n = 1000 * (round + 1);; ++n)
                if (writeVersion(path, n, midWay ? signal[1] : -1) != 0)
                    _exit(1);
        }
        ::close(signal[1]);
        if (midWay) {
            char c = 0;
            // Waits for the child's byte, so the kill lands while its temporary is half written
            // and it is paused.
            ASSERT_EQ(read(signal[0], &c, 1), 1);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ::close(signal[0]);
        // Exit status 1 would mean writeVersion failed on its own rather than being killed.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
        // Whatever moment the kill came, the file holds one whole version, old or new.
        EXPECT_EQ(wholeVersion(readFile(path)), "");
        // The killed writer's own temporary at most: it removed those before it.
        const size_t left = leftoversOf(dir);
        EXPECT_LE(left, 1u);
        if (midWay) {
            // A writer killed half way leaves exactly its own temporary; the next round's writer
            // removes it under the lock.
            EXPECT_EQ(left, 1u);
            ++killedMidWay;
        }
    }
    EXPECT_GT(killedMidWay, 0u);
    // A final writer that runs to the end clears the last round's leftover, leaving none.
    ASSERT_EQ(writeVersion(path, 7, -1), 0);
    EXPECT_EQ(wholeVersion(readFile(path)), "");
    EXPECT_EQ(leftoversOf(dir), 0u);
}

TEST_F(FileIO, RemoveLeftoversTakesOnlyTheFilesTemporaries)
{
    const std::string path = dir + "/rules.bin";
    // Only "AbC123" and "zz9ZZ0" are removed: the regular files named "rules.bin." plus six
    // letters or digits. Five or seven characters, a dash, "lock", "corrupt", other prefixes, and
    // a folder or symbolic link of the right shape all stay.
    for (const char* name : {"rules.bin.AbC123", "rules.bin.zz9ZZ0", "rules.bin.abc12", "rules.bin.abc1234",
                             "rules.bin.ab-123", "rules.bin.lock", "rules.bin.corrupt", "rules.bin.corrupt.1",
                             "rules.binXabc123", "other.bin.abc123", "rules.bin"})
        writeFile(dir + "/" + name, "x");
    fs::create_directory(dir + "/rules.bin.dir123");
    fs::create_symlink(dir + "/rules.bin", dir + "/rules.bin.lnk123");
    EXPECT_EQ(wardfile::removeLeftovers(path), 0);
    EXPECT_EQ(namesIn(dir),
              (std::vector<std::string>{"other.bin.abc123", "rules.bin", "rules.bin.ab-123", "rules.bin.abc12",
                                        "rules.bin.abc1234", "rules.bin.corrupt", "rules.bin.corrupt.1",
                                        "rules.bin.dir123", "rules.bin.lnk123", "rules.bin.lock",
                                        "rules.binXabc123"}));
    // The folder of a path that does not exist gives ENOENT.
    EXPECT_EQ(wardfile::removeLeftovers(dir + "/nowhere/file"), ENOENT);
}

TEST_F(FileIO, KeepAsideNeverReplacesAnEarlierKeptFile)
{
    const std::string path = dir + "/state";
    std::string kept;
    struct Step {
        const char* content;
        const char* keptAs;
    } steps[] = {{"one", "state.corrupt"}, {"two", "state.corrupt.1"}, {"three", "state.corrupt.2"}};
    // Each file kept aside takes the first free name: ".corrupt", then ".corrupt.1", ".corrupt.2";
    // kept is set to that name and the path is left empty.
    for (const Step& s : steps) {
        writeFile(path, s.content);
        ASSERT_EQ(wardfile::keepAside(path, kept), 0);
        EXPECT_EQ(dir + "/" + s.keptAs, kept);
        EXPECT_FALSE(fs::exists(path));
    }
    for (const Step& s : steps)
        EXPECT_EQ(s.content, readFile(dir + "/" + s.keptAs));

    // The first free name is taken again once it is free.
    fs::remove(dir + "/state.corrupt.1");
    writeFile(path, "four");
    ASSERT_EQ(wardfile::keepAside(path, kept), 0);
    EXPECT_EQ(dir + "/state.corrupt.1", kept);
    EXPECT_EQ("four", readFile(kept));

    // Every name taken: the file stays where it is.
    for (int n = 3; n < wardfile::kKeptAsideLimit; ++n)
        writeFile(dir + "/state.corrupt." + std::to_string(n), "old");
    writeFile(path, "five");
    // With no free name the file stays, kept is cleared, and no name past the limit is made.
    EXPECT_EQ(wardfile::keepAside(path, kept), EEXIST);
    EXPECT_EQ("", kept);
    EXPECT_EQ("five", readFile(path));
    EXPECT_FALSE(fs::exists(dir + "/state.corrupt." + std::to_string(wardfile::kKeptAsideLimit)));

    EXPECT_EQ(wardfile::keepAside(dir + "/missing", kept), ENOENT);
}

TEST_F(FileIO, AnUnreadableFileThatCannotBeKeptAsideIsNotReplaced)
{
    const std::string path = dir + "/state";
    // For n = 0 the name is ".corrupt", then ".corrupt.1" and onward, so all names are taken from
    // the start.
    for (int n = 0; n < wardfile::kKeptAsideLimit; ++n)
        writeFile(dir + "/state.corrupt" + (n == 0 ? "" : "." + std::to_string(n)), "old");
    wardfile::UnreadableFile unreadable;
    std::string kept;
    struct Step {
        const char* name;
        std::function<void()> before;
        int answer;       ///< of mayReplace
        const char* kept; ///< where mayReplace put the file
    } steps[] = {
        {"every name taken", [] {}, EEXIST, ""},
        {"another path", [] {}, 0, ""},
        {"a name freed", [&] { fs::remove(dir + "/state.corrupt.42"); }, 0, "state.corrupt.42"},
        {"nothing held any more", [&] { writeFile(path, "unreadable too"); }, 0, ""},
    };
    writeFile(path, "unreadable");
    // keepAside fails and records this file as unreadable and not kept aside.
    EXPECT_EQ(unreadable.keepAside(path, kept), EEXIST);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.before();
        const std::string asked = std::string(s.name) == "another path" ? dir + "/other" : path;
        // While every name is taken, replacing the recorded file is refused with EEXIST, and
        // another path is not refused. Once a name is freed, mayReplace moves the file there and
        // reports it in kept. After that a new file at the path is not the recorded one.
        EXPECT_EQ(unreadable.mayReplace(asked, kept), s.answer);
        EXPECT_EQ(kept, *s.kept == '\0' ? "" : dir + "/" + s.kept);
    }
    // The freed name holds the recorded file, while the names around it keep their old content.
    EXPECT_EQ(readFile(dir + "/state.corrupt.42"), "unreadable");
    EXPECT_EQ(readFile(dir + "/state.corrupt.41"), "old");

    // A file replaced from outside, or read whole later, is free again.
    fs::remove(dir + "/state.corrupt.42");
    writeFile(dir + "/state.corrupt.42", "old");
    EXPECT_EQ(unreadable.keepAside(path, kept), EEXIST);
    writeFile(dir + "/new", "new");
    // The rename puts a different file at the path, so the record of the earlier one no longer
    // refuses a replace.
    fs::rename(dir + "/new", path);
    EXPECT_EQ(unreadable.mayReplace(path, kept), 0);
    EXPECT_EQ(unreadable.keepAside(path, kept), EEXIST);
    // Marking the path readable drops the record made by the keepAside before it, so the replace
    // is allowed and the file is left as "new".
    unreadable.readable(path);
    EXPECT_EQ(unreadable.mayReplace(path, kept), 0);
    EXPECT_EQ(readFile(path), "new");
}

TEST_F(FileIO, FileHoldsComparesEveryByteAndTheLength)
{
    // Several of the comparison's chunks, the last one partial.
    std::string content(200 * 1024 + 7, 'a');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    writeFile(dir + "/file", content);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    auto flipped = [&](size_t at) {
        std::string b = content;
        b[at] = '#';
        return b;
    };
    struct Case {
        const char* what;
        const char* name;
        std::string bytes;
        int error;
        bool same;
    } cases[] = {
        {"the same bytes", "file", content, 0, true},
        {"the first byte differs", "file", flipped(0), 0, false},
        {"a byte of a later chunk differs", "file", flipped(64 * 1024), 0, false},
        {"the last byte differs", "file", flipped(content.size() - 1), 0, false},
        {"a prefix", "file", content.substr(0, content.size() - 1), 0, false},
        {"longer", "file", content + "x", 0, false},
        {"nothing", "file", "", 0, false},
        {"missing", "missing", "", ENOENT, false},
        {"a folder", ".", "", EISDIR, false},
        {"a FIFO", "fifo", "", EINVAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Preset to the opposite of the expected answer, so a call that never wrote it fails.
        bool same = !c.same;
        // A missing file gives ENOENT, a folder EISDIR and a FIFO EINVAL, each answered as not the
        // same.
        EXPECT_EQ(wardfile::fileHolds(dir + "/" + c.name, c.bytes, same), c.error);
        EXPECT_EQ(same, c.same);
    }
}

TEST_F(FileIO, ReadFileAnswers)
{
    writeFile(dir + "/empty", "");
    writeFile(dir + "/ten", "0123456789");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("ten", (dir + "/link").c_str()), 0);
    struct Case {
        const char* name;
        size_t limit;
        int error;
        std::string content;
    } cases[] = {
        {"missing", 100, ENOENT, ""},  {"empty", 100, 0, ""},         {"ten", 10, 0, "0123456789"},
        {"ten", 9, EFBIG, ""},         {"link", 100, 0, "0123456789"}, {".", 100, EISDIR, ""},
        {"fifo", 100, EINVAL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
        std::string out = "stale";
        EXPECT_EQ(wardfile::readFile(dir + "/" + c.name, out, c.limit), c.error);
        // On any error the output is emptied, not left as "stale"; the string and byte-vector
        // forms answer alike.
        EXPECT_EQ(out, c.content);
        std::vector<uint8_t> bytes{1, 2};
        EXPECT_EQ(wardfile::readFile(dir + "/" + c.name, bytes, c.limit), c.error);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
    }
    // A stream has no size to check first: the limit holds as it is read.
    for (size_t limit : {10000u, 9999u}) {
        SCOPED_TRACE("pipe, limit " + std::to_string(limit));
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        ASSERT_EQ(wardfile::writeAll(p[1], std::string(10000, 'p').data(), 10000), 0);
        ::close(p[1]);
        std::string out;
        // 10000 bytes with limit 9999 gives EFBIG and an empty output once the limit is passed.
        EXPECT_EQ(wardfile::readAll(p[0], out, limit), limit == 10000 ? 0 : EFBIG);
        EXPECT_EQ(out.size(), limit == 10000 ? 10000u : 0u);
        ::close(p[0]);
    }
}

// A prefix: the first `limit` bytes of a stream, the rest left in it.
TEST_F(FileIO, ReadPrefixTakesTheFirstBytesAndLeavesTheRest)
{
    struct Case {
        size_t written;
        size_t limit;
        size_t got;
    } cases[] = {{10000, 4096, 4096}, {100, 4096, 100}, {0, 16, 0}, {16, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.written) + " bytes, limit " + std::to_string(c.limit));
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::string sent;
        for (size_t i = 0; i < c.written; ++i)
            sent.push_back(static_cast<char>('a' + i % 26));
        ASSERT_EQ(wardfile::writeAll(p[1], sent.data(), sent.size()), 0);
        ::close(p[1]);
        std::string out = "old";
        EXPECT_EQ(wardfile::readPrefix(p[0], out, c.limit), 0);
        EXPECT_EQ(out, sent.substr(0, c.got));
        std::string rest;
        // The rest is read from the same descriptor, so it shows that no byte past the limit was
        // taken.
        EXPECT_EQ(wardfile::readAll(p[0], rest, c.written), 0);
        EXPECT_EQ(rest, sent.substr(c.got));
        ::close(p[0]);
    }
    // A failed read leaves nothing.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::string out = "old";
    // The write end cannot be read, so readPrefix fails with EBADF and empties the output.
    EXPECT_EQ(wardfile::readPrefix(p[1], out, 16), EBADF);
    EXPECT_EQ(out, "");
    ::close(p[0]);
    ::close(p[1]);
}

// Reads and writes on a pipe while SIGALRM, installed without SA_RESTART,
// keeps interrupting them: every byte arrives once and in order.
TEST_F(FileIO, WriteAllAndReadAllGoOnAfterSignals)
{
    struct sigaction sa {}, old {};
    sa.sa_handler = [](int) {};
    // No SA_RESTART in sa_flags, so an interrupted blocking read or write returns EINTR, which
    // readAll and writeAll must go on from.
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    std::string sent;
    // 8 MiB of counting 32-bit integers, so any lost, repeated or reordered bytes show.
    for (uint32_t i = 0; sent.size() < (8u << 20); ++i)
        sent.append(reinterpret_cast<const char*>(&i), sizeof i);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::string received;
    int readError = -1;
    std::atomic<bool> done{false};
    // A reader that gives up closes its end: the writer then fails (EPIPE)
    // instead of waiting for ever.
    struct sigaction ignore {}, oldPipe {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    std::thread reader([&] {
        // The limit is the exact size sent, so one extra byte would also fail.
        readError = wardfile::readAll(p[0], received, sent.size());
        ::close(p[0]);
        done = true;
    });
    // The signals go to the writer and the reader alike: one of them is
    // always in a blocking call.
    const pthread_t writer = pthread_self();
    std::thread alarms([&] {
        while (!done) {
            // Signals go by thread id, to the writer and to the reader alike, every 200
            // microseconds until the reader is done.
            pthread_kill(writer, SIGALRM);
            pthread_kill(reader.native_handle(), SIGALRM);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    EXPECT_EQ(wardfile::writeAll(p[1], sent.data(), sent.size()), 0);
    ::close(p[1]);
    // The alarms stop once the reader is done, before the reader is joined.
    alarms.join();
    reader.join();
    sigaction(SIGALRM, &old, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    EXPECT_EQ(readError, 0);
    // Compared with ==, so a mismatch prints only the two sizes, not 8 MiB of bytes.
    EXPECT_TRUE(received == sent) << received.size() << " bytes of " << sent.size();
}

TEST_F(FileIO, MakeDirectoriesAnswersAndModes)
{
    writeFile(dir + "/plain", "x");
    struct Case {
        std::string path;
        mode_t mode;
        int error;
    } cases[] = {
        {dir + "/a/b/c", 0750, 0},   {dir + "/a/b/c", 0700, 0}, // already there: left as it is
        {dir + "/d/", 0755, 0},      {dir + "/plain", 0755, ENOTDIR},
        {dir + "/plain/x", 0755, ENOTDIR}, {"", 0755, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(wardfile::makeDirectories(c.path, c.mode), c.error);
    }
    struct stat st;
    for (const char* made : {"/a", "/a/b", "/a/b/c"}) {
        ASSERT_EQ(stat((dir + made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 0750u) << made;
    }
}

TEST(FileIOPaths, ParentPath)
{
    struct Case {
        const char* path;
        const char* parent;
    } cases[] = {
        {"/usr/local/Vantrel/ipfw/rules.bin", "/usr/local/Vantrel/ipfw"},
        {"/profile", "/"},
        {"profile", "."},
        {"var/profile", "var"},
        {"/a/b/", "/a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(wardfile::parentPath(c.path), c.parent);
    }
}

/// Whether another program (python's fcntl.lockf, a POSIX record lock) can
/// take the lock on `path` without waiting.
bool otherProgramLocks(const std::string& path)
{
    // python exits 0 only when a non-blocking exclusive lockf succeeds; the file is opened "r+",
    // so it must already exist.
    std::string cmd = "python3 -c 'import fcntl,sys; f=open(sys.argv[1],\"r+\"); "
                      "fcntl.lockf(f, fcntl.LOCK_EX|fcntl.LOCK_NB)' " +
                      path + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

TEST_F(FileIO, LocksKeepOtherProgramsOutUntilClosed)
{
    struct Case {
        const char* name;
        wardfile::LockKind kind;
    } cases[] = {
        {"open file description", wardfile::LockKind::OpenFileDescription},
        {"process", wardfile::LockKind::Process},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/lock." + std::to_string(static_cast<int>(c.kind));
        // Each kind must keep a POSIX record lock from another process out until its descriptor is
        // closed; the file is made with the given mode 0640 and the descriptor is close-on-exec.
        wardfile::Locked lock = wardfile::lockFile(path, c.kind, 0640);
        ASSERT_GE(lock.fd, 0) << std::strerror(lock.error);
        EXPECT_EQ(fcntl(lock.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_FALSE(otherProgramLocks(path));
        ::close(lock.fd);
        EXPECT_TRUE(otherProgramLocks(path));
    }
    // Locking an existing file does not create it: a missing one fails at "open" with ENOENT.
    wardfile::Locked missing = wardfile::lockExistingFile(dir + "/none", wardfile::LockKind::OpenFileDescription);
    EXPECT_EQ(missing.fd, -1);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_STREQ(missing.step, "open");
    EXPECT_FALSE(fs::exists(dir + "/none"));
}

/// python3 holding a shared lockf lock on `path` through a descriptor it
/// opened read-only, as uid `uid`, until killed; started once it holds it.
std::unique_ptr<proc::Child> sharedHolder(const std::string& path, int uid, const std::string& out)
{
    std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                     "import fcntl, sys, time\n"
                                     "f = open(sys.argv[1], 'r')\n"
                                     "fcntl.lockf(f, fcntl.LOCK_SH)\n"
                                     "print('held', flush=True)\n"
                                     "time.sleep(120)\n",
                                     path};
    // A nonzero uid runs python through setpriv with that uid and gid and no extra groups.
    if (uid != 0) {
        const std::string id = std::to_string(uid);
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    }
    auto holder = std::make_unique<proc::Child>(argv, out);
    // Waits for python to print "held"; if it never does, a failure is added and the holder is
    // still returned.
    if (!proc::waitFor([&] { return readFile(out) == "held\n"; }, 30))
        ADD_FAILURE() << "the holder did not take its lock";
    return holder;
}

// A lock file is its owner's alone: made 0600; one another user could open
// (a wider mode, another owner) is replaced by a fresh one, so that a lock
// taken through a descriptor opened then holds nothing up; a link or
// anything but a regular file is refused, and nothing is written there.
TEST_F(FileIO, LockFilesAreTheirOwnersAlone)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        int userHolds; // uid that opens and read-locks the file before; 0: none
        int error;     // lockFile's
    };
    const std::string target = dir + "/target";
    const Case cases[] = {
        {"missing", [](const std::string&) {}, 0, 0},
        {"0644, read-locked by uid 65534", [](const std::string& p) { writeFile(p, ""); ::chmod(p.c_str(), 0644); },
         65534, 0},
        {"0666", [](const std::string& p) { writeFile(p, ""); ::chmod(p.c_str(), 0666); }, 0, 0},
        {"uid 65534's, 0600, read-locked by it",
         [](const std::string& p) {
             writeFile(p, "");
             ::chmod(p.c_str(), 0600);
             (void)!::chown(p.c_str(), 65534, 65534);
         },
         65534, 0},
        {"0400 (a umask took part of the mode)", [](const std::string& p) { writeFile(p, ""); ::chmod(p.c_str(), 0400); },
         0, 0},
        {"a symbolic link", [&](const std::string& p) { (void)!::symlink(target.c_str(), p.c_str()); }, 0, ELOOP},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, 0, EINVAL},
    };
    // The test folder is opened to others, so uid 65534 can reach the files in it.
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0755)); // uid 65534 reaches the files
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(target, "kept");
        const std::string path = dir + "/lock" + std::to_string(n);
        c.make(path);
        std::unique_ptr<proc::Child> holder;
        if (c.userHolds != 0)
            holder = sharedHolder(path, c.userHolds, dir + "/held" + std::to_string(n));
        ++n;
        // Both lock kinds are tried on the same path in turn; each must leave a regular 0600 file
        // owned by the euid, with no open-file holder sharing its lock.
        for (wardfile::LockKind kind : {wardfile::LockKind::Process, wardfile::LockKind::OpenFileDescription}) {
            wardfile::Locked lock = wardfile::lockFile(path, kind);
            EXPECT_EQ(c.error, lock.error) << std::strerror(lock.error);
            // The link's target keeps "kept", so nothing is written through a symbolic link.
            EXPECT_EQ(readFile(target), "kept");
            if (c.error != 0) {
                EXPECT_EQ(-1, lock.fd);
                EXPECT_STREQ("open", lock.step);
                continue;
            }
            ASSERT_GE(lock.fd, 0);
            struct stat st;
            ASSERT_EQ(0, ::lstat(path.c_str(), &st));
            EXPECT_EQ(0600u, st.st_mode & 07777);
            EXPECT_EQ(::geteuid(), st.st_uid);
            EXPECT_FALSE(otherProgramLocks(path)) << "the lock is on the file the path names";
            ::close(lock.fd);
        }
        // n was already incremented, so n - 1 is this case's number; no "lock<n>." temporary may
        // remain beside the lock file.
        EXPECT_EQ((std::vector<std::string>{}), [&] {
            std::vector<std::string> stray;
            for (const std::string& name : namesIn(dir))
                if (name.rfind("lock" + std::to_string(n - 1) + ".", 0) == 0)
                    stray.push_back(name);
            return stray;
        }()) << "no temporary left";
    }
}

// Without waiting: a holder that counts is reported with its pid; one that
// does not is passed by, its file replaced by a fresh one that is locked.
TEST_F(FileIO, TryLockReportsOnlyAHolderThatCounts)
{
    const std::string path = dir + "/pid";
    for (bool counts : {true, false}) {
        SCOPED_TRACE(counts ? "a holder that counts" : "a holder that does not count");
        ::unlink(path.c_str());
        // A 0600 file owned by the euid, holding "1"; the holder then takes a shared lock on it.
        writeFile(path, "1");
        ::chmod(path.c_str(), 0600);
        const std::string out = dir + (counts ? "/held.yes" : "/held.no");
        std::unique_ptr<proc::Child> holder = sharedHolder(path, 0, out);
        std::vector<pid_t> asked;
        // The callback is asked about the holder's pid and decides whether that holder counts.
        wardfile::Locked lock = wardfile::tryLockFile(path, wardfile::LockKind::Process, 0600, [&](pid_t pid) {
            asked.push_back(pid);
            return counts;
        });
        EXPECT_EQ(std::vector<pid_t>{holder->pid()}, asked);
        if (counts) {
            EXPECT_EQ(-1, lock.fd);
            EXPECT_EQ(EAGAIN, lock.error);
            EXPECT_STREQ("lock", lock.step);
            // A holder that counts gives EAGAIN at step "lock" with its pid, and the file is not
            // touched.
            EXPECT_EQ(holder->pid(), lock.holder);
            EXPECT_EQ("1", readFile(path)) << "left as it was";
            continue;
        }
        ASSERT_GE(lock.fd, 0) << std::strerror(lock.error);
        EXPECT_FALSE(otherProgramLocks(path));
        // Read after the check: closing a descriptor of the file drops a
        // process lock.
        EXPECT_EQ("", readFile(path)) << "a fresh file";
        ::close(lock.fd);
    }
}

} // namespace

TEST_F(FileIO, OpenOwnAppendingTakesOnlyAFileOfItsOwn)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        int error;          // 0: opened
        std::string before; // what the file holds after the case's append, when opened
    };
    const std::string other = dir + "/other";
    writeFile(other, "other's\n");
    // Only a missing file or a regular file of the process's own is opened, and an open file is
    // narrowed to 0600. Links, a second hard link, FIFOs, folders, devices and another user's file
    // are refused, each with its own errno.
    const Case cases[] = {
        {"missing: made 0600", [](const std::string&) {}, 0, ""},
        {"its own, 0666: kept, narrowed to 0600",
         [](const std::string& p) { writeFile(p, "old\n"); ::chmod(p.c_str(), 0666); }, 0, "old\n"},
        {"a link to its own file", [&](const std::string& p) { ::symlink(other.c_str(), p.c_str()); }, ELOOP, ""},
        {"a dangling link", [&](const std::string& p) { ::symlink((dir + "/nowhere").c_str(), p.c_str()); }, ELOOP,
         ""},
        {"a FIFO with no reader", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, EINVAL, ""},
        {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, EINVAL, ""},
        {"a device", [](const std::string& p) { ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)); }, EINVAL, ""},
        {"a second link to its own file", [&](const std::string& p) { ::link(other.c_str(), p.c_str()); }, EMLINK,
         ""},
        {"uid 65534's, 0666",
         [](const std::string& p) {
             writeFile(p, "planted\n");
             ::chmod(p.c_str(), 0666);
             ASSERT_EQ(0, ::chown(p.c_str(), 65534, 65534));
         },
         EPERM, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/log";
        fs::remove_all(path);
        c.make(path);
        struct stat was {};
        const bool existed = ::lstat(path.c_str(), &was) == 0;
        // Cleared, so the errno compared below is the one this call set.
        errno = 0;
        const int fd = wardfile::openOwnAppending(path);
        if (c.error != 0) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(c.error, errno);
            struct stat now {};
            ASSERT_EQ(0, ::lstat(path.c_str(), &now));
            // A refused path keeps its mode and size, so the refusal made no change.
            EXPECT_EQ(was.st_mode, now.st_mode) << "left as it was";
            EXPECT_EQ(was.st_size, now.st_size);
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(0, wardfile::writeAll(fd, "new\n", 4));
        // The descriptor is close-on-exec, and what it writes is appended after any earlier
        // content.
        EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);
        struct stat st {};
        ASSERT_EQ(0, ::lstat(path.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(::geteuid(), st.st_uid);
        EXPECT_EQ(c.before + "new\n", readFile(path)) << (existed ? "appended" : "made");
    }
    EXPECT_EQ("other's\n", readFile(other)) << "nothing written through a link";
}

TEST_F(FileIO, RotateOwnAppendingNeverTakesAnotherUsersFile)
{
    const std::string path = dir + "/log";
    const std::string planted = dir + "/planted";
    writeFile(planted, "planted\n");
    ASSERT_EQ(0, ::chown(planted.c_str(), 65534, 65534));
    struct Case {
        const char* name;
        std::function<void()> make; // what another user left at "<log>.1"
    };
    const Case cases[] = {
        {"nothing at .1", [] {}},
        {"a link at .1", [&] { ::symlink(planted.c_str(), (path + ".1").c_str()); }},
        {"uid 65534's file at .1",
         [&] {
             writeFile(path + ".1", "theirs\n");
             ASSERT_EQ(0, ::chown((path + ".1").c_str(), 65534, 65534));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        fs::remove_all(path + ".1");
        // The old descriptor stays open across the rotation and is closed only at the end of the
        // round.
        const int old = wardfile::openOwnAppending(path);
        ASSERT_GE(old, 0);
        ASSERT_EQ(0, wardfile::writeAll(old, "full\n", 5));
        c.make();
        const int fd = wardfile::rotateOwnAppending(path);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(0, wardfile::writeAll(fd, "next\n", 5));
        ::close(fd);
        ::close(old);
        // The ".1" name then holds the old log, a regular 0600 file of the euid, whatever another
        // user left there, and the planted file is never written.
        EXPECT_EQ("full\n", readFile(path + ".1"));
        EXPECT_EQ("next\n", readFile(path));
        for (const std::string& p : {path, path + ".1"}) {
            struct stat st {};
            ASSERT_EQ(0, ::lstat(p.c_str(), &st));
            EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
            EXPECT_EQ(::geteuid(), st.st_uid) << p;
            EXPECT_EQ(0600u, st.st_mode & 07777) << p;
        }
        EXPECT_EQ("planted\n", readFile(planted));
        std::vector<std::string> names = namesIn(dir);
        EXPECT_EQ((std::vector<std::string>{"log", "log.1", "planted"}), names) << "no temporary left";
    }
}
