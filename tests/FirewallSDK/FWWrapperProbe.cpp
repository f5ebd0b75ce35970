// A host program for FWWrapper checks that need a process of their own
// (another user, strace). Prints one line: "ok N" or "code C MESSAGE".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "FWWrapper.h"
#include "PlatformLayer.h"

FILE* logFilePtr = nullptr;
int traceInited = 0;

using namespace FirewallSDK;

namespace {
struct RawRule : FWExtDetailedData {
    explicit RawRule(int number) { ruleNo = number; }
};
} // namespace

/// Serves `list` as the kernel does: a null buffer asks for its size, a read
/// takes what fits; each call counted in `calls` when given.
static auto serving(const std::vector<uint8_t>& list, int* calls)
{
    return [&list, calls](int, void* buf, socklen_t* len) {
        if (calls != nullptr)
            ++*calls;
        size_t n = list.size() < *len ? list.size() : *len;
        if (buf == nullptr)
            n = list.size();
        else
            std::memcpy(buf, list.data(), n);
        *len = static_cast<socklen_t>(n);
        return 0;
    };
}

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        FWWrapper w;
        if (mode == "check") {
            std::printf("ok\n");
            return 0;
        }
        if (mode == "rules-as-nobody") {
            // Drop to 65534 in-process: leaving uid 0 clears every capability.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0) {
                std::perror("drop privileges");
                return 2;
            }
            mode = "rules";
        }
        if (mode == "rules") {
            // The default rule alone, without touching any state folder.
            std::vector<uint8_t> list = ipfw::defaultRuleRecord();
            ipfwtest::ServedRuleList served(serving(list, nullptr));
            std::vector<FWExtDetailedData> rules;
            w.getFirewallRules(rules);
            std::printf("ok %zu\n", rules.size());
        } else if (mode == "protocols") {
            // READS reads of a list of 50 rules, each with a protocol field:
            // prints the records of the last read and the fetches of all.
            const int reads = argc > 2 ? std::atoi(argv[2]) : 1;
            std::vector<uint8_t> list;
            for (uint16_t n = 1; n <= 50; ++n) {
                const uint8_t proto = n % 2 ? 6 : 17;
                const std::vector<uint8_t> rec = ipfw::makeRecord(n, 0, 1, {11, 1, proto, 0, 44, 1, 0, 0});
                list.insert(list.end(), rec.begin(), rec.end());
            }
            const std::vector<uint8_t> last = ipfw::defaultRuleRecord();
            list.insert(list.end(), last.begin(), last.end());
            int fetches = 0;
            ipfwtest::ServedRuleList served(serving(list, &fetches));
            std::vector<FWExtDetailedData> rules;
            for (int i = 0; i < reads; ++i) {
                rules.clear();
                w.getFirewallRules(rules);
            }
            std::printf("ok %zu %d %s\n", rules.size(), fetches,
                        rules.empty() ? "" : rules.front().getProtocolByRef().front().getProtocol().c_str());
        } else if (mode == "add" || mode == "unreach") {
            RawRule r(65532);
            r.setAction(std::string(mode == "add" ? "deny" : "unreach"));
            r.isLogging(true);
            r.setProtocol(FWDetailedData::FIELD_PLAIN, "ip");
            r.setTrafficDirection(FW_DIRECTION_IN);
            std::vector<std::string> lines;
            std::printf("ok %d\n", w.execCommand(r, lines));
        } else {
            std::fprintf(stderr, "usage: %s check|rules|rules-as-nobody|protocols [READS]|add|unreach\n", argv[0]);
            return 2;
        }
    } catch (const FirewallException& e) {
        std::printf("code %d %s\n", static_cast<int>(e.code), e.getErrorMsg().c_str());
    }
    return 0;
}
