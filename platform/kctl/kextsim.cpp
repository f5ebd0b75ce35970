// kextsim: plays the application-protection kernel extension.
//
//   kextsim serve [--log FILE] [--fail OPT[:COUNT[:ERRNO]]]... [--delay OPT:S]...
//   kextsim send [--wait S | --expect-none S] (--raw FILE | FIELD=VALUE... [+ FIELD=VALUE...]...)
//   kextsim drop
//   kextsim wait-option N [--count K] [--timeout S]
//
// `serve` listens where the daemon's kernel control connects and logs every
// option, and every event of the link, as one JSON line, before it replies.
// The other commands talk to the running server over a third channel of the
// same socket: `send` has it pass one datagram of requests to the daemon and
// prints the answers that come back for their cookies; `drop` hangs up on
// the daemon; `wait-option` returns once the server has seen an option.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "Json.h"
#include "KernelSide.h"
#include "Kextsim.h"

namespace kextsim {

using namespace kctl;

int usage()
{
    std::fprintf(stderr,
                 "usage: kextsim serve [--log FILE] [--fail OPT[:COUNT[:ERRNO]]]... [--delay OPT:S]...\n"
                 "       kextsim send [--wait S | --expect-none S] (--raw FILE | FIELD=VALUE... [+ FIELD=VALUE...]...)\n"
                 "       kextsim drop\n"
                 "       kextsim wait-option N [--count K] [--timeout S]\n"
                 "fields: pid reserved1 reserved2 type result padding protocol cookie path family port addr "
                 "networkAction\n");
    return 2;
}

std::string socketPath()
{
    return controlSocketPath(kControlDirectory, kAppProtectionControlName);
}

std::string jsonBytes(const std::string& bytes)
{
    // Each byte as the character of the same value: a reader gets the exact
    // bytes back by encoding the text as Latin-1.
    std::wstring wide;
    for (unsigned char c : bytes)
        wide.push_back(static_cast<wchar_t>(c));
    return "\"" + wardjson::escape(wide) + "\"";
}

std::string hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

std::string recordJson(const uint8_t* bytes)
{
    const RequestRecord r = RequestRecord::decode(bytes);
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &r.peer.sin_addr, addr, sizeof addr);
    return "{\"pid\":" + std::to_string(r.pid) + ",\"reserved1\":" + std::to_string(r.reserved1) +
           ",\"reserved2\":" + std::to_string(r.reserved2) + ",\"requestType\":" + std::to_string(r.requestType) +
           ",\"result\":" + std::to_string(r.result) + ",\"padding\":" + std::to_string(r.padding) +
           ",\"protocol\":" + std::to_string(r.protocol) + ",\"cookie\":" + std::to_string(r.cookie) +
           ",\"path\":" + jsonBytes(r.path) + ",\"peer\":{\"family\":" + std::to_string(r.peer.sin_family) +
           ",\"port\":" + std::to_string(r.peer.sin_port) + ",\"addr\":\"" + addr +
           "\"},\"networkAction\":" + std::to_string(r.networkAction) + "}";
}

std::string answerJson(const uint8_t* answer)
{
    const RequestRecord r = RequestRecord::decode(answer + answer::kRecord);
    int32_t word;
    std::memcpy(&word, answer, 4);
    return "{\"cookie\":" + std::to_string(r.cookie) + ",\"result\":" + std::to_string(r.result) +
           ",\"networkAction\":" + std::to_string(r.networkAction) + ",\"word\":" + std::to_string(word) +
           ",\"record\":" + recordJson(answer + answer::kRecord) + ",\"bytes\":\"" + hex(answer, answer::kSize) +
           "\"}";
}

} // namespace kextsim

int main(int argc, char** argv)
{
    if (argc < 2)
        return kextsim::usage();
    const std::string command = argv[1];
    if (command == "serve")
        return kextsim::serve(argc, argv);
    if (command == "send")
        return kextsim::send(argc, argv);
    if (command == "drop" && argc == 2)
        return kextsim::drop();
    if (command == "wait-option")
        return kextsim::waitOption(argc, argv);
    return kextsim::usage();
}
