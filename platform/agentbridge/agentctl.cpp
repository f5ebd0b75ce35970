// agentctl: plays the management console against the agent's control socket.
//
//   agentctl status [--wait S]
//   agentctl policy [--name N] [--timeout S] FILE|-   (section<TAB>key<TAB>value lines)
//   agentctl collect [--all 0|1] [--timeout S]
//   agentctl log CATEGORY TEXT
//   agentctl counts
//
// Exit status: 0 true, 1 false, 2 the service threw (its message printed),
// 3 no agent or no such service, 4 time-out or socket error, 64 bad usage.
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "AgentWire.h"
#include "Number.h"

namespace {

// Exit status for bad arguments or an unreadable or malformed policy input, kept apart from the
// statuses that the agent's outcomes map to.
constexpr int kExitUsage = 64;

// Prints the synopsis to stderr and returns kExitUsage, so each parser can end with return
// usage().
int usage()
{
    std::fprintf(stderr, "usage: agentctl status [--wait S] | policy [--name N] [--timeout S] FILE|- |\n"
                         "       collect [--all 0|1] [--timeout S] | log CATEGORY TEXT | counts\n");
    return kExitUsage;
}

enum class Connect { Ok, NoAgent, Error };

// On failure it closes the socket and leaves fd at -1, so callers only own a descriptor after Ok.
Connect connectOnce(int& fd)
{
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Connect::Error;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short of sun_path and addr was zeroed, so the path always ends in a
    // zero byte.
    std::strncpy(addr.sun_path, agentwire::kSocketPath, sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return Connect::Ok;
    const int err = errno;
    ::close(fd);
    fd = -1;
    // ENOENT (no socket file) and ECONNREFUSED (a socket file nobody listens on) both mean no
    // agent is running and may be retried; any other errno is a hard error.
    return (err == ENOENT || err == ECONNREFUSED) ? Connect::NoAgent : Connect::Error;
}

/// Connects, retrying for `waitSeconds` while there is no agent.
Connect connectAgent(int& fd, long waitSeconds)
{
    // With waitSeconds 0 the deadline is already reached after the first attempt, so exactly one
    // connect is tried.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        const Connect c = connectOnce(fd);
        if (c != Connect::NoAgent || std::chrono::steady_clock::now() >= deadline)
            return c;
        // Polls every 100 ms, so a wait of 2 s gives about 20 attempts before NoAgent is returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

/// How long an answer is waited for unless --timeout says otherwise; the
/// agent answers at once, a loaded machine may still take a while.
constexpr long kAnswerSeconds = 120;

/// Sends one request and reads its answer; an exit status on failure.
int exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& answer, long timeoutSeconds,
             long waitSeconds = 0)
{
    // Returns -1 once an answer frame arrived, otherwise the exit status to end with; callers
    // therefore test rc >= 0.
    int fd = -1;
    switch (connectAgent(fd, waitSeconds)) {
    case Connect::Ok:
        break;
    case Connect::NoAgent:
        std::fprintf(stderr, "agentctl: no agent\n");
        return agentwire::OUT_NO_SERVICE;
    // A connect failure other than no agent is reported with the status shared by time-outs and
    // socket errors.
    case Connect::Error:
        std::fprintf(stderr, "agentctl: cannot connect: %s\n", std::strerror(errno));
        return agentwire::OUT_TIMEOUT;
    }
    // The same limit bounds sending and waiting for the answer; a zero timeval would mean no
    // limit, which is why --timeout accepts only 1 or more.
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!agentwire::sendAll(fd, request)) {
        std::fprintf(stderr, "agentctl: could not send the request\n");
        ::close(fd);
        return agentwire::OUT_TIMEOUT;
    }
    const agentwire::ReadResult r = agentwire::readFrame(fd, answer);
    // errno is saved before close, which may overwrite it, so the time-out test below sees
    // readFrame's error.
    const int err = errno;
    ::close(fd);
    // The answer must be a whole frame whose first byte echoes the request's byte at index 4;
    // anything else is treated like a dropped connection.
    if (r != agentwire::ReadResult::Frame || answer.empty() || answer[0] != request[4]) {
        // Expiry of SO_RCVTIMEO shows as EAGAIN or EWOULDBLOCK; any other failure, including a
        // short or mismatched answer, is reported as a closed connection.
        if (err == EAGAIN || err == EWOULDBLOCK)
            std::fprintf(stderr, "agentctl: no answer within %ld s\n", timeoutSeconds);
        else
            std::fprintf(stderr, "agentctl: the agent closed the connection\n");
        return agentwire::OUT_TIMEOUT;
    }
    return -1;
}

// Any byte other than the two known states reads as never offered.
const char* stateName(uint8_t s)
{
    switch (s) {
    case agentwire::REGISTERED:
        return "registered";
    case agentwire::REFUSED:
        return "refused";
    default:
        return "never offered";
    }
}

/// Prints an outcome and returns it as the exit status.
int finishOutcome(uint8_t outcome, const std::string& message, bool printResult)
{
    switch (outcome) {
    case agentwire::OUT_TRUE:
    case agentwire::OUT_FALSE:
        if (printResult)
            std::printf("%s\n", outcome == agentwire::OUT_TRUE ? "true" : "false");
        return outcome == agentwire::OUT_TRUE ? 0 : 1;
    case agentwire::OUT_THREW:
        std::printf("%s\n", message.c_str());
        return 2;
    default:
        std::fprintf(stderr, "agentctl: %s\n", message.c_str());
        // Outcomes above OUT_TIMEOUT are clamped to it, so the exit status stays one of the
        // documented ones even for an outcome this tool does not know.
        return outcome <= agentwire::OUT_TIMEOUT ? static_cast<int>(outcome) : static_cast<int>(agentwire::OUT_TIMEOUT);
    }
}

// Reads the outcome byte and then its message; a truncated body yields OUT_TIMEOUT instead of
// acting on partial data.
int finishOutcome(agentwire::Reader& in, bool printResult)
{
    const uint8_t outcome = in.u8();
    const std::string message = in.text();
    if (!in.ok())
        return agentwire::OUT_TIMEOUT;
    return finishOutcome(outcome, message, printResult);
}

int cmdStatus(int argc, char** argv)
{
    long wait = 0;
    // Only --wait N is accepted, N from 0 up; a missing or non-numeric value, or any other
    // argument, prints usage.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc &&
            wardnum::parseInt(argv[i + 1], 0L, LONG_MAX, wait))
            ++i;
        else
            return usage();
    }
    std::vector<uint8_t> answer;
    // The wait applies only to connecting; once connected, the answer is awaited for
    // kAnswerSeconds.
    const int rc = exchange(agentwire::Writer(agentwire::STATUS).finish(), answer, kAnswerSeconds, wait);
    if (rc >= 0)
        return rc;
    // Reading starts after the echoed first byte; the five texts and the two state bytes are
    // expected in exactly this order.
    agentwire::Reader in(answer.data() + 1, answer.size() - 1);
    const std::string software = in.text(), agent = in.text(), pid = in.text(), access = in.text(),
                      logdir = in.text();
    const uint8_t property = in.u8(), policy = in.u8();
    if (!in.ok())
        return agentwire::OUT_TIMEOUT;
    std::printf("software %s\nagent %s\npid %s\naccess %s\nlogdir %s\nproperty %s\npolicy %s\n", software.c_str(),
                agent.c_str(), pid.c_str(), access.c_str(), logdir.c_str(), stateName(property), stateName(policy));
    return 0;
}

int cmdPolicy(int argc, char** argv)
{
    std::string name;
    long timeout = kAnswerSeconds;
    const char* file = nullptr;
    // The first argument that is not a complete option becomes the file; a second one is a usage
    // error.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc)
            name = argv[++i];
        else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc &&
                 wardnum::parseInt(argv[i + 1], 1L, LONG_MAX, timeout))
            ++i;
        else if (file == nullptr)
            file = argv[i];
        else
            return usage();
    }
    if (file == nullptr)
        return usage();
    std::string text;
    // A file name of "-" reads the policy from standard input.
    if (std::strcmp(file, "-") == 0) {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "agentctl: cannot read %s\n", file);
            return kExitUsage;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    struct Line {
        std::string section, key, value;
    };
    std::vector<Line> lines;
    std::istringstream stream(text);
    std::string line;
    int number = 0;
    // Empty lines still advance the count, so an error names the line as it stands in the input.
    while (std::getline(stream, line)) {
        ++number;
        if (line.empty())
            continue;
        const size_t a = line.find('\t');
        // b stays npos when there is no first tab, so a single test rejects lines with fewer than
        // two tabs.
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        std::wstring check;
        // The line is decoded to wide text only to prove it is UTF-8; the bytes sent are the
        // original ones.
        if (b == std::string::npos || !agentwire::fromUtf8(line, check)) {
            std::fprintf(stderr, "agentctl: line %d is not section<TAB>key<TAB>value in UTF-8\n", number);
            return kExitUsage;
        }
        // Only the first two tabs split; later tabs stay in the value, e.g. "net\tproxy\ton\tx"
        // gives section net, key proxy and value "on\tx".
        lines.push_back(Line{line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    agentwire::Writer w(agentwire::POLICY);
    // Body: the name (empty unless --name was given), the line count, then section, key and value
    // per line in input order.
    w.text(name).u32(static_cast<uint32_t>(lines.size()));
    for (const Line& l : lines)
        w.text(l.section).text(l.key).text(l.value);
    const std::vector<uint8_t> request = w.finish();
    // An empty result from finish is taken to mean the request is too large for one frame.
    if (request.empty()) {
        std::fprintf(stderr, "agentctl: the policy exceeds a frame\n");
        return kExitUsage;
    }
    std::vector<uint8_t> answer;
    const int rc = exchange(request, answer, timeout);
    if (rc >= 0)
        return rc;
    agentwire::Reader in(answer.data() + 1, answer.size() - 1);
    return finishOutcome(in, true);
}

int cmdCollect(int argc, char** argv)
{
    // Without --all every section is collected; --all accepts only 0 or 1.
    long all = 1, timeout = kAnswerSeconds;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--all") == 0 && i + 1 < argc && wardnum::parseInt(argv[i + 1], 0L, 1L, all))
            ++i;
        else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc &&
                 wardnum::parseInt(argv[i + 1], 1L, LONG_MAX, timeout))
            ++i;
        else
            return usage();
    }
    std::vector<uint8_t> answer;
    const int rc = exchange(agentwire::Writer(agentwire::COLLECT).u8(static_cast<uint8_t>(all)).finish(), answer,
                            timeout);
    if (rc >= 0)
        return rc;
    agentwire::Reader in(answer.data() + 1, answer.size() - 1);
    const uint8_t outcome = in.u8();
    const std::string message = in.text();
    // After outcome and message comes a count of section, key and value triples; the loop stops
    // early once the reader fails.
    const uint32_t n = in.u32();
    std::vector<std::string> rows;
    for (uint32_t i = 0; i < n && in.ok(); ++i) {
        const std::string s = in.text(), k = in.text(), v = in.text();
        rows.push_back(s + "\t" + k + "\t" + v);
    }
    // Rows are gathered first, so a truncated answer prints no rows and ends with the socket-error
    // status.
    if (!in.ok())
        return agentwire::OUT_TIMEOUT;
    // Rows print as tab-separated lines, the shape cmdPolicy reads, followed by the outcome's true
    // or false.
    for (const std::string& r : rows)
        std::printf("%s\n", r.c_str());
    return finishOutcome(outcome, message, true);
}

int cmdLog(int argc, char** argv)
{
    long category = 0;
    // The category must fit a signed 32-bit int, so negative values such as -1 are accepted.
    if (argc != 2 || !wardnum::parseInt(argv[0], long(INT32_MIN), long(INT32_MAX), category))
        return usage();
    std::wstring text;
    if (!agentwire::fromUtf8(argv[1], text)) {
        std::fprintf(stderr, "agentctl: the text is not UTF-8\n");
        return kExitUsage;
    }
    std::vector<uint8_t> answer;
    const int rc = exchange(
        agentwire::Writer(agentwire::LOG).u32(static_cast<uint32_t>(static_cast<int32_t>(category))).text(argv[1]).finish(),
        answer, kAnswerSeconds);
    if (rc >= 0)
        return rc;
    agentwire::Reader in(answer.data() + 1, answer.size() - 1);
    // The outcome is reported only through the exit status; no true or false is printed.
    return finishOutcome(in, false);
}

int cmdCounts(int argc, char**)
{
    if (argc != 0)
        return usage();
    std::vector<uint8_t> answer;
    const int rc = exchange(agentwire::Writer(agentwire::COUNTS).finish(), answer, kAnswerSeconds);
    if (rc >= 0)
        return rc;
    agentwire::Reader in(answer.data() + 1, answer.size() - 1);
    const uint32_t reloads = in.u32(), unloads = in.u32();
    if (!in.ok())
        return agentwire::OUT_TIMEOUT;
    std::printf("reload %u\nunload %u\n", reloads, unloads);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // An agent that closes first makes a write fail with EPIPE, which is
    // reported, instead of killing the tool.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return usage();
    // Each command receives only the arguments after its name, so its parser starts at index 0.
    const std::string cmd = argv[1];
    if (cmd == "status")
        return cmdStatus(argc - 2, argv + 2);
    if (cmd == "policy")
        return cmdPolicy(argc - 2, argv + 2);
    if (cmd == "collect")
        return cmdCollect(argc - 2, argv + 2);
    if (cmd == "log")
        return cmdLog(argc - 2, argv + 2);
    if (cmd == "counts")
        return cmdCounts(argc - 2, argv + 2);
    // An unknown command name is a usage error.
    return usage();
}
