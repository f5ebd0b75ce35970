// hvod: the command broker's hub (Hub.h).
//   hvod [--log FILE] [--health-interval S] [--log-limit BYTES]
//        [--uid-connections N] [--connections N]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "Hub.h"
#include "HubSocket.h"
#include "Number.h"

namespace {

const char* kDefaultLog = "/usr/local/Vantrel/hvo/var/hvod.jsonl";

int usage()
{
    std::fprintf(stderr, "usage: hvod [--log FILE] [--health-interval SECONDS] [--log-limit BYTES]\n"
                         "            [--uid-connections N] [--connections N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Whatever the starter's umask, nothing hvod makes is writable by others.
    ::umask(022);
    std::string logPath = kDefaultLog;
    int healthInterval = 60;
    hvohub::Limits limits;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        unsigned long long n = 0;
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (a == "--log") {
            logPath = value;
        } else if (a == "--health-interval") {
            if (!wardnum::parseInt(value, 0, 86400, healthInterval))
                return usage();
        } else if (a == "--log-limit" && wardnum::parseUnsigned(value, UINT64_MAX, n) && n > 0) {
            limits.logLimit = n;
        } else if (a == "--uid-connections" && wardnum::parseUnsigned(value, SIZE_MAX, n)) {
            limits.connectionsPerUid = static_cast<size_t>(n);
        } else if (a == "--connections" && wardnum::parseUnsigned(value, SIZE_MAX, n)) {
            limits.connections = static_cast<size_t>(n);
        } else {
            return usage();
        }
    }
    // Every descriptor the system lets the hub have: the connection caps
    // keep other users well below it, so that root's still fit.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        (void)setrlimit(RLIMIT_NOFILE, &rl);
    }
    hvohub::Hub hub(kHvoSocketPath, logPath, healthInterval, limits);
    return hub.run();
}
