// wardmacho's opening of files ahead: every file comes to the taker in order,
// the right one, and nothing stays open.
#include "tool/prefetch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

size_t openDescriptors()
{
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr)
            ++n;
        ::closedir(d);
    }
    return n;
}

/// `count` small files in a fresh folder, each holding "file <k>"; every
/// path in `missing` is left out.
struct Files {
    std::string dir;
    std::vector<std::string> paths;
    std::vector<const char*> argv;

    Files(size_t count, const std::vector<size_t>& missing)
    {
        char tmpl[] = "/tmp/prefetchXXXXXX";
        dir = ::mkdtemp(tmpl);
        for (size_t k = 0; k < count; ++k) {
            paths.push_back(dir + "/" + std::to_string(k));
            bool isMissing = false;
            for (size_t m : missing)
                isMissing = isMissing || m == k;
            if (!isMissing)
                std::ofstream(paths.back()) << "file " << k;
        }
        for (const std::string& p : paths)
            argv.push_back(p.c_str());
    }
    ~Files()
    {
        for (const std::string& p : paths)
            ::unlink(p.c_str());
        ::rmdir(dir.c_str());
    }
};

/// Checks that `got` is file `k` of `files` (or unopened, when missing).
void expectFile(const macho::opened_file& got, const Files& files, size_t k, bool missing)
{
    SCOPED_TRACE(files.paths[k]);
    if (missing) {
        EXPECT_EQ(got.fd, -1);
        return;
    }
    ASSERT_GE(got.fd, 0);
    struct stat byFd {}, byPath {};
    ASSERT_EQ(::fstat(got.fd, &byFd), 0);
    ASSERT_EQ(::stat(files.paths[k].c_str(), &byPath), 0);
    EXPECT_EQ(byFd.st_ino, byPath.st_ino);
    const std::string want = "file " + std::to_string(k);
    ASSERT_EQ(got.held, want.size());
    EXPECT_EQ(std::string(got.window, got.held), want);
}

TEST(Prefetch, EveryFileComesInOrderAndNoneStaysOpen)
{
    // Several rounds of the slots, missing files among them, with and
    // without threads.
    const std::vector<size_t> missing = {0, 63, 64, 200, 499};
    Files files(500, missing);
    for (unsigned threads : {0u, 1u, 4u}) {
        SCOPED_TRACE(threads);
        const size_t before = openDescriptors();
        {
            file_prefetch ahead(files.argv.data(), files.argv.size(), threads);
            for (size_t k = 0; k < files.argv.size(); ++k) {
                bool isMissing = false;
                for (size_t m : missing)
                    isMissing = isMissing || m == k;
                expectFile(ahead.take(k), files, k, isMissing);
                ahead.release(k);
            }
        }
        EXPECT_EQ(openDescriptors(), before);
    }
}

} // namespace
