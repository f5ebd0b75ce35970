/*
 * Runs the scan driver and other programs as child processes, sends their stdout and stderr to
 * temporary files, then reads those files back into a DriverResult and deletes them. tempPath
 * reserves each file name, and spawnWait starts the child and waits for its exit status. runDriver
 * also passes the driver a third temporary path, the answers file, and reads that back the same
 * way. runProgram and runQuiet are narrower forms of the same run. withPath and lines are text
 * helpers for comparing what the children wrote.
 */
#include "DriverRun.h"

#include "Spawn.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace machotest {

namespace {

// mkstemp creates the file, which reserves the unique name; the descriptor is closed at once
// because the child reopens the file by name. Throws when the file can't be created, so callers
// never get an unusable path.
std::string tempPath(const char* what)
{
    const char* dir = getenv("TMPDIR");
    std::string p = std::string(dir != nullptr ? dir : "/tmp") + "/macho-" + what + "-XXXXXX";
    const int fd = mkstemp(&p[0]);
    if (fd < 0)
        throw std::runtime_error("mkstemp");
    close(fd);
    return p;
}

int spawnWait(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath)
{
    // A negative pid means the spawn itself failed, which becomes an exception naming the program
    // rather than a status the caller could mistake for the child's exit code.
    const pid_t pid = wardtest::spawn(argv, outPath, errPath);
    if (pid < 0)
        throw std::runtime_error("posix_spawn " + argv[0]);
    return wardtest::waitExit(pid);
}

} // namespace

std::string fixtureDir()
{
    return MACHO_FIXTURE_DIR;
}

std::string fixture(const std::string& name)
{
    return fixtureDir() + "/" + name;
}

DriverResult runDriver(const std::string& mode, const std::string& path, const std::vector<std::string>& extra,
                       const std::vector<std::string>& wrapper)
{
    const std::string answers = tempPath("answers");
    const std::string out = tempPath("out");
    const std::string err = tempPath("err");
    // The wrapper words come first, so the child actually run is the wrapper's first word. For
    // example, wrapper {"W", "-q"} with mode "m" runs: W -q driver m path answers, followed by the
    // extra arguments.
    std::vector<std::string> argv = wrapper;
    for (const char* a : {MACHO_SCAN_DRIVER, mode.c_str(), path.c_str(), answers.c_str()})
        argv.push_back(a);
    argv.insert(argv.end(), extra.begin(), extra.end());
    DriverResult r;
    // The files are read only after the child has exited, so they hold everything it wrote.
    r.status = spawnWait(argv, out, err);
    r.answers = readFile(answers);
    r.out = readFile(out);
    r.err = readFile(err);
    // The temporary files are removed whatever the exit status was, so failing runs leave nothing
    // behind.
    unlink(answers.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

DriverResult runProgramStreams(const std::vector<std::string>& argv)
{
    const std::string out = tempPath("prog-out");
    const std::string err = tempPath("prog-err");
    DriverResult r;
    r.status = spawnWait(argv, out, err);
    r.out = readFile(out);
    r.err = readFile(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

// Both streams go to /dev/null; only the exit status comes back.
int runQuiet(const std::vector<std::string>& argv)
{
    return spawnWait(argv, "/dev/null", "/dev/null");
}

std::string runProgram(const std::vector<std::string>& argv, int* status)
{
    DriverResult r = runProgramStreams(argv);
    // The status is optional; a null pointer discards it.
    if (status != nullptr)
        *status = r.status;
    return r.out;
}

std::string withPath(std::string text, const std::string& path)
{
    // Each search resumes just past the inserted text, so a path that itself contains "PATH" is
    // not replaced again. Example: "x PATH y" with "/a" becomes "x /a y".
    for (size_t at = text.find("PATH"); at != std::string::npos; at = text.find("PATH", at + path.size()))
        text.replace(at, 4, path);
    return text;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    // getline drops each newline. A final line without a newline is still kept, and a trailing
    // newline adds no empty element.
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

} // namespace machotest
