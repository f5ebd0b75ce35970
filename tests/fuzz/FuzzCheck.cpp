/*
 * Holds the checks and files that every fuzz target shares. LLVMFuzzerInitialize keeps a copy of
 * standard error for fail, or writes seeds and exits. scratchFolder and writeInputFile each set up
 * their folder or file once per process and reuse it for every input.
 */
#include "FuzzCheck.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

namespace {
// Where fail reports; it stays 2 until LLVMFuzzerInitialize replaces it with a duplicate.
int reportFd = 2;
}

// libFuzzer calls this before it closes standard error (-close_fd_mask).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::setlocale(LC_CTYPE, "C.UTF-8"); // as the system's programs start
    // The duplicate stays open after standard error is closed; if dup fails, reports still go to
    // 2.
    const int fd = dup(2);
    if (fd >= 0)
        reportFd = fd;
    if (const char* dir = std::getenv("WARD_FUZZ_SEEDS")) {
        // writeSeeds is weak, so it is null in a target that defines no seeds; the process then
        // exits having written nothing.
        if (fuzzcheck::writeSeeds != nullptr)
            fuzzcheck::writeSeeds(dir);
        std::exit(0);
    }
    return 0;
}

namespace fuzzcheck {

void fail(const std::string& what)
{
    const std::string line = "fuzz check failed: " + what + "\n";
    // Loops over partial writes and stops at an error or zero; the abort follows either way.
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = write(reportFd, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    std::abort();
}

const std::string& scratchFolder(const std::string& name)
{
    // A function-local static: the lambda runs once, so the name at the first call fixes the
    // folder and later names are ignored.
    static const std::string folder = [&] {
        const std::string prefix = name + ".";
        if (DIR* tmp = opendir("/tmp")) {
            while (const dirent* e = readdir(tmp)) {
                const std::string entry = e->d_name;
                if (entry.compare(0, prefix.size(), prefix) != 0)
                    continue;
                // <pid>.XXXXXX
                const std::string rest = entry.substr(prefix.size());
                const size_t dot = rest.find('.');
                const std::string digits = rest.substr(0, dot);
                // Accepts only "<prefix><digits>.<six chars>". For "fuzz-fwservice.4021.a1B2c3",
                // rest is "4021.a1B2c3", dot is 4 and 11 - 4 = 7.
                if (dot == std::string::npos || rest.size() - dot != 7 || digits.empty() || digits.size() > 9 ||
                    digits.find_first_not_of("0123456789") != std::string::npos)
                    continue;
                // Another user's folder or link at such a name is theirs.
                struct stat st;
                const std::string path = "/tmp/" + entry;
                if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
                    continue;
                std::error_code ec;
                // Signal 0 only probes for the process. Only ESRCH (no such process) removes the
                // folder; errors from remove_all land in ec and are ignored.
                if (kill(static_cast<pid_t>(std::stol(digits)), 0) != 0 && errno == ESRCH)
                    std::filesystem::remove_all(path, ec);
            }
            closedir(tmp);
        }
        std::string path = "/tmp/" + prefix + std::to_string(getpid()) + ".XXXXXX";
        check(mkdtemp(&path[0]) != nullptr, "cannot make the scratch folder " + path);
        return path;
    }();
    return folder;
}

const std::string& writeInputFile(const uint8_t* data, size_t size)
{
    struct InputFile {
        int fd = -1;
        std::string path;
    };
    static const InputFile file = [] {
        // In memory where the machine has it: the file is rewritten at every input.
        const char* dir = std::getenv("TMPDIR");
        if (dir == nullptr || *dir == '\0')
            dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string p = std::string(dir) + "/ward-fuzz-input.XXXXXX";
        InputFile f;
        f.fd = mkstemp(&p[0]);
        check(f.fd >= 0, "cannot make the input file");
        unlink(p.c_str());
        f.path = "/proc/self/fd/" + std::to_string(f.fd);
        return f;
    }();
    // Emptying first keeps a shorter input from leaving the tail of a longer one; pwrite at offset
    // done writes from the start whatever the file position.
    check(ftruncate(file.fd, 0) == 0, "cannot empty the input file");
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
        check(n > 0, "cannot write the input file");
        done += static_cast<size_t>(n);
    }
    return file.path;
}

void writeSeed(const std::string& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot write the seed " + path);
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is checked as well, since buffered bytes can fail to write only when the file closes.
    check(std::fclose(f) == 0 && ok, "cannot write the seed " + path);
}

} // namespace fuzzcheck
