// appwardd: the application-protection daemon. No arguments; SIGTERM stops
// it, SIGHUP reopens its trace file, SIGUSR2 reloads or unloads the
// management agent's plug-ins. The exit status is 0 on every path but one:
// 1 when the PID file cannot be used (not a regular file, a symbolic link,
// not writable); another instance holding it is 0. A controller that cannot
// be made ends it with 0 too, the reason said on standard error and in the
// trace file.
//
// This is where the daemon's objects are made and joined up: the services
// are made here and given to each other and to the controller, the platform
// pieces are given to the controller, and the services that act on the
// controller are given it. No service makes or looks up another. The
// signals, the trace file and the PID file are set up here around the
// controller's run.
#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <pthread.h>
#include <sys/stat.h>

#include "AlertManager.h"
#include "AppProtError.h"
#include "AppHVOAgentWrapper.h"
#include "AppHVOLogWrapper.h"
#include "AppProtectionController.h"
#include "CodeSignChecker.h"
#include "CommandImpl.h"
#include "ConfigController.h"
#include "DaemonSignals.h"
#include "DependentGenerator.h"
#include "HVOCommBroker.h"
#include "HealthCheckImpl.h"
#include "PidFile.h"
#include "ProcessSource.h"
#include "ReportManager.h"
#include "ReporterLink.h"
#include "SocketKernelControl.h"
#include "StatsManager.h"
#include "TraceLevels.h"
#include "TraceLoader.h"

FILE* logFilePtr = nullptr;
int traceInited = 0;

namespace {

/// The broker's own levels, read from the same file as the daemon's.
struct BrokerTraceLoader : AppProtection::FrameworkTraceLoader {
    void load(const char* traceFlagPath) override { HVO::loadTraceValues(traceFlagPath); }
};

BrokerTraceLoader g_brokerTraceLoader;

/// Why the controller could not be made: on standard error, its bytes
/// outside printable ASCII as \xNN, and in the trace file, opened for it.
void reportStartFailure(AppProtection::ConfigController& config, const std::string& why)
{
    std::string shown;
    for (const unsigned char c : why) {
        if (c >= 0x20 && c < 0x7F) {
            shown.push_back(static_cast<char>(c));
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        shown += escaped;
    }
    std::fprintf(stderr, "appwardd: cannot start: %s\n", shown.c_str());
    try {
        AppProtection::openTracing(config);
    } catch (...) {
        // Standard error has said it.
        return;
    }
    WARD_TRACE(appControlFlowvalue, 0, L"AppProtectionController::main - Cannot start: %s\n", why.c_str());
}

} // namespace

int main()
{
    using namespace AppProtection;
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // Whatever started it: no file it makes is another user's to write.
    ::umask(022);
    setFrameworkTraceLoader(&g_brokerTraceLoader);
    // Blocked before any thread starts, so every thread inherits the mask
    // and the signal thread is the only one that sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a kernel link or broker peer that has gone must fail, not
    // end the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    // The services the controller calls; they outlive it. Made here,
    // before any thread.
    ConfigController* config = ConfigController::getInstance();
    StatsManager stats;
    AppHVOLogWrapper activityLog;
    ReporterLink reporter;
    ReportManager reports(stats, activityLog, activityLog, reporter);
    CurrentController controllers;
    AlertManager alertManager(reporter, reports, *config, controllers);
    AlertManager* alerts = &alertManager;
    AppHVOAgent agent(*config);

    AppProtectionController::Dependencies dependencies;
    dependencies.kernelControl = std::make_unique<kctl::SocketKernelControl>();
    dependencies.processSource = std::make_unique<ProcProcessSource>();
    dependencies.codeSignChecker = std::make_unique<CodesignToolChecker>();
    dependencies.config = config;
    dependencies.generator = DependentGenerator::getInstance();
    dependencies.alerts = alerts;
    dependencies.reporter = &reports;
    dependencies.activityLog = &activityLog;
    dependencies.agent = &agent;
    // Owned by the controller, whose broker they serve.
    dependencies.makeHealthCheck = [](AppProtectionController& controller) {
        return std::make_unique<HealthCheckImpl>(controller);
    };
    dependencies.makeCommandHandler = [alerts, config](AppProtectionController& controller) {
        return std::make_unique<CommandImpl>(controller, *alerts, *config);
    };
    std::unique_ptr<AppProtectionController> controller;
    try {
        controller = std::make_unique<AppProtectionController>(std::move(dependencies));
    } catch (const AppProtException& e) {
        const std::string code = std::to_string(static_cast<int>(e.getExceptionId()));
        reportStartFailure(*config, e.getExceptionMsg() + " (" + code + ")");
        return 0;
    } catch (const std::exception& e) {
        reportStartFailure(*config, e.what());
        return 0;
    } catch (...) {
        reportStartFailure(*config, "unknown exception");
        return 0;
    }
    // The alert manager outlives the controller: it answers into this one
    // while it lives.
    controllers.set(controller.get());
    DaemonSignals signalThread(*config, &agent);
    openTracing(*config);
    PidFile pidFile(config->getPidFilePath());
    const PidFile::Result pid = pidFile.create();
    int status = 0;
    if (pid == PidFile::Result::Created) {
        status = controller->run();
        pidFile.remove();
    } else {
        WARD_TRACE(appControlFlowvalue, 0,
                   L"AppProtectionController::main -  Create PID file returned false. Aborting start\n");
        // Another instance running is no failure; a PID file that cannot be
        // used is.
        status = pid == PidFile::Result::Held ? 0 : 1;
    }
    signalThread.stop();
    controllers.set(nullptr);
    controller.reset();
    return status > 0 ? 1 : 0;
}
