// What the core's tests share: the configuration in memory with the
// service fakes reset, the platform pieces they fake and the Mach-O
// fixtures. Scratch folders and child processes come from the profile's and
// the broker's test support.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <string>
#include <vector>


#include <gtest/gtest.h>

#include "AppProtectionController.h"
#include "CodeSignChecker.h"
#include "ProcessSource.h"
#include "ConfigController.h"
#include "DaemonFakes.h"
#include "MemoryPreferences.h"
#include "ProcessSupport.h"
#include "FakeServices.h"
#include "TestFiles.h"

namespace coretest {

using daemontest::fixtures;
using daemontest::NoProcesses;

/// Counts the checks per path; `signedPaths` are Apple-signed.
class CountingChecker : public AppProtection::CodeSignChecker {
public:
    explicit CountingChecker(std::set<std::string> signedPaths, bool available = true)
        : m_signed(std::move(signedPaths)), m_available(available)
    {
    }
    bool available() override { return m_available; }
    bool isAppleSigned(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_runs[path];
        return m_signed.count(path) != 0;
    }
    int runs(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_runs[path];
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_signed;
    const bool m_available;
    std::map<std::string, int> m_runs;
};

/// Each test starts with the configuration in memory, no controller, and
/// the service fakes reset; the controller it makes is released after.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        releaseController();
        m_store.reset(new settingstoretest::MemoryPreferences);
        AppProtection::ConfigController::releaseInstance();
        m_config = AppProtection::ConfigController::getInstance();
        fakeservices::reset();
    }
    void TearDown() override
    {
        releaseController();
        AppProtection::ConfigController::releaseInstance();
        m_store.reset();
    }

    /// Builds the test's controller, as daemon/main builds the daemon's;
    /// the one before goes first. The service fakes answer into it.
    AppProtection::AppProtectionController* makeController(AppProtection::AppProtectionController::Dependencies deps)
    {
        releaseController();
        m_controller = std::make_unique<AppProtection::AppProtectionController>(std::move(deps));
        fakeservices::attach(m_controller.get());
        return m_controller.get();
    }
    /// The fakes let go of it before it is destroyed, as the daemon's
    /// services do.
    void releaseController()
    {
        fakeservices::attach(nullptr);
        m_controller.reset();
    }

    /// Stores an integer preference that has no setter.
    void putInt(const char* key, int value)
    {
        m_store->put("com.vantrel.zrm.appprotection", key, std::make_shared<PrefNumber>(value));
    }

    std::unique_ptr<settingstoretest::MemoryPreferences> m_store;
    AppProtection::ConfigController* m_config = nullptr;
    std::unique_ptr<AppProtection::AppProtectionController> m_controller;
};

} // namespace coretest
