// The framework every test of the agent installs: it fails on request
// (AgentFailure.h), chooses the control socket's path and keeps the console
// of the instance it admitted last, which AgentControl.h's calls reach.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "AgentControl.h"
#include "AgentFailure.h"
#include "AgentFramework.h"

namespace HVOEnterprise {
namespace control {

namespace {

Failure failureFromEnv()
{
    const char* v = std::getenv("AGENTBRIDGE_FAIL");
    if (v == nullptr)
        return Failure::NONE;
    const std::string s(v);
    if (s == "create")
        return Failure::CREATE;
    if (s == "property")
        return Failure::PROPERTY;
    if (s == "policy")
        return Failure::POLICY;
    if (s == "throw")
        return Failure::THROW;
    return Failure::NONE;
}

class TestFramework : public AgentFramework {
public:
    void choose(Failure failure)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chosen = failure;
    }
    void setSocketPath(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_socketPath = path;
    }
    /// The console of the instance admitted last, or null once it is gone.
    std::shared_ptr<AgentConsole> console()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_console.lock();
    }

    /// Fixes what this instance's registrations fail with.
    bool admitInstance() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_console.reset();
        m_current = m_chosen == Failure::FROM_ENV ? failureFromEnv() : m_chosen;
        return m_current != Failure::CREATE;
    }
    bool admitPropertyCollectionService() override
    {
        const Failure f = current();
        if (f == Failure::THROW)
            throw std::runtime_error("agentbridge: property-collection registration failed");
        return f != Failure::PROPERTY;
    }
    bool admitPolicyEnforcementService() override { return current() != Failure::POLICY; }
    std::string consoleSocketPath() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_socketPath;
    }
    void instanceStarted(const std::shared_ptr<AgentConsole>& console) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_console = console;
    }

private:
    Failure current()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current;
    }

    std::mutex m_mutex;
    Failure m_chosen = Failure::FROM_ENV;              ///< guarded by m_mutex
    Failure m_current = Failure::NONE;                 ///< guarded by m_mutex
    std::string m_socketPath = agentwire::kSocketPath; ///< guarded by m_mutex
    std::weak_ptr<AgentConsole> m_console;             ///< guarded by m_mutex
};

/// Never destroyed: an agent made with it may outlive static destruction.
TestFramework& framework()
{
    static TestFramework* f = new TestFramework;
    return *f;
}

const Result kNoAgent{agentwire::OUT_NO_SERVICE, "no agent"};

} // namespace

void setFailure(Failure failure)
{
    framework().choose(failure);
    setAgentFramework(&framework());
}

void setSocketPath(const std::string& path)
{
    framework().setSocketPath(path);
    setAgentFramework(&framework());
}

bool status(Status& out)
{
    auto console = framework().console();
    if (!console)
        return false;
    out = console->status();
    return true;
}

Result enforcePolicy(const std::wstring& name, const SectionsHandle& sections)
{
    auto console = framework().console();
    return console ? console->enforcePolicy(name, sections) : kNoAgent;
}

Result collectProperties(bool collectAll, SectionsHandle& sections)
{
    auto console = framework().console();
    return console ? console->collectProperties(collectAll, sections) : kNoAgent;
}

Result log(AgentLogCategory category, const std::wstring& text)
{
    auto console = framework().console();
    return console ? console->log(category, text) : kNoAgent;
}

bool counts(Counts& out)
{
    auto console = framework().console();
    if (!console)
        return false;
    out = console->counts();
    return true;
}

} // namespace control
} // namespace HVOEnterprise
