// The daemon's trace set-up: reading the levels from the trace-flag file, and
// opening and reopening the trace file.
#pragma once

namespace AppProtection {

class ConfigController;

/// The framework's own level loader: the trace library's one seam. Until the
/// host installs one, nothing is called.
class FrameworkTraceLoader {
public:
    virtual ~FrameworkTraceLoader() = default;
    virtual void load(const char* traceFlagPath) = 0;
};
/// The caller keeps `loader` alive until it is replaced; null installs none.
/// Returns the one it replaces.
FrameworkTraceLoader* setFrameworkTraceLoader(FrameworkTraceLoader* loader);

/// Reads every level from the trace-flag file, in the key table's order; a
/// key that is missing or not a number leaves its level unchanged. Calls the
/// framework's loader last, with the same path.
void loadTraceValues(const char* traceFlagPath);

/// Start-up: loads the levels from `config`'s trace-flag file and, unless
/// tracing is already set up, opens the configured trace file ("a+") and marks
/// tracing set up (also when the open failed).
void openTracing(ConfigController& config);

/// SIGHUP: closes the trace file, re-reads the levels and reopens it. Other
/// signal numbers are ignored. Runs on an ordinary thread (the one waiting
/// for the signal), never in a signal handler. Never throws.
void reloadTracing(ConfigController& config, int signum);

} // namespace AppProtection
