// The agent's control socket as a console reaches it: the input is the byte
// stream of one connection, sent to a real agent (its frame reader and
// request decoder) with a policy and a property service registered.
//
// Checked: the agent closes the connection after the stream ends or after a
// frame it refuses, within the time-out; it answers only whole requests, in
// order, each answer of the request's kind, and every answer is a frame of
// the wire's bounds.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AgentControl.h"
#include "AgentFailure.h"
#include "AgentWire.h"
#include "FuzzCheck.h"
#include "HvoAgent.h"

using namespace HVOEnterprise;

namespace {

class Policy : public IHvoAgentPolicyEnforcement {
public:
    bool enforcePolicy(const std::wstring&, const SectionsHandle& sections) override
    {
        return !sections.entries().empty();
    }
    bool enforcePolicy(const std::wstring&, const std::wstring&, const std::wstring&, unsigned long, LogonState,
                       const SectionsHandle&) override
    {
        return true;
    }
};

class Collection : public IHvoAgentPropertyCollection {
public:
    bool collectProperties(bool all, SectionsHandle& sections) override
    {
        sections.insert(L"General", L"szProductVer", L" 8.0.123");
        return all;
    }
    bool isSoftwareExists(const std::wstring&) override { return true; }
};

void ignoreLog(AgentLogCategory, const wchar_t*) {}

/// The agent's socket; the agent is made at the first input.
const std::string& agentSocket()
{
    static Policy policy;
    static Collection collection;
    static const std::string path = [] {
        const std::string socket = fuzzcheck::scratchFolder("fuzz-agent") + "/agentsocket";
        control::setFailure(control::Failure::NONE);
        control::setSocketPath(socket);
        HvoAgent* agent = HvoAgent::createInstance("QELVNMAC1100", "ZOVOVORU3700RUZA", "4242",
                                                   "qwerty" + std::string(58, '1'), L"/var/tmp", ignoreLog);
        fuzzcheck::check(agent != nullptr, "the agent did not start");
        agent->registerPropertyCollectionService(&collection);
        agent->registerPolicyEnforcementService(&policy);
        return socket;
    }();
    return path;
}

/// The kinds of the whole frames at the start of `bytes`, read by their
/// length fields.
std::vector<uint8_t> frameKinds(const uint8_t* bytes, size_t size, bool lengthsOnly = false)
{
    std::vector<uint8_t> kinds;
    size_t at = 0;
    while (size - at >= 4) {
        uint32_t length = 0;
        std::memcpy(&length, bytes + at, 4);
        if (length == 0 || length > agentwire::kMaxFrame || size - at - 4 < length)
            break;
        kinds.push_back(lengthsOnly ? 0 : bytes[at + 4]);
        at += 4 + length;
    }
    return kinds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = agentSocket();
    fuzzcheck::guard([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        fuzzcheck::check(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0,
                         "cannot connect to the agent");
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The agent may close before it read everything: what was sent is
        // all that counts.
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        std::vector<uint8_t> answers;
        uint8_t buf[4096];
        ssize_t n;
        // libFuzzer's time-out alarm interrupts a wait: it is taken up again.
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                answers.insert(answers.end(), buf, buf + n);
        const int err = n < 0 ? errno : 0;
        ::close(fd);
        fuzzcheck::check(n == 0 || err == ECONNRESET, "the agent kept the connection: " + std::string(std::strerror(err)));

        const std::vector<uint8_t> asked = frameKinds(data, sent);
        const std::vector<uint8_t> got = frameKinds(answers.data(), answers.size());
        size_t whole = 0;
        for (size_t at = 0, i = 0; i < got.size(); ++i) {
            uint32_t length = 0;
            std::memcpy(&length, answers.data() + at, 4);
            at += 4 + length;
            whole = at;
        }
        fuzzcheck::check(whole == answers.size(), "an answer that is not a whole frame");
        fuzzcheck::check(got.size() <= asked.size(), "more answers than whole requests");
        for (size_t i = 0; i < got.size(); ++i)
            fuzzcheck::check(got[i] == asked[i], "an answer of another kind than its request");
    });
    return 0;
}

void fuzzcheck::writeSeeds(const std::string& dir)
{
    const std::vector<uint8_t> status = agentwire::Writer(agentwire::STATUS).finish();
    const std::vector<uint8_t> policy = agentwire::Writer(agentwire::POLICY)
                                            .text("policy")
                                            .u32(2)
                                            .text("Rules")
                                            .text("zUV_App_1")
                                            .text("/Applications/Caf\xC3\xA9.app")
                                            .text("Rules")
                                            .text("zUV_NwRule_1_1")
                                            .text("1,10.0.0.1,80,1,1")
                                            .finish();
    const std::vector<uint8_t> collect = agentwire::Writer(agentwire::COLLECT).u8(1).finish();
    const std::vector<uint8_t> log = agentwire::Writer(agentwire::LOG).u32(2).text("a line").finish();
    const std::vector<uint8_t> counts = agentwire::Writer(agentwire::COUNTS).finish();
    std::string all;
    for (const auto* f : {&status, &policy, &collect, &log, &counts}) {
        const std::string one(f->begin(), f->end());
        writeSeed(dir, "kind-" + std::to_string((*f)[4]), one);
        all += one;
    }
    writeSeed(dir, "all-kinds", all);
}
