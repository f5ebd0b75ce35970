/*
 * Loads per-component trace levels from an XML flag file into the level variables, then lets an
 * optional framework loader read the same file. Each key that is found sets its level. A missing
 * or unparsable key keeps its previous level, and every key's resulting level is traced.
 * openTracing loads the levels and opens the log only if tracing has not started. reloadTracing,
 * on SIGHUP only, ends tracing, reloads the levels and reopens the log at the configured path.
 */
#include "TraceLoader.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <exception>
#include <string>

#include "LibXmlWrapper.h"
#include "TraceLevels.h"

namespace AppProtection {

namespace {

struct TraceKey {
    const char* xpath;
    // Used only in the loader's own trace lines.
    const char* name; // the key's last element, for the loader's own lines
    int* level;
};

const TraceKey kTraceKeys[] = {
    {"/TraceValues/appTracer", "appTracer", &appTracervalue},
    {"/TraceValues/appControlFlow", "appControlFlow", &appControlFlowvalue},
    {"/TraceValues/appCmdFlow", "appCmdFlow", &appCmdFlowvalue},
    {"/TraceValues/configFlow", "configFlow", &configFlowvalue},
    {"/TraceValues/appHCFlow", "appHCFlow", &appHCFlowvalue},
    {"/TraceValues/kextIfFlow", "kextIfFlow", &kextIfFlowvalue},
    {"/TraceValues/appStoreFlow", "appStoreFlow", &appStoreFlowvalue},
    {"/TraceValues/depGenFlow", "depGenFlow", &depGenFlowvalue},
    {"/TraceValues/depStoreFlow", "depStoreFlow", &depStoreFlowvalue},
    {"/TraceValues/pdcFlow", "pdcFlow", &pdcFlowvalue},
    {"/TraceValues/hashGenFlag", "hashGenFlag", &hashGenFlagvalue},
    {"/TraceValues/processHelperFlow", "processHelperFlow", &processHelperFlowvalue},
    {"/TraceValues/reportMgrFlow", "reportMgrFlow", &reportMgrFlowvalue},
    {"/TraceValues/alertMgrFlow", "alertMgrFlow", &alertMgrFlowvalue},
    {"/TraceValues/loggerFlow", "loggerFlow", &loggerFlowvalue},
    {"/TraceValues/statsMgrFlow", "statsMgrFlow", &statsMgrFlowvalue},
    {"/TraceValues/zuvFlow", "zuvFlow", &zuvFlowvalue},
};

// Atomic because one thread may set the loader while another loads traces.
std::atomic<FrameworkTraceLoader*> g_frameworkLoader{nullptr};

} // namespace

// Returns the previous loader so a caller can put it back; nullptr turns the framework step off.
FrameworkTraceLoader* setFrameworkTraceLoader(FrameworkTraceLoader* loader)
{
    return g_frameworkLoader.exchange(loader, std::memory_order_acq_rel);
}

void loadTraceValues(const char* traceFlagPath)
{
    {
        // The block ends the wrapper's lifetime before the framework loader runs.
        LibXmlWrapper flags(traceFlagPath ? traceFlagPath : "");
        for (const TraceKey& key : kTraceKeys) {
            // A missing key throws and leaves that component's level as it was.
            try {
                // The number is taken as it is: 2^31 and above read negative,
                // so "-1" (4294967295) silences a component.
                unsigned long value = flags.getXPathUnsignedLongValue(key.xpath);
                // Values above 32 bits keep only their low 32 bits, so 4294967297 becomes 1.
                wardtrace::setLevel(*key.level, static_cast<int>(static_cast<uint32_t>(value)));
            } catch (const std::exception&) {
            }
            // Traced for every key, found or not.
            WARD_TRACE(appTracervalue, 1, L"Trace value of %s = %d\n", key.name, wardtrace::level(*key.level));
        }
    }
    FrameworkTraceLoader* framework = g_frameworkLoader.load(std::memory_order_acquire);
    if (framework != nullptr)
        framework->load(traceFlagPath);
}

void openTracing(ConfigController& config)
{
    std::string flagPath = config.getTraceFlagPath();
    std::string tracePath = config.getTraceFilePath();
    loadTraceValues(flagPath.c_str());
    // The log is opened only if tracing has not been initialised already.
    if (__atomic_load_n(&traceInited, __ATOMIC_RELAXED) == 0)
        wardtrace::openLogFile(tracePath.c_str());
}

void reloadTracing(ConfigController& config, int signum)
{
    // Any other signal leaves tracing untouched.
    if (signum != SIGHUP)
        return;
    try {
        // Under the writers' lock, so none writes to the closed file.
        wardtrace::endTracing();
        std::string flagPath = config.getTraceFlagPath();
        std::string tracePath = config.getTraceFilePath();
        loadTraceValues(flagPath.c_str());
        // The path is re-read from the configuration, so a changed trace file path takes effect on
        // reload.
        wardtrace::openLogFile(tracePath.c_str());
        WARD_TRACE(appControlFlowvalue, 2, L"AppProtectionController::reloadHandler  - reloaded tracing\n");
    } catch (...) {
        // No trace to tell: the trace file is what failed; the daemon runs on
        // without it until the next SIGHUP.
    }
}

} // namespace AppProtection
