// What the daemon's tests share: the Mach-O fixtures, the platform pieces
// they fake (no processes, no codesign) and the pieces every controller
// needs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AppProtectionController.h"
#include "CodeSignChecker.h"
#include "ConfigController.h"
#include "DependentGenerator.h"
#include "ProcessSource.h"
#include "ProcessSupport.h"

namespace AppProtection {
/// The controller's process caches, which tests fill and read.
class AppProtectionControllerPeer {
public:
    static ProcessHelper& processHelper(AppProtectionController& controller) { return controller.m_processHelper; }
};
} // namespace AppProtection

namespace daemontest {

/// The exit status of a program run to its end (60 s at most).
inline int runToEnd(const std::vector<std::string>& argv, double seconds = 60)
{
    int rc = -1;
    proc::run(argv, &rc, seconds);
    return rc;
}

/// The Mach-O and other test programs of tests/fixtures/daemon_fixtures.py,
/// made once per test program and removed at its exit.
inline const std::string& fixtures()
{
    struct Folder {
        std::string path;
        Folder()
        {
            char tmpl[] = "/tmp/ward-daemon-fixtures.XXXXXX";
            path = ::mkdtemp(tmpl);
            // The generator compiles with clang, slow on a busy machine; a
            // hung one is ended by CTest's time-out.
            if (runToEnd({"/usr/bin/python3", DAEMON_FIXTURES_PY, path}, 600) != 0)
                std::abort();
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    return folder.path;
}

/// A process source that lists no process.
class NoProcesses : public AppProtection::ProcessSource {
public:
    std::vector<int> listPids() override { return {}; }
    std::string programPath(int) override { return ""; }
};

/// No codesign program.
class NoCodesign : public AppProtection::CodeSignChecker {
public:
    bool available() override { return false; }
    bool isAppleSigned(const std::string&) override { return false; }
};

/// The controller's process caches.
inline AppProtection::ProcessHelper& processHelper(AppProtection::AppProtectionController* controller)
{
    return AppProtection::AppProtectionControllerPeer::processHelper(*controller);
}

/// The configuration and the dependent generator of the process, which
/// every controller is given.
inline void giveProcessPieces(AppProtection::AppProtectionController::Dependencies& deps)
{
    deps.config = AppProtection::ConfigController::getInstance();
    deps.generator = AppProtection::DependentGenerator::getInstance();
}

} // namespace daemontest
