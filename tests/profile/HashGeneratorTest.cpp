// File fingerprints against md5sum, and the files that cannot be
// fingerprinted.
#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AppProtError.h"
#include "HashGenerator.h"
#include "TestFiles.h"

namespace AppProtection {
/// The fingerprint with a read call of the test's choosing.
class HashGeneratorPeer {
public:
    using ReadFunction = HashGenerator::ReadFunction;
    // Forwards to the generateHash overload that takes a read function, so tests can make chosen
    // reads fail or be interrupted.
    static std::string generateHash(const std::string& path, ReadFunction readFn)
    {
        return HashGenerator::generateHash(path, readFn);
    }
};
} // namespace AppProtection

using namespace AppProtection;
using testfiles::TempDir;

namespace {

// The name is quoted for the shell, so blanks and a backslash pass through unchanged. The first 32
// characters of the output are the hex digest.
std::string md5sumOf(const std::string& path)
{
    // From standard input: md5sum marks names holding a backslash.
    return wardtest::shellOutput("md5sum < '" + path + "'").substr(0, 32);
}

/// The error code thrown for `path`, or SUCCESS when none is thrown.
AppProtError thrownFor(const std::string& path, HashGeneratorPeer::ReadFunction readFn = ::read)
{
    try {
        HashGeneratorPeer::generateHash(path, readFn);
    } catch (const AppProtException& e) {
        EXPECT_EQ(e.getExceptionMsg(), "File not found");
        return e.getExceptionId();
    }
    return SUCCESS;
}

// Each expected digest is checked against both the generator and md5sum, so a wrong constant is
// caught as well. The last two cases end exactly on 4096 bytes and one byte past it.
TEST(Fingerprint, KnownValues)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        const char* want;
    } cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"one block of zeros", std::string(4096, '\0'), "620f0b67a91f7f74151bc5be745b7110"},
        {"a block and a byte", std::string(4097, '\0'), "e1f1691cadd21fe149b61bd80bbdae84"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        testfiles::writeFile(path, c.bytes);
        EXPECT_EQ(HashGenerator::generateHash(path), c.want);
        EXPECT_EQ(md5sumOf(path), c.want);
    }
}

TEST(Fingerprint, RandomFilesAgreeWithMd5sum)
{
    TempDir dir;
    // The fixed seed repeats the same bytes on each run. The sizes sit around 64 bytes (the MD5
    // block) and around multiples of 4096 plus one (12289 is 3 × 4096 + 1), with a 1 MiB file at
    // the end.
    std::mt19937 gen(20260);
    for (size_t size : {1u, 63u, 64u, 65u, 4095u, 8192u, 8193u, 12289u, 100000u, 1u << 20}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& b : bytes)
            b = static_cast<char>(gen());
        std::string path = dir / ("r" + std::to_string(size));
        testfiles::writeFile(path, bytes);
        EXPECT_EQ(HashGenerator::generateHash(path), md5sumOf(path));
    }
    // Names with blanks, a backslash and a byte above 0x7F.
    std::string odd = dir / "odd \\ name \xe9";
    testfiles::writeFile(odd, "content");
    EXPECT_EQ(HashGenerator::generateHash(odd), md5sumOf(odd));
}

// Each case must throw FILE_NOT_FOUND within kNoEndlessRead. /dev/zero never reaches end of file,
// and opening a FIFO for reading normally waits for a writer, so the time bound shows that such
// files are not read to the end.
TEST(Fingerprint, WhatCannotBeFingerprintedThrowsFileNotFound)
{
    TempDir dir;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing", dir / "missing"},
        {"directory", dir.path()},
        {"fifo without a writer", fifo},
        {"character device", "/dev/null"},
        {"endless device", "/dev/zero"},
        {"empty path", ""},
        // A regular file whose first read fails (EIO).
        {"unreadable mapping", "/proc/self/mem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(thrownFor(c.path), FILE_NOT_FOUND);
        EXPECT_LT(std::chrono::steady_clock::now() - start, wardtest::kNoEndlessRead);
    }
}

ssize_t failSecondRead(int fd, void* buf, size_t count)
{
    // The counter is per thread and never reset: call 1 reads, call 2 fails with EIO, call 3
    // reads, and so on.
    static thread_local int calls = 0;
    if (++calls % 2 == 0) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, buf, count);
}

ssize_t interruptedOnce(int fd, void* buf, size_t count)
{
    // The flag flips on each call, so odd calls fail with EINTR and each even call does the real
    // read.
    static thread_local bool interrupted = false;
    interrupted = !interrupted;
    if (interrupted) {
        errno = EINTR;
        return -1;
    }
    return ::read(fd, buf, count);
}

TEST(Fingerprint, ReadFailingPartWayThrowsInsteadOfHashingAPrefix)
{
    TempDir dir;
    std::string path = dir / "big";
    testfiles::writeFile(path, std::string(3 * 4096, 'x'));
    EXPECT_EQ(thrownFor(path, failSecondRead), FILE_NOT_FOUND);
    // An interrupted read is retried, not taken as a failure.
    EXPECT_EQ(HashGeneratorPeer::generateHash(path, interruptedOnce), md5sumOf(path));
}

TEST(Fingerprint, FileWithoutReadPermission)
{
    TempDir dir;
    std::string path = dir / "secret";
    testfiles::writeFile(path, "x");
    // With mode 0200 only the owner may write, and nobody may read. The second file, at 0644,
    // shows that the same user can still fingerprint a readable file.
    chmod(path.c_str(), 0200);
    std::string readable = dir / "open";
    testfiles::writeFile(readable, "a");
    chmod(readable.c_str(), 0644);
    EXPECT_TRUE(testfiles::asNobody([&] {
        return thrownFor(path) == FILE_NOT_FOUND
            && HashGenerator::generateHash(readable) == "0cc175b9c0f1b6a831c399e269772661";
    }));
}

} // namespace

namespace boundedtest {

wardfile::FileId idOf(const std::string& path)
{
    // The stat failure is reported with the path. The identity is built from whatever the struct
    // then holds.
    struct stat st {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return wardfile::FileId::of(st);
}

} // namespace boundedtest

// readBounded gets the path, the identity taken before, and a byte limit. A limit of 3 on "abc" is
// exactly enough, while 2 gives TooLarge. A rename gives a different file, so Changed.
TEST(Fingerprint, BoundedReadingOfARequestsFile)
{
    TempDir dir;
    using R = HashGenerator::Reading;
    struct Case {
        const char* name;
        uint64_t limit;
        /// Done between taking the identity and the reading.
        std::function<void(const std::string&)> between;
        R::Status want;
    } cases[] = {
        {"read", 4, {}, R::Read},
        {"at the limit", 3, {}, R::Read},
        {"over the limit", 2, {}, R::TooLarge},
        {"replaced by another file",
         4,
         [&](const std::string& p) {
             testfiles::writeFile(p + ".new", "abc");
             ASSERT_EQ(0, ::rename((p + ".new").c_str(), p.c_str()));
         },
         R::Changed},
        // The same size and modification time put back: the change time
        // still tells.
        {"written in place, its time put back",
         4,
         [&](const std::string& p) {
             struct stat st {};
             ASSERT_EQ(0, ::stat(p.c_str(), &st));
             // Past the file system clock's tick (a few ms).
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
             testfiles::writeFile(p, "xyz");
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             // Putting back the access and modification times leaves only the change time to show
             // the write.
             ASSERT_EQ(0, ::utimensat(AT_FDCWD, p.c_str(), times, 0));
         },
         R::Changed},
        {"removed", 4, [&](const std::string& p) { ::unlink(p.c_str()); }, R::Unreadable},
        {"a FIFO now",
         4,
         [&](const std::string& p) {
             ::unlink(p.c_str());
             ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600));
         },
         R::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        testfiles::writeFile(path, "abc");
        const wardfile::FileId id = boundedtest::idOf(path);
        // The first three cases have no action between the identity and the read.
        if (c.between)
            c.between(path);
        const R got = HashGenerator::readBounded(path, id, c.limit);
        EXPECT_EQ(got.status, c.want);
        // The hash is filled only for Read; every other status leaves it empty.
        EXPECT_EQ(got.hash, c.want == R::Read ? md5sumOf(path) : "");
    }
}
