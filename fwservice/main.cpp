// fwservice: the firewall service, module 4 on the command broker.
//   fwservice [--record FILE]
// Runs as root (the hub admits module 4 only from uid 0) until SIGTERM or
// SIGINT. libportward runs "ipfw" through PATH.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "FWCommands.h"
#include "FirewallException.h"
#include "FirewallService.h"
#include "HVOCommBroker.h"
#include "HubSocket.h"
#include "ModuleIds.h"
#include "Trace.h"

// The trace variables libportward binds to (this program is linked -rdynamic).
FILE* logFilePtr = nullptr;
int traceInited = 0;

namespace {

HVO::HVOCommBroker* g_broker = nullptr;
sem_t g_stopping; // posted by the signal handler

void onSignal(int)
{
    if (g_broker != nullptr)
        g_broker->stop();
    sem_post(&g_stopping); // async-signal-safe
}

/// A command in progress (a renumbering of a large table, an ipfw that
/// hangs) would keep the service past its stop: a quarter of a second after
/// the signal the process ends where it stands. Every file it writes is
/// replaced whole, and the next start makes the kernel list equal to the
/// rule file again; the ipfw child dies with it.
void watchStop()
{
    while (sem_wait(&g_stopping) != 0 && errno == EINTR) {
    }
    timespec pause{0, 250 * 1000 * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    _exit(0);
}

/// The kernel list made equal to the stored rules before any command: a
/// service killed during an edit, or a kernel that lost its rules, leaves
/// the two apart. A missing rule file is repaired first (the default rule
/// stored), and the kernel's rules the file lost go too: numbers would
/// otherwise be given twice. A damaged one kept aside leaves the kernel as
/// it is: its rules are the only ones still in force, and new numbers pass
/// over them. One that cannot be read leaves both as they are.
void reconcileKernel()
{
    try {
        FirewallSDK::FWCommands* store = FirewallSDK::FWCommands::getInstance();
        store->loadRuleTable(false);
        if (store->keptRuleFileAside()) {
            std::fprintf(stderr, "fwservice: the damaged rule file was kept aside; the kernel list is left as it is\n");
            return;
        }
        store->ruleHealthCheck();
    } catch (const FirewallSDK::FirewallException& e) {
        std::fprintf(stderr, "fwservice: the kernel list was not reconciled: %s\n", e.getErrorMsg().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fwservice: the kernel list was not reconciled: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "fwservice: the kernel list was not reconciled\n");
    }
}

int usage()
{
    std::fprintf(stderr, "usage: fwservice [--record FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // The start runs on this thread and the commands one at a time on the
    // broker's: one arena serves both, so the commands reuse what the start
    // freed instead of growing a second arena beside it. (A fixed mapping
    // threshold, which would hand large blocks back at once, made every
    // command fault its text's pages in anew: several times slower.)
    mallopt(M_ARENA_MAX, 1);
    // Whatever started it: no file it makes is another user's to write.
    ::umask(022);
    std::string recordPath;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--record" && i + 1 < argc)
            recordPath = argv[++i];
        else
            return usage();
    }
    FILE* record = nullptr;
    // As the trace: never through a link, nor into anything but a file.
    if (!recordPath.empty() && (record = wardtrace::openAppending(recordPath.c_str())) == nullptr) {
        std::fprintf(stderr, "fwservice: cannot open %s\n", recordPath.c_str());
        return 2;
    }

    fwservice::ServiceState state;
    std::string problem;
    state.load(problem);
    if (!problem.empty())
        std::fprintf(stderr, "fwservice: %s; starting from the defaults\n", problem.c_str());
    reconcileKernel();
    fwservice::FirewallService service(state, record);
    sem_init(&g_stopping, 0, 0);
    std::thread(watchStop).detach(); // ends with the process

    int rc = 0;
    try {
        g_broker = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
        g_broker->setHVKId(FIREWALL_SERVICE_HVK_ID);
        g_broker->setCommandInterface(&service);
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        g_broker->start(false); // until stop()
    } catch (const HVO::HVOException& e) {
        std::fprintf(stderr, "fwservice: %s\n", e.getExceptionMsg().c_str());
        rc = 1;
    }
    try {
        HVO::HVOCommBroker::releaseInstance();
    } catch (const HVO::HVOException& e) {
        std::fprintf(stderr, "fwservice: %s\n", e.getExceptionMsg().c_str());
    }
    g_broker = nullptr;
    // Closes the trace file and sets logFilePtr NULL.
    FirewallSDK::FWCommands::releaseInstance();
    if (record != nullptr)
        std::fclose(record);
    return rc;
}
