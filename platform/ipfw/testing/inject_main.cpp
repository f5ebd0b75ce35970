// The ipfw program as tests run it: the installed program, preceded by one
// failure read from the state folder's inject file ("exit N", "signal",
// "flood N", "line N", "sleep S", or "killed": the run done, then SIGKILL
// before any output). "WORD: failure" is left for the first run whose first
// argument is WORD ("add: killed"). Built as a program of its own, named ipfw
// in this folder, so that tests put it first on PATH; the installed ipfw
// reads no inject file.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sysexits.h>
#include <unistd.h>
#include <vector>

#include "Inject.h"
#include "IpfwState.h"
#include "IpfwTool.h"

namespace {

int complain(int status, const std::string& message)
{
    std::fprintf(stderr, "ipfw: %s\n", message.c_str());
    return status;
}

void writeOut(const std::string& s)
{
    std::fwrite(s.data(), 1, s.size(), stdout);
}

/// The next run takes inject from the state folder and acts on it before
/// anything else. Taking is a rename, so one run only gets it. Returns -1 to
/// go on, or an exit status.
int runInjection(const std::vector<std::string>& words)
{
    std::vector<uint8_t> bytes;
    int e = ipfw::readWholeFile(ipfw::kInjectFile, bytes, 256);
    if (e == ENOENT)
        return -1;
    std::string text(bytes.begin(), bytes.end());
    const size_t colon = text.find(':');
    if (e == 0 && colon != std::string::npos) {
        if (words.empty() || text.compare(0, colon, words.front()) != 0)
            return -1; // for another command's run
        text.erase(0, colon + 1);
    }
    std::string taken = std::string(ipfw::kInjectFile) + ".taken." + std::to_string(::getpid());
    if (::rename(ipfw::kInjectFile, taken.c_str()) != 0)
        return -1;
    ::unlink(taken.c_str());
    if (e != 0)
        return complain(EX_OSERR, "inject: " + std::string(std::strerror(e)));
    char word[32] = {0};
    unsigned long long n = 0;
    int got = std::sscanf(text.c_str(), "%31s %llu", word, &n);
    std::string what = got >= 1 ? word : "";
    if (what == "exit" && got == 2) {
        std::fprintf(stderr, "ipfw: injected exit %llu\n", n);
        return static_cast<int>(n & 0xff);
    }
    if (what == "killed") {
        // The run does its work, then dies before it says so: the kernel
        // list changed and the caller hears only of the signal.
        (void)ipfw::runTool(words);
        ::kill(::getpid(), SIGKILL);
        return EX_OSERR;
    }
    if (what == "signal") {
        std::fflush(stdout);
        ::kill(::getpid(), SIGKILL);
        return EX_OSERR;
    }
    if (what == "flood" && got == 2) {
        // n bytes of 64-byte lines; the last one shorter.
        std::string line(63, 'f');
        line += '\n';
        unsigned long long left = n;
        while (left >= line.size()) {
            writeOut(line);
            left -= line.size();
        }
        if (left > 0)
            writeOut(std::string(static_cast<size_t>(left - 1), 'f') + "\n");
        return -1;
    }
    if (what == "line" && got == 2) {
        writeOut(std::string(static_cast<size_t>(n), 'l') + "\n");
        return -1;
    }
    if (what == "sleep" && got == 2) {
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(n);
        ts.tv_nsec = 0;
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        return -1;
    }
    return complain(EX_OSERR, "inject: cannot read \"" + text + "\"");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    int injected = runInjection(words);
    if (injected >= 0)
        return injected;
    return ipfw::runProgram(words);
}
