// kextsim's client commands: send, drop and wait-option talk to the running
// server over its tool channel.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "KernelSide.h"
#include "Kextsim.h"
#include "Number.h"

namespace kextsim {

using namespace kctl;

namespace {

// Passes kHelloTimeoutMs as the connect limit; on failure it prints errno's text and hands back
// the negative descriptor, which each command turns into exit status 2.
int connectTool()
{
    const int fd = connectChannel(socketPath(), kToolChannel, kHelloTimeoutMs);
    if (fd < 0)
        std::fprintf(stderr, "kextsim: no server on %s: %s\n", socketPath().c_str(), std::strerror(errno));
    return fd;
}

/// Reads one message of the server, waiting until the deadline. Its size,
/// 0 when the server closed, -1 on time-out or error.
ssize_t readServer(int fd, uint8_t* buf, size_t size, long long deadline)
{
    for (;;) {
        if (waitUntil(fd, POLLIN, deadline) != 0)
            return -1;
        const ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        return n < 0 ? 0 : n;
    }
}

// Parses one FIELD=VALUE argument; false when '=' is missing, the key is unknown or the value is
// out of range, which send reports as a bad field. The int32 fields take the full int32 range,
// result the int16 range, and padding, family and port 0 to 65,535. A path of exactly 1,024 bytes
// fills the field with no NUL. addr takes only what inet_pton accepts for AF_INET.
bool setField(RequestRecord& r, const std::string& arg)
{
    const size_t eq = arg.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string key = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    long long v = 0;
    auto int32 = [&](int32_t& field) {
        if (!wardnum::parseInt(value.c_str(), INT32_MIN, INT32_MAX, v))
            return false;
        field = static_cast<int32_t>(v);
        return true;
    };
    if (key == "path") {
        if (value.size() > record::kPathSize)
            return false;
        r.path = value;
        return true;
    }
    if (key == "addr")
        return inet_pton(AF_INET, value.c_str(), &r.peer.sin_addr) == 1;
    if (key == "pid")
        return int32(r.pid);
    if (key == "reserved1")
        return int32(r.reserved1);
    if (key == "reserved2")
        return int32(r.reserved2);
    if (key == "type")
        return int32(r.requestType);
    if (key == "protocol")
        return int32(r.protocol);
    if (key == "cookie")
        return int32(r.cookie);
    if (key == "networkAction")
        return int32(r.networkAction);
    // A result value outside int16 matches none of the checks below, so the argument is refused.
    if (key == "result" && wardnum::parseInt(value.c_str(), INT16_MIN, INT16_MAX, v)) {
        r.result = static_cast<int16_t>(v);
        return true;
    }
    if ((key == "padding" || key == "family" || key == "port") && wardnum::parseInt(value.c_str(), 0, UINT16_MAX, v)) {
        const uint16_t u = static_cast<uint16_t>(v);
        if (key == "padding")
            r.padding = u;
        else if (key == "family")
            r.peer.sin_family = u;
        else
            r.peer.sin_port = u; // a plain number, as the kernel extension writes it
        return true;
    }
    return false;
}

// Appends the whole file to `out` and succeeds only when read reaches a clean end of file. A read
// error, or a chunk that would pass kMaxDatagram, returns false. Example: 68,608 bytes (64
// records) fits exactly, while 68,609 bytes fails on the second chunk of 3,073.
bool readRaw(const std::string& path, std::vector<uint8_t>& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && out.size() + static_cast<size_t>(n) <= kMaxDatagram)
        out.insert(out.end(), chunk, chunk + n);
    ::close(fd);
    return n == 0;
}

} // namespace

// Exits 2 on bad arguments or when the server does not take the request, 1 when an answer is
// missing or unexpected, and 0 otherwise. Answers are printed as they arrive.
int send(int argc, char** argv)
{
    double wait = 5;
    bool expectNone = false;
    std::vector<uint8_t> datagram;
    bool raw = false;
    std::vector<RequestRecord> records;
    int i = 2;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        // --expect-none takes seconds like --wait but owes no answers, so any answer within that
        // time is unexpected; the last of the two given decides.
        if ((a == "--wait" || a == "--expect-none") && i + 1 < argc) {
            if (!wardnum::parseSeconds(argv[++i], 86400, wait))
                return usage();
            expectNone = a == "--expect-none";
        } else if (a == "--raw" && i + 1 < argc) {
            raw = true;
            if (!readRaw(argv[++i], datagram)) {
                std::fprintf(stderr, "kextsim: cannot read %s, or it is larger than %zu bytes\n", argv[i],
                             kMaxDatagram);
                return 2;
            }
        } else {
            break;
        }
    }
    if (raw && i < argc)
        return usage();
    // FIELD=VALUE... with "+" between records; unset fields: type EXEC_ACTION,
    // cookie the record's number from 1, family AF_INET, the rest 0.
    for (; i < argc; ++i) {
        // The first field opens record 1 without a "+", and a leading "+" only opens that same
        // record. Example: `type=5 + cookie=9` gives record 1 (type 5, cookie 1) and record 2
        // (EXEC_ACTION, cookie 9).
        if (records.empty() || std::string(argv[i]) == "+") {
            RequestRecord r;
            r.requestType = AppProtection::EXEC_ACTION;
            r.cookie = static_cast<int32_t>(records.size() + 1);
            r.peer.sin_family = AF_INET;
            records.push_back(r);
            if (std::string(argv[i]) == "+")
                continue;
        }
        if (!setField(records.back(), argv[i])) {
            std::fprintf(stderr, "kextsim: bad field %s\n", argv[i]);
            return 2;
        }
    }
    if (!raw) {
        // 64 records fill kMaxDatagram exactly; 65 records, or none, is a usage error.
        if (records.empty() || records.size() * record::kSize > kMaxDatagram)
            return usage();
        datagram.resize(records.size() * record::kSize);
        for (size_t r = 0; r < records.size(); ++r)
            records[r].encode(datagram.data() + r * record::kSize);
    }
    std::map<int32_t, int> owed; // cookie -> answers still expected
    std::set<int32_t> sent;
    // Owed answers are counted from the bytes that will be sent, so raw datagrams are tallied too.
    // Trailing bytes short of a record are sent but not counted. Two answered records with cookie
    // 7 owe two answers.
    for (size_t off = 0; off + record::kSize <= datagram.size(); off += record::kSize) {
        const RequestRecord r = RequestRecord::decode(datagram.data() + off);
        sent.insert(r.cookie);
        if (requestIsAnswered(r.requestType) && !expectNone)
            ++owed[r.cookie];
    }

    const int fd = connectTool();
    if (fd < 0)
        return 2;
    // The command word goes first, in host byte order, followed by the datagram as the server's
    // readTool expects.
    std::vector<uint8_t> message(4 + datagram.size());
    const uint32_t command = kSend;
    std::memcpy(message.data(), &command, 4);
    if (!datagram.empty())
        std::memcpy(message.data() + 4, datagram.data(), datagram.size());
    // One byte longer than an answer, so a longer message reads as kSize + 1 and is skipped rather
    // than taken as an answer.
    uint8_t buf[answer::kSize + 1];
    uint32_t reply[2] = {0, 0};
    if (sendMessage(fd, message.data(), message.size(), monotonicMs() + 5000) != 0 ||
        readServer(fd, buf, sizeof buf, monotonicMs() + 5000) != 8) {
        std::fprintf(stderr, "kextsim: the server did not take the request\n");
        return 2;
    }
    std::memcpy(reply, buf, sizeof reply);
    if (reply[0] != kOk) {
        std::fprintf(stderr, "kextsim: %s\n",
                     reply[0] == kNoDaemon ? "no daemon has the link open" : std::strerror(static_cast<int>(reply[1])));
        return 2;
    }

    int status = 0;
    const long long deadline = monotonicMs() + static_cast<long long>(wait * 1000);
    size_t stillOwed = 0;
    for (auto& o : owed)
        stillOwed += static_cast<size_t>(o.second);
    while (expectNone || stillOwed > 0) {
        const ssize_t n = readServer(fd, buf, sizeof buf, deadline);
        if (n <= 0)
            break;
        // Only messages the exact size of a forwarded answer (word plus record) are taken.
        if (static_cast<size_t>(n) != answer::kSize)
            continue;
        std::printf("%s\n", answerJson(buf).c_str());
        std::fflush(stdout);
        const RequestRecord r = RequestRecord::decode(buf + answer::kRecord);
        auto it = owed.find(r.cookie);
        // An answer for a cookie not owed, or already answered as many times as owed, is
        // unexpected. Under --expect-none the first such answer ends the wait.
        if (it == owed.end() || it->second == 0) {
            std::fprintf(stderr, "kextsim: unexpected answer for cookie %d\n", r.cookie);
            status = 1;
            if (expectNone)
                break;
            continue;
        }
        --it->second;
        --stillOwed;
    }
    for (auto& o : owed)
        if (o.second > 0) {
            std::fprintf(stderr, "kextsim: no answer for cookie %d\n", o.first);
            status = 1;
        }
    ::close(fd);
    return status;
}

// The server replies kNoDaemon when no complete link was dropped, which gives exit 1; a missing
// server or a reply that is not 8 bytes gives 2.
int drop()
{
    const int fd = connectTool();
    if (fd < 0)
        return 2;
    const uint32_t command = kDrop;
    uint8_t buf[8];
    if (sendMessage(fd, &command, 4, monotonicMs() + 5000) != 0 ||
        readServer(fd, buf, sizeof buf, monotonicMs() + 5000) != 8)
        return 2;
    uint32_t reply[2];
    std::memcpy(reply, buf, sizeof reply);
    ::close(fd);
    if (reply[0] != kOk) {
        std::fprintf(stderr, "kextsim: no daemon has the link open\n");
        return 1;
    }
    return 0;
}

// The server's tally counts every time the option has been seen since it started, so earlier
// options count towards --count. The --timeout limit starts after the request is sent and covers
// only the reply.
int waitOption(int argc, char** argv)
{
    long long option, count = 1;
    double timeout = 10;
    if (argc < 3 || !wardnum::parseInt(argv[2], INT32_MIN, INT32_MAX, option))
        return usage();
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--count" && i + 1 < argc && wardnum::parseInt(argv[i + 1], 1, UINT32_MAX, count))
            ++i;
        else if (a == "--timeout" && i + 1 < argc && wardnum::parseSeconds(argv[i + 1], 86400, timeout))
            ++i;
        else
            return usage();
    }
    const int fd = connectTool();
    if (fd < 0)
        return 2;
    uint32_t message[3] = {kWaitOption, 0, static_cast<uint32_t>(count)};
    const int32_t opt = static_cast<int32_t>(option);
    // Copied rather than cast so that a negative option keeps its bit pattern in the unsigned
    // slot.
    std::memcpy(&message[1], &opt, 4);
    uint8_t buf[8];
    if (sendMessage(fd, message, sizeof message, monotonicMs() + 5000) != 0)
        return 2;
    const ssize_t n = readServer(fd, buf, sizeof buf, monotonicMs() + static_cast<long long>(timeout * 1000));
    ::close(fd);
    if (n != 8) {
        std::fprintf(stderr, "kextsim: option %lld not seen %lld time(s) within %g s\n", option, count, timeout);
        return 1;
    }
    return 0;
}

} // namespace kextsim
