// The kernel link's readers of outside bytes. The first input byte picks one;
// the rest is the bytes:
//   0  a request datagram as the daemon splits it into records
//      and reads each one's path (requestPath);
//   1  a message on the control connection, sent as one datagram over a real
//      SOCK_SEQPACKET pair: the kernel side's option reader (OptionReader),
//      the daemon's option-reply reader (decodeOptionReply) and the hello
//      reader (decodeHello).
//
// Checked: the path stops at its first NUL or after 1,024 bytes,
// and the kernel side's decoder of the same layout reads the same fields.
// An option is taken exactly when its length field accounts for the rest of
// the message, a reply and a hello exactly when they have their size (and
// a hello its magic and version).
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "FuzzCheck.h"
#include "KernelSide.h"
#include "ScanRequest.h"
#include "Transport.h"

namespace {

void datagram(const uint8_t* data, size_t size)
{
    // As the request thread takes a receive: whole records, copied out of
    // the bytes; a part record at the end is left.
    for (size_t i = 0; i < size / sizeof(ScanRequest); ++i) {
        const uint8_t* at = data + i * sizeof(ScanRequest);
        ScanRequest request;
        std::memcpy(&request, at, sizeof request);
        const std::string path = requestPath(request);
        fuzzcheck::check(path.size() <= sizeof request.path && path.find('\0') == std::string::npos,
                         "a path beyond its field or holding a NUL");
        fuzzcheck::check(path.size() == sizeof request.path || request.path[path.size()] == '\0',
                         "a path that stops before its NUL");
        const kctl::RequestRecord other = kctl::RequestRecord::decode(at);
        fuzzcheck::check(other.path == path && other.pid == request.pid && other.cookie == request.cookie &&
                             other.requestType == request.requestType && other.protocol == request.protocol &&
                             other.networkAction == request.networkAction &&
                             std::memcmp(&other.peer, &request.peerAddress, sizeof other.peer) == 0,
                         "the kernel side reads another record from the same bytes");
    }
}

void controlMessage(const uint8_t* data, size_t size)
{
    int32_t rc = 0, err = 0;
    fuzzcheck::check(kctl::decodeOptionReply(data, size, rc, err) == (size == kctl::kOptionReplySize),
                     "a reply of the wrong size taken, or one of the right size refused");
    uint32_t channel = 0;
    const bool hello = kctl::decodeHello(data, size, channel);
    uint32_t words[2] = {0, 0};
    if (size == kctl::kHelloSize)
        std::memcpy(words, data, sizeof words);
    fuzzcheck::check(hello == (size == kctl::kHelloSize && words[0] == kctl::kHelloMagic &&
                               words[1] == kctl::kHelloVersion),
                     "a hello misread");

    // A datagram larger than the reader's buffer is cut by the socket: the
    // reader must see that it was.
    static int pair[2] = {-1, -1};
    static kctl::OptionReader reader;
    if (pair[0] < 0) {
        fuzzcheck::check(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0, "no socket pair");
        const int big = 1 << 20;
        ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    if (size == 0)
        return; // an empty datagram reads as a hang-up check, not a message
    if (::send(pair[0], data, size, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(size))
        return;
    const kctl::ReadStatus status = reader.read(pair[1]);
    uint32_t length = 0;
    if (size >= kctl::kOptionHeaderSize)
        std::memcpy(&length, data + 4, sizeof length);
    const bool whole = size >= kctl::kOptionHeaderSize && size <= kctl::kOptionHeaderSize + kctl::kMaxOptionLength &&
                       uint64_t(length) + kctl::kOptionHeaderSize == size;
    fuzzcheck::check((status == kctl::ReadStatus::Message) == whole, "an option message misread");
    fuzzcheck::check(status == kctl::ReadStatus::Message || status == kctl::ReadStatus::Malformed,
                     "a queued datagram did not read");
    if (whole)
        fuzzcheck::check(std::memcmp(reader.payload(), data + kctl::kOptionHeaderSize, length) == 0,
                         "an option's payload is not its bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    fuzzcheck::guard([&] {
        if (data[0] % 2 == 0)
            datagram(data + 1, size - 1);
        else
            controlMessage(data + 1, size - 1);
    });
    return 0;
}

void fuzzcheck::writeSeeds(const std::string& dir)
{
    // Two records, the second with a full path and no NUL, and a part record.
    kctl::RequestRecord a;
    a.pid = 42;
    a.requestType = 100;
    a.cookie = 7;
    a.path = "/usr/bin/true";
    kctl::RequestRecord b = a;
    b.cookie = 8;
    b.requestType = 103;
    b.protocol = 1;
    b.path = std::string(kctl::record::kPathSize, 'p');
    std::vector<uint8_t> bytes(2 * kctl::record::kSize + 10, 0);
    a.encode(bytes.data());
    b.encode(bytes.data() + kctl::record::kSize);
    writeSeed(dir, "requests", std::string(1, '\0') + std::string(bytes.begin(), bytes.end()));

    // An option with its payload, a reply and a hello.
    std::string option(kctl::kOptionHeaderSize + 4, '\0');
    const int32_t number = 6;
    const uint32_t length = 4;
    std::memcpy(&option[0], &number, 4);
    std::memcpy(&option[4], &length, 4);
    std::memcpy(&option[8], "\x2c\x01\0\0", 4);
    writeSeed(dir, "option", "\x01" + option);
    writeSeed(dir, "reply", "\x01" + std::string("\0\0\0\0\x0b\0\0\0", 8));
    uint8_t hello[kctl::kHelloSize];
    kctl::encodeHello(hello, kctl::kControlChannel);
    writeSeed(dir, "hello", "\x01" + std::string(reinterpret_cast<char*>(hello), sizeof hello));
}
