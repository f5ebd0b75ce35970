// The broker client's frame handling (handleFrame), reached the way the hub
// reaches it: a connector hands the broker one end of a socket pair, the
// input is written to the other end as the hub's byte stream, and the
// broker's own socket thread and dispatchers take it from there, into a
// command handler that reads each payload and answers, a health check and a
// log handler. The hub's end then hangs up and the broker is released.
//
// Checked: every command reaches the handler with the sender's credentials
// as the hub gave them; whatever the broker writes back is whole frames of
// lengths the hub accepts.
#include <atomic>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "Frame.h"
#include "FuzzCheck.h"
#include "HVOCommBroker.h"
#include "HubConnector.h"

namespace {

const char* const kPath = "/nonexistent/hvodsocket";

struct Handler : HVO::CommandInterface, HVO::HealthCheckInterface, HVO::LogInterface {
    bool handleCommand(HVO::CommandData& command) override
    {
        fuzzcheck::check(command.getSender().known, "a command without its sender's credentials");
        std::vector<std::string> value;
        try {
            command.getCustomData(value);
        } catch (const std::exception&) {
            return false; // the broker sends the failure reply
        }
        HVO::CommandResult reply;
        reply.setBasicCommandData(command);
        reply.setCustomData(value);
        HVO::HVOCommBroker::getInstance(kPath)->sendCommandResponse(reply);
        return true;
    }
    void handleCommandResponse(HVO::CommandResult& result) override
    {
        int code = 0;
        try {
            result.getCustomData(code);
        } catch (const std::exception&) {
        }
    }
    bool handleHealthCheck() override { return true; }
    void handleLog(HVO::LogRequest&) override {}
};

Handler g_handler;
int g_hubEnd = -1;

/// Hands the broker one end of a fresh socket pair and keeps the other as
/// the hub's.
class PairConnector : public HVO::HubConnector {
public:
    int connect(const std::string&) override
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw HVO::HVOException("socketpair");
        g_hubEnd = sv[0];
        return sv[1];
    }
};
PairConnector g_connector;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzcheck::guard([&] {
        HVO::setHubConnector(&g_connector);
        HVO::HVOCommBroker* broker = HVO::HVOCommBroker::getInstance(kPath);
        broker->setCommandInterface(&g_handler);
        broker->setHealthCheckInterface(&g_handler);
        broker->setLogInterface(&g_handler);
        // A log record opens the connection.
        HVO::LogRequest opening(3, HVO::LOG_TYPE_RECENT_EVENT, HVO::HVK_LOG_LEVEL_1);
        broker->sendLog(opening);
        const int hub = g_hubEnd;
        // What the broker writes back, read as the hub reads it.
        std::thread reader([hub] {
            hvoframe::Assembler in;
            uint8_t buf[65536];
            ssize_t n;
            while ((n = recv(hub, buf, sizeof buf, 0)) > 0) {
                in.append(buf, static_cast<size_t>(n));
                hvoframe::Span body;
                hvoframe::Assembler::Result r;
                while ((r = in.next(body)) == hvoframe::Assembler::FRAME) {
                }
                fuzzcheck::check(r != hvoframe::Assembler::BAD_LENGTH, "the broker wrote a bad frame length");
            }
        });
        for (size_t at = 0; at < size;) {
            ssize_t n = send(hub, data + at, size - at, MSG_NOSIGNAL);
            if (n <= 0)
                break; // the broker hung up on a bad length
            at += static_cast<size_t>(n);
        }
        shutdown(hub, SHUT_WR);
        HVO::HVOCommBroker::releaseInstance();
        shutdown(hub, SHUT_RDWR);
        reader.join();
        close(hub);
        HVO::setHubConnector(nullptr);
    });
    return 0;
}

void fuzzcheck::writeSeeds(const std::string& dir)
{
    using hvoframe::Writer;
    hvoframe::Header h;
    h.commandId = 20006;
    h.sequence = 5;
    h.senderModule = 102;
    h.destinationId = 3;
    h.senderConnection = 2;
    hvoframe::Credentials who{65534, 65534, {50, 100}};
    std::vector<std::vector<uint8_t>> frames{
        Writer(hvoframe::CONTROL).u8(hvoframe::HELLO_OK).finish(),
        Writer(hvoframe::DELIVERY).header(h).u8(1).u8(1).credentials(who)
            .text(L"22 serialization::archive 18 0 0 1 0 6 /opt/a").finish(),
        Writer(hvoframe::DELIVERY).header(h).u8(1).u8(0).credentials(who).text(L"").finish(),
        Writer(hvoframe::REPLY).header(h).u8(1).u8(1).u8(1).text(L"22 serialization::archive 18 20000").finish(),
        Writer(hvoframe::NO_ROUTE).header(h).u8(hvoframe::RECEIVER_BUSY).finish(),
        Writer(hvoframe::HEALTH_POKE).u32(1).finish(),
        Writer(hvoframe::LOG).u8(1).i32(3).i32(1).i32(3).text(L"AppProtection").text(L"m").text(L"").finish(),
        Writer(hvoframe::CONTROL).u8(hvoframe::HELLO_REFUSED).text(L"module 102 refused").finish(),
    };
    std::string stream;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string f(frames[i].begin(), frames[i].end());
        writeSeed(dir, "frame-" + std::to_string(i), f);
        stream += f;
    }
    writeSeed(dir, "stream", stream);
}
