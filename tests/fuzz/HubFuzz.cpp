// The hub's frame handling (Hub::handleFrame): three connections over
// socket pairs, root, uid 65534 and uid 65534 in group 50, each with small
// queue caps. The input is a series of pieces, each a byte choosing the
// connection, a little-endian u16 count and that many bytes of its stream;
// whole frames go to the hub as they complete.
//
// Checked: every byte the hub writes to a connection is a whole frame of a
// length the clients accept (at most kMaxFrame), and a module that only
// root may be is never registered from another uid (the hub's answer to a
// HELLO of 3 or 4 from them is a refusal).
#include <algorithm>
#include <cstring>
#include <deque>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Frame.h"
#include "FuzzCheck.h"
#include "Hub.h"

namespace {

struct Peer {
    int fd = -1;           // the client's end
    int id = -1;           // the hub's connection id
    hvoframe::Assembler in; // what the client has read
    hvoframe::Assembler out; // what it sent, frame by frame
    std::deque<int> hellos; // modules asked for, not yet answered
};

/// Reads what the hub wrote to `p` and checks its frames.
void drain(Peer& p, bool root)
{
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return;
        p.in.append(buf, static_cast<size_t>(n));
        hvoframe::Span body;
        hvoframe::Assembler::Result r;
        while ((r = p.in.next(body)) == hvoframe::Assembler::FRAME) {
            hvoframe::Reader f(body.data, body.size);
            if (f.u8() != hvoframe::CONTROL)
                continue;
            const uint8_t op = f.u8();
            if ((op != hvoframe::HELLO_OK && op != hvoframe::HELLO_REFUSED) || p.hellos.empty())
                continue;
            const int module = p.hellos.front();
            p.hellos.pop_front();
            fuzzcheck::check(root || op != hvoframe::HELLO_OK || (module != 3 && module != 4),
                             "module " + std::to_string(module) + " registered for a uid other than root");
        }
        fuzzcheck::check(r != hvoframe::Assembler::BAD_LENGTH,
                         "the hub wrote a frame of length " + std::to_string(p.in.badLength()));
    }
}

/// hvod.jsonl in a folder of this process's, removed at exit.
const std::string& logPath()
{
    static const std::string path = [] {
        static char dir[] = "/tmp/ward-hubfuzz.XXXXXX";
        if (mkdtemp(dir) == nullptr)
            fuzzcheck::fail("mkdtemp");
        std::atexit([] {
            for (const char* f : {"/hvod.jsonl", "/hvod.jsonl.1", "/hvod.jsonl.root", "/hvod.jsonl.root.1"})
                unlink((std::string(dir) + f).c_str());
            rmdir(dir);
        });
        return std::string(dir) + "/hvod.jsonl";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzcheck::guard([&] {
        hvohub::Limits limits;
        limits.queuedPerConnection = 1u << 20;
        limits.queuedPerUid = 1u << 20;
        limits.queuedTotal = 2u << 20;
        limits.partialPerUid = 1u << 20;
        limits.partialTotal = 2u << 20;
        // A real log and root's own beside it, rotated at 1 MiB: what the
        // hub writes stays bounded however long the run.
        limits.logLimit = 1u << 20;
        hvohub::Hub hub("/nonexistent/hvodsocket", logPath(), 0, limits);
        if (!hub.openLog())
            fuzzcheck::fail("the log does not open");
        Peer peers[3];
        const hvoframe::Credentials creds[3] = {{0, 0, {}}, {65534, 65534, {}}, {65534, 65534, {50}}};
        for (int i = 0; i < 3; ++i) {
            int sv[2];
            fuzzcheck::check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0, "socketpair");
            fcntl(sv[0], F_SETFL, O_NONBLOCK);
            peers[i].fd = sv[1];
            peers[i].id = hub.adopt(sv[0], 100 + i, creds[i]);
            fuzzcheck::check(peers[i].id > 0, "the caps refused one of three connections");
        }
        size_t at = 0;
        while (at + 3 <= size) {
            Peer& p = peers[data[at] % 3];
            size_t n = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
            at += 3;
            n = std::min(n, size - at);
            p.out.append(data + at, n);
            at += n;
            hvoframe::Span body;
            while (p.out.next(body) == hvoframe::Assembler::FRAME) {
                hvoframe::Reader f(body.data, body.size);
                if (f.u8() == hvoframe::HELLO) {
                    const int module = f.i32();
                    f.u8();
                    if (f.ok() && f.atEnd())
                        p.hellos.push_back(module);
                }
                hub.handleFrame(p.id, body);
                hub.reap();
                for (int i = 0; i < 3; ++i)
                    drain(peers[i], i == 0);
            }
        }
        for (Peer& p : peers)
            close(p.fd);
    });
    return 0;
}

void fuzzcheck::writeSeeds(const std::string& dir)
{
    auto piece = [](int conn, const std::vector<uint8_t>& frame) {
        std::string s;
        s.push_back(static_cast<char>(conn));
        s.push_back(static_cast<char>(frame.size() & 0xFF));
        s.push_back(static_cast<char>(frame.size() >> 8));
        s.append(frame.begin(), frame.end());
        return s;
    };
    using hvoframe::Writer;
    hvoframe::Header h;
    h.commandId = 20000;
    h.sequence = 7;
    h.destinationId = 3;
    hvoframe::Header reply = h;
    reply.senderConnection = 2;
    std::string session = piece(0, Writer(hvoframe::HELLO).i32(3).u8(7).finish()) +
                          piece(1, Writer(hvoframe::HELLO).i32(4).u8(1).finish()) +
                          piece(2, Writer(hvoframe::HELLO).i32(102).u8(7).finish()) +
                          piece(1, Writer(hvoframe::COMMAND).header(h).u8(1).u8(1).text(L"22 serialization::archive 18").finish()) +
                          piece(0, Writer(hvoframe::REPLY).header(reply).u8(0).u8(0).u8(0).text(L"").finish()) +
                          piece(1, Writer(hvoframe::LOG).u8(1).i32(3).i32(1).i32(3).text(L"AppProtection").text(L"x").text(L"").finish()) +
                          piece(2, Writer(hvoframe::CONTROL).u8(hvoframe::HEALTH_REQUEST).i32(3).finish()) +
                          piece(0, Writer(hvoframe::HEALTH_ANSWER).u32(1).u8(1).finish()) +
                          piece(1, Writer(hvoframe::CONTROL).u8(hvoframe::MODULES).finish());
    writeSeed(dir, "session", session);
}
